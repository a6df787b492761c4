/*
 * Tests the portal module's helpers. These cover loose JSON value readers, end-time parsing,
 * expiry, account and order answers from malformed bodies, form encoding, the unreachable-error
 * test, product and plan naming, price labels, billing cycles, CSRF token extraction and
 * login-page detection. Lang sets both the English flag and the UI language code for one scope and
 * restores them, because nearly every expected text is localized. kCatalogue is one product list
 * shared by the cycle, renewal and plan-name tests, and its order matters.
 */
#include "portal/portal.h"

#include <gtest/gtest.h>

#include "base/i18n.h"
#include "base/json.h"

namespace {

using base::json::Value;
using portal::Product;
using portal::UserInfo;

// UI language for one test, restored afterwards.
struct Lang {
  // Default member initializers run before the constructor body, so these hold the settings from
  // before the change.
  bool wasEnglish = base::englishUI();
  std::string wasCode = base::uiLanguage();
  explicit Lang(bool english) {
    base::SetEnglish(english);
    base::SetUILanguage(english ? "en-US" : "zh-CN");
  }
  ~Lang() {
    base::SetEnglish(wasEnglish);
    base::SetUILanguage(wasCode);
  }
};

// asString gives the JSON text as sent for any non-string: numbers keep their spelling, as do
// true, arrays and objects. Absent and null both give "". asInt64 truncates numeric JSON toward
// zero (-3.9 gives -3) but accepts strings only when they are plain integers, so "19.9", " 6" and
// "6x" give 0. asFloat parses decimal strings such as "-.5e1" into -5 but gives 0 for hex, inf,
// nan and out-of-range text. 9223372036854775808 overflows int64, so asInt64 gives 0 while asFloat
// keeps it.
TEST(Readers, LooseValues) {
  struct Case {
    const char* raw;  // nullptr = absent
    std::string str;
    std::int64_t i;
    double f;
  } cases[] = {
      {nullptr, "", 0, 0},
      {R"("abc")", "abc", 0, 0},
      {R"("")", "", 0, 0},
      {"null", "", 0, 0},
      {"42", "42", 42, 42},
      {"-7", "-7", -7, -7},
      {"12.0", "12.0", 12, 12},
      {"-3.9", "-3.9", -3, -3.9},
      {"1e3", "1e3", 1000, 1000},
      {"1.50", "1.50", 1, 1.5},  // numbers keep the text they were sent with
      {"4294967297", "4294967297", 4294967297, 4294967297.0},
      {"9223372036854775808", "9223372036854775808", 0, 9223372036854775808.0},
      {R"("0x10")", "0x10", 0, 0},
      {R"("inf")", "inf", 0, 0},
      {R"("nan")", "nan", 0, 0},
      {R"("1e400")", "1e400", 0, 0},
      {R"("-.5e1")", "-.5e1", 0, -5},
      {R"("6")", "6", 6, 6},
      {R"("-6")", "-6", -6, -6},
      {R"("19.9")", "19.9", 0, 19.9},
      {R"(" 6")", " 6", 0, 0},
      {R"("6x")", "6x", 0, 0},
      {R"("99999999999999999999")", "99999999999999999999", 0, 1e20},
      {"true", "true", 0, 0},
      {"[1]", "[1]", 0, 0},
      {R"({"a":1})", R"({"a":1})", 0, 0},
      {"1e300", "1e300", 0, 1e300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw ? c.raw : "(absent)");
    // The parsed value is copied into v so that p still points at valid data after `parsed` goes
    // out of scope in the if block.
    Value v;
    const Value* p = nullptr;
    if (c.raw) {
      auto parsed = base::json::Parse(c.raw);
      ASSERT_TRUE(parsed.value);
      v = *parsed.value;
      p = &v;
    }
    EXPECT_EQ(portal::asString(p), c.str);
    EXPECT_EQ(portal::asInt64(p), c.i);
    EXPECT_DOUBLE_EQ(portal::asFloat(p), c.f);
  }
}

// The Z form gives 1740816309 seconds. A +08:00 offset means the same wall clock eight hours ahead
// of UTC, so it yields 8 * 3600 fewer seconds, and surrounding spaces are trimmed. The rejects
// cover a missing time, a slash date, fractional seconds, a 'T' form with no zone, Feb 30, hour
// 24, a one-digit month, an offset without a colon and a double space.
TEST(ParseEndTime, LayoutsAndRejects) {
  using namespace std::chrono;
  auto utc = portal::parseEndTime("2025-03-01T08:05:09Z");
  ASSERT_TRUE(utc);
  EXPECT_EQ(duration_cast<seconds>(utc->time_since_epoch()).count(), 1740816309);
  auto off = portal::parseEndTime(" 2025-03-01T08:05:09+08:00 ");
  ASSERT_TRUE(off);
  EXPECT_EQ(duration_cast<seconds>(off->time_since_epoch()).count(), 1740816309 - 8 * 3600);

  // Local time: the same wall clock as the C library reads it.
  auto local = portal::parseEndTime("2025-03-01 08:05:09");
  ASSERT_TRUE(local);
  std::time_t t = system_clock::to_time_t(*local);
  std::tm tm = *std::localtime(&t);
  EXPECT_EQ(tm.tm_year, 125);
  EXPECT_EQ(tm.tm_mon, 2);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_hour, 8);
  EXPECT_EQ(tm.tm_min, 5);
  EXPECT_EQ(tm.tm_sec, 9);

