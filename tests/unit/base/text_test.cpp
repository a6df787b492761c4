/*
 * Checks HexEncode, which is lowercase unless its flag asks for uppercase, and PercentEncode,
 * which keeps only unreserved characters plus those named in alsoPlain, and writes space as "+"
 * only when plus is set.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, HexAndPercentEncoding) {
  EXPECT_EQ(base::HexEncode(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(base::HexEncode("\xa5", true), "A5");
  EXPECT_EQ(base::HexEncode(""), "");

  struct {
    const char* in;
    const char* alsoPlain;
    bool plus;
    const char* want;
  } cases[] = {
      {"aZ09-._~", "", false, "aZ09-._~"},
      {"a b+c/d?e&f=g%", "", false, "a%20b%2Bc%2Fd%3Fe%26f%3Dg%25"},
      {"a b+c", "", true, "a+b%2Bc"},
      {"win7-v1+2 ä", "+", false, "win7-v1+2%20%C3%A4"},
      {"\x01\x7f", "", false, "%01%7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::PercentEncode(c.in, c.alsoPlain, c.plus), c.want) << c.in;
}

}  // namespace
