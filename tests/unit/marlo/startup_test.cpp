/*
 * Tests the startup rules: which first arguments select console mode, the version string, and the
 * texts of the fatal message box and the administrator prompt in each UI language.
 */
#include <gtest/gtest.h>

#include "admin/admin.h"
#include "base/i18n.h"
#include "marlo/startup.h"

namespace {

// Only an exact, case-sensitive match at the first position counts; "-wintun-smoke" and an empty
// argument list do not select console mode.
TEST(Startup, ConsoleModesAreExactFirstArguments) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(marlo::isCLIMode(V{"-selftest"}));
  EXPECT_TRUE(marlo::isCLIMode(V{"-exit-ip", "x"}));
  EXPECT_FALSE(marlo::isCLIMode(V{"-SELFTEST"}));
  EXPECT_FALSE(marlo::isCLIMode(V{"x", "-selftest"}));
  EXPECT_FALSE(marlo::isCLIMode(V{"-wintun-smoke"}));
  EXPECT_FALSE(marlo::isCLIMode(V{}));
  EXPECT_STREQ(marlo::version, "2.3.12");
}

TEST(Startup, FatalBoxKeepsChineseLabelInEnglishUI) {
  base::SetEnglish(true);
  // The box appends a blank line and a log label, and the label stays Chinese even in the English
  // UI.
  EXPECT_EQ(marlo::fatalBoxText("boom", "C:\\x\\NimbarClient.log"), "boom\n\n日志: C:\\x\\NimbarClient.log");
  EXPECT_EQ(admin::RequiredMessage(),
            "Creating the VPN adapter needs administrator rights. Run this app as administrator.");
  base::SetEnglish(false);
  EXPECT_EQ(admin::RequiredMessage(), "创建 VPN 虚拟网卡需要管理员权限，请以管理员身份运行本程序。");
}

}  // namespace