  for (const char* bad : {"", "   ", "2025/03/01", "2025-03-01", "2025-03-01T08:05:09.5Z", "2025-03-01T08:05:09",
                          "2025-02-30 08:05:09", "2025-03-01 24:00:00", "2025-3-01 08:05:09",
                          "2025-03-01T08:05:09+0800", "2025-03-01  08:05:09"}) {
    EXPECT_FALSE(portal::parseEndTime(bad)) << bad;
  }
}

// Years from 1000 to 9999 must parse in both forms. Comparing count() straight against seconds
// shows the returned time point counts whole seconds, which is how 2262 and later fit.
TEST(ParseEndTime, AnyFourDigitYear) {
  using namespace std::chrono;
  // UTC seconds of the same wall-clock times, by the calendar.
  struct {
    const char* text;
    std::int64_t utc;
  } cases[] = {
      {"2262-04-12 00:00:00", 9223372800},  // past the clock's nanosecond range
      {"2263-01-01 00:00:00", 9246182400},
      {"3001-01-01 00:00:00", 32535216000},  // past the C runtime's limit on Windows
      {"9999-12-31 23:59:59", 253402300799},
      {"1600-02-29 12:00:00", -11670955200},
      {"1000-03-01 00:00:00", -30605126400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string iso = std::string(c.text);
    // Index 10 is the space between date and time in "YYYY-MM-DD hh:mm:ss". Replacing it with 'T'
    // and adding "Z" gives the UTC form of the same wall clock.
    iso[10] = 'T';
    auto utc = portal::parseEndTime(iso + "Z");
    auto local = portal::parseEndTime(c.text);
    ASSERT_TRUE(utc);
    EXPECT_EQ(utc->time_since_epoch().count(), c.utc);
    ASSERT_TRUE(local);
    // Local time differs from UTC by a zone offset, never by more.
    EXPECT_LE(std::abs(local->time_since_epoch().count() - c.utc), 14 * 3600);
  }
  // 1000 is divisible by 100 but not by 400, so it has no Feb 29, and neither does 9999.
  // Five-digit years are refused.
  for (const char* bad : {"1000-02-29 12:00:00", "9999-02-29T00:00:00Z", "10000-01-01 00:00:00"}) {
    EXPECT_FALSE(portal::parseEndTime(bad)) << bad;
  }
  // An end date in year 9999 is neither expired nor too large to subtract from now: the remaining
  // time exceeds 7000 years.
  UserInfo u;
  u.EndTime = "9999-12-31 23:59:59";
  u.EndParsed = portal::parseEndTime(u.EndTime);
  EXPECT_FALSE(u.IsExpired());
  EXPECT_GT(u.RemainingUntilExpiry().first, hours(24 * 365 * 7000));
  u.EndParsed = portal::parseEndTime("2263-01-01T00:00:00Z");
  EXPECT_FALSE(u.IsExpired());
}

// With no EndParsed, an account counts as expired, a null user does too, and RemainingUntilExpiry
// flags its result invalid through .second. Once a date is set, the remaining time can be negative
// and is still flagged valid.
TEST(UserInfo, ExpiryAndRemaining) {
  using namespace std::chrono;
  auto now = floor<seconds>(system_clock::now());
  UserInfo u;
  EXPECT_TRUE(u.IsExpired(now));
  EXPECT_TRUE(portal::IsExpired(nullptr, now));
  EXPECT_FALSE(u.RemainingUntilExpiry(now).second);
  u.EndParsed = now;
  EXPECT_TRUE(u.IsExpired(now));  // ending exactly now is expired
  // Half a second past the end is expired, and half a second before is not; the comparison works
  // below whole seconds.
  EXPECT_TRUE(u.IsExpired(now + milliseconds(500)));
  EXPECT_FALSE(u.IsExpired(now - milliseconds(500)));
  u.EndParsed = now + hours(2);
  EXPECT_FALSE(u.IsExpired(now));
  EXPECT_EQ(u.RemainingUntilExpiry(now).first, hours(2));
  u.EndParsed = now - hours(1);
  EXPECT_EQ(u.RemainingUntilExpiry(now).first, -hours(1));
  EXPECT_TRUE(u.RemainingUntilExpiry(now).second);
}

// Answers a broken or hostile portal sends: each gives the answer texts,
// never a crash, and a refusal in another encoding keeps its message.
TEST(Answers, HostileBodies) {
  // There are 100000 nested arrays. Every reader has to turn this into its parse-failure text
  // instead of failing on the depth.
  const std::string deep = std::string(100000, '[') + "\"x\"" + std::string(100000, ']');
  const std::string fffd = "\xEF\xBF\xBD";
  // What survives of GBK bytes: the pairs that happen to be UTF-8 stay.
  const std::string gbkShown = fffd + "\xCB\xBA" + fffd;
  const char* parseEn = "Could not parse the account response";
  const char* parseZh = "账户接口返回无法解析";
  const char* unreachableZh = "无法连接门户验证账号，请检查网络后重试";
  // The expected texts are one per reader and language. readUserInfo's error is the lookup, and
  // judgeSignIn's error on that failed lookup is the sign-in.
  struct Case {
    std::string body;
    std::string lookupEn, lookupZh, signInEn, signInZh;
  } cases[] = {
      {"{\"code\":401,\"msg\":\"\xD5\xCB\xBA\xC5\"}", gbkShown, gbkShown, gbkShown, gbkShown},
      {"{\"code\":401,\"msg\":\" 密码错误\xC3 \"}", " 密码错误" + fffd + " ", " 密码错误" + fffd + " ",
       "密码错误" + fffd, "密码错误" + fffd},
      {R"({"code":200,"data":{"username":)" + deep + "}}", parseEn, parseZh, parseEn, unreachableZh},
      {R"({"code":)" + deep + "}", parseEn, parseZh, parseEn, unreachableZh},
      {deep, parseEn, parseZh, parseEn, unreachableZh},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 50));
    // Compare the columns. Sign-in trims the portal message, dropping the outer spaces that lookup
    // keeps. A parse failure becomes the "check your network" text in Chinese, yet stays the parse
    // text in English.
    for (bool english : {true, false}) {
      Lang lang(english);
      auto lookup = portal::readUserInfo(c.body);
      ASSERT_FALSE(lookup);
      EXPECT_EQ(lookup.error().Text(), english ? c.lookupEn : c.lookupZh);
      EXPECT_EQ(portal::judgeSignIn(lookup).error().Text(), english ? c.signInEn : c.signInZh);
    }
  }
  // The other readers also return their own parse-failure text for deep bodies. A body holding
  // just ret and msg hands back msg, with invalid bytes replaced, and the fallback text goes
  // unused.
  Lang lang(true);
  EXPECT_EQ(portal::readProducts(R"({"code":200,"data":)" + deep + "}").error().Text(), "Could not parse the plan list");
  EXPECT_EQ(portal::readOrder(R"({"code":200,"data":)" + deep + "}").error().Text(),
            "Could not parse the order response");
  EXPECT_EQ(portal::readOrderStatus(deep).error().Text(), "Could not parse payment status");
  EXPECT_EQ(portal::readSiteAnswer(deep, "Registration failed").Text(), "Could not parse the registration response");
  EXPECT_EQ(portal::readSiteAnswer(std::string("{\"ret\":0,\"msg\":\"\xD5\xCB\"}"), "Registration failed").Text(), fffd + fffd);
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so an exact ID shows integers are read
// without passing through double. 4294967303 exceeds 32 bits, and the number 1.50 arrives as the
// text "1.50".
TEST(Answers, WideNumbersAndFarEndDates) {
  auto u = portal::readUserInfo(std::string(R"({"code":200,"data":{"id":9007199254740993,"vip_type":4294967303,)"
                                            R"("end_time":"9999-12-31 23:59:59","email":1.50}})"));
  ASSERT_TRUE(u) << u.error().Text();
  EXPECT_EQ(u->ID, 9007199254740993);
  EXPECT_EQ(u->VipType, 4294967303);
  EXPECT_EQ(u->Email, "1.50");
  ASSERT_TRUE(u->EndParsed);
  EXPECT_FALSE(u->IsExpired());
  // A price beyond any double reads as absent; the list itself arrives.
  auto p = portal::readProducts(std::string(
      R"({"code":200,"data":[{"id":"4294967298","name":"x","alipay_price":"0x10","paypal_price":"1.5"},)"
      R"({"id":5,"name":"y","alipay_price":1e400,"paypal_price":2}]})"));
  ASSERT_TRUE(p) << p.error().Text();
  ASSERT_EQ(p->size(), 2u);
  EXPECT_EQ((*p)[0].ID, 4294967298);
  // A hex string price reads as 0, just as asFloat gives for "0x10".
  EXPECT_EQ((*p)[0].AlipayPrice, 0);
  EXPECT_EQ((*p)[0].PaypalPrice, 1.5);
  EXPECT_EQ((*p)[1].AlipayPrice, 0);
  EXPECT_EQ((*p)[1].PaypalPrice, 2);
  Lang lang(true);
  // No catalogue product has the 64-bit VipType, so the name falls back to "Plan #" followed by
  // the full number.
  EXPECT_EQ(portal::PlanDisplayName(&*u, *p), "Plan #4294967303");
}

