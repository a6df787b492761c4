/*
 * Converts between civil dates and counts of days or seconds since 1970-01-01 through
 * std::chrono's calendar types. Range and field checks run first, so the library never sees values
 * it cannot hold. UnixSeconds builds on DaysSinceEpoch, and CivilFromUnix converts the other way.
 */
#include "base/calendar.h"

#include <chrono>

namespace base {

std::optional<std::int64_t> DaysSinceEpoch(int year, unsigned month, unsigned day) {
  // The calendar types hold these ranges; outside them their values are unspecified.
  if (year < -32767 || year > 32767 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // ok() rejects dates that do not exist, such as 2023-02-29 or a 31st of April.
  if (!ymd.ok()) return std::nullopt;
  // sys_days counts whole days from 1970-01-01, so 2000-03-01 gives 11017.
  return std::chrono::sys_days{ymd}.time_since_epoch().count();
}

std::optional<std::int64_t> UnixSeconds(const CivilTime& t) {
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  auto days = DaysSinceEpoch(t.year, t.month, t.day);
  if (!days) return std::nullopt;
  // For example, 2000-03-01 12:00:00 gives 11017 * 86400 + 43200 = 951912000.
  return *days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

CivilTime CivilFromUnix(std::int64_t seconds) {
  using namespace std::chrono;
  sys_seconds t{std::chrono::seconds{seconds}};
  // floor rather than truncation, so negative counts land on the earlier day: -1 second is
  // 1969-12-31 23:59:59.
  sys_days day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(hms.hours().count()), static_cast<unsigned>(hms.minutes().count()),
          static_cast<unsigned>(hms.seconds().count())};
}

}  // namespace base
