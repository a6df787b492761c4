#include "vpn/session.h"

#include <exception>

#include "admin/admin.h"
#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
#include "http/http.h"
#include "split/chnroutes.h"
#include "sys/sys.h"
#include "vpn/helpers.h"
#include "vpn/sessionlimit.h"

namespace vpn {
namespace {

constexpr char kUserAgent[] = "AnyConnect-compatible OpenConnect VPN Agent";

// Native entry points: the library hands back the session as private data.
int validateEntry(void* priv, const char* reason) { return static_cast<Session*>(priv)->onValidateCert(reason); }
int authFormEntry(void* priv, oc_auth_form* form) { return static_cast<Session*>(priv)->onAuthForm(form); }
int progressEntry(void* priv, int level, const char* message) {
  if (priv) static_cast<Session*>(priv)->onProgress(level, message);
  return 0;
}
}  // namespace

Environment SystemEnvironment() {
  Environment env;
  env.isAdmin = admin::IsAdmin;
  env.stageScript = ensureAsciiVpncScript;
  env.loadChinaCIDRs = []() -> base::Result<std::vector<std::string>> {
    auto file = split::ResolveDataFile();
    if (!file) return file.error();
    return split::LoadCIDRs(*file);
  };
  env.ensureWintunReady = [](const std::string& dir) { return native::EnsureWintunReady(dir); };
  env.prepareTunBackend = [](const std::string& dir) { return native::PrepareTunBackend(dir); };
  env.tapInstallHint = [](const std::string& dir) { return native::TapInstallHint(dir); };
  env.lookupIPv4 = http::LookupIPv4;
  return env;
}

Session::Session(std::string dir, Library& lib, netcfg::NetOps& net, base::Clock& clock, base::Tasks& tasks,
                 base::Tasks& loops, Environment env)
    : lib_(lib), net_(net), clock_(clock), tasks_(tasks), loops_(loops), env_(std::move(env)), nativeDir(std::move(dir)) {
  netcfg_ = std::make_unique<netcfg::Manager>(net_, clock_);
  netcfg_->Log = [this](const std::string& level, const std::string& text) { log(level, text); };
  netcfg_->RestoreIPv4Address = [this] { lib_.RestoreIPv4Address(); };
}

Session::~Session() {
  std::shared_ptr<base::Signal> done;
  {
    std::lock_guard lock(mu);
    userCancel = true;
    sendCancelLocked();
    done = mainDone;
  }
  waitChan(done, kMainDoneWait);
  std::lock_guard lock(life_->mu);
  life_->alive = false;
}

void Session::later(base::Millis delay, std::function<void()> fn) {
  tasks_.After(delay, [life = life_, fn = std::move(fn)] {
    std::lock_guard lock(life->mu);
    if (life->alive) fn();
  });
}

void Session::background(std::function<void()> fn) {
  tasks_.Go([life = life_, fn = std::move(fn)] {
    std::lock_guard lock(life->mu);
    if (life->alive) fn();
  });
}

std::unique_ptr<Session> NewSession(const std::string& nativeDir) {
  return std::make_unique<Session>(nativeDir, LoadedLibrary(), netcfg::SystemNetOps(), base::SystemClock(),
                                   base::ThreadTasks(), base::ThreadTasks(), SystemEnvironment());
}

void Session::log(const std::string& level, const std::string& text) {
  applog::Write(level.empty() ? "INFO" : base::ToUpper(level), text);
  if (Log) Log(level, text);
}

void Session::setState(vpn::State s, const std::string& detail) {
  {
    std::lock_guard lock(mu);
    state = s;
  }
  if (!detail.empty()) applog::Infof("state=%v %s", static_cast<int>(s), detail);
  if (OnState) OnState(s, detail);
}

State Session::State() {
  std::lock_guard lock(mu);
  return state;
}

std::uint32_t Session::TunInterfaceIndex() { return netcfg_->InterfaceIndex(); }

std::int64_t Session::reconnectAttemptsForTest() {
  std::lock_guard lock(mu);
  return reconnectAttempts;
}

// ---- callbacks of the library ----

int Session::onValidateCert(const char* reasonRaw) {
  std::string reason = reasonRaw ? reasonRaw : "";
  bool ignore;
  {
    std::lock_guard lock(mu);
    ignore = ignoreCert;
  }
  if (!ignore) {
    log("Error", "证书验证失败: " + reason);
    return 1;
  }
  log("Warning", "已忽略证书错误并继续连接: " + reason);
  return 0;
}

int Session::onAuthForm(oc_auth_form* form) {
  if (!form) return -1;
  std::string e = native::GoString(form->error), m = native::GoString(form->message);
  std::string combined;
  if (m.empty() || base::Contains(base::ToLower(e), base::ToLower(m))) combined = e;
  else if (!e.empty()) combined = e + " / " + m;
  else combined = m;
  std::string user, pass;
  {
    std::lock_guard lock(mu);
    if (!combined.empty()) lastNativeErr = combined;
    user = authUser;
    pass = authPass;
  }
  if (!e.empty()) {
    log("Error", "认证失败: " + combined);
    return -1;
  }
  if (looksLikeOccupancy(m)) {
    log("Error", "认证失败: " + m);
    return -1;
  }
  if (form->auth_id && *form->auth_id) {
    for (oc_form_opt* opt = form->opts; opt; opt = opt->next) {
      std::string name = base::ToLower(native::GoString(opt->name));
      if (opt->type == OC_FORM_OPT_TEXT && (name.rfind("user", 0) == 0 || name.rfind("uname", 0) == 0))
        lib_.SetOptionValue(opt, user);
      else if (opt->type == OC_FORM_OPT_PASSWORD)
        lib_.SetOptionValue(opt, pass);
    }
    return 0;
  }
  std::lock_guard lock(mu);
  lastNativeErr = base::S("Gateway did not return a valid auth form", "网关未返回有效认证表单");
  return -1;
}

void Session::onProgress(int level, const char* messageRaw) {
  std::string message = base::TrimSpace(messageRaw ? messageRaw : "");
  if (message.empty()) return;
  std::string word = mapProgressLevel(level, message);
  {
    std::lock_guard lock(mu);
    lastProgress = message;
    if (base::Contains(base::ToLower(message), "disconnect") || isFailureProgress(message) ||
        looksLikeOccupancy(message)) {
      lastNativeErr = message;
    } else if (word == "Error" && !isServerInitiatedDisconnect(lastNativeErr)) {
      lastNativeErr = message;
    }
  }
  if (!word.empty()) log(word, message);
}

std::string Session::nativeHint() {
  std::lock_guard lock(mu);
  return nativeHintFrom(lastNativeErr, lastProgress);
}

base::Error Session::gatewayFailureError(const std::string& fallback) {
  return gatewayFailureErrorFor(nativeHint(), fallback);
}

// ---- the tunnel for the route manager ----

netcfg::IPInfo Session::GetIPInfo() {
  native::Vpninfo v;
  {
    std::lock_guard lock(mu);
    v = vpninfo;
  }
  netcfg::IPInfo out;
  if (!v) return out;
  native::IPInfo in = lib_.GetIPInfo(v);
  out.ok = in.ok;
  out.address = in.address;
  out.netmask = in.netmask;
  out.dns = in.dns;
  out.mtu = in.mtu;
  return out;
}

std::uint32_t Session::AddIPv4Address(const std::string&, std::uint32_t ifIndex, const std::string& address,
                                      const std::string& netmask) {
  return static_cast<std::uint32_t>(lib_.AddIPv4Address(static_cast<int>(ifIndex), address, netmask));
}

// ---- connect ----

base::Error Session::Connect(Options opt) {
  base::Error result;
  try {
    result = connectSequence(opt);
  } catch (const std::exception& e) {
    result = base::Error::New(base::Sf("Connect error: %v", "连接过程发生异常: %v", e.what()));
    applog::Error(result.Text());
    log("Error", result.Text());
    setState(StateError, result.Text());
  }
  return result;
}

base::Error Session::connectSequence(const Options& opt) {
  if (!env_.isAdmin()) {
    base::Error err = base::Error::New(base::S(
        "Right-click and Run as administrator to connect (the VPN adapter needs elevation).",
        "请右键「以管理员身份运行」后再连接（创建虚拟网卡需要管理员权限）"));
    setState(StateError, err.Text());
    return err;
  }

  std::shared_ptr<base::Signal> previousDone;
  {
    std::lock_guard lock(mu);
    if (state == StateConnecting || state == StateConnected)
      return base::Error::New(base::S("Already connecting", "已在连接中"));
    if (state != StateReconnecting) {
      reconnectAttempts = 0;
      ++reconnectID;
    }
    lastOpt = opt;
    lastNativeErr.clear();
    lastProgress.clear();
    userCancel = true;
    sendCancelLocked();
    previousDone = mainDone;
  }
  if (!waitChan(previousDone, kMainDoneWait)) {
    base::Error err = base::Error::New(
        base::S("The previous session is still closing. Try again shortly.", "上一会话尚未结束，请稍后重试"));
    setState(StateError, err.Text());
    return err;
  }
  {
    std::lock_guard lock(mu);
    cleanupLocked();
    userCancel = false;
    authUser = opt.Username;
    authPass = opt.Password;
    ignoreCert = opt.IgnoreCert;
    killSwitch = opt.KillSwitch;
    state = StateConnecting;
  }
  setState(StateConnecting, base::S("Connecting…", "正在连接…"));

  auto staged = env_.stageScript(nativeDir);
  if (!staged) {
    setState(StateError, staged.error().Text());
    return staged.error();
  }
  {
    std::lock_guard lock(mu);
    scriptPath = *staged;
  }

  if (!lib_.HasProgressBridge()) throw std::runtime_error("oc_progress_bridge lacks its progress exports");
  openconnect_progress_vfn progress = lib_.RegisterProgress(progressEntry);
  native::Vpninfo v = lib_.VpninfoNew(kUserAgent, validateEntry, authFormEntry, progress, this);
  if (!v) {
    base::Error err =
        base::Error::New(base::S("Could not create an OpenConnect context", "无法创建 OpenConnect 上下文"));
    setState(StateError, err.Text());
    return err;
  }
  {
    std::lock_guard lock(mu);
    vpninfo = v;
    cmdPipe = lib_.SetupCmdPipe(v);
  }
  lib_.SetLogLevel(v, 1);

  if (lib_.SetProtocol(v, "anyconnect") != 0)
    return fail(base::Error::New(base::S("Could not set the AnyConnect protocol", "设置 AnyConnect 协议失败")));
  std::string url = buildConnectURL(opt.ServerURL, opt.GatewayAddress);
  log("Info", "连接 URL: " + url);
  if (lib_.ParseURL(v, url) != 0)
    return fail(base::Error::New(base::S("Could not parse the server address", "解析服务器地址失败")));

  setState(StateConnecting, base::S("Authenticating…", "正在身份验证…"));
  if (lib_.ObtainCookie(v) != 0) return fail(gatewayFailureError(OccupancyMessage()));

  setState(StateConnecting, base::S("Establishing TLS…", "正在建立 TLS 通道…"));
  if (lib_.MakeCSTP(v) != 0) return fail(gatewayFailureError(base::S("Could not establish TLS", "建立 TLS 通道失败")));

  setTransport("TCP");
  setState(StateConnecting, base::S("Preparing UDP/DTLS…", "正在准备 UDP/DTLS 出口…"));
  prepareDtlsEgress(opt);

  setState(StateConnecting, base::S("Configuring DTLS…", "正在配置 DTLS…"));
  if (lib_.SetupDTLS(v, 10) != 0) log("Warning", "DTLS 失败，回退 TCP/TLS");
  else log("Info", "已启动 DTLS 协商");

  std::vector<std::string> cidrs;
  if (opt.SplitTunnel) {
    setState(StateConnecting, base::S("Loading split routes…", "正在加载分流路由表…"));
    auto loaded = env_.loadChinaCIDRs();
    if (!loaded) return fail(loaded.error());
    cidrs = std::move(*loaded);
  }

  std::string adapter = deriveAdapterName(opt.ServerURL);
  setState(StateConnecting, base::S("Creating TUN…", "正在创建 TUN…"));
  native::WintunReady ready = env_.ensureWintunReady(nativeDir);
  if (ready.err) log("Warning", ready.err.Text());
  if (!ready.info.empty()) log("Info", ready.info);

  auto backend = env_.prepareTunBackend(nativeDir);
  if (!backend) return fail(backend.error());
  // wintun.dll is hidden only while the adapter is created.
  struct RestoreOnReturn {
    std::function<void()> fn;
    ~RestoreOnReturn() {
      if (fn) fn();
    }
  } restoreWintun{backend->RestoreWintun};
  std::string backendText = native::BackendText(backend->Backend);
  log("Info", "TUN 后端: " + backendText + " — " + backend->Detail);

  std::string script;
  {
    std::lock_guard lock(mu);
    script = scriptPath;
  }
  log("Info", base::Sprintf("setup_tun_device adapter=%s script=%s", adapter, script));
  applog::Info("before setup_tun_device adapter=" + adapter + " backend=" + backendText);
  int rc = lib_.SetupTunDeviceOnOSThread(v, script, adapter);
  if (rc != 0) {
    applog::Errorf("setup_tun_device failed rc=%d backend=%s", rc, backendText);
    return fail(base::Error::New(base::Sf("Could not create TUN (rc=%d, backend=%s)\n\n%s",
                                          "创建 TUN 失败 (rc=%d, backend=%s)\n\n%s", rc, backendText,
                                          env_.tapInstallHint(nativeDir))));
  }
  applog::Info("after setup_tun_device ok backend=" + backendText);
  std::string ifName = lib_.GetIfname(v);
  if (ifName.empty()) ifName = adapter;
  log("Info", "TUN 接口: " + ifName);
  std::string gateway;
  {
    std::lock_guard lock(mu);
    tunIfName = ifName;
    gateway = egress.Gateway;
  }

  setState(StateConnecting, base::S("Configuring routes…", "正在配置系统路由…"));
  if (base::Error err = netcfg_->Apply(*this, ifName, opt.SplitTunnel, cidrs, 0, gateway)) return fail(err);

  if (!lib_.GetDtlsCipher(v).empty()) {
    setTransport("UDP");
    syncMtuAfterDtls(v);
  }
  auto done = std::make_shared<base::Signal>();
  {
    std::lock_guard lock(mu);
    mainDone = done;
  }
  loops_.Go([this, done] { runMainloop(done); });
  startDtlsWatch(v);
  {
    std::lock_guard lock(mu);
    autoReconnect = true;
  }
  setState(StateConnected, base::S("Connected", "已连接"));
  scheduleResetReconnectAttempts();
  return {};
}

base::Error Session::fail(const base::Error& err) {
  log("Error", err.Text());
  std::string peer;
  bool reconnect;
  {
    std::lock_guard lock(mu);
    peer = std::move(hostRoutePeer);
    hostRoutePeer.clear();
    reconnect = autoReconnect && !userCancel;
  }
  netcfg_->Restore();
  {
    std::lock_guard lock(mu);
    cleanupLocked();
  }
  if (!peer.empty()) netcfg::DeleteHostRoute32(net_, peer);
  setTransport("—");
  setState(StateError, err.Text());
  if (reconnect) scheduleAutoReconnect();
  return err;
}

}  // namespace vpn
