// The Connect tab on a real session over the scripted library: what the
// user sees in every state, the connect and disconnect paths with their
// failures and questions, the session-limit offer and the automatic
// connect after sign-in.
#include <gtest/gtest.h>

#include "fakes/tracked_threads.h"
#include "tab_fixture.h"
#include "vpn/sessionlimit.h"

namespace {

using uitest::kHongKong;
using uitest::kSeoul;
using uitest::kTokyo;
using namespace ui;

class UiConnectTab : public uitest::TabFixture {};

TEST(UiConnectForm, ControlsSitWhereTheyBelongInBothLanguages) {
  struct Want {
    int id;
    layer::ControlClass cls;
    layer::Rect rect;
    FontRole font;
    const char *en, *zh;
  } want[] = {
      {2219, layer::ControlClass::Static, layer::Rect::At(40, 22, 220, 22), FontRole::Bold, "Connect", "节点连接"},
      {2220, layer::ControlClass::Static, layer::Rect::At(40, 46, 300, 18), FontRole::Small,
       "Choose a node, then connect", "选择节点后连接"},
      {2206, layer::ControlClass::DropDownList, layer::Rect::At(40, 72, 384, 200), FontRole::UI, "", ""},
      {2207, layer::ControlClass::Button, layer::Rect::At(432, 72, 92, 28), FontRole::UI, "Refresh", "刷新"},
      {2208, layer::ControlClass::Static, layer::Rect::At(40, 108, 484, 18), FontRole::Small, "", ""},
      {2209, layer::ControlClass::CheckBox, layer::Rect::At(40, 134, 120, 22), FontRole::UI, "Split tunnel", "分流模式"},
      {2221, layer::ControlClass::Static, layer::Rect::At(40, 156, 484, 18), FontRole::Small,
       "China direct, overseas via tunnel (chnroutes)", "大陆直连、境外走隧道（用户态 chnroutes）"},
      {2222, layer::ControlClass::Static, layer::Rect::At(40, 186, 161, 16), FontRole::Small, "Node", "节点"},
      {2223, layer::ControlClass::Static, layer::Rect::At(201, 186, 161, 16), FontRole::Small, "Mode", "模式"},
      {2224, layer::ControlClass::Static, layer::Rect::At(362, 186, 162, 16), FontRole::Small, "Time", "时长"},
      {2210, layer::ControlClass::Static, layer::Rect::At(40, 204, 161, 18), FontRole::UI, "\u2014", "\u2014"},
      {2211, layer::ControlClass::Static, layer::Rect::At(201, 204, 161, 18), FontRole::UI, "\u2014", "\u2014"},
      {2212, layer::ControlClass::Static, layer::Rect::At(362, 204, 162, 18), FontRole::UI, "00:00:00", "00:00:00"},
      {2213, layer::ControlClass::Static, layer::Rect::At(40, 232, 484, 22), FontRole::UI,
       "Select a node, then connect", "请选择节点后连接"},
      {2214, layer::ControlClass::OwnerDrawButton, layer::Rect::At(40, 266, 484, 36), FontRole::Bold, "Connect", "连接"},
      {2218, layer::ControlClass::Button, layer::Rect::At(40, 310, 484, 32), FontRole::UI, "Traffic", "查看流量"},
      {2215, layer::ControlClass::Button, layer::Rect::At(40, 348, 484, 28), FontRole::Small, "Restart as admin",
       "管理员重启"},
  };
  bool was = base::englishUI();
  for (bool english : {true, false}) {
    base::SetEnglish(english);
    auto got = connectControls();
    ASSERT_EQ(got.size(), std::size(want));
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(want[i].id);
      EXPECT_EQ(got[i].id, want[i].id);
      EXPECT_EQ(got[i].cls, want[i].cls);
      EXPECT_EQ(got[i].rect, want[i].rect);
      EXPECT_EQ(got[i].font, want[i].font);
      EXPECT_EQ(got[i].text, english ? want[i].en : want[i].zh);
    }
  }
  base::SetEnglish(was);
}

