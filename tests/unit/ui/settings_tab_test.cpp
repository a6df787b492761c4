// The Settings tab: the switches saved together, the start-up entry, the
// portal's pages and the Devices log-off.
#include <gtest/gtest.h>

#include "tab_fixture.h"

namespace {

using namespace ui;

class UiSettingsTab : public uitest::TabFixture {
 protected:
  void openSettings() {
    start();
    ASSERT_EQ(app->current, pageControl);
    click(idTabSettings);
    ASSERT_NE(app->panelSet, 0u);
  }
};

// settingsControls() gives the same ids, classes, rectangles and fonts in both languages, and only
// the texts change. Labels stand 48 pixels apart from y 78 to 270, each with its switch 6 pixels
// lower at x 480. Switches have empty texts, as does the static line at the end.
TEST(UiSettingsForm, ControlsSitWhereTheyBelongInBothLanguages) {
  struct Want {
    int id;
    layer::ControlClass cls;
    layer::Rect rect;
    FontRole font;
    const char *en, *zh;
  } want[] = {
      {2701, layer::ControlClass::Static, layer::Rect::At(40, 22, 300, 22), FontRole::Bold, "Settings", "设置"},
      {2702, layer::ControlClass::Static, layer::Rect::At(40, 46, 360, 18), FontRole::Small,
       "Startup, notifications, and security", "启动、通知与安全"},
      {0, layer::ControlClass::Static, layer::Rect::At(40, 78, 300, 18), FontRole::UI, "Start with Windows", "开机启动"},
      {2713, layer::ControlClass::Static, layer::Rect::At(40, 98, 360, 16), FontRole::Small,
       "Open the client after you sign in to Windows", "登录 Windows 后自动打开客户端"},
      {2703, layer::ControlClass::CheckBox, layer::Rect::At(480, 84, 40, 22), FontRole::UI, "", ""},
      {0, layer::ControlClass::Static, layer::Rect::At(40, 126, 300, 18), FontRole::UI, "Connect on launch",
       "启动后自动连接"},
      {2714, layer::ControlClass::Static, layer::Rect::At(40, 146, 360, 16), FontRole::Small,
       "After login, connect to the last node", "登录成功并拉取节点后自动连接上次节点"},
      {2704, layer::ControlClass::CheckBox, layer::Rect::At(480, 132, 40, 22), FontRole::UI, "", ""},
      {0, layer::ControlClass::Static, layer::Rect::At(40, 174, 300, 18), FontRole::UI, "Notifications", "系统通知"},
      {2715, layer::ControlClass::Static, layer::Rect::At(40, 194, 360, 16), FontRole::Small,
       "Tray alerts for connected, disconnected, and expiry", "已连接、断开、即将到期时弹出托盘通知"},
      {2705, layer::ControlClass::CheckBox, layer::Rect::At(480, 180, 40, 22), FontRole::UI, "", ""},
      {0, layer::ControlClass::Static, layer::Rect::At(40, 222, 300, 18), FontRole::UI, "Ignore certificate errors",
       "忽略证书检测"},
      {2716, layer::ControlClass::Static, layer::Rect::At(40, 242, 360, 16), FontRole::Small,
       "Only if outdated root certificates block the connection", "仅当设备无法更新根证书导致连接失败时开启"},
      {2706, layer::ControlClass::CheckBox, layer::Rect::At(480, 228, 40, 22), FontRole::UI, "", ""},
      {0, layer::ControlClass::Static, layer::Rect::At(40, 270, 300, 18), FontRole::UI, "Kill Switch", "Kill Switch"},
      {2717, layer::ControlClass::Static, layer::Rect::At(40, 290, 360, 16), FontRole::Small,
       "Do not restore routes after a drop, to avoid leaks", "VPN 异常断开时不恢复系统路由，防止流量泄漏"},
      {2707, layer::ControlClass::CheckBox, layer::Rect::At(480, 276, 40, 22), FontRole::UI, "", ""},
      {2708, layer::ControlClass::Button, layer::Rect::At(40, 322, 148, 28), FontRole::UI, "Support", "客服"},
      {2709, layer::ControlClass::Button, layer::Rect::At(198, 322, 148, 28), FontRole::UI, "Help", "帮助"},
      {2710, layer::ControlClass::Button, layer::Rect::At(356, 322, 168, 28), FontRole::UI, "Devices", "设备管理"},
      {2711, layer::ControlClass::Button, layer::Rect::At(40, 356, 484, 28), FontRole::UI, "Check for updates",
       "检查更新"},
      {2712, layer::ControlClass::Static, layer::Rect::At(40, 388, 484, 18), FontRole::Small, "", ""},
  };
  // The loop ends on Chinese, so the language the test started with is restored afterwards.
  bool was = base::englishUI();
  for (bool english : {true, false}) {
    base::SetEnglish(english);
    auto got = settingsControls();
    ASSERT_EQ(got.size(), std::size(want));
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].id, want[i].id);
      EXPECT_EQ(got[i].cls, want[i].cls);
      EXPECT_EQ(got[i].rect, want[i].rect);
      EXPECT_EQ(got[i].font, want[i].font);
      EXPECT_EQ(got[i].text, english ? want[i].en : want[i].zh);
    }
  }
  base::SetEnglish(was);
}

