#include "base/casefold.h"

#include <gtest/gtest.h>

namespace {

TEST(CaseFold, PairsOfEveryAlphabetMatch) {
  const std::pair<const char*, const char*> equal[] = {
      {"Hello", "hELLO"},
      {"\xEF\xBC\xA1\xEF\xBC\xBA", "\xEF\xBD\x81\xEF\xBD\x9A"},  // fullwidth ＡＺ / ａｚ
      {"\xC5\xB8", "\xC3\xBF"},                                  // Ÿ / ÿ
      {"\xC2\xB5", "\xCE\x9C"},                                  // micro sign / capital mu
      {"\xC5\xBF", "S"},                                         // long s
      {"\xE2\x84\xAA", "k"},                                     // Kelvin sign
      {"\xE1\xBA\x9E", "\xC3\x9F"},                              // capital sharp s
      {"\xD4\xB1", "\xD5\xA1"},                                  // Armenian
      {"\xE1\x82\xA0", "\xE2\xB4\x80"},                          // Georgian
      {"\xE1\x8E\xA0", "\xEA\xAD\xB0"},                          // Cherokee
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // Deseret
      {"\xCE\xA3\xCF\x82", "\xCF\x83\xCF\x83"},                  // final sigma
      {"\xD0\x81\xD0\xAF", "\xD1\x91\xD1\x8F"},                  // Cyrillic
      {"", ""},
      {"a\xFF", "A\xFF"},  // the same stray byte
  };
  for (auto [a, b] : equal) EXPECT_TRUE(base::EqualFoldUnicode(a, b)) << a << " / " << b;

  const std::pair<const char*, const char*> unequal[] = {
      {"a", "ab"},
      {"\xC4\xB0", "i"},              // dotted capital I folds only in Turkish rules
      {"\xEF\xBC\xA1", "a"},          // fullwidth is not ASCII
      {"\xFF", "\xFE"},               // two different stray bytes
      {"\xEF\xBF\xBD", "\xFF"},       // U+FFFD itself is not a stray byte
  };
  for (auto [a, b] : unequal) EXPECT_FALSE(base::EqualFoldUnicode(a, b)) << a << " / " << b;
  EXPECT_EQ(base::SimpleFold(U'A'), U'a');
  EXPECT_EQ(base::SimpleFold(U'a'), U'a');
  EXPECT_EQ(base::SimpleFold(0x10FFFF), 0x10FFFFu);
}

}  // namespace