TEST(UiConnectForm, CounterSelectionAndSplitFailureRules) {
  struct {
    std::int64_t seconds;
    const char* want;
  } counters[] = {{0, "00:00:00"}, {59, "00:00:59"}, {3661, "01:01:01"}, {100 * 3600 + 61, "100:01:01"},
                  {1000 * 3600 - 1, "999:59:59"}};
  for (const auto& c : counters) EXPECT_EQ(durationText(c.seconds), c.want) << c.seconds;

  std::vector<profile::Node> list{kTokyo, kHongKong, kSeoul};
  struct {
    const char *last, *preferred;
    int want;
  } picks[] = {
      {"", "", 0},
      {"198.18.3.2:443", "", 1},
      {"", "198.18.3.3:443", 2},
      {"198.18.3.3:443", "198.18.3.1:443", 2},  // the later match wins, whichever it is
      {"198.18.3.1:443", "198.18.3.3:443", 2},
      {"198.18.3.9:443", "", 0},
      {"198.18.3.2:443", "198.18.3.2:443", 1},
  };
  for (const auto& p : picks) EXPECT_EQ(preselectIndex(list, p.last, p.preferred), p.want) << p.last << " " << p.preferred;

  for (const char* t : {"cmroute add: exit status 5", "CMROUTE missing", "staging CmRoute.dll failed"})
    EXPECT_TRUE(isSplitTunnelFailure(t)) << t;
  for (const char* t : {"", "chnroutes not found", "route add failed"}) EXPECT_FALSE(isSplitTunnelFailure(t)) << t;
}

TEST_F(UiConnectTab, TheTabFollowsTheSessionThroughEveryState) {
  start();  // signs in by itself
  ASSERT_EQ(app->current, pageControl);
  EXPECT_EQ(text(idNodeCount), "已加载 3 个节点");
  EXPECT_EQ(text(idRestartAdmin), "已是管理员");
  EXPECT_FALSE(enabled(idRestartAdmin));

  struct Look {
    const char* button;
    bool buttonOn, pickersOn;
    const char *node, *mode;
  };
  auto expectLook = [&](const Look& w, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(text(idConnectButton), w.button);
    EXPECT_EQ(enabled(idConnectButton), w.buttonOn);
    for (int id : {idNodeList, idRefreshNodes, idSplitCheck}) EXPECT_EQ(enabled(id), w.pickersOn) << id;
    EXPECT_EQ(text(idColNode), w.node);
    EXPECT_EQ(text(idColMode), w.mode);
    // The primary colour while usable, greyed while not, the text centred.
    auto drawn = layer.drawItem(ctl(idConnectButton));
    ASSERT_TRUE(drawn.has_value());
    ASSERT_EQ(drawn->ops.size(), 2u);
    EXPECT_EQ(drawn->ops[0].color, w.buttonOn ? kColorPrimary : kColorBg);
    EXPECT_EQ(drawn->ops[1].text, w.button);
  };
  expectLook({"连接", true, true, "\u2014", "\u2014"}, "disconnected");

  // Connecting: held inside authentication while the UI thread looks.
  base::Signal entered, release;
  lib.duringCookie = [&](fakes::FakeLibrary&) {
    entered.Fire();
    release.WaitRealFor(base::Millis(60000));
  };
  layer.choose(ctl(idNodeList), 1);
  click(idConnectButton);
  std::thread task([this] { time.RunReady(); });
  ASSERT_TRUE(entered.WaitRealFor(base::Millis(60000)));
  layer.pump();
  expectLook({"连接中…", false, false, "\u2014", "\u2014"}, "connecting");
  EXPECT_EQ(text(idConnStatus), "正在身份验证…");
  release.Fire();
  task.join();
  layer.pump();
  lib.duringCookie = nullptr;
  expectLook({"断开", true, false, "香港", "全局模式"}, "connected");
  EXPECT_EQ(text(idConnStatus), "已连接");
  EXPECT_EQ(desk.stored.LastConnectedNodeAddress, kHongKong.Address);
  EXPECT_EQ(desk.stored.LastConnectedNodeName, "香港");
  EXPECT_TRUE(desk.stored.LastWasConnected);

  // The tunnel drops: the session reconnects after 3 s.
  lib.Drop();
  ASSERT_TRUE(loops.WaitRunning(0));
  layer.pump();
  expectLook({"重连中…", false, false, "\u2014", "\u2014"}, "reconnecting");
  EXPECT_EQ(text(idColTime), "00:00:00");

  // Disconnecting shows at once; afterwards everything is free again.
  click(idConnectButton);  // disabled: nothing
  app->onCommand(idConnectButton);
  EXPECT_EQ(text(idConnStatus), "正在断开…");
  EXPECT_EQ(text(idConnectButton), "断开中…");
  EXPECT_FALSE(enabled(idConnectButton));
  settle();
  expectLook({"连接", true, true, "\u2014", "\u2014"}, "after disconnect");
  EXPECT_EQ(text(idConnStatus), "已断开");
  EXPECT_EQ(ops.table.size(), initialTable.size());

  // A failed connect leaves the error state with everything usable.
  setStageFailure("script missing");
  clickAndSettle(idConnectButton);
  EXPECT_EQ(session->State(), vpn::StateError);
  expectLook({"连接", true, true, "\u2014", "\u2014"}, "error");
  EXPECT_EQ(text(idConnStatus), "连接失败: script missing");
  EXPECT_EQ(app->logLines().back(), "连接失败: script missing");
}

