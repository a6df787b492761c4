#pragma once
// The desktop shell's application object: the main window, the scrolling
// host with the header band, the pages and their panels, the tray, the
// session log and the rule by which background work reaches the UI thread
// (it posts; only the UI thread touches windows and the form).
//
// Fields that background tasks read or write are guarded by `mu`; every
// other field belongs to the UI thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "config/config.h"
#include "githubrel/githubrel.h"
#include "portal/portal.h"
#include "profile/profile.h"
#include "ui/alipay_qr.h"
#include "ui/header.h"
#include "ui/ids.h"
#include "ui/layer/layer.h"
#include "ui/log_window.h"
#include "ui/posting.h"
#include "ui/session_log.h"
#include "ui/theme.h"
#include "ui/traffic_window.h"
#include "ui/tray.h"

#include "vpn/session_port.h"
#include "vpn/traffic.h"


namespace ui {

// What the shell needs from beyond the window: settings, the portal and
// the node list. System() binds the real ones; tests bind their own.
struct ShellServices {
  std::function<config::Loaded()> loadConfig;
  std::function<base::Error(const config::Config&)> saveConfig;
  std::function<base::Result<portal::UserInfo>(const std::string& user, const std::string& password)> validateLogin;
  std::function<base::Result<std::vector<profile::Node>>(const std::string& serverURL)> fetchNodes;
  std::function<base::Error(const std::string& serverURL, const std::vector<profile::Node>&)> saveNodeCache;
  std::function<profile::Cached(const std::string& serverURL)> loadNodeCache;
  std::function<base::Error(const std::string& email)> sendEmailCode;
  std::function<base::Error(const std::string& user, const std::string& password, const std::string& password2,
                            const std::string& email, const std::string& code)>
      registerAccount;
  std::function<bool()> isAdmin;
  // Whether prices (and, with no stored language, the UI) follow Chinese.
  std::function<bool()> preferCNY;
  std::function<std::string()> logPath;
  // The updater: the release check, the verified download into the data
  // folder, the elevated setup start and the page to open instead.
  std::function<base::Result<githubrel::Release>(const std::string& ownVersion)> checkRelease;
  std::function<base::Result<std::string>(const githubrel::Asset&, const std::string& target,
                                          const githubrel::Progress&)>
      downloadVerified;
  std::function<base::Result<std::string>()> dataDir;
  std::function<base::Error(const std::string& path, const githubrel::Asset&)> launchSetup;
  std::function<std::string(const githubrel::Release&)> releasePage;

  // The Connect and Settings tabs.
  // Whether split mode can work ("ok"), else why not.
  std::function<std::pair<bool, std::string>()> splitSupport;
  std::function<base::Error(const std::string& user, const std::string& password)> logoffOtherClients;
  // Starts the program again elevated; true when the launch was accepted.
  std::function<bool()> restartAsAdmin;
  std::function<bool()> hasTapWindows;
  std::function<bool()> isWindows7;
  // The executable the user started (not a runtime copy it relaunched).
  std::function<base::Result<std::string>()> exePath;
  std::function<base::Error(const std::string& value)> setRunValue;
  std::function<base::Error()> deleteRunValue;
  std::function<std::optional<std::string>()> hostName;
  std::function<std::string()> portalBase;

  // The Account tab and payments: the portal's account, plans and orders.
  std::function<base::Result<portal::UserInfo>(const std::string& user, const std::string& password)> getUserInfo;
  std::function<base::Result<std::vector<portal::Product>>()> getProducts;
  std::function<base::Result<portal::OrderInfo>(std::int64_t userID, std::int64_t productID, int payType, int months)>
      createOrder;
  std::function<base::Result<bool>(std::int64_t userID, const std::string& orderNo)> getOrderStatus;

  static ShellServices System();
};

// The sign-in form as the UI thread read it before a task starts.
struct LoginForm {
  std::string serverURL, user, password;
};
struct RegisterForm {
  std::string user, password, password2, email, code;
};

// The node and split choice a connect uses, read by the UI thread.
struct ConnectChoice {
  profile::Node node;
  bool split = false;
};

// How long an exit waits for the session's route restore.
inline constexpr base::Millis kExitRestoreWait{30000};

class App final : public layer::WindowEvents {
 public:
  App(layer::Layer& l, base::Clock& clock, base::Tasks& tasks, ShellServices services, vpn::SessionPort* session,
      vpn::TrafficMonitor* traffic);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Everything of the start before the message loop: windows, settings,
  // the session's hooks, the login page, the tray, timers and, with stored
  // credentials, the automatic sign-in.
  base::Error start();

