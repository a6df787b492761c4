// The shell on the Linux desktop: the service connects, so no
// administrator text, question or restart; the start-up switch names the
// desktop; updates come with the package manager, so the program never
// checks for one.
#include <gtest/gtest.h>

#include "base/i18n.h"
#include "tab_fixture.h"
#include "ui/connect_form.h"
#include "ui/desktop.h"
#include "ui/settings_form.h"

namespace {

using namespace ui;

// The shell behaves as on the Linux desktop while one lives.
struct LinuxDesktop {
  LinuxDesktop() { desktop::Use(desktop::Linux()); }
  ~LinuxDesktop() { desktop::Use(desktop::Windows()); }
};

std::string textOf(const std::vector<FormControl>& form, int id, int nth = 0) {
  for (const auto& c : form) {
    if (c.id == id && nth-- == 0) return c.text;
  }
  return "<none>";
}

TEST(UiLinuxDesktop, FormsNameTheDesktopAndHaveNoAdministratorButton) {
  LinuxDesktop linux;
  struct Case {
    bool english;
    const char *caption, *description;
  } cases[] = {
      {true, "Start with the desktop", "Open the client after you sign in to the desktop"},
      {false, "登录桌面时启动", "登录桌面后自动打开客户端"},
  };
  for (const auto& c : cases) {
    base::SetEnglish(c.english);
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(textOf(connectControls(), idRestartAdmin), "<none>");
    auto settings = settingsControls();
    EXPECT_EQ(textOf(settings, 0, 0), c.caption);  // the first row's caption
    EXPECT_EQ(textOf(settings, 2713), c.description);
    // The service never skips certificate verification: no switch claims it does,
    // and the kill switch takes its row.
    EXPECT_EQ(textOf(settings, idIgnoreCert), "<none>");
    EXPECT_EQ(textOf(settings, 2716), "<none>");
    for (const auto& f : settings)
      if (f.id == idKillSwitch) EXPECT_EQ(f.rect, layer::Rect::At(480, 228, 40, 22));
  }
  base::SetEnglish(false);
}

class UiLinuxShell : public uitest::TabFixture {
 protected:
  LinuxDesktop linux;
};

TEST_F(UiLinuxShell, ConnectAsksTheSessionWithoutAdministratorRights) {
  desk.admin = false;
  start();
  ASSERT_EQ(app->current, pageControl);
  EXPECT_EQ(ctl(idRestartAdmin), 0u);
  clickAndSettle(idConnectButton);
  EXPECT_TRUE(boxesTitled("需要管理员权限").empty());
  EXPECT_NE(text(idConnStatus), "连接需要管理员权限");
  EXPECT_GT(lib.contexts.load(), 0) << "the connect reached the session";
  EXPECT_EQ(desk.restarts, 0);
}

TEST_F(UiLinuxShell, TheHeaderNeverSaysAdministrator) {
  desk.admin = true;  // a user with the rights still runs the window as such
  start();
  for (const auto& op : layer.paint(app->host).ops) {
    EXPECT_EQ(op.text.find("管理员"), std::string::npos) << op.text;
  }
}

TEST_F(UiLinuxShell, CheckForUpdatesSaysWhereUpdatesComeFromAndNothingChecks) {
  start();
  click(idTabSettings);
  clickAndSettle(idCheckUpdate);
  EXPECT_EQ(text(idSetMessage), "更新随系统的软件包管理器提供");
  // Past the first background check and the half-hourly one.
  advance(base::Millis(60000));
  advance(base::Millis(1800000));
  EXPECT_EQ(desk.checks, 0);
  EXPECT_TRUE(layer.boxes().empty());
}

}  // namespace
