/*
 * Tests the text helpers used by diagnostics and the fixed list of exit-IP endpoints. firstIPv4
 * returns "-" when no address is found. trimRaw flattens line breaks and caps the length.
 * parseDuration accepts only numbers followed by a unit and reports success separately from the
 * value.
 */
#include <gtest/gtest.h>

#include "marlo/diagnostics.h"

namespace {

TEST(Diagnostics, TextRules) {
  EXPECT_EQ(marlo::firstIPv4("Current IP: 203.0.113.7 (CN)"), "203.0.113.7");
  EXPECT_EQ(marlo::firstIPv4("<html>no address</html>"), "-");
  // The first four parts are taken even though ".5" follows them.
  EXPECT_EQ(marlo::firstIPv4("at 1.2.3.4.5"), "1.2.3.4");
  EXPECT_EQ(marlo::firstIPv4("v1.2.3.4"), "-");  // no word boundary before the 1
  // "1234.1.1.1" and "1.2.3.4567" are skipped because a part is too long, so the first valid
  // address is the one in parentheses.
  EXPECT_EQ(marlo::firstIPv4("1234.1.1.1 or 1.2.3.4567, then (10.0.0.1)"), "10.0.0.1");
  // The ends are trimmed, and each CR and each LF becomes a space, so "\r\n" turns into two
  // spaces; longer text is cut to 120 characters.
  EXPECT_EQ(marlo::trimRaw("  a\r\nb\n  "), "a  b");
  EXPECT_EQ(marlo::trimRaw(std::string(300, 'x')).size(), 120u);

  // Every term needs a unit (ms, s, m or h) and may have a fraction: "1.5h" is 5400000 ms, ".5s"
  // is 500, "1.s" is 1000. A bare number, a unit alone, trailing text or a minus sign fails. ms
  // starts at -1 and is checked only on success.
  struct {
    const char* text;
    bool ok;
    long long ms;
  } cases[] = {{"3s", true, 3000}, {"1m30s", true, 90000}, {"250ms", true, 250}, {"1.5h", true, 5400000},
               {"3", false, 0},    {"abc", false, 0},       {"", false, 0},       {"3s x", false, 0},
               {".5s", true, 500},  {"1.s", true, 1000},     {"2m5ms", true, 120005}, {"s", false, 0},
               {".s", false, 0},    {"1h-1m", false, 0}};
  for (const auto& c : cases) {
    long long ms = -1;
    EXPECT_EQ(marlo::parseDuration(c.text, &ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

TEST(Diagnostics, FourEndpointsInLabelOrder) {
  auto eps = marlo::exitIPEndpoints();
  ASSERT_EQ(eps.size(), 4u);
  EXPECT_EQ(eps[0].label, "foreign-ipify");
  EXPECT_EQ(eps[1].label, "foreign-icanhaz");
  EXPECT_EQ(eps[2].label, "cn-3322");
  EXPECT_EQ(eps[3].label, "cn-ipip");
  // The build names the services; only their schemes are fixed (a
  // development build may leave them out).
  const char* schemes[] = {"https://", "http://", "http://", "http://"};
  // An empty URL is allowed; a non-empty one must begin with its scheme, https for the first
  // endpoint and http for the others.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!eps[i].url.empty()) {
      EXPECT_TRUE(eps[i].url.starts_with(schemes[i])) << eps[i].label << " " << eps[i].url;
    }
  }
}

}  // namespace
