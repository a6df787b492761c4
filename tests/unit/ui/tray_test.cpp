// The notification-area icon: tips by state, hiding to the tray, balloons,
// the menu, and what clicks on the icon ask for.
#include <gtest/gtest.h>

#include <optional>

#include "ui/ids.h"
#include "ui/posting.h"
#include "base/text.h"
#include "ui/tray.h"
#include "vpn/failure.h"
#include "unit/ui/shell_fixture.h"

namespace {

using ui::TrayAction;
using ui::layer::TrayEvent;

// Each state is checked in both languages with an empty or blank detail, so the state word is
// used; the out-of-range state 42 falls back to the disconnected wording.
TEST(UiTrayTip, FollowsTheStateInBothLanguagesAndTakesOnlyShortDetails) {
  // The language is a global switch, so the test keeps the caller's setting and puts it back at
  // the end.
  bool was = base::englishUI();
  struct Case {
    vpn::State state;
    const char* en;
    const char* zh;
  } cases[] = {
      {vpn::StateConnecting, "NIMBAR - Connecting", "澜桥速联 - 连接中"},
      {vpn::StateReconnecting, "NIMBAR - Reconnecting", "澜桥速联 - 重连中"},
      {vpn::StateConnected, "NIMBAR - Connected", "澜桥速联 - 已连接"},
      {vpn::StateError, "NIMBAR - Error", "澜桥速联 - 错误"},
      {vpn::StateDisconnected, "NIMBAR - Disconnected", "澜桥速联 - 已断开"},
      {static_cast<vpn::State>(42), "NIMBAR - Disconnected", "澜桥速联 - 已断开"},
  };
  for (const auto& c : cases) {
    base::SetEnglish(true);
    EXPECT_EQ(ui::trayTipText(c.state, ""), c.en);
    base::SetEnglish(false);
    EXPECT_EQ(ui::trayTipText(c.state, "  "), c.zh);
  }
  // A detail is used only below 40 bytes of UTF-8.
  EXPECT_EQ(ui::trayTipText(vpn::StateConnected, std::string(39, 'd')), "澜桥速联 - " + std::string(39, 'd'));
  // Forty bytes is the first length refused, so the tip falls back to the state word.
  EXPECT_EQ(ui::trayTipText(vpn::StateConnected, std::string(40, 'd')), "澜桥速联 - 已连接");
  // Bytes, not characters: 13 Chinese characters are 39 bytes, 14 are 42.
  EXPECT_EQ(ui::trayTipText(vpn::StateConnected, "连接超时请稍等片刻再试一次"), "澜桥速联 - 连接超时请稍等片刻再试一次");
  // Fourteen characters of three UTF-8 bytes each make 42 bytes, over the limit, while thirteen
  // make 39 and pass.
  EXPECT_EQ(ui::trayTipText(vpn::StateConnected, "连接超时请稍等片刻再试一次吧"), "澜桥速联 - 已连接");
  // The lost service is said in full, whatever its length.
  for (bool english : {true, false}) {
    base::SetEnglish(english);
    // The service text is only searched for a phrase, since its length must not matter here.
    std::string tip = ui::trayTipText(vpn::StateError, vpn::ServiceNotRunningText());
    EXPECT_TRUE(base::Contains(tip, english ? "not protected" : "未受保护")) << tip;
  }
  base::SetEnglish(was);
}

// The tray is built in SetUp only after the shell fixture has made the main window; the 7 it is
// given is what the tray state later reports as its icon.
class UiTray : public uitest::ShellFixture {
 protected:
  void SetUp() override {
    uitest::ShellFixture::SetUp();
    tray.emplace(layer, main, 7);  // once the main window exists
  }
  std::optional<ui::Tray> tray;
};

TEST_F(UiTray, AFailedFirstAddIsTriedAgainWhenTheWindowIsHidden) {
  // Only the next add is made to fail, so the later retry succeeds.
  layer.failTrayAdds(1);
  tray->addTray("澜桥速联");
  EXPECT_FALSE(tray->added());
  tray->updateTrayTip(vpn::StateConnected, "");  // nothing without an icon
  EXPECT_FALSE(layer.trayState().present);

  EXPECT_TRUE(layer.isVisible(main));
  // Hiding retries the failed add; with both flags false the tip is the brand alone and no balloon
  // is shown.
  tray->hideToTray(false, false);
  EXPECT_FALSE(layer.isVisible(main));
  EXPECT_TRUE(tray->added());
  EXPECT_EQ(layer.trayState().tipText(), "澜桥速联");
  EXPECT_EQ(layer.trayState().icon, 7u);
  EXPECT_TRUE(layer.trayState().balloons.empty()) << "notifications are off";
}

TEST_F(UiTray, HidingWhileConnectedShowsTheBalloonWhoseBrandTipLastsUntilTheNextRefresh) {
  tray->addTray("澜桥速联");
  tray->hideToTray(true, false);
  EXPECT_EQ(layer.trayState().tipText(), "澜桥速联 - 已连接");

  // With the second flag set a balloon appears and the tip drops back to the brand name until the
  // next updateTrayTip call.
  tray->hideToTray(true, true);
  ASSERT_EQ(layer.trayState().balloons.size(), 1u);
  EXPECT_EQ(layer.trayState().balloons[0].title, "澜桥速联");
  EXPECT_EQ(layer.trayState().balloons[0].text, "程序已最小化到系统托盘");
  EXPECT_EQ(layer.trayState().balloons[0].timeoutMs, 2500);
  EXPECT_EQ(layer.trayState().tipText(), "澜桥速联");

  base::SetEnglish(true);
  tray->updateTrayTip(vpn::StateConnected, "");
  EXPECT_EQ(layer.trayState().tipText(), "NIMBAR - Connected");
  tray->hideToTray(false, true);
  EXPECT_EQ(layer.trayState().balloons.back().text, "Minimized to the notification area");

  tray->removeTray();
  EXPECT_FALSE(tray->added());
  EXPECT_FALSE(layer.trayState().present);
  // A second removal with no icon sends no delete, so the delete count stays at one.
  tray->removeTray();
  EXPECT_EQ(layer.trayState().deletes, 1);
}

TEST_F(UiTray, ClicksAndTheMenu) {
  EXPECT_EQ(ui::trayActionFor(TrayEvent::LeftUp), TrayAction::ShowWindow);
  EXPECT_EQ(ui::trayActionFor(TrayEvent::LeftDoubleClick), TrayAction::ShowWindow);
  EXPECT_EQ(ui::trayActionFor(TrayEvent::RightUp), TrayAction::ShowMenu);
  EXPECT_EQ(ui::trayActionFor(TrayEvent::Other), TrayAction::None);

  tray->addTray("澜桥速联");
  // This menu closes with no choice; chooseNextMenuItem only picks for the next one, so two menus
  // are recorded and one command reaches the main window after pumping.
  tray->showTrayMenu();  // dismissed
  layer.chooseNextMenuItem(ui::idTrayExit);
  tray->showTrayMenu();
  layer.pump();
  EXPECT_EQ(mainEvents.commands, (std::vector<int>{ui::idTrayExit}));
  ASSERT_EQ(layer.menus().size(), 2u);
  // The first, dismissed menu already carries the full item list.
  const auto& items = layer.menus()[0].items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, ui::idTrayShow);
  EXPECT_EQ(items[0].text, "显示主窗口");
  EXPECT_EQ(items[1].id, 0) << "separator";
  EXPECT_EQ(items[2].text, "退出");
}

TEST_F(UiTray, PostsMadeBeforeTheWindowIsKnownAreLost) {
  struct Sink : ui::layer::WindowEvents {
    std::vector<std::pair<unsigned, std::string>> got;
    void onPosted(ui::layer::Handle, ui::layer::Posted& p) override { got.emplace_back(p.message, p.text()); }
  } sink;
  auto w = layer.createWindow(ui::layer::WindowDesc{ui::layer::WindowKind::Frame, "NimbarClientWin7Main", "", 0, {}}, &sink);
  ui::Poster poster(layer);
  // With no window set the post is dropped and reported as false; once a window is set, posts wait
  // until pump delivers them in the order made.
  EXPECT_FALSE(poster.postLog("lost"));
  poster.setWindow(*w);
  EXPECT_TRUE(poster.postLog("[Info] kept"));
  EXPECT_TRUE(poster.postRefresh());
  layer.pump();
  ASSERT_EQ(sink.got.size(), 2u);
  EXPECT_EQ(sink.got[0], (std::pair<unsigned, std::string>{ui::msgLog, "[Info] kept"}));
  EXPECT_EQ(sink.got[1].first, ui::msgRefresh);
}

}  // namespace
