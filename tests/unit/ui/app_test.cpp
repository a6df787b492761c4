// The shell driven through the headless layer as a user would: clicks are
// command ids, checks are what the controls show. Background tasks run on
// a thread of their own, so a task touching a window shows up as a
// violation of the UI-thread rule.
#include "ui/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/i18n.h"
#include "fakes/fake_time.h"
#include "ui/layer/headless/headless_layer.h"
#include "ui/connect_form.h"
#include "ui/signin_form.h"

namespace {

using ui::layer::Handle;
using ui::layer::headless::HeadlessLayer;

// Settings, portal and profile host in memory, answering like the real ones.
struct World {
  // Every service takes this lock, because background tasks call the services from the thread that
  // settle starts.
  std::mutex mu;
  config::Config stored;
  // saves counts saveConfig calls. saved keeps a copy of each call, while stored holds only the
  // latest.
  int saves = 0;
  std::vector<config::Config> saved;
  // validateLogin accepts only this password. registerAccount replaces it, so a sign-in with a
  // newly registered account succeeds.
  std::string password = "secret1";
  // On a wrong password this text becomes the error, and the sign-in page shows it after its
  // failure prefix.
  std::string portalMessage = "wrong password";
  // When this is false, fetchNodes fails and the shell can only fall back to cache.
  bool profileUp = true;
  std::vector<profile::Node> profileNodes{{"东京", "Tokyo", "jp.example", ""}, {"香港", "Hong Kong", "hk.example", ""}};
  // The cache is keyed by the URL given to saveNodeCache. loadNodeCache returns an empty Cached
  // for an unknown URL, and one with the nodes and true otherwise.
  std::map<std::string, std::vector<profile::Node>> cache;
  std::vector<std::string> registered;
  // logins counts every validateLogin call, right or wrong password, so tests can prove the portal
  // was never asked. codes counts code requests.
  int logins = 0, codes = 0;

  ui::ShellServices services() {
    ui::ShellServices s;
    s.loadConfig = [this] {
      std::lock_guard lock(mu);
      return config::Loaded{stored, {}};
    };
    s.saveConfig = [this](const config::Config& c) {
      std::lock_guard lock(mu);
      stored = c;
      saved.push_back(c);
      ++saves;
      return base::Error();
    };
    s.validateLogin = [this](const std::string& user, const std::string& pw) -> base::Result<portal::UserInfo> {
      std::lock_guard lock(mu);
      ++logins;
      // The message goes through "%s", so a percent sign in it is not taken as a format.
      if (pw != password) return base::Errorf("%s", portalMessage);
      portal::UserInfo u;
      u.Username = user;
      return u;
    };
    s.fetchNodes = [this](const std::string&) -> base::Result<std::vector<profile::Node>> {
      std::lock_guard lock(mu);
      if (!profileUp) return base::Errorf("%s", "Could not download profile.xml.");
      return profileNodes;
    };
    s.saveNodeCache = [this](const std::string& url, const std::vector<profile::Node>& n) {
      std::lock_guard lock(mu);
      cache[url] = n;
      return base::Error();
    };
    s.loadNodeCache = [this](const std::string& url) {
      std::lock_guard lock(mu);
      auto it = cache.find(url);
      return it == cache.end() ? profile::Cached{} : profile::Cached{it->second, true};
    };
    s.sendEmailCode = [this](const std::string&) {
      std::lock_guard lock(mu);
      ++codes;
      return base::Error();
    };
    s.registerAccount = [this](const std::string& u, const std::string& p, const std::string&, const std::string&,
                               const std::string&) {
      std::lock_guard lock(mu);
      registered.push_back(u);
      password = p;
      return base::Error();
    };
    s.isAdmin = [] { return false; };
    s.preferCNY = [] { return true; };
    s.logPath = [] { return std::string("C:\\logs\\NimbarClient.log"); };
    return s;
  }
};

// Tests change world before calling start, because start loads settings through world's services.
// SetUp forces the Chinese interface, and TearDown restores the earlier choice.
class UiApp : public ::testing::Test {
 protected:
  void SetUp() override {
    wasEnglish_ = base::englishUI();
    base::SetEnglish(false);
  }
  void TearDown() override {
    // The app is destroyed before the violations are read, so window work done during its teardown
    // is also checked against the UI-thread rule.
    app.reset();
    base::SetEnglish(wasEnglish_);
    // This clears a language a test chose through the header links.
    base::SetUILanguage("");
    EXPECT_EQ(layer.violations(), std::vector<std::string>{});
  }

