/*
 * Checks the error type, the formatter, language selection and UTF conversion. base::Is follows
 * the chain of causes that %w wraps and compares error identity, not text. Sprintf is checked verb
 * by verb against the forms the texts rely on. Sf, Ef and S choose a language at the moment they
 * are called.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/format.h"
#include "base/i18n.h"
#include "base/utf.h"

namespace {

// Wrap adds "connect: " in front of the Errorf text, and the wrapped cause stays findable through
// both layers.
TEST(Error, WrapKeepsCauseTestableThroughChains) {
  base::Error limit = base::Error::New("session limit");
  base::Error wrapped = base::Wrap("connect", base::Errorf("gateway: %w", limit));
  EXPECT_EQ(wrapped.Text(), "connect: gateway: session limit");
  EXPECT_TRUE(base::Is(wrapped, limit));
  // The same text is not the same error.
  EXPECT_FALSE(base::Is(wrapped, base::Error::New("session limit")));
  // %v prints the text but does not wrap.
  EXPECT_FALSE(base::Is(base::Errorf("x: %v", limit), limit));
  // A default Error counts as no error, and Is treats two empty errors as the same.
  EXPECT_FALSE(base::Error());
  EXPECT_TRUE(base::Is(base::Error(), base::Error()));
}

TEST(Error, ResultHoldsValueOrError) {
  // Result converts implicitly from either a value or an Error; its bool is true only when a value
  // is held.
  base::Result<int> ok = 7;
  base::Result<int> bad = base::Error::New("nope");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  EXPECT_FALSE(ok.error());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "nope");
}

struct FormatCase {
  std::string got;
  std::string want;
};

TEST(Format, VerbsAsTheTextsUseThem) {
  base::Error e = base::Error::New("boom");
  // Whole doubles print without a fraction (12.0 gives "12") and large ones in exponent form. %.1f
  // rounds 2.26 to 2.3, and %x of -255 gives a sign plus the magnitude, "-ff". A missing argument
  // prints "%!s(MISSING)" instead of failing, and %3s counts characters, not bytes: "中" is 3
  // bytes, yet it gets two spaces of padding.
  const FormatCase cases[] = {
      {base::Sprintf("%v|%v|%v|%v", 42, true, false, e), "42|true|false|boom"},
      {base::Sprintf("%v %v %v", 12.0, 0.5, 1e21), "12 0.5 1e+21"},
      {base::Sprintf("%q", "say \"hi\"\n\t\\"), "\"say \\\"hi\\\"\\n\\t\\\\\""},
      {base::Sprintf("%q", "中文"), "\"中文\""},
      {base::Sprintf("code=0x%08X addr=0x%X", 0xC0000005u, 0x1234abcdu), "code=0xC0000005 addr=0x1234ABCD"},
      {base::Sprintf("%02d:%02d %.1f %5s|%-4s|", 3, 7, 2.26, "ab", "x"), "03:07 2.3    ab|x   |"},
      {base::Sprintf("%d %x %d", -5, -255, static_cast<std::uint64_t>(18446744073709551615ull)),
       "-5 -ff 18446744073709551615"},
      {base::Sprintf("100%% %s", "done"), "100% done"},
      {base::Sprintf("%s %s", "only"), "only %!s(MISSING)"},
      {base::Sprintf("%3s|", "中"), "  中|"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(I18n, TextsFollowTheFlagAtTheMomentTheyAreMade) {
  // Texts already built keep their language when the flag later flips; only calls made after the
  // flip see the new value.
  base::SetEnglish(false);
  std::string zh = base::Sf("%d nodes", "%d 个节点", 3);
  base::SetEnglish(true);
  std::string en = base::Sf("%d nodes", "%d 个节点", 3);
  base::Error err = base::Ef("failed: %w", "失败: %w", base::Error::New("x"));
  base::SetEnglish(false);
  EXPECT_EQ(zh, "3 个节点");
  EXPECT_EQ(en, "3 nodes");
  EXPECT_EQ(err.Text(), "failed: x");
  EXPECT_EQ(base::S("Connect", "连接"), "连接");

  // SetUILanguage trims surrounding whitespace; it is reset to empty at the end so later tests
  // start without a language set.
  base::SetUILanguage("  en-US \n");
  EXPECT_EQ(base::uiLanguage(), "en-US");
  base::SetUILanguage("");
}

TEST(Utf, RoundTripsThroughUtf16IncludingSurrogates) {
  // 10 code points (4 CJK, 2 spaces, a, ", b, the emoji) become 11 UTF-16 units, because the emoji
  // needs a surrogate pair.
  const std::string s = "澜桥速联 a\"b 😀";
  std::u16string w = base::Utf8ToUtf16(s);
  EXPECT_EQ(w.size(), 11u);  // the emoji is a surrogate pair
  EXPECT_EQ(base::Utf16ToUtf8(w), s);
  EXPECT_EQ(base::Utf8RuneCount(s), 10u);
}

}  // namespace
