/*
 * Checks the JSON reader. Nesting is bounded by kMaxDepth and reported through tooDeep. Invalid
 * UTF-8 is repaired, with each bad byte becoming one U+FFFD. Numbers keep their source text and
 * read strictly through Double and Int64, so values beyond range stay in the document but read as
 * absent. Objects keep every member in order, and Find returns the last duplicate.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include "base/utf.h"

namespace {

using base::json::Kind;

// nested(2) gives [["x"]], a string inside depth arrays.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + "\"x\"" + std::string(depth, ']');
}

TEST(Json, NestingIsBoundedWithoutCrashing) {
  struct {
    std::string text;
    bool ok, tooDeep;
  } cases[] = {
      {nested(base::json::kMaxDepth), true, false},
      {nested(base::json::kMaxDepth + 1), false, true},
      {nested(100000), false, true},
      {"{\"a\":" + std::string(100000, '['), false, true},  // unterminated as well
      {std::string(100000, '['), false, true},
      {"[1,2", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto p = base::json::Parse(c.text);
    EXPECT_EQ(p.value.has_value(), c.ok);
    EXPECT_EQ(p.tooDeep, c.tooDeep);
  }
}

TEST(Json, InvalidUtf8IsReplacedNotFatal) {
  // Each invalid byte becomes one U+FFFD: the GBK pair gives two, the lone C3 gives one and the
  // surrogate's three bytes give three. Parse applies the same repair to string contents.
  const std::string fffd = "\xEF\xBF\xBD";
  struct {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"中文", "中文"},
      {"\xD5\xCB", fffd + fffd},               // GBK
      {"a\xC3", "a" + fffd},                   // cut sequence
      {"\xE4\xB8", fffd + fffd},               // cut three-byte sequence
      {"\xC0\xAF", fffd + fffd},               // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},    // surrogate
      {fffd, fffd},                            // a real U+FFFD stays one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::RepairUtf8(c.in), c.want) << c.in;
    auto p = base::json::Parse("{\"msg\":\"" + c.in + "\"}");
    ASSERT_TRUE(p.value) << c.in;
    EXPECT_EQ(p.value->Find("msg")->text, c.want);
  }
}

TEST(Json, NumbersKeepTheirTextAndReadStrictly) {
  // 1.50 has no Int64 because its text is not an integer. INT64_MAX fits, but one more does not,
  // and 1e-400 underflows to 0. Dump writes each number back as its original text.
  auto p = base::json::Parse(R"([1.50, -0.0, 1e3, 9223372036854775807, 9223372036854775808, 1e-400, 7])");
  ASSERT_TRUE(p.value);
  const auto& it = p.value->items;
  EXPECT_EQ(it[0].text, "1.50");
  EXPECT_EQ(it[0].Double(), 1.5);
  EXPECT_FALSE(it[0].Int64());
  EXPECT_EQ(it[1].text, "-0.0");
  EXPECT_EQ(it[2].text, "1e3");
  EXPECT_EQ(it[3].Int64(), INT64_MAX);
  EXPECT_FALSE(it[4].Int64());  // beyond 64 bits
  EXPECT_EQ(it[5].Double(), 0.0);  // too small reads as zero
  EXPECT_EQ(it[6].Int64(), 7);
  EXPECT_EQ(p.value->Dump(), "[1.50,-0.0,1e3,9223372036854775807,9223372036854775808,1e-400,7]");
  // A number beyond any double keeps the document: it reads as absent and
  // everything around it as usual. Text that is not a number stays refused.
  auto big = base::json::Parse(R"({"price":1e400,"low":-1E+400,"huge":1)" + std::string(400, '0') +
                               R"(,"s":"1e400 \" 2e999","n":3})");
  ASSERT_TRUE(big.value);
  for (const char* key : {"price", "low", "huge"}) {
    // These values keep the Number kind; only their readings are empty.
    ASSERT_TRUE(big.value->Find(key)->is(Kind::Number)) << key;
    EXPECT_FALSE(big.value->Find(key)->Double()) << key;
    EXPECT_FALSE(big.value->Find(key)->Int64()) << key;
  }
  EXPECT_EQ(big.value->Find("price")->text, "1e400");
  EXPECT_EQ(big.value->Find("s")->text, "1e400 \" 2e999");
  EXPECT_EQ(big.value->Find("n")->Int64(), 3);
  // Once a number's text is malformed the whole document is refused, however large the value.
  for (const char* bad : {"[1e400e1]", "[1e400.5]", "[01e400]", "[1e400 1]", "[-1e400-]", "[.1e400]"}) {
    EXPECT_FALSE(base::json::Parse(bad).value) << bad;
  }

  struct {
    const char* in;
    std::optional<double> want;
  } decimals[] = {{"19.9", 19.9}, {"+2", 2},  {"-.5", -0.5}, {"5.", 5},        {"1e-400", 0},
                  {"0x10", {}},   {"inf", {}}, {"nan", {}},   {"1e400", {}},    {" 1", {}},
                  {"1 ", {}},     {"", {}},    {"-", {}},     {"1e", {}},       {"1,5", {}}};
  for (const auto& d : decimals) EXPECT_EQ(base::json::ParseDecimal(d.in), d.want) << d.in;
}

TEST(Json, ObjectsKeepOrderAndTheLastDuplicateWins) {
  // Both "b" members stay in members and in Dump, and Find gives the later one, a Bool.
  auto p = base::json::Parse(R"({"b":1,"a":"x","b":true})");
  ASSERT_TRUE(p.value && p.value->is(Kind::Object));
  ASSERT_EQ(p.value->members.size(), 3u);
  EXPECT_EQ(p.value->members[0].first, "b");
  EXPECT_TRUE(p.value->Find("b")->is(Kind::Bool));
  EXPECT_EQ(p.value->Find("zz"), nullptr);
  EXPECT_EQ(p.value->Dump(), R"({"b":1,"a":"x","b":true})");
  // Refused in turn: empty text, an unclosed object, trailing text, a trailing comma, single
  // quotes, a missing colon and a cut literal.
  for (const char* bad : {"", "{", "{} x", "[1,]", "'a'", "{\"a\" 1}", "nul"}) {
    EXPECT_FALSE(base::json::Parse(bad).value) << bad;
  }
}

}  // namespace