// Keys are sorted by byte value, so "A" comes before "b". Spaces become '+', and '&', '=', '/' and
// each UTF-8 byte of é are percent-encoded, while '~' passes through.
TEST(EncodeForm, SortedKeysAndEscapes) {
  portal::Form f{{"user_id", "12"}, {"month", "3"}, {"pay_type", "1"}, {"product_id", "2"}};
  EXPECT_EQ(portal::encodeForm(f), "month=3&pay_type=1&product_id=2&user_id=12");
  EXPECT_EQ(portal::encodeForm({{"b", "a b&c=d/é~"}, {"A", "1"}}), "A=1&b=a+b%26c%3Dd%2F%C3%A9~");
}

// Network phrases count as unreachable in any letter case, including connection refused, no such
// host, timeout, the Chinese timeout and cannot-connect phrases, and an EOF after a failed Chinese
// lookup. The Chinese parse-failure text (parseZh above) counts too. An HTTP status code, the
// English parse text and a wrong password do not.
TEST(Unreachable, Phrases) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"Account lookup failed: Post \"https://x\": dial tcp 127.0.0.1:1: connect: connection refused", true},
      {"Get \"x\": dial tcp: lookup p.example: no such host", true},
      {"TLS handshake TIMEOUT", true},
      {"请求超时", true},
      {"无法连接", true},
      {"账户接口返回无法解析", true},
      {"账户查询失败: Post \"x\": EOF", true},
      {"账户查询失败 (code=500)", false},
      {"Could not parse the account response", false},
      {"Incorrect password", false},
  };
  // A default-constructed error is never unreachable.
  EXPECT_FALSE(portal::isUnreachableError(base::Error()));
  for (const auto& c : cases) EXPECT_EQ(portal::isUnreachableError(base::Error::New(c.text)), c.want) << c.text;
}

