// The Connect tab: the node list, the split choice, the connection summary
// and the Connect/Disconnect button, and the operations behind them. The UI
// thread reads the list and the check box and claims the connect before a
// task starts; the tasks touch App fields only under `mu` and report by
// posting.
#include <exception>
#include <utility>

#include "admin/admin.h"
#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
#include "ui/app.h"
#include "ui/connect_form.h"
#include "ui/signin_form.h"
#include "ui/theme.h"
#include "ui/desktop.h"
#include "vpn/session.h"
#include "vpn/sessionlimit.h"

namespace ui {

using layer::Handle;

namespace {

constexpr base::Millis kAutoConnectDelay{800};
constexpr base::Millis kReconnectAfterLogoff{1500};

std::string restartQuestion() {
  return admin::RequiredMessage() + base::S("\r\n\r\nRestart as administrator?", "\r\n\r\n是否以管理员身份重新启动？");
}

}  // namespace

void App::buildConnPanel(Handle panel) {
  for (const FormControl& c : connectControls()) {
    layer::Font f = c.font == FontRole::Bold ? fonts.bold : c.font == FontRole::Small ? fonts.small : fonts.ui;
    mk(panel, c.cls, c.text, c.rect, c.id, f, c.style);
  }
  setPanelVisible(panel, true);
  if (keepChoice_) {
    fillNodesPrefer(keepChoice_->node.Address, true);
    if (Handle box = dlg(idSplitCheck)) l_.setChecked(box, keepChoice_->split);
  } else {
    fillNodes();
  }
  refreshControlState();
}

void App::fillNodes() { fillNodesPrefer(""); }

// With preferredWins the preferred node is selected wherever it is in the
// list (a rebuild keeps the user's choice); otherwise a later match of the
// last-connected node wins.
void App::fillNodesPrefer(const std::string& preferred, bool preferredWins) {
  Handle list = dlg(idNodeList);
  if (!list) return;
  l_.listClear(list);
  std::vector<profile::Node> copy;
  bool split;
  std::string lastAddress;
  {
    std::lock_guard lock(mu);
    copy = nodes;
    split = cfg.SplitTunnelEnabled;
    lastAddress = cfg.LastConnectedNodeAddress;
  }
  bool english = base::englishUI();
  for (const profile::Node& n : copy) l_.listAdd(list, n.Label(english));
  int pick = preferredWins ? nodeIndex(copy, preferred) : -1;
  if (pick < 0) pick = preselectIndex(copy, lastAddress, preferred);
  if (!copy.empty()) l_.listSelect(list, pick);
  if (split) {
    if (Handle box = dlg(idSplitCheck)) l_.setChecked(box, true);
  }
  setText(idNodeCount, base::Sf("%d nodes loaded", "已加载 %d 个节点", static_cast<int>(copy.size())));
}

std::string App::nodeLabelLocked(const std::string& name, const std::string& address) {
  if (!address.empty()) {
    for (const profile::Node& n : nodes) {
      if (base::EqualFold(n.Address, address)) return n.Label(base::englishUI());
    }
  }
  return name.empty() ? address : name;
}

// While the Connect tab is not shown (an automatic connect can arrive with
// another tab open) the answer is what the tab would show if it were built
// now: the node the list preselects (the last-connected one, else the
// first) and the split choice of the last successful connect. So a connect
// never depends on which tab happens to be open.
std::optional<profile::Node> App::selectedNode() {
  Handle list = dlg(idNodeList);
  int i = list ? l_.listSelection(list) : -1;
  std::lock_guard lock(mu);
  if (!list) {
    if (nodes.empty()) return std::nullopt;
    i = preselectIndex(nodes, cfg.LastConnectedNodeAddress, "");
  }
  if (i < 0 || static_cast<std::size_t>(i) >= nodes.size()) return std::nullopt;
  return nodes[static_cast<std::size_t>(i)];
}

bool App::splitChecked() {
  if (Handle box = dlg(idSplitCheck)) return l_.isChecked(box);
  std::lock_guard lock(mu);
  return cfg.SplitTunnelEnabled;
}

void App::refreshControlState() {
  if (current != pageControl || !panelConn) return;
  if (Handle list = dlg(idNodeList)) {
    std::size_t count;
    {
      std::lock_guard lock(mu);
      count = nodes.size();
    }
    if (static_cast<std::size_t>(l_.listCount(list)) != count) fillNodes();
  }
  vpn::State s = session_ ? session_->State() : vpn::StateDisconnected;
  bool idle = s == vpn::StateDisconnected || s == vpn::StateError;
  for (int id : {idNodeList, idRefreshNodes, idSplitCheck}) setEnabled(id, idle);

  if (s == vpn::StateConnected) {
    std::string label;
    bool splitOn;
    {
      std::lock_guard lock(mu);
      label = nodeLabelLocked(cfg.LastConnectedNodeName, cfg.LastConnectedNodeAddress);
      splitOn = cfg.SplitTunnelEnabled;
    }
    if (label.empty()) {
      if (auto n = selectedNode()) label = n->Label(base::englishUI());
    }
    setText(idColNode, label);
    setText(idColMode, splitOn || splitChecked() ? base::S("Split tunnel", "分流模式") : base::S("Global", "全局模式"));
  } else {
    setText(idColNode, kDash);
    setText(idColMode, kDash);
    setText(idColTime, "00:00:00");
  }
  setText(idConnectButton, connectButtonText(s));
  setEnabled(idConnectButton, s != vpn::StateConnecting && s != vpn::StateReconnecting);

  bool isAdmin = svc_.isAdmin && svc_.isAdmin();
  setText(idRestartAdmin, isAdmin ? base::S("Already admin", "已是管理员") : base::S("Restart as admin", "管理员重启"));
  setEnabled(idRestartAdmin, !isAdmin);
}

void App::updateDuration() {
  std::chrono::system_clock::time_point since;
  {
    std::lock_guard lock(mu);
    since = connectedAt;
  }
  if (since == std::chrono::system_clock::time_point{}) return;
  if (!session_ || session_->State() != vpn::StateConnected) return;
  auto e = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now() - since).count();
  setText(idColTime, durationText(e));
  if (panelTraf) trafficWindow_->setSessionLine(trafficSessionLine());
}

