#pragma once
// Gregorian calendar arithmetic on the standard library's calendar types,
// for every date the client reads or writes (cookies, the portal's end of
// term, the node cache's time stamp). The crash handler keeps a copy of its
// own that needs no library call.

#include <cstdint>
#include <optional>

namespace base {

// A date and a time of day, fields as written (month 1..12, day 1..31).
struct CivilTime {
  int year = 1970;
  unsigned month = 1, day = 1;
  unsigned hour = 0, minute = 0, second = 0;
};

// Days since 1970-01-01 of a date that exists (29 February only in leap
// years, years -32767..32767); nothing otherwise.
std::optional<std::int64_t> DaysSinceEpoch(int year, unsigned month, unsigned day);
// Seconds since 1970-01-01 00:00:00 of t, read in the same zone; nothing
// when the date does not exist or a time field is out of range.
std::optional<std::int64_t> UnixSeconds(const CivilTime& t);
// The date and time of a count of seconds since 1970-01-01 00:00:00.
CivilTime CivilFromUnix(std::int64_t seconds);

}  // namespace base