// Matching is case-sensitive: "pro plan" and "4k" are not recognized. Names containing Pro or the
// Chinese edition word map to Pro, and 4K, VR or the Chinese class word map to the class family.
// Unrecognized names are trimmed; English keeps Latin names like "Gold" but shows "Plan" for
// Chinese-only ones.
TEST(Names, LocalizePortalProductName) {
  struct Case {
    const char* name;
    const char* en;
    const char* zh;
  } cases[] = {
      {"  ", "", ""},
      {"Pro 月付", "Pro", "Pro 专业版"},
      {"专业版", "Pro", "Pro 专业版"},
      {"pro plan", "pro plan", "pro plan"},
      {"4K 月卡", "4K/VR class", "4K/VR 网课版"},
      {"VR", "4K/VR class", "4K/VR 网课版"},
      {"网课季卡", "4K/VR class", "4K/VR 网课版"},
      {"4k 月卡", "Plan", "4k 月卡"},
      {"体验包", "Trial pack", "体验包"},
      {"个人月卡", "Personal", "个人客户版"},
      {" 年卡 ", "Plan", "年卡"},
      {"Gold", "Gold", "Gold"},
  };
  for (const auto& c : cases) {
    {
      Lang l(true);
      EXPECT_EQ(portal::localizePortalProductName(c.name), c.en) << c.name;
    }
    {
      Lang l(false);
      EXPECT_EQ(portal::localizePortalProductName(c.name), c.zh) << c.name;
    }
  }
}