TEST_F(UiConnectTab, TheCounterRunsFromTheConnectedMomentWithoutAnHourLimit) {
  start();
  // No session, no ticking clock: a disconnected window sleeps.
  EXPECT_FALSE(layer.timerSet(app->hwnd, timerDuration));
  clickAndSettle(idConnectButton);
  ASSERT_EQ(session->State(), vpn::StateConnected);
  advance(base::Millis(1000));
  EXPECT_EQ(text(idColTime), "00:00:01");
  {
    std::lock_guard lock(app->mu);
    app->connectedAt -= std::chrono::hours(100);
  }
  advance(base::Millis(1000));
  EXPECT_EQ(text(idColTime), "100:00:02");
  clickAndSettle(idConnectButton);
  ASSERT_EQ(session->State(), vpn::StateDisconnected);
  EXPECT_FALSE(layer.timerSet(app->hwnd, timerDuration));
}

TEST_F(UiConnectTab, WithNoNodeConnectOnlyAsksForOne) {
  desk.profileNodes.clear();
  start();
  clickAndSettle(idConnectButton);
  EXPECT_EQ(text(idConnStatus), "请先选择节点");
  EXPECT_EQ(lib.contexts, 0);
  EXPECT_EQ(text(idNodeCount), "已加载 0 个节点");
}

// Nothing on the UI thread waits for the library or the portal: with a
// connect hung inside authentication and a portal log-off hung as well, the
// window handles every message posted to it and its tabs still switch.
TEST_F(UiConnectTab, TheWindowKeepsAnsweringWhileTheLibraryAndThePortalHang) {
  start();
  base::Signal inCookie, inLogoff, release;
  lib.duringCookie = [&](fakes::FakeLibrary&) {
    inCookie.Fire();
    release.WaitRealFor(base::Millis(120000));
  };
  desk.duringLogoff = [&] {
    inLogoff.Fire();
    release.WaitRealFor(base::Millis(120000));
  };
  click(idTabSettings);
  layer.scriptAnswers({answer(true)});
  click(idDevices);
  std::thread portalTask([this] { time.RunReady(); });
  ASSERT_TRUE(inLogoff.WaitRealFor(base::Millis(60000)));
  layer.pump();
  EXPECT_EQ(text(idSetMessage), "正在强制下线其他客户端…");
  click(idTabConnect);
  click(idConnectButton);
  std::thread connectTask([this] { time.RunReady(); });
  ASSERT_TRUE(inCookie.WaitRealFor(base::Millis(60000)));

  // A status line every 50 ms for 10 s, as the session's hooks would post them.
  std::thread poster([this] {
    for (int i = 0; i < 200; ++i) app->poster().postStatus("tick " + std::to_string(i));
  });
  poster.join();
  layer.pump();
  EXPECT_EQ(text(idConnStatus), "tick 199");
  EXPECT_EQ(text(idConnectButton), "连接中…");
  click(idTabAccount);
  click(idTabConnect);
  EXPECT_EQ(text(idConnectButton), "连接中…");

  release.Fire();
  connectTask.join();
  portalTask.join();
  layer.pump();
  EXPECT_EQ(session->State(), vpn::StateConnected);
  EXPECT_EQ(text(idConnectButton), "断开");
  EXPECT_EQ(desk.logoffs, 1);
}

TEST_F(UiConnectTab, ADoubleClickStartsOneConnect) {
  start();
  click(idConnectButton);
  click(idConnectButton);  // before the first task ran
  app->onCommand(idConnectButton);
  settle();
  EXPECT_EQ(session->State(), vpn::StateConnected);
  EXPECT_EQ(lib.contexts, 1);
  EXPECT_EQ(desk.saved.size(), 2u);  // the sign-in's save and one connect's
}

