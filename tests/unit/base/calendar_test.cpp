/*
 * Checks the civil calendar helpers. DaysSinceEpoch gives days from 1970-01-01 as an optional and
 * leaves it empty for dates that do not exist or are out of range. UnixSeconds refuses fields
 * outside their ranges, and CivilFromUnix is checked as its exact inverse, including times before
 * 1970.
 */
#include "base/calendar.h"

#include <gtest/gtest.h>

namespace {

TEST(Calendar, DaysOfDatesThatExist) {
  // 2000 and 2400 are leap years because they divide by 400, while 1900 is not a leap year. Year 0
  // is accepted (0000-03-01 is day -719468), but year 40000 is out of range, as are month 0 or 13,
  // day 0 or 300, and April 31.
  struct {
    int y;
    unsigned m, d;
    std::optional<std::int64_t> days;
  } cases[] = {
      {1970, 1, 1, 0},         {1969, 12, 31, -1},      {2000, 2, 29, 11016},    {2400, 2, 29, 157113},
      {1900, 2, 29, {}},       {2001, 2, 29, {}},       {2023, 4, 31, {}},       {2023, 13, 1, {}},
      {2023, 0, 1, {}},        {2023, 1, 0, {}},        {2023, 1, 300, {}},      {9999, 12, 31, 2932896},
      {0, 3, 1, -719468},      {40000, 1, 1, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::DaysSinceEpoch(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(Calendar, SecondsAndBackAgain) {
  // Hour 24, minute 60 and second 60 are all refused, so a leap second cannot be expressed.
  EXPECT_FALSE(base::UnixSeconds({2020, 1, 1, 24, 0, 0}));
  EXPECT_FALSE(base::UnixSeconds({2020, 1, 1, 0, 60, 0}));
  EXPECT_FALSE(base::UnixSeconds({2020, 1, 1, 0, 0, 60}));
  // 951868799 is 951782400 + 86399, the last second of that leap day. 253402300799 is 2932896 ×
  // 86400 + 86399, the last second of 9999-12-31 from the table above.
  for (std::int64_t s : {0LL, -1LL, 951782400LL, 951868799LL, 1700000000LL, 253402300799LL, -62135596800LL}) {
    base::CivilTime t = base::CivilFromUnix(s);
    EXPECT_EQ(base::UnixSeconds(t), s) << s;
  }
  base::CivilTime t = base::CivilFromUnix(-1);
  EXPECT_EQ(t.year, 1969);
  EXPECT_EQ(t.month, 12u);
  EXPECT_EQ(t.day, 31u);
  // Packs the time into one number, so 23:59:59 reads as 235959.
  EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 235959u);
  t = base::CivilFromUnix(951782400);  // the leap day of 2000
  EXPECT_EQ(t.month * 100 + t.day, 229u);
}

}  // namespace