// ID 2511 is checked before the name, so the trial pack wins even over "Pro". Other IDs matter
// only when the name is blank: 2 is Pro, 7 and 8 are the class family, and 10 is Personal.
TEST(Names, LocalizedNameByID) {
  Lang l(true);
  EXPECT_EQ((Product{2511, "Pro", 1, 1}).LocalizedName(), "Trial pack");
  EXPECT_EQ((Product{1, "Pro 包月", 1, 1}).LocalizedName(), "Pro");  // name wins over ID
  EXPECT_EQ((Product{2, "", 1, 1}).LocalizedName(), "Pro");
  EXPECT_EQ((Product{8, " ", 1, 1}).LocalizedName(), "4K/VR class");
  EXPECT_EQ((Product{10, "", 1, 1}).LocalizedName(), "Personal");
  Lang z(false);
  EXPECT_EQ((Product{7, "", 1, 1}).LocalizedName(), "4K/VR 网课版");
}

// Chinese codes, in any region, show the yuan price; every other code shows dollars. Rounding is
// half to even: 2.5 gives 2, while 3.5 and 1.5 give 4 and 2, and 19.9 gives 20.
TEST(Prices, FormatAndPreference) {
  struct Case {
    const char* code;
    double yuan, dollars;
    const char* want;
  } cases[] = {
      {"zh-CN", 30, 5, "¥30"}, {"en-US", 30, 5, "$5"}, {"EN", 2.5, 2.5, "$2"},   {"en", 3.5, 3.5, "$4"},
      {"zh", 2.5, 0, "¥2"},    {"zh-TW", 3.5, 0, "¥4"}, {"en-GB", 0.5, 1.5, "$2"}, {"zh", 19.9, 3, "¥20"},
  };
  // Lang fixes the English flag, yet the currency follows the language code set on each case.
  Lang l(true);
  for (const auto& c : cases) {
    base::SetUILanguage(c.code);
    EXPECT_EQ(portal::formatPriceLabel(c.yuan, c.dollars), c.want) << c.code << " " << c.yuan;
  }
  // With no UI language, the preference falls back to the system's.
  base::SetUILanguage("");
  EXPECT_EQ(portal::PreferCNY(), portal::systemPrefersChinese());
}