  // --- UI thread ---
  void onCommand(int id);
  void onKeyCommand(layer::Handle w, int id);
  void showPage(int page);
  void showControlTab(int tab);
  void setBusy(bool busy);
  void setUILanguage(bool english);
  void applyLanguage();
  void updateWindowTitle();
  void focusPage();
  // before: the line's text before the tab was rebuilt.
  void relocalizeConnStatus(const std::string& before);
  void fitToWorkArea();
  void syncScroll();
  void setScrollPos(int pos);
  void openLogWindow();
  void applyStatus(const std::string& text);
  void applyLog(std::string line);
  void hideToTray();
  void showFromTray();
  void quitFromTray();
  void rebuildAuthPanel();
  void applyRegisterMode();
  void updateEmailCodeButton();
  void togglePassword();
  void toggleRegisterMode();
  void loadLoginFields();
  bool isEnglishUI();

  // Widget helpers: controls by id across the host and the panels.
  layer::Handle dlg(int id);
  std::string getText(int id);
  void setText(int id, std::string_view text);
  void setVisible(int id, bool shown);
  void setEnabled(int id, bool on);

  // --- any thread ---
  Poster& poster() { return poster_; }
  // Writes the settings as they are now; one save at a time.
  base::Error saveSettings();
  config::Config configCopy();
  std::vector<profile::Node> nodesCopy();
  std::vector<std::string> logLines() const { return logs.lines(); }
  // After a sign-in: one automatic connect per process, when enabled.
  void maybeAutoConnect();

  // The window layer's events for the main window, the host and the panels.
  void onCommand(layer::Handle w, int id, int code) override;
  bool onPaint(layer::Handle w, layer::Canvas& c) override;
  bool onEraseBackground(layer::Handle w, layer::Canvas& c) override;
  std::optional<layer::ControlColors> onControlColor(layer::Handle w, layer::Handle control,
                                                     layer::ColorQuery q) override;
  bool onDrawItem(layer::Handle w, const layer::DrawItem& item, layer::Canvas& c) override;
  void onTimer(layer::Handle w, int id) override;
  void onPosted(layer::Handle w, layer::Posted& p) override;
  bool onClose(layer::Handle w) override;
  void onDestroy(layer::Handle w) override;
  std::string endSessionReason(layer::Handle w) override;
  void onEndSession(layer::Handle w) override;
  void onSize(layer::Handle w, layer::Size client) override;
  void onVScroll(layer::Handle w, layer::ScrollRequest r) override;
  bool onMouseWheel(layer::Handle w, int delta) override;
  bool onMouseMove(layer::Handle w, layer::Point p) override;
  bool onSetCursor(layer::Handle w) override;
  bool onLeftButtonUp(layer::Handle w, layer::Point p) override;
  void onTray(layer::Handle w, layer::TrayEvent e) override;
  void onTaskbarCreated(layer::Handle w) override;

  // After the message loop: false while a task of the shell is still using
  // the session, which must then not be freed.
  bool sessionReleased();

  // --- UI-thread fields ---
  layer::Handle hwnd = 0;
  layer::Handle host = 0;
  layer::Icon hIcon = 0;
  int scrollPos = 0;
  bool fitting = false;
  Fonts fonts;
  layer::Rect authCard;
  int current = pageLogin;
  int ctrlTab = tabConnect;
  bool passPlain = false;
  bool registerMode = false;
  int emailCooldown = 0;
  std::vector<headerHit> headerHits;
  layer::Handle panelLogin = 0, panelConn = 0, panelTraf = 0, panelProd = 0, panelAcct = 0, panelSet = 0;
  layer::Handle hwndMsg = 0;
  int loginPanelH = 0;
  bool trayAdded() const { return tray_ && tray_->added(); }
  // The session log window while it exists.
  layer::Handle logHwnd() const;

  // --- guarded by mu ---
  mutable std::mutex mu;
  config::Config cfg;
  std::vector<profile::Node> nodes;
  std::optional<portal::UserInfo> portalUser;
  std::chrono::system_clock::time_point connectedAt{};
  bool busy = false;
  bool exiting = false;
  bool updateBusy = false;
  bool updatePromptDone = false;
  bool updatePromptShowing = false;
  std::optional<githubrel::Release> pendingUpdate;
  vpn::TrafficSnapshot lastTraffic;
  SessionLog logs;
  bool forceLogoffBusy = false;
  bool autoConnectTried = false;
  // A connect task has been started and has not ended; further clicks on
  // Connect are ignored until it does.
  bool connectStarted = false;
  // This window asked for the running session (a shared session may have
  // been started by the command line or another member's window).
  bool ownsSession = false;

  // --- UI thread ---
  bool sessionLimitPrompt = false;