void App::refreshNodes() {
  std::string url = configCopy().ServerURL;
  if (url.empty()) return;
  poster_.postStatus(base::S("Refreshing nodes…", "正在刷新节点列表…"));
  auto fetched = svc_.fetchNodes(url);
  if (!fetched) {
    poster_.postStatus(base::S("Refresh failed: ", "刷新失败: ") + fetched.error().Text());
    return;
  }
  if (auto err = svc_.saveNodeCache(url, *fetched)) applog::Warn("node cache: " + err.Text());
  int count = static_cast<int>(fetched->size());
  {
    std::lock_guard lock(mu);
    nodes = std::move(*fetched);
  }
  poster_.postStatus(base::Sf("Refreshed %d nodes", "已刷新 %d 个节点", count));
  poster_.post(msgRefresh, refreshNodeList);
}

void App::onConnectClicked() {
  applog::Info("ui: connect button clicked");
  vpn::State s = session_ ? session_->State() : vpn::StateDisconnected;
  if (s == vpn::StateConnecting || s == vpn::StateReconnecting || s == vpn::StateConnected) {
    setText(idConnStatus, base::S("Disconnecting…", "正在断开…"));
    setText(idConnectButton, base::S("Disconnecting…", "断开中…"));
    setEnabled(idConnectButton, false);
    go("disconnect", [this] {
      if (!withSession([](vpn::SessionPort& s) { s.Disconnect(); })) return;  // the shell has ended
      poster_.postStatus(base::S("Disconnected", "已断开"));
      poster_.postRefresh();
    });
    return;
  }
  {
    std::lock_guard lock(mu);
    if (connectStarted) return;  // a double click: the first connect is on its way
  }
  auto node = selectedNode();
  if (!node) {
    poster_.postStatus(base::S("Select a node first", "请先选择节点"));
    return;
  }
  ConnectChoice choice{*node, splitChecked()};
  if (choice.split && svc_.splitSupport) {
    auto [ok, detail] = svc_.splitSupport();
    if (!ok) {
      poster_.postStatus(base::S("Split tunnel error", "分流功能异常"));
      poster_.postLog("[Error] " + base::S("Split tunnel error: ", "分流功能异常: ") + detail);
      showSplitFailure(detail);
      return;
    }
  }
  if (mayConnect()) {
    // The plan-expiry question is asked here, on the UI thread, before the
    // connect task exists: no task ever waits on a question.
    if (!promptExpiryOnConnectOrContinue()) return;
    {
      std::lock_guard lock(mu);
      if (connectStarted) return;
      connectStarted = true;
    }
    go("connect", [this, choice] { doConnect(choice); });
    return;
  }
  applog::Warn("ui: connect requires admin");
  askRestartElevated();
}

