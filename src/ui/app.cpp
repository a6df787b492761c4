/*
 * Implements the shell's application object: it binds ShellServices to the real settings, portal,
 * updater and system calls, builds the main window and its helper windows, and routes the window
 * layer's events (commands, posted messages, timers, tray, close and end of session) to the page
 * code. Background work runs through go and after, which wrap each task in runGuarded so an
 * exception ends in the log. Results return to the UI thread as posts that onPosted and
 * handleRefresh unpack. Fields shared with session hooks and tasks are read and written under mu.
 * Session use is counted by withSession, so shutDown's releaseSession can wait for tasks still
 * inside the session before Run reports whether it may be freed.
 */
#include "ui/app.h"

#include <exception>

#include "admin/admin.h"
#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
#include "githubrel/launch.h"
#include "native/bootstrap.h"
#include "native/tap.h"
#include "netcfg/netops.h"
#include "sys/desktop.h"
#include "sys/sys.h"
#include "ui/account_form.h"
#include "ui/connect_form.h"
#include "ui/settings_form.h"
#include "ui/signin_form.h"
#include "ui/desktop.h"
#include "vpn/session.h"
#include "vpn/traffic.h"

namespace ui {

// Set by start and cleared by the destructor, but only while it still points at that object.
App* theApp = nullptr;

// None of the lambdas captures anything; each forwards its arguments to the module function of the
// same purpose.
ShellServices ShellServices::System() {
  ShellServices s;
  s.loadConfig = [] { return config::Load(); };
  s.saveConfig = [](const config::Config& c) { return config::Save(c); };
  s.validateLogin = [](const std::string& u, const std::string& p) {
    // The user sees a plain "cannot reach the portal"; the log keeps why.
    auto info = portal::GetUserInfo(u, p);
    // Only errors classed as unreachable are logged here; every result, failed or not, is then
    // judged by judgeSignIn.
    if (!info && portal::isUnreachableError(info.error())) applog::Warn("portal sign-in: " + info.error().Text());
    return portal::judgeSignIn(std::move(info));
  };
  s.fetchNodes = [](const std::string& url) { return profile::Fetch(url); };
  s.saveNodeCache = [](const std::string& url, const std::vector<profile::Node>& n) { return profile::SaveCache(url, n); };
  s.loadNodeCache = [](const std::string& url) { return profile::LoadCache(url); };
  s.sendEmailCode = [](const std::string& e) { return portal::SendEmailCode(e); };
  s.registerAccount = [](const std::string& u, const std::string& p, const std::string& p2, const std::string& e,
                         const std::string& c) { return portal::Register(u, p, p2, e, c, "0"); };
  s.isAdmin = [] { return admin::IsAdmin(); };
  s.preferCNY = [] { return portal::PreferCNY(); };
  s.logPath = [] { return applog::Path(); };
  s.checkRelease = [](const std::string& v) { return githubrel::Check(v); };
  s.downloadVerified = [](const githubrel::Asset& a, const std::string& target, const githubrel::Progress& p) {
    return githubrel::DownloadVerified(a, target, p);
  };
  s.dataDir = [] { return config::Dir(); };
  s.launchSetup = [](const std::string& path, const githubrel::Asset& a) {
    return githubrel::LaunchSetup(path, a.Sha256, a.Size);
  };
  s.releasePage = [](const githubrel::Release& r) { return githubrel::SafeReleasePage(r, githubrel::Default().rules()); };
  s.splitSupport = [] { return netcfg::Support(netcfg::SystemNetOps()); };
  s.logoffOtherClients = [](const std::string& u, const std::string& p) { return portal::LogoffOtherClients(u, p); };
  s.restartAsAdmin = [] { return admin::RestartAsAdministrator(native::ElevatedRestartArgs()); };
  s.hasTapWindows = [] { return native::HasTapWindows(); };
  s.isWindows7 = [] { return native::IsWindows7(); };
  s.exePath = [] { return native::InstalledExecutablePath(); };
  s.setRunValue = [](const std::string& v) { return sys::SetAutostart(kRunValueName, v); };
  s.deleteRunValue = [] { return sys::RemoveAutostart(kRunValueName); };
  s.hostName = [] { return sys::HostName(); };
  s.portalBase = [] { return portal::portalBaseURL(); };
  s.getUserInfo = [](const std::string& u, const std::string& p) { return portal::GetUserInfo(u, p); };
  s.getProducts = [] { return portal::GetProducts(); };
  s.createOrder = [](std::int64_t user, std::int64_t product, int payType, int months) {
    return portal::CreateOrder(user, product, payType, months);
  };
  s.getOrderStatus = [](std::int64_t user, const std::string& orderNo) { return portal::GetOrderStatus(user, orderNo); };
  return s;
}

// Only stores the dependencies: no window, hook, timer or tray exists until start() runs.
App::App(layer::Layer& l, base::Clock& clock, base::Tasks& tasks, ShellServices services, vpn::SessionPort* session,
         vpn::TrafficMonitor* traffic)
    : l_(l), clock_(clock), tasks_(tasks), svc_(std::move(services)), session_(session), traffic_(traffic), poster_(l) {}

// The check keeps the destruction of some other App from clearing the pointer to the live one.
App::~App() {
  if (theApp == this) theApp = nullptr;
}

// Hooks run on the session's threads, so they only post to the UI thread and touch connectedAt and
// ownsSession under mu. HooksReady is called once all three are set; with no session nothing is
// installed.
void App::installSessionHooks() {
  if (!session_) return;
  session_->Log = [this](const std::string& level, const std::string& text) { poster_.postLog(SessionLine(level, text)); };
  session_->OnState = [this](vpn::State s, const std::string& detail) {
    poster_.postStatus(detail);
    poster_.postRefresh();
    {
      std::lock_guard lock(mu);
      // StateError clears the clock and stops traffic like a drop, but, unlike StateDisconnected,
      // leaves ownsSession as it was.
      if (s == vpn::StateDisconnected || s == vpn::StateError) connectedAt = {};
      // A drop keeps the session its starter's until it is ended.
      if (s == vpn::StateDisconnected) ownsSession = false;
      // A session joined already up keeps its own start.
      if (s == vpn::StateConnected) connectedAt = session_->ConnectedSince().value_or(clock_.Now());
    }
    // The traffic start and stop are posted after the lock is released; msgTraffic also starts or
    // kills the one-second duration timer.
    if (s == vpn::StateDisconnected || s == vpn::StateError) poster_.postStopTraffic();
    if (s == vpn::StateConnected) poster_.postStartTraffic();
  };
  session_->OnTransport = [this](const std::string&) { poster_.postRefresh(); };
  session_->HooksReady();
}

// Order matters: settings and the UI language come before any window so titles and labels use the
// stored language, the window class comes before the window, and the main window before the host,
// tray and helper windows that need it as their owner.
base::Error App::start() {
  l_.initCommonControls();  // the manifest embedded in the program asks for version 6
  theApp = this;
  current = pageLogin;

  config::Loaded loaded = svc_.loadConfig();
  // A load error is only logged; whatever configuration Load returned is still used.
  if (loaded.err) applog::Warn("settings: " + loaded.err.Text());
  {
    std::lock_guard lock(mu);
    cfg = loaded.cfg;
  }
  base::SetUILanguage(base::TrimSpace(loaded.cfg.Language));
  base::SetEnglish(isEnglishUI());

  installSessionHooks();
  if (session_) session_->AdoptRecoveredHold();
  hIcon = l_.appIcon();
  fonts = CreateFonts(l_);

  // Without the class the main window cannot be made, so start fails and Run returns before the
  // message loop.
  if (auto err = l_.registerClass(layer::WindowClass{"NimbarClientWin7Main", kColorBg, hIcon})) {
    return base::Errorf("RegisterClassEx: %v", err.Text());
  }
  layer::WindowDesc desc;
  desc.kind = layer::WindowKind::Frame;
  desc.className = "NimbarClientWin7Main";
  desc.title = windowTitle(pageLogin);
  desc.rect = layer::Rect::At(0, 0, 580, 480);
  desc.defaultPosition = true;
  auto w = l_.createWindow(desc, this);
  if (!w) return base::Errorf("CreateWindowEx: %v", w.error().Text());
  hwnd = *w;
  // From here posts have a target; onPosted ignores any post addressed to another window.
  poster_.setWindow(hwnd);
  if (auto err = createHost()) return err;

  tray_ = std::make_unique<Tray>(l_, hwnd, hIcon);
  // Closing the payment window with its close box stops the polling.
  alipayQr = std::make_unique<AlipayQrWindow>(l_, mu, [this] { l_.killTimer(hwnd, timerPayPoll); });
  logWindow_ = std::make_unique<LogWindow>(l_, clock_, logs, fonts, svc_.logPath);
  // The traffic window's buttons go through onCommand like the main window's; its close callback
  // zeroes panelTraf so shutDown does not destroy it again.
  trafficWindow_ = std::make_unique<TrafficWindow>(
      l_, fonts, [this](int id) { onCommand(id); }, [this] { panelTraf = 0; });

  if (traffic_) {
    // Runs on the monitor's thread: the snapshot is stored under mu and only a refreshTraffic post
    // is sent; flushTrafficToUI reads it later on the UI thread.
    traffic_->SetOnSample([this](vpn::TrafficSnapshot snap) {
      {
        std::lock_guard lock(mu);
        lastTraffic = std::move(snap);
      }
      poster_.post(msgRefresh, refreshTraffic);
    });
    traffic_->Restore();
  }

  buildControls();
  loadLoginFields();
  // The entry follows the program when it was moved or updated.
  if (configCopy().StartOnBoot) applyStartOnBoot(true);
  showPage(pageLogin);
  warnTunPrereq();
  tray_->addTray(trayBrand());

  // With stored credentials the sign-in starts before the window is shown.
  if (config::HasCredentials(configCopy())) startLogin();

  l_.show(hwnd, layer::ShowCommand::Show);
  l_.update(hwnd);
  fitToWorkArea();
  focusPage();

  // 1800000 ms is a check every 30 minutes; the first check comes after 60 s, is skipped when the
  // shell is exiting by then, and starts its task from the UI thread through msgCheckUpdate.
  l_.setTimer(hwnd, timerUpdate, base::Millis(1800000));
  after(base::Millis(60000), "first update check", [this] {
    {
      std::lock_guard lock(mu);
      if (exiting) return;
    }
    poster_.post(msgCheckUpdate);
  });
  return {};
}

// A std::exception gives its what() text and anything else "unknown failure"; the text is logged
// and handed to onFailure, and an exception thrown by onFailure is logged too, so nothing escapes
// the task.
void App::runGuarded(const char* what, const std::function<void()>& fn,
                     const std::function<void(const std::string&)>& onFailure) {
  std::string why;
  try {
    fn();
    return;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown failure";
  }
  applog::Errorf("ui task %s ended by an exception: %s", what, why);
  if (!onFailure) return;
  try {
    onFailure(why);
  } catch (...) {
    applog::Errorf("ui task %s: its failure could not be reported", what);
  }
}

void App::go(const char* what, std::function<void()> fn, std::function<void(const std::string&)> onFailure) {
  // what is captured as a raw pointer, so it must outlive the task; every caller shown passes a
  // string literal.
  tasks_.Go([this, what, fn = std::move(fn), onFailure = std::move(onFailure)] { runGuarded(what, fn, onFailure); });
}

void App::after(base::Millis d, const char* what, std::function<void()> fn,
                std::function<void(const std::string&)> onFailure) {
  // The same guard as go, started after d.
  tasks_.After(d, [this, what, fn = std::move(fn), onFailure = std::move(onFailure)] {
    runGuarded(what, fn, onFailure);
  });
}

// Returns false without calling fn when there is no session or it has been released. Done's
// destructor lowers the count even when fn throws and wakes releaseSession at zero; with two tasks
// inside, sessionUsers_ is 2 and a release waits until both have left.
bool App::withSession(const std::function<void(vpn::SessionPort&)>& fn) {
  {
    std::lock_guard lock(sessionUseMu_);
    if (!session_ || sessionClosed_) return false;
    ++sessionUsers_;
  }
  struct Done {
    App* app;
    ~Done() {
      std::lock_guard lock(app->sessionUseMu_);
      if (--app->sessionUsers_ == 0) app->sessionIdle_.notify_all();
    }
  } done{this};
  fn(*session_);
  return true;
}

bool App::releaseSession(base::Millis limit) {
  std::unique_lock lock(sessionUseMu_);
  // Closing first keeps new users out while the wait drains the current ones; the result is kept
  // for sessionReleased after the message loop.
  sessionClosed_ = true;
  sessionReleased_ = sessionIdle_.wait_for(lock, limit, [this] { return sessionUsers_ == 0; });
  return sessionReleased_;
}

bool App::sessionReleased() {
  std::lock_guard lock(sessionUseMu_);
  // Stays true when releaseSession never ran, as when there is no session.
  return sessionReleased_;
}

bool App::ask(layer::Handle owner, const std::string& text, const std::string& title) {
  // The count is lowered on the exception path before rethrowing; otherwise it would stay raised
  // and a waiting automatic connect would never run.
  ++questionsOpen_;
  bool yes = false;
  try {
    yes = l_.askYesNo(owner, text, title);
  } catch (...) {
    questionClosed();
    throw;
  }
  questionClosed();
  return yes;
}

void App::tell(layer::Handle owner, const std::string& text, const std::string& title, layer::BoxKind kind) {
  ++questionsOpen_;
  try {
    l_.messageBox(owner, text, title, kind);
  } catch (...) {
    questionClosed();
    throw;
  }
  questionClosed();
}

// The automatic connect that arrived meanwhile runs once the last box is gone.
void App::questionClosed() {
  // With two boxes open the first close leaves 1 and returns; the last one, reaching 0, posts the
  // connect only if one was held back meanwhile.
  if (--questionsOpen_ > 0 || !autoConnectWaiting_) return;
  autoConnectWaiting_ = false;
  poster_.post(msgRefresh, refreshAutoConnect);
}

base::Error App::saveSettings() {
  // The copy is taken inside saveMu_, so of two overlapping saves the later one writes the
  // settings as they were at its turn.
  std::lock_guard serial(saveMu_);
  config::Config copy = configCopy();
  return svc_.saveConfig(copy);
}

// Returns a copy so callers can read it after the lock is released.
config::Config App::configCopy() {
  std::lock_guard lock(mu);
  return cfg;
}

std::vector<profile::Node> App::nodesCopy() {
  std::lock_guard lock(mu);
  return nodes;
}

void App::onCommand(layer::Handle w, int id, int) {
  // Only Enter and Esc keep the window that sent them; other ids lose the window and notification
  // code.
  if (id == layer::kCommandDefault || id == layer::kCommandCancel) return onKeyCommand(w, id);
  onCommand(id);
}

// Enter presses the page's main button, as a click would (nothing while it
// is disabled); Esc closes the plans window.
void App::onKeyCommand(layer::Handle w, int id) {
  // Esc acts only when it came from the plans window, which is hidden, not destroyed; Esc
  // elsewhere does nothing.
  if (id == layer::kCommandCancel) {
    if (w && w == panelProd) l_.show(panelProd, layer::ShowCommand::Hide);
    return;
  }
  // On the control page only the Connect tab has a main button; the Account and Settings tabs
  // leave button at 0.
  if (w != hwnd) return;
  int button = 0;
  if (current == pageLogin) {
    button = registerMode ? idRegister : idSignIn;
  } else if (ctrlTab == tabConnect) {
    button = idConnectButton;
  }
  layer::Handle b = button ? dlg(button) : 0;
  // The checks keep Enter from doing what a click could not: a hidden or disabled button is not
  // pressed.
  if (b && l_.isVisible(b) && l_.isEnabled(b)) onCommand(button);
}

void App::onCommand(int id) {
  switch (id) {
    case idShowPassword:
      togglePassword();
      return;
    case idSignIn:
      startLogin();
      return;
    case idModeSwitch:
      toggleRegisterMode();
      return;
    case idGetCode:
      startSendEmailCode();
      return;
    case idRegister:
      startRegister();
      return;
    case idSignOut:
      doBackLogin();
      return;
    case idLogs:
      openLogWindow();
      return;
    case idTabConnect:
      showControlTab(tabConnect);
      return;
    case idTabAccount:
      showControlTab(tabAccount);
      return;
    case idTabSettings:
      showControlTab(tabSettings);
      return;
    case idRefreshNodes:
      go("refresh nodes", [this] { refreshNodes(); },
         [this](const std::string& why) { poster_.postStatus(base::S("Refresh failed: ", "刷新失败: ") + why); });
      return;
    case idConnectButton:
      onConnectClicked();
      return;
    case idTrafficButton:
      openTrafficWindow();
      return;
    case idTrafficClose:
      trafficWindow_->hide();
      return;
    case idRestartAdmin:
      requestElevate();
      return;
    case idStartOnBoot:
    case idAutoConnect:
    case idNotifications:
    case idIgnoreCert:
    case idKillSwitch:
      saveSettingsFromUI();
      return;
    case idSupport:
      openPortalPage(false);
      return;
    case idHelp:
      openPortalPage(true);
      return;
    case idDevices:
      showDevicesInfo();
      return;
    case idTrayShow:
      showFromTray();
      return;
    case idTrayExit:
      quitFromTray();
      return;
    case idCheckUpdate:
      // A non-empty text from UpdatesElsewhere goes to the Settings message line and no check
      // starts.
      if (std::string elsewhere = desktop::UpdatesElsewhere(); !elsewhere.empty()) return setText(idSetMessage, elsewhere);
      startCheckUpdate();  // nothing while a check or an installation runs
      return;
    case idAcctRefresh:
      // Account and payment check failures are reported on the payment message line, not the
      // status line.
      go("account", [this] { loadPortal(); }, [this](const std::string& why) { postPayMsg(why); });
      return;
    case idPay:
      startCreatePayment();
      return;
    case idCheckPayment:
    case idShopCheckPayment:
      go("payment check", [this] { queryPayment(); }, [this](const std::string& why) { postPayMsg(why); });
      return;
    case idBuyPlan:
    case idAllPlans:
      openProductsWindow();
      return;
    case idShopPersonal:
      selectShopFamily(portal::FamilyPersonal);
      return;
    case idShopClass4KVR:
      selectShopFamily(portal::FamilyClass4KVR);
      return;
    case idShopPro:
      selectShopFamily(portal::FamilyPro);
      return;
    case idShopPay:
      startShopPayment();
      return;
    default:
      return;  // every other id is ignored
  }
}

void App::onPosted(layer::Handle w, layer::Posted& p) {
  if (w != hwnd) return;
  switch (p.message) {
    case msgStatus:
      applyStatus(p.text());
      return;
    case msgLog:
      applyLog(p.text());
      return;
    case msgRefresh:
      handleRefresh(static_cast<unsigned>(p.word));
      return;
    case msgShowPage:
      showPage(static_cast<int>(p.word));
      return;
    case msgBusy:
      setBusy(p.word != 0);
      return;
    case msgTraffic:
      // The connected time's clock ticks only while there is a session, so
      // a disconnected window does not wake up each second.
      if (p.word == 1) {
        startTrafficMonitor();
        l_.setTimer(hwnd, timerDuration, base::Millis(1000));
      } else {
        stopTrafficMonitor();
        l_.killTimer(hwnd, timerDuration);
      }
      return;
    case msgEmailCooldown:
      // The word carries the cooldown in seconds.
      emailCooldown = static_cast<int>(p.word);
      updateEmailCodeButton();
      return;
    case msgSetMsg:
      setText(idSetMessage, p.text());
      return;
    case msgSplitFail:
      showSplitFailure(p.text());
      return;
    case msgOfferLogoff:
      offerForceLogoffAndReconnect(p.text());
      return;
    case msgOfferUpdate:
      offerPendingUpdate();
      return;
    case msgCheckUpdate:
      go("update check", [this] { checkUpdateBackground(); });
      return;
    case msgQuitForInstall:
      quitForInstall();
      return;
    case msgOpenReleasePage:
      l_.openURL(p.text());
      return;
    case msgPayMsg:
      setPayMsg(p.text());
      return;
    case msgPayHint:
      setPayHint(p.text());
      return;
    case msgOrderPaid:
      onAlipayPaid(p.text());
      return;
    case msgOpenPayPage:
      openPayPage(p.text());
      return;
    default:
      return;
  }
}

void App::handleRefresh(unsigned kind) {
  switch (kind) {
    case refreshTraffic:
      flushTrafficToUI();
      return;
    case refreshPaid:
      // Nothing is done here, since the order number travels only in msgOrderPaid's text.
      return;  // paid reports come as msgOrderPaid, with the number of their order
    case refreshShowQr:
      showPendingAlipayQr();
      return;
    case refreshCloseQr:
      closeAlipayQrOnUI();
      return;
    case refreshProducts:
      // The plans window's lists are filled before its buttons and hint are refreshed, and the
      // tabs last.
      fillProducts();
      fillShopCycles();
      refreshShopFamilyButtons();
      refreshShopPayHint();
      refreshAll();
      return;
    case refreshEndRegister:
      registerMode = false;
      applyRegisterMode();
      return;
    case refreshAutoConnect:
      // Never a question on top of another: it waits until the box is gone.
      if (questionsOpen_ > 0) {
        autoConnectWaiting_ = true;
        return;
      }
      // The connect runs only if the user is still on the control page and the session is
      // disconnected at that moment; otherwise it is dropped, not retried.
      if (current == pageControl && session_ && session_->State() == vpn::StateDisconnected) onConnectClicked();
      return;
    case refreshReconnect:
      reconnectAfterLogoff();
      return;
    case refreshNodeList:
      fillNodes();
      refreshAll();
      return;
    default:
      // Any kind without its own case, including unknown values, refreshes the tabs and the tray
      // tip.
      refreshAll();
      return;
  }
}

void App::refreshAll() {
  refreshControlState();
  refreshAccountLabels();
  // The tray tip is updated only when both the session and the tray exist.
  if (session_ && tray_) tray_->updateTrayTip(session_->State(), "");
}

// Status lines go to the connection line on the control page, else to the sign-in page's line.
void App::applyStatus(const std::string& text) { setText(current == pageControl ? idConnStatus : idAuthStatus, text); }

void App::applyLog(std::string line) { logWindow_->applyLog(std::move(line)); }

layer::Handle App::logHwnd() const { return logWindow_ ? logWindow_->window() : 0; }

void App::openLogWindow() {
  logWindow_->open(hwnd);
}

void App::onTimer(layer::Handle w, int id) {
  if (w != hwnd) return;
  if (id == timerDuration) updateDuration();
  // The update check runs as a background task; the duration and payment poll ticks run here on
  // the UI thread.
  if (id == timerUpdate) go("update check", [this] { checkUpdateBackground(); });
  if (id == timerPayPoll) onPayPollTick();
}

bool App::onClose(layer::Handle w) {
  if (w && w == panelProd) {
    l_.show(panelProd, layer::ShowCommand::Hide);  // kept: the family choice and cycles come back with it
    return true;
  }
  // The main window's close box hides it to the tray unless exiting was set by the tray's Exit;
  // true tells the layer the close was handled, false leaves other windows to it.
  if (w != hwnd) return false;
  bool quit;
  {
    std::lock_guard lock(mu);
    quit = exiting;
  }
  if (quit) {
    l_.destroyWindow(hwnd);
  } else {
    hideToTray();
  }
  return true;
}

void App::hideToTray() {
  bool notify = configCopy().NotificationsEnabled;
  // Without an icon a hidden window could never be found again.
  if (!tray_->hideToTray(session_ && session_->State() == vpn::StateConnected, notify)) {
    applog::Warn("ui: no notification-area icon; minimising instead of hiding");
    l_.show(hwnd, layer::ShowCommand::Minimize);
  }
}

void App::showFromTray() {
  l_.show(hwnd, layer::ShowCommand::Restore);
  l_.show(hwnd, layer::ShowCommand::Show);
  l_.setForeground(hwnd);
  fitToWorkArea();
}

void App::quitFromTray() {
  {
    std::lock_guard lock(mu);
    exiting = true;
  }
  // Destroying the window reaches onDestroy, which runs shutDown.
  l_.destroyWindow(hwnd);
}

void App::onTray(layer::Handle w, layer::TrayEvent e) {
  if (w != hwnd) return;
  // trayActionFor turns the raw event into one of the three actions.
  switch (trayActionFor(e)) {
    case TrayAction::ShowWindow:
      showFromTray();
      return;
    case TrayAction::ShowMenu:
      tray_->showTrayMenu();
      return;
    case TrayAction::None:
      return;
  }
}

// An icon whose first add failed (the taskbar was not up yet) comes now.
void App::onTaskbarCreated(layer::Handle w) {
  if (w != hwnd || !tray_ || tray_->added()) return;
  tray_->addTray(session_ ? trayTipText(session_->State(), "") : trayBrand());
}

void App::onDestroy(layer::Handle w) {
  if (w == hwnd) shutDown();
}

std::string App::endSessionReason(layer::Handle w) {
  // Empty when the session is already disconnected; otherwise the text names the disconnect and
  // restore still to come.
  if (w != hwnd || !session_ || session_->State() == vpn::StateDisconnected) return {};
  return base::S("Disconnecting the VPN and restoring the network settings…", "正在断开 VPN 并恢复网络设置…");
}

// Log-off or shutdown: the process ends once this returns, so the exit's
// disconnect and restore run here rather than when the window is destroyed.
void App::onEndSession(layer::Handle w) {
  if (w == hwnd) shutDown();
}

// The main window's end. The window is hidden first: the session's route
// restore may take a while, and the process must not end in the middle of
// it, or routes, the host route and blocking rules stay behind.
void App::shutDown() {
  // onEndSession and onDestroy may both arrive; the flag makes the second call do nothing.
  if (shutDown_) return;
  shutDown_ = true;
  {
    std::lock_guard lock(mu);
    exiting = true;
  }
  l_.show(hwnd, layer::ShowCommand::Hide);
  // Timers go first so no duration, payment poll or update tick runs during the teardown.
  for (int id : {timerDuration, timerPayPoll, timerUpdate}) l_.killTimer(hwnd, id);
  if (alipayQr) alipayQr->close();
  if (traffic_) traffic_->Close();
  for (layer::Handle* p : {&panelTraf, &panelProd}) {
    if (*p) l_.destroyWindow(*p);
    *p = 0;
  }
  tray_->removeTray();
  bool leave;
  {
    std::lock_guard lock(mu);
    // Example: a shared session started from the command line, with no Connect clicked here, gives
    // ownsSession and connectStarted false, so leave is true; a connect still starting from this
    // window sets connectStarted and forces the disconnect.
    leave = session_ && session_->Shared() && !ownsSession && !connectStarted;
  }
  if (session_) {
    if (leave) {
      // Not this window's session: it stays up for whoever started it.
      if (session_->State() != vpn::StateDisconnected)
        applog::Info("exit: the session was not started by this window; it stays connected");
    } else {
      session_->Disconnect();
      // kExitRestoreWait is 30000 ms, the 30 s named in the message.
      if (!session_->WaitSettled(kExitRestoreWait)) {
        applog::Warn("exit: the route restore was still running after 30 s; ending anyway");
      }
    }
    // Tasks that were still inside Connect or Disconnect end now that the
    // session is down; later ones find it gone.
    if (!releaseSession(kExitRestoreWait)) applog::Warn("exit: a task still uses the session after 30 s");
  }
  if (layer::Handle lw = logWindow_->window()) l_.destroyWindow(lw);
  // The poster is cleared before the loop ends so late posts have no window to reach.
  poster_.setWindow(0);
  l_.quit(0);
}

// counters, when given, replace the system's interface counters. An error from start is returned
// before the message loop; after a normal quit sessionStillInUse reports whether the session is
// still used.
base::Error Run(vpn::SessionPort* session, layer::Layer& l, bool* sessionStillInUse, vpn::IfCounters* counters) {
  // The application object and the traffic monitor live as long as the
  // process: the session's hooks and late posts may still reach them.
  auto* traffic = new vpn::TrafficMonitor([] { return config::TrafficHistoryPath(); },
                                          counters ? *counters : vpn::SystemIfCounters());
  auto* app = new App(l, base::SystemClock(), base::ThreadTasks(), ShellServices::System(), session, traffic);
  if (auto err = app->start()) return err;
  l.run();
  if (sessionStillInUse) *sessionStillInUse = !app->sessionReleased();
  return {};
}

}  // namespace ui