  // --- Traffic window (UI thread) ---
  // Shows the traffic window (command 2218), making it on first use.
  void openTrafficWindow();
  // Puts the last report of the monitor into the window and its chart.
  void flushTrafficToUI();
  // "node · mode · hh:mm:ss" of the current session.
  std::string trafficSessionLine();
  TrafficWindow* trafficWindow() { return trafficWindow_.get(); }

  // --- Account tab (guarded by mu) ---
  std::vector<portal::Product> allProducts;
  std::vector<portal::Cycle> renewCycles;
  std::string renewHint;
  std::string pendingOrderNo;
  std::int64_t pendingUserID = 0;
  // An order is being created; a second Pay waits for it to end.
  bool payBusy = false;
  // --- Account tab (UI thread) ---
  bool expiryPrompted = false;
  // The connect reminder is on screen.
  bool expiryAsking = false;

  // --- Plans window (guarded by mu) ---
  std::vector<portal::Cycle> shopCycles;
  portal::FamilyKind shopKind = portal::FamilyPersonal;
  bool shopKindSet = false;

  // --- Alipay QR (guarded by mu; the window's handle lives in alipayQr under mu too) ---
  std::string pendingAlipayURL;
  // A payment poll is asking the portal; ticks meanwhile start none.
  bool payPollInFlight = false;
  // --- Alipay QR (UI thread) ---
  std::unique_ptr<AlipayQrWindow> alipayQr;

 private:
  void installSessionHooks();
  base::Error createHost();
  void buildControls();
  void ensureMsgHolder();
  layer::Handle createTabPanel(const layer::Rect& r);
  void setPanelVisible(layer::Handle panel, bool shown);
  void destroyControlPanels();
  void hideAllControlChrome();
  void invalidateHeader();
  void handleRefresh(unsigned kind);
  void refreshAll();
  layer::Handle mk(layer::Handle parent, layer::ControlClass cls, std::string_view text, layer::Rect r, int id,
                   layer::Font font, unsigned style = 0);
  bool isPanel(layer::Handle w) const;
  void populateAuth(layer::Handle panel);
  void paintHeader(layer::Canvas& c);
  void paintAuthCard(layer::Canvas& c);
  bool drawPrimaryButton(const layer::DrawItem& item, layer::Canvas& c);
  void onHeaderLink(int id);
  void doBackLogin();

  // The Connect tab (connect_tab.cpp).
  void buildConnPanel(layer::Handle panel);
  void fillNodesPrefer(const std::string& preferred, bool preferredWins = false);
  void fillNodes();
  std::string nodeLabelLocked(const std::string& name, const std::string& address);
  std::optional<profile::Node> selectedNode();
  bool splitChecked();
  void refreshControlState();
  void updateDuration();
  void refreshNodes();
  void onConnectClicked();
  void doConnect(const ConnectChoice& choice);
  void runConnect(const ConnectChoice& choice);
  bool promptExpiryOnConnectOrContinue();
  void showSplitFailure(const std::string& detail);
  void offerForceLogoffAndReconnect(const std::string& ignored);
  void doForceLogoff(bool reconnect, std::optional<ConnectChoice> choice);
  bool mayConnect();
  void requestElevate();
  bool askRestartElevated();
  void warnTunPrereq();

  // The Account tab (account_tab.cpp).
  void buildAcctPanel(layer::Handle panel);
  void loadPortal();
  void refreshAccountLabels();
  void setAccountRenewalVisible(bool visible);
  void fillCycleCombo(int listID, const std::vector<portal::Cycle>& cycles);
  void fillProducts();
  std::optional<portal::Cycle> selectedCycle(int listID, const std::vector<portal::Cycle>& cycles);
  std::optional<portal::Cycle> selectedRenewalCycle();
  int selectedPayType(int listID);
  void fillPayMethods(int listID);
  void startCreatePayment();
  bool claimPayment();
  void createPaymentFor(const portal::Cycle& cycle, int payType);
  void queryPayment();
  void setPayMsg(const std::string& text);
  void setPayHint(const std::string& text);
  void postPayMsg(std::string text);
  void postPayHint(std::string text);
  // Releases the order's claim and says why it failed.
  std::function<void(const std::string&)> paymentFailed();
  void openPayPage(const std::string& url);
  void promptExpiryOnEnterControl();
  std::pair<std::chrono::seconds, bool> portalRemaining();
  void refreshLocalizedPrices();

  // The plans window (plans_window.cpp).
  void openProductsWindow();
  void selectShopFamily(portal::FamilyKind kind);
  void refreshShopFamilyButtons();
  void fillShopCycles();
  void refreshShopPayHint();
  void startShopPayment();
  std::optional<portal::Cycle> selectedShopCycle();
  layer::Handle createPopup(const std::string& title, int width, int height);
  void reopenProductsWindow();