// The administrator question of the Connect button; false when the
// program goes on as it is. One such question at a time, and one
// elevated start per process.
bool App::askRestartElevated() {
  if (adminAsking_ || elevatedRestartStarted_) return false;
  adminAsking_ = true;
  bool yes = ask(hwnd, restartQuestion(), base::S("Administrator required", "需要管理员权限"));
  adminAsking_ = false;
  if (elevatedRestartStarted_) return false;
  if (!yes) {
    poster_.postStatus(base::S("Connecting requires administrator rights", "连接需要管理员权限"));
    return false;
  }
  if (svc_.restartAsAdmin && svc_.restartAsAdmin()) {
    elevatedRestartStarted_ = true;
    applog::Info("ui: restarting elevated, quitting");
    // The same way out as the tray's Exit: the tray icon goes, the traffic
    // history is saved, and the elevated instance starts clean.
    quitFromTray();
    return true;
  }
  poster_.postStatus(base::S("UAC cancelled, or elevation failed", "已取消 UAC，或以管理员身份启动失败"));
  return false;
}

// Where a service connects, the window's own rights do not matter.
bool App::mayConnect() { return !desktop::HasElevation() || (svc_.isAdmin && svc_.isAdmin()); }

void App::requestElevate() {
  std::string title = base::S("Administrator", "管理员权限");
  if (svc_.isAdmin && svc_.isAdmin()) {
    tell(hwnd, base::S("This process is already running as administrator.", "当前已是管理员权限。"), title,
         layer::BoxKind::Information);
    return;
  }
  if (adminAsking_ || elevatedRestartStarted_) return;
  adminAsking_ = true;
  bool yes = ask(hwnd, restartQuestion(), base::S("Administrator required", "需要管理员权限"));
  adminAsking_ = false;
  if (!yes || elevatedRestartStarted_) return;
  if (svc_.restartAsAdmin && svc_.restartAsAdmin()) {
    elevatedRestartStarted_ = true;
    applog::Info("ui: restarting elevated, quitting");
    quitFromTray();
    return;
  }
  tell(hwnd, base::S("UAC cancelled, or elevation failed.", "已取消 UAC，或以管理员身份启动失败。"), title,
       layer::BoxKind::Error);
}

// Background. The caller has set connectStarted; it is cleared on every
// way out.
void App::doConnect(const ConnectChoice& choice) {
  auto report = [this](const std::string& what) {
    std::string msg = base::Sf("Connect error: %v", "连接异常: %v", what);
    applog::Error(msg);
    poster_.postStatus(msg);
    poster_.postLog(msg);
    poster_.postRefresh();
  };
  try {
    runConnect(choice);
  } catch (const std::exception& e) {
    report(e.what());
  } catch (...) {
    report("unknown failure");
  }
  std::lock_guard lock(mu);
  connectStarted = false;
}