TEST_F(UiConnectTab, ACmrouteFailureInAnyCaseOpensTheSplitTunnelBox) {
  start();
  struct {
    const char* failure;
    bool box;
  } cases[] = {{"CmRoute add failed", true}, {"cmroute: exit status 2", true}, {"CMROUTE", true},
               {"route add failed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    std::size_t before = boxesTitled("分流功能异常").size();
    setStageFailure(c.failure);
    clickAndSettle(idConnectButton);
    EXPECT_EQ(text(idConnStatus), std::string("连接失败: ") + c.failure);
    auto boxes = boxesTitled("分流功能异常");
    ASSERT_EQ(boxes.size(), before + (c.box ? 1 : 0));
    if (c.box) {
      EXPECT_EQ(boxes.back().text, std::string("分流功能异常。\r\n\r\ncmroute 无法正常工作，大陆直连路由未能正确写入或删除。"
                                               "\r\n\r\n") + c.failure);
      EXPECT_EQ(boxes.back().kind, layer::BoxKind::Warning);
    }
  }
  EXPECT_EQ(desk.saved.size(), 1u);  // failures change no setting
}

TEST_F(UiConnectTab, SplitModeThatCannotWorkStopsBeforeConnecting) {
  start();
  desk.splitSupport = {false, "cmroute.dll 未找到"};
  click(idSplitCheck);
  clickAndSettle(idConnectButton);
  EXPECT_EQ(text(idConnStatus), "分流功能异常");
  EXPECT_EQ(app->logLines().back(), "[Error] 分流功能异常: cmroute.dll 未找到");
  ASSERT_EQ(boxesTitled("分流功能异常").size(), 1u);
  EXPECT_EQ(lib.contexts, 0);

  desk.splitSupport = {true, "ok"};
  clickAndSettle(idConnectButton);
  EXPECT_EQ(text(idColMode), "分流模式");
  EXPECT_TRUE(desk.stored.SplitTunnelEnabled);  // remembered after success
}

TEST_F(UiConnectTab, WithoutAdministratorRightsTheUserIsOfferedAnElevatedRestart) {
  desk.admin = false;
  start();
  EXPECT_EQ(text(idRestartAdmin), "管理员重启");
  EXPECT_TRUE(enabled(idRestartAdmin));
  const std::string question =
      "创建 VPN 虚拟网卡需要管理员权限，请以管理员身份运行本程序。\r\n\r\n是否以管理员身份重新启动？";

  layer.scriptAnswers({answer(false)});
  clickAndSettle(idConnectButton);
  ASSERT_EQ(boxesTitled("需要管理员权限").size(), 1u);
  EXPECT_EQ(boxesTitled("需要管理员权限")[0].text, question);
  EXPECT_EQ(text(idConnStatus), "连接需要管理员权限");
  EXPECT_EQ(desk.restarts, 0);

  desk.restartAccepted = false;
  layer.scriptAnswers({answer(true)});
  clickAndSettle(idConnectButton);
  EXPECT_EQ(text(idConnStatus), "已取消 UAC，或以管理员身份启动失败");

  layer.scriptAnswers({answer(true)});
  clickAndSettle(idRestartAdmin);
  ASSERT_EQ(boxesTitled("管理员权限").size(), 1u);
  EXPECT_EQ(boxesTitled("管理员权限")[0].text, "已取消 UAC，或以管理员身份启动失败。");
  EXPECT_EQ(boxesTitled("管理员权限")[0].kind, layer::BoxKind::Error);
  EXPECT_EQ(lib.contexts, 0);

  // Accepted: this instance ends the normal way, tray icon removed.
  desk.restartAccepted = true;
  layer.scriptAnswers({answer(true)});
  clickAndSettle(idConnectButton);
  EXPECT_EQ(desk.restarts, 3);
  EXPECT_TRUE(layer.quitRequested());
  EXPECT_FALSE(layer.trayState().present);
  EXPECT_FALSE(layer.isWindow(app->hwnd));
}

TEST_F(UiConnectTab, AsAdministratorRestartOnlySaysSo) {
  start();
  app->onCommand(idRestartAdmin);
  ASSERT_EQ(layer.boxes().size(), 1u);
  EXPECT_EQ(layer.boxes()[0].text, "当前已是管理员权限。");
  EXPECT_EQ(layer.boxes()[0].kind, layer::BoxKind::Information);
  EXPECT_FALSE(layer.boxes()[0].question);
}

TEST_F(UiConnectTab, TheLastConnectedNodeIsPreselectedAndALanguageSwitchKeepsTheUsersChoice) {
  desk.stored.LastConnectedNodeAddress = "198.18.3.3:443";  // Seoul, last in the list
  start();
  EXPECT_EQ(selectedLabel(), "首尔");
  layer.choose(ctl(idNodeList), 0);
  click(idSplitCheck);
  app->setUILanguage(true);
  layer.pump();
  EXPECT_EQ(selectedLabel(), "Tokyo");
  EXPECT_TRUE(checked(idSplitCheck));
  EXPECT_EQ(text(idConnTitle), "Connect");
  EXPECT_EQ(text(idNodeCount), "3 nodes loaded");

  // Another tab and back: the list starts from the settings again.
  click(idTabSettings);
  click(idTabConnect);
  EXPECT_EQ(selectedLabel(), "Seoul");
  EXPECT_FALSE(checked(idSplitCheck));
}

TEST_F(UiConnectTab, TheRefreshButtonReplacesTheListAndAFailureKeepsIt) {
  start();
  desk.profileNodes = {kSeoul};
  clickAndSettle(idRefreshNodes);
  EXPECT_EQ(text(idConnStatus), "已刷新 1 个节点");
  EXPECT_EQ(layer.listCount(ctl(idNodeList)), 1);
  EXPECT_EQ(selectedLabel(), "首尔");

  desk.profileUp = false;
  clickAndSettle(idRefreshNodes);
  EXPECT_EQ(text(idConnStatus), "刷新失败: Could not download profile.xml.");
  EXPECT_EQ(app->nodesCopy(), std::vector<profile::Node>{kSeoul});
  EXPECT_EQ(layer.listCount(ctl(idNodeList)), 1);
}

TEST_F(UiConnectTab, AutoConnectHappensOnceAfterSignInAndNotWhenTheUserWasFirst) {
  desk.stored.AutoConnectOnLaunch = true;
  desk.stored.LastConnectedNodeAddress = kHongKong.Address;
  start();
  EXPECT_EQ(lib.contexts, 0);  // not before 0.8 s
  advance(base::Millis(799));
  EXPECT_EQ(lib.contexts, 0);
  advance(base::Millis(1));
  settle();
  EXPECT_EQ(session->State(), vpn::StateConnected);
  EXPECT_EQ(text(idColNode), "香港");

  // Signing out disconnects in the background; signing in again does not
  // connect by itself a second time.
  app->onCommand(idSignOut);
  EXPECT_EQ(app->current, pageLogin);
  EXPECT_EQ(text(idUser), "alice1");
  EXPECT_EQ(text(idPassword), "secret1");
  settle();
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
  EXPECT_EQ(ops.table.size(), initialTable.size());
  clickAndSettle(idSignIn);
  advance(base::Millis(5000));
  EXPECT_EQ(lib.contexts, 1);
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
}

TEST_F(UiConnectTab, AnAutoConnectAfterTheUsersOwnClickDoesNothing) {
  desk.stored.AutoConnectOnLaunch = true;
  start();
  click(idConnectButton);  // the user is quicker than the 0.8 s
  advance(base::Millis(800));
  settle();
  EXPECT_EQ(lib.contexts, 1);
  EXPECT_EQ(session->State(), vpn::StateConnected);
}

TEST_F(UiConnectTab, AutoConnectWithAnotherTabOpenUsesTheLastNodeAndSplitChoice) {
  desk.stored.AutoConnectOnLaunch = true;
  desk.stored.LastConnectedNodeAddress = kSeoul.Address;
  desk.stored.SplitTunnelEnabled = true;
  start();
  click(idTabSettings);
  advance(base::Millis(800));
  settle();
  EXPECT_EQ(session->State(), vpn::StateConnected);
  EXPECT_EQ(desk.stored.LastConnectedNodeName, "首尔");
  EXPECT_TRUE(desk.stored.SplitTunnelEnabled);
  EXPECT_FALSE(ops.bulkRuns.empty());  // split mode's direct routes went in
}

TEST_F(UiConnectTab, TheSessionLimitOfferLogsOthersOffAndReconnectsAndASecondOfferIsDropped) {
  start();
  holdSlotElsewhere(true);
  const std::string title = "同时在线数已满";
  layer.scriptAnswers({{true, [this] {
                          // A second refusal arrives while the question is open.
                          app->poster().postOfferLogoff("");
                          layer.pump();
                        }}});
  click(idConnectButton);
  std::thread([this] { time.RunReady(); }).join();
  holdSlotElsewhere(false);  // the portal's log-off frees the slot
  layer.pump();
  ASSERT_EQ(boxesTitled(title).size(), 1u);
  EXPECT_EQ(boxesTitled(title)[0].text,
            "登录页已验证账号密码。本次连接被网关拒绝，通常是其他客户端仍占着名额（含异常离线未释放）。是否强制下线其他客户端，"
            "然后重新连接？");
  settle();
  EXPECT_EQ(desk.logoffs, 1);
  EXPECT_EQ(text(idConnStatus), "其他客户端已下线，正在重新连接…");
  EXPECT_EQ(lib.contexts, 1);
  advance(base::Millis(1499));
  EXPECT_EQ(lib.contexts, 1);
  advance(base::Millis(1));
  settle();
  EXPECT_EQ(session->State(), vpn::StateConnected);
  EXPECT_EQ(text(idConnStatus), "已连接");
  {
    std::lock_guard lock(app->mu);
    EXPECT_FALSE(app->forceLogoffBusy);
  }
}

TEST_F(UiConnectTab, ARefusedOfferAndAFailedLogOffLeaveTheSessionAlone) {
  start();
  holdSlotElsewhere(true);
  layer.scriptAnswers({answer(false)});
  clickAndSettle(idConnectButton);
  EXPECT_EQ(text(idConnStatus), "其他设备占用了连接名额（含异常离线未释放的会话），网关拒绝了本机登录。");
  EXPECT_EQ(app->logLines().back(), "连接失败: 其他设备占用了连接名额（含异常离线未释放的会话），网关拒绝了本机登录。");
  EXPECT_EQ(desk.logoffs, 0);

  desk.logoffErr = base::Errorf("%s", "门户登录失败");
  layer.scriptAnswers({answer(true)});
  clickAndSettle(idConnectButton);
  settle();  // the log-off the answer started
  EXPECT_EQ(desk.logoffs, 1);
  EXPECT_EQ(text(idConnStatus), "门户登录失败");
  advance(base::Millis(5000));
  EXPECT_EQ(lib.contexts, 2);  // no reconnect after a failed log-off
}

// Log-off or shutdown: the system may end the process as soon as the end
// of the session has been handled, so the tunnel and its routes are gone
// by then.
TEST_F(UiConnectTab, TheEndOfTheUsersSessionDisconnectsAndRestoresBeforeItReturns) {
  start();
  layer::WindowEvents& events = *app;
  EXPECT_EQ(events.endSessionReason(app->hwnd), "");
  clickAndSettle(idConnectButton);
  ASSERT_EQ(session->State(), vpn::StateConnected);
  ASSERT_NE(ops.table.size(), initialTable.size());
  EXPECT_EQ(events.endSessionReason(app->hwnd), "正在断开 VPN 并恢复网络设置…");

  events.onEndSession(app->hwnd);
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
  EXPECT_EQ(ops.table.size(), initialTable.size());
  EXPECT_FALSE(layer.trayState().present);
  EXPECT_TRUE(layer.quitRequested());
}

// The status line is rebuilt with the tab in the new language and says
// what the session does now; an error keeps its explanation.
TEST_F(UiConnectTab, ALanguageSwitchRewordsTheStatusLineByState) {
  start();
  clickAndSettle(idConnectButton);
  ASSERT_EQ(session->State(), vpn::StateConnected);
  app->setUILanguage(true);
  layer.pump();
  EXPECT_EQ(text(idConnStatus), "Connected");
  app->setUILanguage(false);
  EXPECT_EQ(text(idConnStatus), "已连接");

  clickAndSettle(idConnectButton);
  app->poster().postStatus("whatever was said last");
  layer.pump();
  app->setUILanguage(true);
  EXPECT_EQ(text(idConnStatus), "Select a node, then connect");

  setStageFailure("script missing");
  clickAndSettle(idConnectButton);
  ASSERT_EQ(session->State(), vpn::StateError);
  app->setUILanguage(false);
  EXPECT_EQ(text(idConnStatus), "Connect failed: script missing");
}

// The reconnect after other clients were logged off is a connect like the
// user's: with the plan about to end it asks first, and No stops it.
TEST_F(UiConnectTab, TheReconnectAfterALogOffAsksTheExpiryQuestion) {
  desk.planEnd = time.Now() + std::chrono::hours(24 * 5);
  start();
  click(idTabConnect);  // the reminder on entering moved to the Account tab
  holdSlotElsewhere(true);
  layer.scriptAnswers({answer(true), answer(true)});  // connect anyway; log the others off
  clickAndSettle(idConnectButton);
  holdSlotElsewhere(false);
  settle();
  ASSERT_EQ(desk.logoffs, 1);
  ASSERT_EQ(boxesTitled("套餐即将到期").size(), 2u);  // on entering and before the first connect

  layer.scriptAnswers({answer(false)});  // go renew first
  advance(base::Millis(1500));
  settle();
  ASSERT_EQ(boxesTitled("套餐即将到期").size(), 3u);
  EXPECT_EQ(boxesTitled("套餐即将到期").back().text, "您的套餐将于约 5 天后到期。\r\n\r\n是否仍要继续连接？\r\n选「否」可先去续费。");
  EXPECT_EQ(lib.contexts, 1);
  EXPECT_EQ(app->ctrlTab, tabAccount);
  {
    std::lock_guard lock(app->mu);
    EXPECT_FALSE(app->forceLogoffBusy);
  }
}

// One box at a time: an automatic connect that falls due while a question
// is open waits for it, then asks its own.
TEST_F(UiConnectTab, TheAutomaticConnectWaitsForAnOpenQuestion) {
  desk.stored.AutoConnectOnLaunch = true;
  desk.release = githubrel::Release{};
  desk.release->Tag = "win7-v9.9.9";
  desk.release->Version = "9.9.9";
  desk.planEnd = time.Now() + std::chrono::hours(24 * 20);
  start();
  std::size_t boxesBefore = layer.boxes().size();
  layer.scriptAnswers({{false, [this, boxesBefore] {
    advance(base::Millis(800));  // the automatic connect falls due
    settle();
    EXPECT_EQ(layer.boxes().size(), boxesBefore + 1) << "no second box while the first is open";
    EXPECT_EQ(lib.contexts, 0);
  }}});
  app->poster().post(msgCheckUpdate);
  settle();  // the check
  settle();  // its question
  ASSERT_EQ(layer.boxes().size(), boxesBefore + 1);
  EXPECT_EQ(layer.boxes().back().title, "发现更新");
  settle();
  EXPECT_EQ(session->State(), vpn::StateConnected);
  EXPECT_EQ(lib.contexts, 1);
}

// Two ways to the administrator question; only one question is asked and
// the elevated instance is started once.
TEST_F(UiConnectTab, TheAdministratorQuestionNeverStacksAndTheRestartStartsOnce) {
  desk.admin = false;
  start();
  layer.scriptAnswers({{true, [this] {
    layer.scriptAnswers({answer(true)});
    app->onCommand(idRestartAdmin);  // the other way in, while the first is open
    app->onCommand(idConnectButton);
  }}});
  app->onCommand(idConnectButton);
  layer.pump();
  EXPECT_EQ(boxesTitled("需要管理员权限").size(), 1u);
  EXPECT_EQ(desk.restarts, 1);
  EXPECT_TRUE(layer.quitRequested());
}

// Signing out drops an automatic connect or a reconnect still waiting.
TEST_F(UiConnectTab, SigningOutCancelsAWaitingAutomaticConnectOrReconnect) {
  desk.stored.AutoConnectOnLaunch = true;
  start();
  app->onCommand(idSignOut);
  advance(base::Millis(5000));
  EXPECT_EQ(lib.contexts, 0);
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
  clickAndSettle(idSignIn);
  ASSERT_EQ(app->current, pageControl);

  holdSlotElsewhere(true);
  layer.scriptAnswers({answer(true)});
  clickAndSettle(idConnectButton);
  holdSlotElsewhere(false);
  settle();
  ASSERT_EQ(desk.logoffs, 1);
  app->onCommand(idSignOut);  // within the 1.5 s before the reconnect
  advance(base::Millis(5000));
  settle();
  EXPECT_EQ(lib.contexts, 1);
  EXPECT_EQ(app->current, pageLogin);
  {
    std::lock_guard lock(app->mu);
    EXPECT_FALSE(app->forceLogoffBusy);
  }
}

}  // namespace