  // The Alipay QR window and its polling (payments.cpp).
  void showPendingAlipayQr();
  void closeAlipayQrOnUI();
  void onAlipayPaid(const std::string& orderNo);
  void onPayPollTick();
  void pollAlipayPayment();

  // The Settings tab (settings_tab.cpp).
  void buildSettingsPanel(layer::Handle panel);
  void saveSettingsFromUI();
  void applyStartOnBoot(bool enabled);
  void showDevicesInfo();
  void openPortalPage(bool help);

  // Sign-in page commands: the form is read here, the work runs as a task.
  void startLogin();
  void startRegister();
  void startSendEmailCode();
  bool claimBusy();
  void runLogin(const LoginForm& form);
  void runRegister(const RegisterForm& form, const std::string& serverURL);
  void runSendEmailCode(const std::string& email);
  void countDownEmailCode(int seconds);
  std::function<void(const std::string&)> signInFailed();

  void shutDown();

  // Background work of the shell. An exception ends in the log and, through
  // onFailure, where the user looks; it never ends the process.
  void go(const char* what, std::function<void()> fn,
          std::function<void(const std::string& why)> onFailure = nullptr);
  void after(base::Millis d, const char* what, std::function<void()> fn,
             std::function<void(const std::string& why)> onFailure = nullptr);
  void runGuarded(const char* what, const std::function<void()>& fn,
                  const std::function<void(const std::string&)>& onFailure);
  // Work with the session from any thread. Once the shell has let the
  // session go at its end nothing runs; letting it go waits for work in
  // progress (at most limit), so the session is never used after it is freed.
  bool withSession(const std::function<void(vpn::SessionPort&)>& fn);
  bool releaseSession(base::Millis limit);
  std::mutex sessionUseMu_;
  std::condition_variable sessionIdle_;
  int sessionUsers_ = 0;
  bool sessionClosed_ = false;
  bool sessionReleased_ = true;

  // One question or notice of the shell on screen at a time: the automatic
  // connect waits for it, and the administrator question is never asked twice.
  bool ask(layer::Handle owner, const std::string& text, const std::string& title);
  void tell(layer::Handle owner, const std::string& text, const std::string& title, layer::BoxKind kind);
  void questionClosed();
  int questionsOpen_ = 0;
  bool autoConnectWaiting_ = false;
  bool adminAsking_ = false;
  bool elevatedRestartStarted_ = false;
  // Changes at every sign-out: a delayed connect of an earlier sign-in
  // finds it changed and does nothing (guarded by mu).
  std::uint64_t signInGen_ = 0;
  // The node and split choice of the reconnect after a log-off, handed to
  // the UI thread, which asks the connect questions first (guarded by mu).
  std::optional<ConnectChoice> reconnectChoice_;
  void reconnectAfterLogoff();
  // Releases the log-off's claim and says why it failed.
  std::function<void(const std::string&)> logoffFailed();

  // The update flow.
  void startCheckUpdate();
  void checkUpdate();
  void checkUpdateBackground();
  void offerPendingUpdate();
  void installFoundUpdate(const githubrel::Release& rel);
  void openReleasePage(const githubrel::Release& rel);
  void quitForInstall();
  std::function<void(const std::string&)> updateFailed();

  layer::Layer& l_;
  base::Clock& clock_;
  base::Tasks& tasks_;
  ShellServices svc_;
  vpn::SessionPort* session_;
  vpn::TrafficMonitor* traffic_;
  Poster poster_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<LogWindow> logWindow_;
  // Traffic window: the window and its chart; the monitor is started and
  // stopped with the session by the messages its state hook posts.
  std::unique_ptr<TrafficWindow> trafficWindow_;
  void startTrafficMonitor();
  void stopTrafficMonitor();
  std::mutex saveMu_;
  // The sign-in page's server URL as it was last shown, for the way back
  // from the registration form.
  std::string signInServerURL_;
  bool shutDown_ = false;
  // The Connect tab's choice across a rebuild of its panel (a language
  // switch), so the selected node and the split box stay as they were.
  std::optional<ConnectChoice> keepChoice_;
  bool panelClassTried_ = false;
  bool popupClassTried_ = false;
};

// The one application object while the shell runs.
extern App* theApp;

// Runs the shell on the window layer until the user quits: no error after
// a normal quit, or why the main or host window could not be made. When a
// task of the shell still used the session at the end, *sessionStillInUse
// is set and the caller must not free the session. The traffic monitor
// reads counters, the system's interfaces unless given.
base::Error Run(vpn::SessionPort* session, layer::Layer& l, bool* sessionStillInUse = nullptr,
                vpn::IfCounters* counters = nullptr);

}  // namespace ui