  void start() {
    // The fake time is passed as both time sources, so one Advance moves everything.
    app = std::make_unique<ui::App>(layer, time, time, world.services(), nullptr, nullptr);
    // start returns an error, so false means success.
    ASSERT_FALSE(app->start());
    layer.pump();
  }
  // Background tasks run on another thread, then the UI thread handles
  // what they posted.
  void settle() {
    // Ready tasks run on a separate thread that is joined. Pumping on the test thread then
    // delivers their posts the way the UI thread would.
    std::thread([this] { time.RunReady(); }).join();
    layer.pump();
  }
  // dlg gives 0 for a control that isn't on the current page, which type and click assert against.
  Handle ctl(int id) { return app->dlg(id); }
  std::string text(int id) { return app->getText(id); }
  void type(int id, const std::string& s) {
    ASSERT_NE(ctl(id), 0u) << id;
    layer.setText(ctl(id), s);
  }
  void click(int id) {
    ASSERT_NE(ctl(id), 0u) << id;
    layer.click(ctl(id));
    layer.pump();
  }
  std::string title() { return layer.text(app->hwnd); }
  bool enabled(int id) { return layer.isEnabled(ctl(id)); }
  void signIn(const std::string& pw = "secret1") {
    type(ui::idServerURL, " vpn.example.com ");
    type(ui::idUser, " alice1 ");
    type(ui::idPassword, pw);
    click(ui::idSignIn);
    settle();
  }
  // Clicks a header link where the last paint put it.
  void clickHeader(int id) {
    // headerHits is filled while painting, so a paint comes first. The click lands on the link's
    // top-left corner.
    layer.paint(app->host);
    for (const auto& h : app->headerHits) {
      if (h.id == id) {
        ASSERT_TRUE(layer.leftButtonUp(app->host, {h.rect.left, h.rect.top}));
        layer.pump();
        return;
      }
    }
    FAIL() << "no header link " << id;
  }

  fakes::FakeTime time;
  // The layer shares the fake time, so its timers fire when the test advances time.
  HeadlessLayer layer{time, time};
  World world;
  std::unique_ptr<ui::App> app;

