/*
 * Tests http::RequireTls12 through an injected probe that reports whether the system accepts a
 * protocol set with or without TLS 1.3. FakeTlsSystem answers from two flags and records each
 * question. The tests therefore check the result, the order of the probes, and the refusal text in
 * both UI languages.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/i18n.h"
#include "http/tls_policy.h"

namespace {

// What the system accepts, in the order asked, and what was asked.
struct FakeTlsSystem {
  bool takes13 = false, takes12 = false;
  std::vector<bool> asked;
  // with13 true asks for the set that includes TLS 1.3; false asks for TLS 1.2 alone.
  bool operator()(bool with13) {
    asked.push_back(with13);
    return with13 ? takes13 : takes12;
  }
};

// The set with 1.3 is asked first, and a yes ends the check. Otherwise exactly one more probe asks
// for 1.2 alone, and a no there is returned as an error.
TEST(RequireTls12, AsksForTheNewestSetFirstAndFallsBackOnlyToTls12Alone) {
  struct Case {
    bool takes13, takes12;
    std::vector<bool> asked;
    bool fails;
  } cases[] = {
      {true, true, {true}, false},          // current systems
      {false, true, {true, false}, false},  // TLS 1.2 without 1.3
      {false, false, {true, false}, true},  // Windows 7 without the update
  };
  for (const auto& c : cases) {
    FakeTlsSystem sys{c.takes13, c.takes12, {}};
    // The fake is captured by reference, so its record of questions can be read after the call.
    base::Error err = http::RequireTls12([&](bool with13) { return sys(with13); });
    EXPECT_EQ(static_cast<bool>(err), c.fails) << c.takes13 << c.takes12;
    EXPECT_EQ(sys.asked, c.asked) << c.takes13 << c.takes12;
  }
}

TEST(RequireTls12, RefusalNamesTheMissingUpdateInBothLanguages) {
  auto refuse = [](bool) { return false; };
  // The language is switched for each text and then restored.
  bool wasEnglish = base::englishUI();
  base::SetEnglish(true);
  std::string en = http::RequireTls12(refuse).Text();
  base::SetEnglish(false);
  std::string zh = http::RequireTls12(refuse).Text();
  base::SetEnglish(wasEnglish);
  // Both texts must name the update's identifier and TLS 1.2, and each must carry its own
  // language's lead phrase.
  for (const auto& text : {en, zh}) {
    EXPECT_NE(text.find("KB3140245"), std::string::npos) << text;
    EXPECT_NE(text.find("TLS 1.2"), std::string::npos) << text;
  }
  EXPECT_NE(en.find("Install Windows update"), std::string::npos) << en;
  EXPECT_NE(zh.find("请安装 Windows 更新"), std::string::npos) << zh;
}

}  // namespace