// Each product is ID, name, yuan price and dollar price. The cycle tests depend on this order and
// on the IDs 1, 2, 3, 6, 7, 10 and 2511.
const std::vector<Product> kCatalogue = {
    {1, "个人月卡", 15, 3},  {6, "4K 网课月卡", 40, 7}, {2, "Pro 专业版", 30, 5}, {3, "个人季卡", 40, 7},
    {7, "VR 季卡", 100, 16}, {2511, "体验包", 0, 0},      {10, "年卡", 150, 25},
};

// Collects each cycle's Display text so a whole list can be compared in one assertion.
std::vector<std::string> displays(const std::vector<portal::Cycle>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.Display);
  return out;
}

// The Pro family offers product 2 for 1, 3, 6 and 12 months, with the price multiplied by the
// months (30 × 12 = 360). Each label is the name and price joined by two spaces, and the month
// count comes first when it exceeds 1.
TEST(Cycles, ProFamilyInBothLanguages) {
  {
    Lang l(false);
    auto cs = portal::CyclesForFamily(portal::FamilyPro, kCatalogue);
    EXPECT_EQ(displays(cs), (std::vector<std::string>{"Pro 专业版  ¥30", "3个月（Pro 专业版）  ¥90",
                                                      "6个月（Pro 专业版）  ¥180", "12个月（Pro 专业版）  ¥360"}));
    ASSERT_EQ(cs.size(), 4u);
    EXPECT_EQ(cs[3].Month, 12);
    EXPECT_EQ(cs[3].product.ID, 2);
  }
  Lang l(true);
  EXPECT_EQ(displays(portal::CyclesForFamily(portal::FamilyPro, kCatalogue)),
            (std::vector<std::string>{"Pro  $5", "3 months (Pro)  $15", "6 months (Pro)  $30", "12 months (Pro)  $60"}));
  // A catalogue without a Pro product yields no Pro cycles.
  EXPECT_TRUE(portal::CyclesForFamily(portal::FamilyPro, {{1, "x", 1, 1}}).empty());
  // A month count of 0 is raised to 1, so the label has no month prefix.
  auto zero = portal::cycleOf(kCatalogue[0], 0);
  EXPECT_EQ(zero.Month, 1);
  EXPECT_EQ(zero.Display, "Personal  $3");
}

// Only single-month cycles appear here, one per matching product, in catalogue order. Product 10
// lands in Personal but is labelled "Plan" because its name is not recognized.
TEST(Cycles, FamiliesKeepListOrder) {
  Lang l(true);
  EXPECT_EQ(displays(portal::CyclesForFamily(portal::FamilyClass4KVR, kCatalogue)),
            (std::vector<std::string>{"4K/VR class  $7", "4K/VR class  $16"}));
  EXPECT_EQ(displays(portal::CyclesForFamily(portal::FamilyPersonal, kCatalogue)),
            (std::vector<std::string>{"Personal  $3", "Personal  $7", "Plan  $25"}));
  // An unknown family kind still yields three cycles, as many as the Personal family has here.
  EXPECT_EQ(displays(portal::CyclesForFamily(static_cast<portal::FamilyKind>(9), kCatalogue)).size(), 3u);
}