 private:
  bool wasEnglish_ = false;
};

TEST_F(UiApp, StartsOnTheSignInPageWithTheTrayIconAndTheFormFromTheSettings) {
  world.stored.ServerURL = "https://vpn.example.com";
  world.stored.Username = "alice1";
  start();
  EXPECT_EQ(title(), "澜桥速联 - 登录");
  EXPECT_TRUE(layer.isVisible(app->hwnd));
  EXPECT_EQ(text(ui::idServerURL), "https://vpn.example.com");
  EXPECT_EQ(text(ui::idUser), "alice1");
  EXPECT_EQ(text(ui::idAuthTitle), "登录");
  EXPECT_EQ(layer.node(ctl(ui::idPassword))->cls, ui::layer::ControlClass::PasswordEdit);
  EXPECT_EQ(layer.node(ctl(ui::idSignIn))->cls, ui::layer::ControlClass::OwnerDrawButton);
  EXPECT_EQ(layer.node(ctl(ui::idSignIn))->rect, ui::layer::Rect::At(48, 282, 468, 36));
  EXPECT_FALSE(layer.isVisible(ctl(ui::idTabConnect)));
  EXPECT_EQ(layer.trayState().tipText(), "澜桥速联");
  EXPECT_EQ(world.logins, 0);  // no password stored: no automatic sign-in
}

TEST_F(UiApp, SigningInSavesTheAccountAndOpensTheControlPageWithTheNodes) {
  start();
  signIn();
  EXPECT_EQ(title(), "澜桥速联 - 节点连接");
  EXPECT_EQ(app->current, ui::pageControl);
  // Both nodes from the profile host reach the control page.
  EXPECT_EQ(app->nodesCopy().size(), 2u);
  EXPECT_EQ(world.stored.ServerURL, "https://vpn.example.com");
  EXPECT_EQ(world.stored.Username, "alice1");
  EXPECT_EQ(world.stored.Password, "secret1");
  // The node cache is saved under the normalised URL, which is the key the fallback later looks
  // up.
  EXPECT_EQ(world.cache.count("https://vpn.example.com"), 1u);
  // The dot marks the selected tab, and the others show their plain label.
  EXPECT_EQ(text(ui::idTabConnect), "● 连接");
  EXPECT_EQ(text(ui::idTabAccount), "账户");
  EXPECT_TRUE(layer.isVisible(ctl(ui::idTabConnect)));
  EXPECT_NE(app->panelConn, 0u);
  EXPECT_FALSE(layer.isVisible(app->panelLogin));
  EXPECT_FALSE(app->busy);
}

TEST_F(UiApp, AWrongPasswordShowsThePortalsMessageAndEndsTheBusyPhase) {
  start();
  signIn("nope");
  EXPECT_EQ(app->current, ui::pageLogin);
  // The page's failure prefix is followed by the portal's own message.
  EXPECT_EQ(text(ui::idAuthStatus), "登录失败：wrong password");
  EXPECT_TRUE(enabled(ui::idSignIn));
  EXPECT_EQ(world.saves, 0);
}

TEST_F(UiApp, TheNodeCacheStandsInForAProfileHostThatIsDown) {
  start();
  world.profileUp = false;
  signIn();
  EXPECT_EQ(app->current, ui::pageLogin);
  // With no cache to fall back on, the sign-in fails and the page adds a hint. The account
  // settings were still saved first.
  EXPECT_EQ(text(ui::idAuthStatus), "Could not download profile.xml. 请检查地址后重试。");
  EXPECT_EQ(world.stored.ServerURL, "https://vpn.example.com");  // saved all the same

  // The form still holds its values, so one more click retries with the cache now filled.
  world.cache["https://vpn.example.com"] = {{"缓存", "Cached", "c.example", ""}};
  click(ui::idSignIn);
  settle();
  EXPECT_EQ(app->current, ui::pageControl);
  EXPECT_EQ(app->nodesCopy(), (std::vector<profile::Node>{{"缓存", "Cached", "c.example", ""}}));
}

TEST_F(UiApp, ASecondClickOrTheStartUpSignInCannotStartAnotherSignIn) {
  world.stored = config::Config{};
  world.stored.ServerURL = "https://vpn.example.com";
  world.stored.Username = "alice1";
  world.stored.Password = "secret1";
  start();  // stored credentials: the sign-in starts by itself
  EXPECT_FALSE(enabled(ui::idSignIn));
  layer.click(ctl(ui::idSignIn));  // a disabled button still gets a command posted by a fast user
  app->onCommand(ui::idSignIn);
  // The mode switch is ignored while busy, so registerMode stays false.
  app->onCommand(ui::idModeSwitch);
  settle();
  // Only the start-up sign-in reached the portal.
  EXPECT_EQ(world.logins, 1);
  EXPECT_EQ(app->current, ui::pageControl);
  EXPECT_FALSE(app->registerMode);
}

TEST_F(UiApp, EmptyFieldsAreNamedInOrderWithoutAskingThePortal) {
  start();
  struct {
    const char *url, *user, *pw, *want;
  } cases[] = {
      {"", "alice1", "x", "请输入服务器地址"},
      {"vpn.example.com", "  ", "x", "请输入账号"},
      {"vpn.example.com", "alice1", "", "请输入密码"},
  };
  // Each case refills all three fields. The URL is checked first, then the user, where blanks
  // alone count as empty, then the password, and each check stops before the portal.
  for (const auto& c : cases) {
    type(ui::idServerURL, c.url);
    type(ui::idUser, c.user);
    type(ui::idPassword, c.pw);
    click(ui::idSignIn);
    settle();
    EXPECT_EQ(text(ui::idAuthStatus), c.want);
  }
  EXPECT_EQ(world.logins, 0);
}

TEST_F(UiApp, SwitchingLanguageRelabelsEverythingOpenAndSavesOnlyOnAChange) {
  world.stored.Language = "zh-CN";
  start();
  type(ui::idUser, "alice1");
  clickHeader(ui::idLangChinese);  // already the language: nothing written
  EXPECT_EQ(world.saves, 0);

  clickHeader(ui::idLangEnglish);
  EXPECT_EQ(title(), "NIMBAR - Sign in");
  EXPECT_EQ(text(ui::idAuthTitle), "Sign in");
  EXPECT_EQ(text(ui::idServerLabel), "Server URL");
  EXPECT_EQ(text(ui::idUser), "alice1");  // the form survives the rebuild
  EXPECT_EQ(world.stored.Language, "en-US");
  EXPECT_EQ(base::uiLanguage(), "en-US");
  EXPECT_TRUE(base::englishUI());

  signIn();
  click(ui::idTabAccount);
  app->openLogWindow();
  clickHeader(ui::idLangChinese);
  EXPECT_EQ(title(), "澜桥速联 - 节点连接");
  // The chosen tab and the open log window survive the language switch and are relabelled in
  // place.
  EXPECT_EQ(app->ctrlTab, ui::tabAccount);
  EXPECT_EQ(text(ui::idTabAccount), "● 账户");
  EXPECT_EQ(text(ui::idTabConnect), "连接");
  Handle logWin = app->logHwnd();
  ASSERT_NE(logWin, 0u);
  EXPECT_EQ(layer.text(logWin), "会话日志 — C:\\logs\\NimbarClient.log");
  EXPECT_EQ(layer.text(layer.findControl(logWin, ui::idCopyAll)), "复制全部");

  clickHeader(ui::idSignOut);  // the sign-in page was switched while parked
  EXPECT_EQ(text(ui::idAuthTitle), "登录");
  EXPECT_EQ(text(ui::idServerLabel), "服务器地址");
  EXPECT_TRUE(layer.isVisible(app->panelLogin));
}

TEST_F(UiApp, ALanguagePickedDuringASignInSurvivesTheSignInsSave) {
  start();
  type(ui::idServerURL, "vpn.example.com");
  type(ui::idUser, "alice1");
  type(ui::idPassword, "secret1");
  click(ui::idSignIn);
  clickHeader(ui::idLangEnglish);  // while the task waits to run
  settle();
  // The sign-in's save runs after the pick but still keeps en-US, so it doesn't write back the
  // language as it stood at the click.
  EXPECT_EQ(world.stored.Language, "en-US");
  EXPECT_EQ(world.stored.Username, "alice1");
}

TEST_F(UiApp, TabsRebuildTheirPanelAndTheChoiceSurvivesSigningOut) {
  start();
  signIn();
  Handle conn = app->panelConn;
  click(ui::idTabAccount);
  // Changing tabs destroys the old panel window and sets its handle to 0.
  EXPECT_FALSE(layer.isWindow(conn));
  EXPECT_EQ(app->panelConn, 0u);
  Handle acct = app->panelAcct;
  ASSERT_NE(acct, 0u);
  click(ui::idTabAccount);  // again: built afresh
  EXPECT_FALSE(layer.isWindow(acct));
  EXPECT_NE(app->panelAcct, 0u);
  EXPECT_EQ(text(ui::idTabAccount), "● 账户");
  EXPECT_EQ(text(ui::idTabSettings), "设置");

  clickHeader(ui::idSignOut);
  EXPECT_EQ(app->current, ui::pageLogin);
  EXPECT_EQ(app->panelAcct, 0u);
  EXPECT_FALSE(layer.isVisible(ctl(ui::idTabAccount)));
  EXPECT_EQ(text(ui::idServerURL), "https://vpn.example.com");  // reloaded from the settings
  // The stored password is reloaded along with the URL.
  EXPECT_EQ(text(ui::idPassword), "secret1");
  layer.paint(app->host);
  // The sign-out link is not among the header hits on the sign-in page.
  for (const auto& h : app->headerHits) EXPECT_NE(h.id, ui::idSignOut);

  click(ui::idSignIn);
  settle();
  // The tab chosen before signing out is opened again after the next sign-in.
  EXPECT_EQ(app->ctrlTab, ui::tabAccount);
  EXPECT_NE(app->panelAcct, 0u);
  EXPECT_EQ(text(9999), "");  // an id that is nowhere
  // Setting text on an unknown id must simply return.
  app->setText(9999, "x");
}

TEST_F(UiApp, RegistrationKeepsTheServerURLAndSignsInWithTheNewAccount) {
  start();
  type(ui::idServerURL, "vpn.example.com");
  type(ui::idPassword, "newpass1");
  click(ui::idModeSwitch);
  // The server URL field is gone in register mode, but its value is kept and saved after
  // registration.
  EXPECT_EQ(ctl(ui::idServerURL), 0u);
  EXPECT_EQ(text(ui::idAuthTitle), "注册");
  EXPECT_EQ(text(ui::idPassword2), "newpass1");  // pre-filled from the password
  EXPECT_EQ(layer.node(ctl(ui::idPassword2))->cls, ui::layer::ControlClass::PasswordEdit);
  // The register form makes the login panel taller.
  EXPECT_EQ(app->loginPanelH, 540);

  click(ui::idRegister);
  // The user name is checked before anything is sent.
  EXPECT_EQ(text(ui::idAuthStatus), "请输入账号");
  type(ui::idUser, "newuser1");
  type(ui::idEmail, "new.user@example.cn");
  // The blanks around the code test trimming.
  type(ui::idCode, " abcdef ");
  click(ui::idRegister);
  settle();
  EXPECT_EQ(world.registered, std::vector<std::string>{"newuser1"});
  EXPECT_FALSE(app->registerMode);
  EXPECT_EQ(app->current, ui::pageControl);
  EXPECT_EQ(world.stored.ServerURL, "https://vpn.example.com");
  EXPECT_EQ(world.stored.Username, "newuser1");
  EXPECT_EQ(world.stored.Password, "newpass1");
}

TEST_F(UiApp, TheCodeCooldownCountsDownAndOutlivesABusyPhase) {
  start();
  click(ui::idModeSwitch);
  type(ui::idEmail, "a@example.cn");
  click(ui::idGetCode);
  settle();
  EXPECT_EQ(world.codes, 1);
  // The cool-down starts at 60 seconds and counts down once a second.
  EXPECT_EQ(text(ui::idGetCode), "重新发送(60s)");
  time.Advance(base::Millis(1000));
  layer.pump();
  EXPECT_EQ(text(ui::idGetCode), "重新发送(59s)");
  EXPECT_FALSE(enabled(ui::idGetCode));
  app->onCommand(ui::idGetCode);  // during the cool-down: nothing
  settle();
  EXPECT_EQ(world.codes, 1);

  // A registration's busy phase ends while the cool-down runs.
  world.password = "other";  // the sign-in after it fails, so the page stays
  type(ui::idUser, "newuser1");
  type(ui::idPassword, "newpass1");
  type(ui::idPassword2, "newpass1");
  type(ui::idCode, "123456");
  click(ui::idRegister);
  // The mode switch is disabled for the whole busy phase.
  EXPECT_FALSE(enabled(ui::idModeSwitch));
  settle();
  // The failed sign-in after registration ended the busy phase and left the sign-in page.
  EXPECT_TRUE(enabled(ui::idSignIn));
  click(ui::idModeSwitch);
  // The cool-down outlived the page rebuild, so the button is still disabled.
  EXPECT_FALSE(enabled(ui::idGetCode));

  // With the earlier 1000 ms, this makes 60 s in total, which ends the cool-down and restores the
  // label.
  time.Advance(base::Millis(59000));
  layer.pump();
  EXPECT_EQ(text(ui::idGetCode), "获取验证码");
  EXPECT_TRUE(enabled(ui::idGetCode));
}

TEST_F(UiApp, ThePasswordFieldIsRemadeInPlaceWhenShown) {
  start();
  type(ui::idPassword, "pass word ");
  click(ui::idShowPassword);
  EXPECT_EQ(layer.node(ctl(ui::idPassword))->cls, ui::layer::ControlClass::Edit);
  // The plain edit is remade in the password field's place.
  EXPECT_EQ(layer.node(ctl(ui::idPassword))->rect, ui::layer::Rect::At(48, 244, 372, 28));
  EXPECT_EQ(text(ui::idPassword), "pass word ");
  EXPECT_EQ(text(ui::idShowPassword), "隐藏");
  click(ui::idModeSwitch);  // survives a rebuild
  EXPECT_EQ(layer.node(ctl(ui::idPassword))->cls, ui::layer::ControlClass::Edit);
  EXPECT_EQ(text(ui::idShowPassword), "隐藏");
}

TEST_F(UiApp, TheCloseButtonHidesToTheTrayAndExitEndsTheLoopInOrder) {
  world.stored.NotificationsEnabled = true;
  start();
  app->applyLog("[Info] one");
  app->openLogWindow();
  Handle logWin = app->logHwnd();
  ASSERT_NE(logWin, 0u);
  // Closing the window hides it, and the balloon appears because notifications are enabled in the
  // stored settings.
  layer.close(app->hwnd);
  layer.pump();
  EXPECT_TRUE(layer.isWindow(app->hwnd));
  EXPECT_FALSE(layer.isVisible(app->hwnd));
  EXPECT_TRUE(layer.trayState().present);
  ASSERT_EQ(layer.trayState().balloons.size(), 1u);
  EXPECT_EQ(layer.trayState().balloons[0].text, "程序已最小化到系统托盘");

  layer.tray(ui::layer::TrayEvent::LeftUp);
  layer.pump();
  EXPECT_TRUE(layer.isVisible(app->hwnd));

  // This sets the item the next tray menu returns, so the right-click chooses Exit.
  layer.chooseNextMenuItem(ui::idTrayExit);
  layer.tray(ui::layer::TrayEvent::RightUp);
  layer.pump();
  // Exit ends with code 0. The tray icon, the log window and the main window are all gone by then.
  EXPECT_TRUE(layer.quitRequested());
  EXPECT_EQ(layer.quitCode(), 0);
  EXPECT_FALSE(layer.trayState().present);
  EXPECT_FALSE(layer.isWindow(logWin));
  EXPECT_FALSE(layer.isWindow(app->hwnd));
  EXPECT_FALSE(app->poster().postRefresh());  // later posts are dropped
}

TEST_F(UiApp, AShortWorkAreaScrollsTheControlPage) {
  // A 500-pixel-high work area is too short for the control page.
  layer.setWorkArea(ui::layer::Rect{0, 0, 1024, 500});
  start();
  signIn();
  auto si = layer.scrollInfo(app->hwnd);
  EXPECT_EQ(layer.clientSize(app->hwnd).cy, 468);
  EXPECT_EQ(si.max, 515);
  EXPECT_EQ(si.page, 468);
  EXPECT_TRUE(layer.node(app->hwnd)->scrollBarShown);
  layer.wheel(app->hwnd, -120);
  layer.pump();
  // One notch of -120 scrolls down 48 pixels.
  EXPECT_EQ(app->scrollPos, 48);
  click(ui::idTabSettings);  // a tab change scrolls to the top
  EXPECT_EQ(app->scrollPos, 0);
}

// The wheel over a panel or any of its controls scrolls the host, as the
// system's default handling passes it up from a child.
TEST_F(UiApp, AWheelOverAPanelOrAControlScrollsTheHost) {
  layer.setWorkArea(ui::layer::Rect{0, 0, 1024, 500});
  start();
  signIn();
  // No pump is needed, because the wheel is handled as soon as it is sent.
  layer.wheel(app->panelConn, -120);
  EXPECT_EQ(app->scrollPos, 48);
  // The wheel passes up from the list control to the host, and 120 scrolls back up the 48 pixels
  // to 0.
  layer.wheel(ctl(ui::idNodeList), 120);
  EXPECT_EQ(app->scrollPos, 0);
  layer.wheel(ctl(ui::idTabConnect), -120);  // a control on the host itself
  EXPECT_EQ(app->scrollPos, 48);
}

// Hidden in the tray before the start-up sign-in ends, the window stays
// hidden when the control page is fitted to the screen.
TEST_F(UiApp, AWindowHiddenInTheTrayStaysHiddenWhenTheStartUpSignInEnds) {
  world.stored.ServerURL = "https://vpn.example.com";
  world.stored.Username = "alice1";
  world.stored.Password = "secret1";
  start();  // the sign-in task waits
  layer.close(app->hwnd);
  ASSERT_FALSE(layer.isVisible(app->hwnd));
  // The task finishes after the window was hidden, and the page switch must not show it again.
  settle();
  ASSERT_EQ(app->current, ui::pageControl);
  EXPECT_FALSE(layer.isVisible(app->hwnd));
  layer.tray(ui::layer::TrayEvent::LeftUp);
  EXPECT_TRUE(layer.isVisible(app->hwnd));
}

// At log-on the taskbar may not be up yet: its start brings the icon, and
// until then closing the window minimises it instead of hiding it where
// nobody could find it again.
TEST_F(UiApp, AnIconThatCouldNotBeAddedComesWithTheTaskbar) {
  // With tray adds made to fail, start leaves no icon.
  layer.failTrayAdds(2);
  start();
  ASSERT_FALSE(layer.trayState().present);
  layer.close(app->hwnd);
  // With no icon, closing minimises the window instead of hiding it.
  EXPECT_TRUE(layer.isVisible(app->hwnd));
  EXPECT_TRUE(layer.node(app->hwnd)->minimized);

  // The taskbar's restart adds the icon with its tip, and closing hides the window again from then
  // on.
  layer.restartTaskbar();
  ASSERT_TRUE(layer.trayState().present);
  EXPECT_EQ(layer.trayState().tipText(), "澜桥速联");
  layer.close(app->hwnd);
  EXPECT_FALSE(layer.isVisible(app->hwnd));
  EXPECT_TRUE(layer.trayState().present);
}

// An exception inside a task ends in the log and on the status line with
// the sign-in's prefix; the busy phase ends and the process goes on.
TEST_F(UiApp, AnExceptionInATaskIsReportedAndEndsTheBusyPhase) {
  ui::ShellServices services = world.services();
  // The service throws instead of returning an error.
  services.validateLogin = [](const std::string&, const std::string&) -> base::Result<portal::UserInfo> {
    throw std::runtime_error("bad_alloc in the portal client");
  };
  app = std::make_unique<ui::App>(layer, time, time, std::move(services), nullptr, nullptr);
  ASSERT_FALSE(app->start());
  signIn();
  EXPECT_EQ(text(ui::idAuthStatus), "登录失败：bad_alloc in the portal client");
  EXPECT_TRUE(enabled(ui::idSignIn));
  EXPECT_EQ(app->current, ui::pageLogin);
}

// The keyboard's default command presses the page's main button; the
// keyboard starts on the first field still to fill in.
TEST_F(UiApp, EnterPressesThePagesMainButtonAndTheKeyboardStartsOnAnEmptyField) {
  world.stored.ServerURL = "https://vpn.example.com";
  start();
  // The URL is already filled, so focus starts on the empty user field.
  EXPECT_EQ(layer.focus(), ctl(ui::idUser));
  type(ui::idUser, "alice1");
  type(ui::idPassword, "secret1");
  // kCommandDefault sent to the main window stands for Enter. It starts the sign-in, which shows
  // its progress text before any task runs.
  app->onCommand(app->hwnd, ui::layer::kCommandDefault, 0);
  layer.pump();
  EXPECT_EQ(text(ui::idAuthStatus), "正在验证账号…");
  app->onCommand(app->hwnd, ui::layer::kCommandDefault, 0);  // busy: the button is disabled
  settle();
  ASSERT_EQ(app->current, ui::pageControl);
  EXPECT_EQ(world.logins, 1);
  // Once the control page opens, the keyboard focus moves to the node list.
  EXPECT_EQ(layer.focus(), ctl(ui::idNodeList));
}

}  // namespace