void App::runConnect(const ConnectChoice& choice) {
  if (!session_) return;
  if (!mayConnect()) {
    poster_.postStatus(base::S("Connecting requires administrator rights", "连接需要管理员权限"));
    return;
  }
  config::Config c = configCopy();
  c.SplitTunnelEnabled = choice.split;
  std::string label = choice.node.Label(base::englishUI());
  poster_.postStatus(base::S("Connecting to ", "正在连接 ") + label + "…");
  poster_.postRefresh();

  vpn::Options opt;
  opt.ServerURL = c.ServerURL;
  opt.GatewayAddress = choice.node.Address;
  opt.NodeName = choice.node.Name;
  opt.Username = c.Username;
  opt.Password = c.Password;
  opt.SplitTunnel = choice.split;
  opt.IgnoreCert = c.IgnoreCertificateErrors;
  opt.KillSwitch = c.KillSwitchEnabled;
  base::Error err;
  if (!withSession([&](vpn::SessionPort& s) { err = s.Connect(opt); })) return;  // the shell has ended
  if (err) {
    std::string t = err.Text();
    std::string failed = base::S("Connect failed: ", "连接失败: ");
    if (isSplitTunnelFailure(t)) {
      poster_.postStatus(failed + t);
      poster_.postLog(failed + t);
      poster_.postSplitFail(t);
    } else if (base::Is(err, vpn::ErrSessionLimit)) {
      std::string why = base::S(
          "Another client is using this account (including stale sessions). The gateway refused this login.",
          "其他设备占用了连接名额（含异常离线未释放的会话），网关拒绝了本机登录。");
      poster_.postStatus(why);
      poster_.postLog(failed + why);
      poster_.postOfferLogoff("");
    } else {
      poster_.postStatus(failed + t);
      poster_.postLog(failed + t);
    }
    poster_.postRefresh();
    return;
  }
  // Only the connect's own fields change: switches flipped meanwhile stay.
  {
    std::lock_guard lock(mu);
    cfg.SplitTunnelEnabled = choice.split;
    cfg.LastConnectedNodeName = choice.node.Name;
    cfg.LastConnectedNodeAddress = choice.node.Address;
    cfg.LastWasConnected = true;
    ownsSession = true;
  }
  if (auto e = saveSettings()) applog::Warn("save settings: " + e.Text());
  poster_.postStatus(base::S("Connected", "已连接"));
  poster_.postRefresh();
}

void App::showSplitFailure(const std::string& detail) {
  std::string text = base::S("Split tunnel error.\r\n\r\ncmroute could not add or remove China direct routes.",
                             "分流功能异常。\r\n\r\ncmroute 无法正常工作，大陆直连路由未能正确写入或删除。");
  if (!base::TrimSpace(detail).empty()) text += "\r\n\r\n" + detail;
  tell(hwnd, text, base::S("Split tunnel error", "分流功能异常"), layer::BoxKind::Warning);
}

void App::offerForceLogoffAndReconnect(const std::string&) {
  {
    std::lock_guard lock(mu);
    if (forceLogoffBusy) return;
  }
  if (sessionLimitPrompt) return;
  sessionLimitPrompt = true;
  // The reconnect uses the node and split choice of this moment.
  std::optional<ConnectChoice> choice;
  if (auto n = selectedNode()) choice = ConnectChoice{*n, splitChecked()};
  bool yes = ask(
      hwnd,
      base::S("Sign-in already succeeded. The gateway refused this connection, usually because another client still "
              "holds a slot (including stale sessions). Force other clients offline and reconnect?",
              "登录页已验证账号密码。本次连接被网关拒绝，通常是其他客户端仍占着名额（含异常离线未释放）。是否强制下线其他客"
              "户端，然后重新连接？"),
      base::S("Session limit reached", "同时在线数已满"));
  sessionLimitPrompt = false;
  if (yes) go("log other clients off", [this, choice] { doForceLogoff(true, choice); }, logoffFailed());
}