// VIP types 6, 7, 8 and 9 renew the 4K/VR class family, starting at product 6. All others shown,
// including Pro holders (2), renew Personal, starting at product 1. A null user also gets the
// Personal list.
TEST(Cycles, Renewal) {
  Lang l(true);
  UserInfo u;
  struct Case {
    int vip;
    size_t n;
    int firstID;
    const char* hint;
  } cases[] = {
      {7, 2, 6, "4K/VR class: pick a renewal period"},
      {6, 2, 6, "4K/VR class: pick a renewal period"},
      {9, 2, 6, "4K/VR class: pick a renewal period"},
      {2, 3, 1, "Renew Personal: pick a period, then pay"},  // Pro holders renew Personal
      {0, 3, 1, "Renew Personal: pick a period, then pay"},
      {3, 3, 1, "Renew Personal: pick a period, then pay"},
      {10, 3, 1, "Renew Personal: pick a period, then pay"},
  };
  for (const auto& c : cases) {
    // The same UserInfo is reused, and only VipType changes between cases.
    u.VipType = c.vip;
    auto [cs, hint] = portal::RenewalCycles(&u, kCatalogue);
    EXPECT_EQ(cs.size(), c.n) << c.vip;
    if (!cs.empty()) {
      EXPECT_EQ(cs[0].product.ID, c.firstID) << c.vip;
    }
    EXPECT_EQ(hint, c.hint) << c.vip;
  }
  auto none = portal::RenewalCycles(nullptr, kCatalogue);
  EXPECT_EQ(none.first.size(), 3u);
  // An empty catalogue gives no cycles along with the no-periods hint, in each language.
  auto empty = portal::RenewalCycles(&u, {});
  EXPECT_TRUE(empty.first.empty());
  EXPECT_EQ(empty.second, "No billing periods");
  Lang z(false);
  u.VipType = 8;
  EXPECT_EQ(portal::RenewalCycles(&u, kCatalogue).second, "当前为 4K/VR 网课版：选择续费周期");
  EXPECT_EQ(portal::RenewalCycles(&u, {}).second, "暂无可用周期");
}

// Types 0 and 2 both show as no plan, 1 is Personal and 3 is the trial. Type 7 needs the catalogue
// to be named, so without it the name falls back to "Plan #7". 2511 is named even with no list, an
// unmatched 42 shows its number, and a null user gives a dash.
TEST(Names, PlanDisplayName) {
  struct Case {
    int vip;
    bool withList;
    const char* en;
    const char* zh;
  } cases[] = {
      {0, true, "No plan", "未开通"},       {2, true, "No plan", "未开通"},
      {1, true, "Personal", "个人会员"},    {3, true, "Trial", "免费体验"},
      {7, true, "4K/VR class", "4K/VR 网课版"}, {7, false, "Plan #7", "套餐 #7"},
      {10, true, "Plan", "年卡"},            {2511, true, "Trial pack", "体验包"},
      {2511, false, "Trial pack", "体验包"}, {42, true, "Plan #42", "套餐 #42"},
  };
  for (const auto& c : cases) {
    UserInfo u;
    u.VipType = c.vip;
    std::vector<Product> list = c.withList ? kCatalogue : std::vector<Product>{};
    {
      Lang l(true);
      EXPECT_EQ(portal::PlanDisplayName(&u, list), c.en) << c.vip;
    }
    Lang l(false);
    EXPECT_EQ(portal::PlanDisplayName(&u, list), c.zh) << c.vip;
  }
  EXPECT_EQ(portal::PlanDisplayName(nullptr, kCatalogue), "—");
}