// With only notifications and the kill switch stored as on, the third and fifth switches start
// ticked.
TEST_F(UiSettingsTab, AnySwitchSavesAllFiveAsShown) {
  desk.stored.NotificationsEnabled = true;
  desk.stored.KillSwitchEnabled = true;
  openSettings();
  EXPECT_EQ(text(idSetTitle), "设置");
  bool shown[] = {false, false, true, false, true};
  for (std::size_t i = 0; i < kSwitchIds.size(); ++i) EXPECT_EQ(checked(kSwitchIds[i]), shown[i]) << i;

  // shown is never reset, so each click's save must carry this toggle together with every earlier
  // one, which checks that all five are saved as they are displayed.
  for (std::size_t i = 0; i < kSwitchIds.size(); ++i) {
    SCOPED_TRACE(kSwitchIds[i]);
    std::size_t saves = desk.saved.size();
    click(kSwitchIds[i]);
    shown[i] = !shown[i];
    ASSERT_EQ(desk.saved.size(), saves + 1);
    config::Config c = desk.saved.back();
    auto fields = switchFields(c);
    for (std::size_t k = 0; k < fields.size(); ++k) EXPECT_EQ(*fields[k], shown[k]) << k;
    EXPECT_EQ(c.Username, "alice1");  // the whole settings, not just the switches
    EXPECT_EQ(c.Password, "secret1");
  }
}

// Ticking writes the program's path in quotes. Unticking removes the entry, and a later switch
// click writes nothing, so runWrites stays at 1.
TEST_F(UiSettingsTab, StartWithWindowsWritesTheQuotedPathAndUntickingRemovesIt) {
  openSettings();
  click(idStartOnBoot);
  EXPECT_EQ(desk.runValue, "\"C:\\Program Files\\NIMBAR\\marlo.exe\"");
  click(idStartOnBoot);
  EXPECT_EQ(desk.runValue, std::nullopt);
  click(idNotifications);  // off, and the entry absent: removing again is harmless
  EXPECT_EQ(desk.runValue, std::nullopt);
  EXPECT_EQ(desk.runWrites, 1);
}

// The stored setting is on but the entry names an old path, so start-up rewrites it with the
// current program path.
TEST_F(UiSettingsTab, AtStartTheEntryFollowsAMovedProgram) {
  desk.stored.StartOnBoot = true;
  desk.runValue = "\"C:\\Old\\marlo.exe\"";
  desk.exe = "D:\\Apps\\NIMBAR\\marlo.exe";
  start();
  EXPECT_EQ(desk.runValue, "\"D:\\Apps\\NIMBAR\\marlo.exe\"");
}

// Both pages are built on the portal base address the services give.
TEST_F(UiSettingsTab, SupportAndHelpOpenThePortalsPages) {
  openSettings();
  click(idSupport);
  click(idHelp);
  EXPECT_EQ(layer.openedURLs(), (std::vector<std::string>{"https://portal.example/index/service",
                                                          "https://portal.example/index/help-windows?download_type=2"}));
}

// Answering no leaves no log-off and no message. With no host name the prompt falls back to
// another device label, and answering yes logs off once and shows the confirmation text.
TEST_F(UiSettingsTab, DevicesAsksWithTheHostNameAndLogsOthersOff) {
  openSettings();
  const std::string title = "强制下线其他客户端";
  layer.scriptAnswers({answer(false)});
  clickAndSettle(idDevices);
  ASSERT_EQ(boxesTitled(title).size(), 1u);
  EXPECT_EQ(boxesTitled(title)[0].text.rfind("当前设备：DESK-7\r\n\r\n个人版同时在线数有限。", 0), 0u);
  EXPECT_EQ(desk.logoffs, 0);
  EXPECT_EQ(text(idSetMessage), "");

  desk.host.reset();
  layer.scriptAnswers({answer(true)});
  clickAndSettle(idDevices);
  EXPECT_EQ(boxesTitled(title).back().text.rfind("当前设备：本机\r\n", 0), 0u);
  EXPECT_EQ(desk.logoffs, 1);
  EXPECT_EQ(text(idSetMessage), "已请求强制下线其他客户端");
  // Five seconds later the library has made no connect context, so the log-off is not followed by
  // a connect.
  advance(base::Millis(5000));
  EXPECT_EQ(lib.contexts, 0);  // no connect follows
}

// The password is cleared under the App's own mutex, which the shell uses for its config. With no
// password the shell reports the problem and never calls the log-off, even though a yes is
// scripted.
TEST_F(UiSettingsTab, DevicesWithoutStoredCredentialsAsksToSignInFirst) {
  openSettings();
  {
    std::lock_guard lock(app->mu);
    app->cfg.Password.clear();
  }
  layer.scriptAnswers({answer(true)});
  clickAndSettle(idDevices);
  EXPECT_EQ(text(idSetMessage), "请先登录后再下线其他设备");
  EXPECT_EQ(desk.logoffs, 0);
}

// The first log-off blocks in its hook on a second thread until released; the second click's task,
// run while it waits, must return without calling the service.
TEST_F(UiSettingsTab, ASecondLogOffWhileOneRunsIsDropped) {
  openSettings();
  base::Signal entered, release;
  std::atomic<int> calls{0};
  desk.duringLogoff = [&] {
    if (calls++ > 0) return;
    entered.Fire();
    // Bounded in real time, so a broken test ends after a minute instead of hanging.
    release.WaitRealFor(base::Millis(60000));
  };
  layer.scriptAnswers({answer(true), answer(true)});
  click(idDevices);
  std::thread first([this] { time.RunReady(); });
  ASSERT_TRUE(entered.WaitRealFor(base::Millis(60000)));
  click(idDevices);
  std::thread([this] { time.RunReady(); }).join();  // the second returns at once
  release.Fire();
  first.join();
  layer.pump();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(desk.logoffs, 1);
  EXPECT_EQ(text(idSetMessage), "已请求强制下线其他客户端");
}

}  // namespace
