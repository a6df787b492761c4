/*
 * Checks that portal::PreferCNY follows the locale variables when the UI language is empty.
 * LocaleEnv records LC_ALL, LC_MESSAGES and LANG when constructed and puts each back, or unsets
 * it, when destroyed, so the cases can change them freely. The cases fix the rules. LC_ALL beats
 * LC_MESSAGES, which beats LANG, and empty values are skipped. The language must be exactly "zh"
 * before any suffix. A UI language that is set wins over the locale.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/i18n.h"
#include "portal/portal.h"

namespace {

// The locale variables of this process, restored afterwards.
struct LocaleEnv {
  // saved[i] is meaningful only when had[i] is true, so a variable that was unset comes back unset
  // rather than empty.
  std::string saved[3];
  bool had[3];
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  LocaleEnv() {
    for (int i = 0; i < 3; ++i) {
      const char* v = std::getenv(kNames[i]);
      had[i] = v != nullptr;
      if (v) saved[i] = v;
    }
  }
  ~LocaleEnv() {
    for (int i = 0; i < 3; ++i) {
      if (had[i]) setenv(kNames[i], saved[i].c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }
  // A null argument unsets the variable. An empty string sets it to empty, which the {"", "",
  // "zh"} case needs to show that empty values are skipped.
  void set(const char* all, const char* messages, const char* lang) {
    const char* v[3] = {all, messages, lang};
    for (int i = 0; i < 3; ++i) {
      if (v[i]) setenv(kNames[i], v[i], 1);
      else unsetenv(kNames[i]);
    }
  }
};

TEST(PreferCNY, EmptyLanguageAsksTheLocale) {
  LocaleEnv env;
  // The UI language is blanked so PreferCNY has to consult the locale; `was` is put back at the
  // end.
  std::string was = base::uiLanguage();
  base::SetUILanguage("");
  struct Case {
    const char *all, *messages, *lang;
    bool want;
  } cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", true},
      {nullptr, nullptr, "en_US.UTF-8", false},
      {nullptr, "zh_TW", "en_US.UTF-8", true},
      {"C", "zh_CN", "zh_CN", false},
      {"", "", "zh", true},
      {nullptr, nullptr, "zhx", false},
      {nullptr, nullptr, nullptr, false},
  };
  // For example, LC_ALL="C" hides the Chinese LC_MESSAGES and LANG, and "zhx" does not count as
  // Chinese.
  for (const auto& c : cases) {
    env.set(c.all, c.messages, c.lang);
    EXPECT_EQ(portal::PreferCNY(), c.want) << (c.lang ? c.lang : "-");
  }
  env.set(nullptr, nullptr, "en_US.UTF-8");
  // The locale says English, yet a UI language with spaces around "zh-CN" still prefers yuan, so
  // the code is trimmed before it is tested.
  base::SetUILanguage(" zh-CN ");
  EXPECT_TRUE(portal::PreferCNY());
  base::SetUILanguage(was);
}

}  // namespace
