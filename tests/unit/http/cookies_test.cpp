#include "http/cookies.h"

#include <gtest/gtest.h>

#include "http/url.h"

namespace {

// What one Set-Cookie line does to a cookie the jar already holds.
TEST(CookieJar, MaxAgeAndExpiresDecideLifetime) {
  struct {
    const char* line;
    bool kept;
  } cases[] = {
      {"a=1", true},
      {"a=1; Max-Age=0", false},
      {"a=1; Max-Age=-5", false},
      {"a=1; Max-Age=100", true},
      {"a=1; Max-Age=99999999999999999999999", true},
      // Not a number: the attribute is ignored, the cookie stays.
      {"a=1; Max-Age=abc", true},
      {"a=1; Max-Age=1x", true},
      {"a=1; Max-Age=", true},
      {"a=1; Max-Age=-", true},
      {"a=1; Max-Age=+5", true},
      {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", false},
      {"a=1; Expires=Fri, 31-Dec-9999 23:59:59 GMT", true},
      // A day that does not exist is no date.
      {"a=1; Expires=Mon, 31 Feb 1999 00:00:00 GMT", true},
      {"a=1; Expires=Thu, 01 Jan 1970 24:00:00 GMT", true},
      // Max-Age wins over Expires on either side of it; an ignored one does not.
      {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=100", true},
      {"a=1; Max-Age=100; Expires=Thu, 01 Jan 1970 00:00:00 GMT", true},
      {"a=1; Max-Age=0; Expires=Fri, 31 Dec 9999 23:59:59 GMT", false},
      {"a=1; Max-Age=soon; Expires=Thu, 01 Jan 1970 00:00:00 GMT", false},
  };
  auto u = http::ParseURL("https://p.test/");
  ASSERT_TRUE(u);
  for (const auto& c : cases) {
    http::CookieJar jar;
    jar.SetCookies(*u, {"a=0"});
    jar.SetCookies(*u, {c.line});
    EXPECT_EQ(jar.CookieHeader(*u), c.kept ? "a=1" : "") << c.line;
  }
}

}  // namespace