// Finds the input named _csrf-max. Tag and attribute names match in any case, attributes may come
// in any order and quoting may be double, single or none. The value is trimmed and its HTML
// entities decoded, including hex and decimal forms.
TEST(Site, ExtractCsrf) {
  struct Case {
    const char* page;
    const char* want;
  } cases[] = {
      {R"(<input type="hidden" name="_csrf-max" value="tok123">)", "tok123"},
      {R"(<input type="hidden" value="abc&amp;d" name="_csrf-max">)", "abc&d"},
      {R"(<INPUT NAME='_CSRF-MAX' id=x VALUE=' a&#x3D;&#61;b '>)", "a==b"},
      {R"(<input name="_csrf-max" value="">)", ""},
      {R"(<input name="_csrf" value="nope">)", ""},
      {R"(<input name="_csrf-max"><input value="other">)", ""},
      {R"(<meta name="csrf-param" content="_csrf-max"><input name="_csrf-max" value="v1"><input name="_csrf-max" value="v2">)",
       "v1"},
      {R"(<input name="_csrf-max" value="a" data-x value="b">)", "b"},
      {R"(<i value="x"> <input value='y' type=hidden name='_csrf-max'>)", "y"},
      {R"(<input value="y" name="_csrf-max'>)", "y"},
      {R"(<input name="_csrf-max" value="unterminated)", ""},
      {R"(<input name="_csrf-max" value="a>b">)", "a>b"},
      {"", ""},
  };
  // Further rules from the cases: the first matching input wins, a repeated value attribute in the
  // same tag gives the later value, and a value on a different tag is ignored. An unterminated
  // value gives "", while '>' inside quotes is kept.
  for (const auto& c : cases) EXPECT_EQ(portal::extractCsrf(c.page), c.want) << c.page;
}

// The attribute search has to reach across 2 MiB of spaces within one tag, in either attribute
// order.
TEST(Site, ExtractCsrfOnLargePages) {
  // Long runs inside one tag, as a 2 MiB page may hold.
  std::string run(2 * 1024 * 1024, ' ');
  EXPECT_EQ(portal::extractCsrf("<input name=\"_csrf-max\"" + run + "value=\"big\">"), "big");
  EXPECT_EQ(portal::extractCsrf("<input value=\"v\"" + run + "name=\"_csrf-max\">"), "v");
  // 100000 near-miss attributes with the wrong name must still give "".
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "value='x' name=\"_csrf\" ";
  EXPECT_EQ(portal::extractCsrf(many), "");
}

// A URL whose path contains /user/ (in any case) counts as signed in, unless it is /user/login.
// Login URLs count only when the page has a logoff link. Any other URL counts unless its page
// holds a form with username and password fields; the same fields outside a form do not count.
TEST(Site, LooksLoggedIn) {
  const char* form = R"(<form><input name="username"><input name="password"></form>)";
  struct Case {
    const char* url;
    const char* page;
    bool want;
  } cases[] = {
      {"https://p/user/index", form, true},
      {"https://p/USER/profile", "", true},
      {"https://p/user/login", form, false},
      {"https://p/site/login", form, false},
      {"https://p/site/login", R"(<a href="/User/Logoff">x</a>)", true},
      {"https://p/", "<h1>home</h1>", true},
      {"https://p/site/LOGIN", "<h1>home</h1>", false},
      {"https://p/", form, false},
      {"https://p/", R"(<input name='username'><input name='password'>)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(portal::looksLoggedIn(c.url, c.page), c.want) << c.url << " " << c.page;
}

// A blank user after trimming, or an empty password, is refused with the sign-in-first text in the
// current language.
TEST(Site, LogoffNeedsCredentialsBeforeAnyRequest) {
  Lang l(true);
  std::string was = portal::portalBaseURL();
  portal::SetPortalBaseURL("https://127.0.0.1:1");  // nothing listens; no request may be made
  EXPECT_EQ(portal::LogoffOtherClients("  ", "pw").Text(), "Sign in first, then log other devices off");
  EXPECT_EQ(portal::LogoffOtherClients("bob", "").Text(), "Sign in first, then log other devices off");
  Lang z(false);
  EXPECT_EQ(portal::LogoffOtherClients("bob", "").Text(), "请先登录后再下线其他设备");
  portal::SetPortalBaseURL(was);
}

}  // namespace