// Background. forceLogoffBusy spans the log-off and, with reconnect, the
// connect that follows it.
void App::doForceLogoff(bool reconnect, std::optional<ConnectChoice> choice) {
  std::string user, password;
  {
    std::lock_guard lock(mu);
    if (forceLogoffBusy) return;
    forceLogoffBusy = true;
    user = cfg.Username;
    password = cfg.Password;
  }
  auto release = [this] {
    std::lock_guard lock(mu);
    forceLogoffBusy = false;
  };
  auto say = [this](const std::string& t) {
    poster_.postStatus(t);
    poster_.postSetMsg(t);
  };
  if (base::TrimSpace(user).empty() || password.empty()) {
    say(base::S("Sign in first, then log other devices off", "请先登录后再下线其他设备"));
    return release();
  }
  say(base::S("Forcing other clients offline…", "正在强制下线其他客户端…"));
  poster_.postLog(base::S("Logging other clients off via the portal", "正在通过门户下线其他客户端"));
  base::Error err = svc_.logoffOtherClients ? svc_.logoffOtherClients(user, password)
                                            : base::Errorf("%s", "no portal");
  if (err) {
    say(err.Text());
    poster_.postLog(err.Text());
    return release();
  }
  std::string asked = base::S("Asked other clients to log off", "已请求强制下线其他客户端");
  poster_.postSetMsg(asked);
  poster_.postLog(asked);
  if (!reconnect || !choice) {
    poster_.postStatus(asked);
    return release();
  }
  poster_.postStatus(base::S("Other clients logged off. Reconnecting…", "其他客户端已下线，正在重新连接…"));
  std::uint64_t gen;
  {
    std::lock_guard lock(mu);
    gen = signInGen_;
  }
  // The gateway needs a moment to let the other session go. The connect
  // itself starts on the UI thread, which asks the connect's questions.
  after(
      kReconnectAfterLogoff, "reconnect after log-off",
      [this, release, gen, c = *choice] {
        bool current;
        {
          std::lock_guard lock(mu);
          current = gen == signInGen_;  // else the user signed out meanwhile
          if (current) reconnectChoice_ = c;
        }
        if (!current || !poster_.post(msgRefresh, refreshReconnect)) release();
      },
      [release](const std::string&) { release(); });
}

// UI thread. forceLogoffBusy still holds from the log-off; it is released
// here, or when the connect started here ends.
void App::reconnectAfterLogoff() {
  std::optional<ConnectChoice> choice;
  {
    std::lock_guard lock(mu);
    choice = std::exchange(reconnectChoice_, std::nullopt);
  }
  auto release = [this] {
    std::lock_guard lock(mu);
    forceLogoffBusy = false;
  };
  if (!choice) return release();  // signed out meanwhile
  // The plan-expiry question, as for a click on Connect.
  if (mayConnect() && !promptExpiryOnConnectOrContinue()) return release();
  bool claimed;
  {
    std::lock_guard lock(mu);
    claimed = !connectStarted;
    if (claimed) connectStarted = true;
  }
  if (!claimed) return release();  // a connect the user started is already on its way
  go(
      "reconnect",
      [this, release, c = *choice] {
        doConnect(c);
        release();
      },
      [release](const std::string&) { release(); });
}

std::function<void(const std::string&)> App::logoffFailed() {
  return [this](const std::string& why) {
    {
      std::lock_guard lock(mu);
      forceLogoffBusy = false;
    }
    poster_.postStatus(why);
    poster_.postSetMsg(why);
  };
}

void App::maybeAutoConnect() {
  std::uint64_t gen;
  {
    std::lock_guard lock(mu);
    if (autoConnectTried || !cfg.AutoConnectOnLaunch) return;
    autoConnectTried = true;
    gen = signInGen_;
  }
  after(kAutoConnectDelay, "automatic connect", [this, gen] {
    {
      std::lock_guard lock(mu);
      if (gen != signInGen_) return;  // signed out meanwhile
    }
    poster_.post(msgRefresh, refreshAutoConnect);
  });
}

void App::warnTunPrereq() {
  bool tap = svc_.hasTapWindows && svc_.hasTapWindows();
  bool win7 = svc_.isWindows7 && svc_.isWindows7();
  applog::Infof("ui tun prereq: tap=%v win7=%v", tap, win7);
  if (win7 && tap) {
    setText(idAuthStatus, base::S("TAP-Windows found. You can connect.", "已检测到 TAP-Windows，可连接"));
  } else if (win7) {
    setText(idAuthStatus, base::S("Win7: install extras\\tap-windows-*.exe, or install KB3033929 before using Wintun",
                                  "Win7：请先安装 extras\\tap-windows-*.exe，或安装 KB3033929 后再用 Wintun"));
    applog::Warn("Win7 未检测到 TAP-Windows；连接前请安装 TAP 或 SHA256 驱动补丁");
  } else if (tap) {
    setText(idAuthStatus, base::S("TAP is present; Wintun is still preferred (set MARLO_FORCE_TAP=1)",
                                  "本机有 TAP；默认仍优先 Wintun（可用 MARLO_FORCE_TAP=1）"));
  }
}

}  // namespace ui
