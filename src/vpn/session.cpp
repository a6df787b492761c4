/*
 * Runs the VPN session's connect path and answers the library's callbacks. A user Connect goes
 * through connectCaught and connectSequence, which check privileges and tunnel ownership, claim
 * the session under `mu` and wait for earlier attempts to let go. runSteps then drives the library
 * step by step: context, cookie, CSTP, DTLS, TUN and routes, and finally the main loop on
 * `loops_`. After each blocking library call, live() decides the next step: an attempt that has
 * been superseded goes to cancelled(), and one that has failed goes to fail(); both retire it.
 * Callbacks arrive through static entries that carry the Attempt as private data, and they record
 * failure facts and the progress lines folded by `repeats_`.
 */
#include "vpn/session.h"

#include <exception>
#include <future>
#include <utility>

#include "admin/admin.h"
#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
#include "http/http.h"
#include "netcfg/owner_lock.h"
#include "split/chnroutes.h"
#include "sys/server_trust.h"
#include "sys/sys.h"
#include "vpn/helpers.h"
#include "vpn/sessionlimit.h"

namespace vpn {
namespace {

// Handed to VpninfoNew when each attempt's context is created in runSteps.
constexpr char kUserAgent[] = "AnyConnect-compatible OpenConnect VPN Agent";
// A failed attempt is judged by its first lines; a chatty library cannot grow them.
constexpr std::size_t kMaxFailureLines = 32;

}  // namespace

// The library calls back only from inside a call on the attempt's context,
// and whoever makes that call holds the attempt, so both outlive the
// callback. `vpninfo` is set before the first call that can call back.
int Session::validateEntry(void* priv, const char* reason) {
  // `priv` is the Attempt pointer that runSteps gave to VpninfoNew; the attempt's own context is
  // passed on as the caller, so systemTrustsPeer asks about that context's chain.
  auto* a = static_cast<Attempt*>(priv);
  return a->session.onValidateCert(a->vpninfo, reason);
}
int Session::authFormEntry(void* priv, oc_auth_form* form) {
  return static_cast<Attempt*>(priv)->session.onAuthForm(form);
}
int Session::progressEntry(void* priv, int level, const char* message) {
  // A null private data is ignored; this entry returns 0 in every case.
  if (priv) static_cast<Attempt*>(priv)->session.onProgress(level, message);
  return 0;
}

// Wires each hook of Environment to the platform's implementation.
Environment SystemEnvironment() {
  Environment env;
  env.isAdmin = admin::IsAdmin;
  env.stageScript = ensureAsciiVpncScript;
  // A failure to resolve the data file is returned unchanged; the file is parsed only when it was
  // found.
  env.loadChinaCIDRs = []() -> base::Result<std::vector<std::string>> {
    auto file = split::ResolveDataFile();
    if (!file) return file.error();
    return split::LoadCIDRs(*file);
  };
  env.ensureWintunReady = [](const std::string& dir) { return native::EnsureWintunReady(dir); };
  env.prepareTunBackend = [](const std::string& dir) { return native::PrepareTunBackend(dir); };
  env.tapInstallHint = [](const std::string& dir) { return native::TapInstallHint(dir); };
  env.lookupIPv4 = http::LookupIPv4;
  env.systemTrustsChain = sys::SystemTrustsServerChain;
  env.watchNetwork = netcfg::WatchSystemNetwork;
  return env;
}

// The route manager shares the session's NetOps and clock.
Session::Session(std::string dir, Library& lib, netcfg::NetOps& net, base::Clock& clock, base::Tasks& tasks,
                 base::Tasks& loops, Environment env)
    : lib_(lib), net_(net), clock_(clock), tasks_(tasks), loops_(loops), env_(std::move(env)), nativeDir(std::move(dir)) {
  netcfg_ = std::make_unique<netcfg::Manager>(net_, clock_);
  // The manager's lines go through log(), so they reach both applog and the Log hook.
  netcfg_->Log = [this](const std::string& level, const std::string& text) { log(level, text); };
  netcfg_->RestoreIPv4Address = [this] { lib_.RestoreIPv4Address(); };
}

// Teardown order: stop the network watch, then make every pending task and attempt stale by
// bumping `epoch`, turn auto reconnect off and cancel the current attempt. The destructor then
// drops its own reference and waits for the context to be freed. Last, it shuts the Lifetime and
// waits out the tasks already running.
Session::~Session() {
  followNetwork(false);
  AttemptPtr a;
  {
    std::lock_guard lock(mu);
    ++epoch;
    autoReconnect = false;
    a = std::move(current);
    if (a) sendCancelLocked(*a);
  }
  // The signal is taken before the reference is dropped, because the Attempt may be destroyed at
  // reset() and the signal it fires is shared.
  std::shared_ptr<base::Signal> finished = a ? a->finished : nullptr;
  a.reset();
  waitChan(finished, kMainDoneWait);
  // Once `alive` is false, Lifetime::run skips new tasks; the wait covers only those already
  // inside fn.
  std::unique_lock lock(life_->mu);
  life_->alive = false;
  life_->idle.wait(lock, [this] { return life_->running == 0; });
}

// The aliveness check and the count are one step under `mu`. Done's destructor decrements even if
// fn throws, and it wakes the destructor's wait when the count reaches zero.
void Session::Lifetime::run(const std::function<void()>& fn) {
  {
    std::lock_guard lock(mu);
    if (!alive) return;
    ++running;
  }
  struct Done {
    Lifetime* l;
    ~Done() {
      std::lock_guard lock(l->mu);
      if (--l->running == 0) l->idle.notify_all();
    }
  } done{this};
  fn();
}

// The task captures the shared Lifetime and not the session's state, so a task that fires after
// the session is gone finds `alive` false and does nothing.
void Session::later(base::Millis delay, std::function<void()> fn) {
  tasks_.After(delay, [life = life_, fn = std::move(fn)] { life->run(fn); });
}

// Same guard as later(), without a delay.
void Session::background(std::function<void()> fn) {
  tasks_.Go([life = life_, fn = std::move(fn)] { life->run(fn); });
}

// The context is freed before `finished` fires, so anyone waiting on the signal (the next Connect,
// the destructor) knows the context is gone.
Session::Attempt::~Attempt() {
  if (vpninfo) lib.VpninfoFree(vpninfo);
  finished->Fire();
}

// Without a context this returns a default IPInfo; otherwise it copies the library's fields one by
// one.
netcfg::IPInfo Session::Attempt::GetIPInfo() {
  netcfg::IPInfo out;
  if (!vpninfo) return out;
  native::IPInfo in = lib.GetIPInfo(vpninfo);
  out.ok = in.ok;
  out.address = in.address;
  out.netmask = in.netmask;
  out.address6 = in.address6;
  out.dns = in.dns;
  out.mtu = in.mtu;
  return out;
}

// The interface name is not used; the index is passed to the library as int and the result is
// returned as uint32.
std::uint32_t Session::Attempt::AddIPv4Address(const std::string&, std::uint32_t ifIndex, const std::string& address,
                                               const std::string& netmask) {
  return static_cast<std::uint32_t>(lib.AddIPv4Address(static_cast<int>(ifIndex), address, netmask));
}

// `tasks` and `loops` are two separate ThreadTasks runners, so the blocking main loop runs apart
// from short and delayed work.
std::unique_ptr<Session> NewSession(const std::string& nativeDir) {
  return std::make_unique<Session>(nativeDir, LoadedLibrary(), netcfg::SystemNetOps(), base::SystemClock(),
                                   base::ThreadTasks(), base::ThreadTasks(), SystemEnvironment());
}

// applog gets an empty level as INFO and other levels upper-cased; the Log hook receives the level
// as given.
void Session::log(const std::string& level, const std::string& text) {
  applog::Write(level.empty() ? "INFO" : base::ToUpper(level), text);
  if (Log) Log(level, text);
}

// `publishMu` spans the state write and the hook, so hooks see changes in the order they were
// made. `mu` is released before the hook, so a hook that calls State() does not block on it.
void Session::setState(vpn::State s, const std::string& detail) {
  std::lock_guard order(publishMu);
  {
    std::lock_guard lock(mu);
    state = s;
  }
  if (!detail.empty()) applog::Infof("state=%v %s", static_cast<int>(s), detail);
  if (OnState) OnState(s, detail);
}

// Publishes only while generation `e` is current and, when `a` is given, while `a` is the current
// attempt; otherwise nothing changes and false is returned. Callers pass nullptr after retire(),
// when `current` no longer names the attempt but its epoch still counts.
bool Session::publish(std::int64_t e, const Attempt* a, vpn::State s, const std::string& detail) {
  std::lock_guard order(publishMu);
  {
    std::lock_guard lock(mu);
    if (e != epoch || (a && current.get() != a)) return false;
    state = s;
  }
  if (!detail.empty()) applog::Infof("state=%v %s", static_cast<int>(s), detail);
  if (OnState) OnState(s, detail);
  return true;
}

// Both checks are needed: `current` alone could match an attempt whose generation a Disconnect has
// already ended.
bool Session::live(const Attempt* a) {
  std::lock_guard lock(mu);
  return a && current.get() == a && a->epoch == epoch;
}

// The attempt gives up its claim; whoever comes next waits for its context.
void Session::retire(const Attempt* a) {
  // `gone` lives until the function returns, after the lock block, so if it holds the last
  // reference the Attempt destructor (which frees the context) runs without `mu` held.
  AttemptPtr gone;
  {
    std::lock_guard lock(mu);
    if (current.get() != a) return;
    gone = std::move(current);
    connecting = false;
    // The next Connect waits on this signal before it creates its own context.
    closing.push_back(gone->finished);
  }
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

bool Session::systemTrustsPeer(native::Vpninfo caller) {
  // Returns false without asking the system when there is no context, no checker, no chain or no
  // DNS name.
  if (!caller || !env_.systemTrustsChain) return false;
  auto chain = lib_.GetPeerCertChain(caller);
  if (!chain || chain->empty()) return false;
  std::string host = lib_.GetDnsName(caller);
  if (host.empty()) return false;
  return env_.systemTrustsChain(*chain, host);
}

// Returns 0 to accept and 1 to refuse. System trust is checked before the user's ignore flag.
int Session::onValidateCert(native::Vpninfo caller, const char* reasonRaw) {
  std::string reason = reasonRaw ? reasonRaw : "";
  // A library whose TLS stack does not read the system's store (OpenSSL on
  // Windows) refuses certificates the system trusts; ask the system first.
  if (systemTrustsPeer(caller)) {
    log("Info", "服务器证书已由系统受信任的根证书验证通过 (" + reason + ")");
    return 0;
  }
  bool ignore;
  {
    std::lock_guard lock(mu);
    ignore = ignoreCert;
  }
  if (!ignore) {
    {
      std::lock_guard lock(mu);
      // gatewayFailureError reads this flag later to name the cause.
      facts.certRejected = true;
    }
    log("Error", "证书验证失败: " + reason);
    return 1;
  }
  log("Warning", "已忽略证书错误并继续连接: " + reason);
  return 0;
}

// Builds `combined` from the form's error `e` and message `m`. If `m` is empty or already
// contained in `e` (case-insensitive), `e` is used alone. If both differ, they are joined with " /
// ", and otherwise `m` is used alone. For example, e="Login failed" and m="login failed" give
// "Login failed".
int Session::onAuthForm(oc_auth_form* form) {
  if (!form) return -1;
  std::string e = native::GoString(form->error), m = native::GoString(form->message);
  std::string combined;
  if (m.empty() || base::Contains(base::ToLower(e), base::ToLower(m))) combined = e;
  else if (!e.empty()) combined = e + " / " + m;
  else combined = m;
  std::string user, pass;
  // An error or an occupancy message counts as the gateway's refusal and is kept in
  // `facts.gatewaySaid`.
  bool refused = !e.empty() || looksLikeOccupancy(m);
  {
    std::lock_guard lock(mu);
    if (!combined.empty()) lastNativeErr = combined;
    if (refused) facts.gatewaySaid = combined;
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
  // Only a form with a non-empty auth_id is filled: text fields whose lowercased name starts with
  // "user" or "uname" get the username, and every password field gets the password. Other options
  // are left as they are.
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
  // A form without an auth_id is refused, with its own error recorded.
  std::lock_guard lock(mu);
  lastNativeErr = base::S("Gateway did not return a valid auth form", "网关未返回有效认证表单");
  return -1;
}

// A "telling" line (it mentions disconnect, reports a failure or signals occupancy) always
// replaces `lastNativeErr`. A plain Error-level line replaces it only when the stored text is not
// a server-initiated disconnect, so that explanation survives later errors. Both kinds go into
// `facts.said`, up to kMaxFailureLines.
void Session::onProgress(int level, const char* messageRaw) {
  std::string message = base::TrimSpace(messageRaw ? messageRaw : "");
  if (message.empty()) return;
  std::string word = mapProgressLevel(level, message);
  {
    std::lock_guard lock(mu);
    lastProgress = message;
    bool telling = base::Contains(base::ToLower(message), "disconnect") || isFailureProgress(message) ||
                   looksLikeOccupancy(message);
    if (telling) {
      lastNativeErr = message;
    } else if (word == "Error" && !isServerInitiatedDisconnect(lastNativeErr)) {
      lastNativeErr = message;
    }
    if ((telling || word == "Error") && facts.said.size() < kMaxFailureLines) facts.said.push_back(message);
  }
  // Lines that map to no level are kept for diagnosis but not logged.
  if (word.empty()) return;
  // A dead link makes the library say the same thing many times a second.
  bool startedRun = false;
  for (const auto& [w, t] : repeats_.Add(word, message, &startedRun)) log(w, t);
  // Each new run starts a flush chain, and flushRepeats keeps rescheduling itself every
  // kRepeatPause while the run lasts.
  if (startedRun) later(kRepeatPause, [this] { flushRepeats(); });
}

void Session::flushRepeats() {
  bool running = false;
  for (const auto& [w, t] : repeats_.FlushIfQuiet(&running)) log(w, t);
  if (running) later(kRepeatPause, [this] { flushRepeats(); });
}

std::string Session::nativeHint() {
  std::lock_guard lock(mu);
  return nativeHintFrom(lastNativeErr, lastProgress);
}

// The facts are copied under `mu` and classified outside it. `lastProgress` is added to the copy
// because it is not kept in `facts`.
base::Error Session::gatewayFailureError(ConnectStage stage) {
  FailureFacts f;
  std::string hint;
  {
    std::lock_guard lock(mu);
    f = facts;
    f.lastProgress = lastProgress;
    hint = nativeHintFrom(lastNativeErr, lastProgress);
  }
  Failure kind = classifyFailure(f, stage);
  // The library's own words stay in the session log beside the cause.
  if (!hint.empty()) log("Error", hint);
  return FailureError(kind);
}

// ---- connect ----

const base::Error ErrConnectCancelled = base::Error::New("connect cancelled");

// A user Connect: not automatic, so the task epoch is not checked.
base::Error Session::Connect(Options opt) { return connectCaught(opt, false, 0); }

// Exceptions from connectSequence become an error and StateError through setState, which checks no
// epoch.
base::Error Session::connectCaught(const Options& opt, bool automatic, std::int64_t taskEpoch) {
  base::Error result;
  try {
    result = connectSequence(opt, automatic, taskEpoch);
  } catch (const std::exception& e) {
    result = base::Error::New(base::Sf("Connect error: %v", "连接过程发生异常: %v", e.what()));
    applog::Error(result.Text());
    log("Error", result.Text());
    setState(StateError, result.Text());
  }
  return result;
}

// Returns an error wrapping ErrConnectCancelled, so callers can tell a superseded connect from a
// failure. `connecting` is cleared only if the attempt is still current.
base::Error Session::cancelled(const AttemptPtr& a) {
  // Superseded: undo what this attempt changed, leave the state alone.
  bool touched;
  std::string peer, held;
  {
    std::lock_guard lock(mu);
    touched = a->routesTouched;
    peer = a->peer;
    if (hold.on) held = hold.peer;
    if (current.get() == a.get()) connecting = false;
  }
  // Under the kill switch's hold the block stays while what we added goes.
  if (touched && held.empty()) netcfg_->Restore();
  if (!peer.empty() && peer != held) netcfg::DeleteHostRoute32(net_, peer);
  if (touched && !held.empty()) reassertHold(true);
  retire(a.get());
  return base::Error::WithCause(base::S("Connect cancelled", "连接已取消"), ErrConnectCancelled);
}

// The admin and tunnel-owner checks run before anything is claimed, so a refusal touches neither
// `current` nor the network.
base::Error Session::connectSequence(const Options& opt, bool automatic, std::int64_t taskEpoch) {
  if (!env_.isAdmin()) {
    base::Error err = base::Error::New(base::S(
        "Right-click and Run as administrator to connect (the VPN adapter needs elevation).",
        "请右键「以管理员身份运行」后再连接（创建虚拟网卡需要管理员权限）"));
    setState(StateError, err.Text());
    return err;
  }

  if (auto other = netcfg::TunnelOwnerConflict()) {
    // Another process owns the tunnel: nothing here may touch the network.
    base::Error err = base::Error::New(netcfg::DescribeTunnelOwner(*other));
    setState(StateError, err.Text());
    return err;
  }

  AttemptPtr a;
  std::vector<std::shared_ptr<base::Signal>> previous;
  {
    std::lock_guard lock(mu);
    // An automatic connect carries the epoch of the timer that scheduled it. It is dropped if a
    // Disconnect or user Connect moved the epoch, if auto reconnect was turned off, or if the
    // state is no longer Reconnecting.
    if (automatic && (taskEpoch != epoch || !autoReconnect || state != StateReconnecting))
      return base::Error::WithCause(base::S("Connect cancelled", "连接已取消"), ErrConnectCancelled);
    // The check and the claim are one step: a second Connect sees the claim.
    if (state == StateConnecting || state == StateConnected || (connecting && current))
      return base::Error::New(base::S("Already connecting", "已在连接中"));
    // Only a user Connect starts a new generation; an automatic one stays in its timer's epoch.
    // The reconnect count survives a user Connect made while reconnecting.
    if (!automatic) {
      if (state != StateReconnecting) reconnectAttempts = 0;
      ++epoch;  // every delayed task of earlier connections is stale now
    }
    lastOpt = opt;
    lastNativeErr.clear();
    lastProgress.clear();
    facts = FailureFacts{};
    // An earlier attempt still named current is cancelled, and its context joins the set this
    // connect waits for.
    if (current) {
      sendCancelLocked(*current);
      closing.push_back(current->finished);
      current.reset();
    }
    // Fired signals are pruned so `closing` does not grow; the copy lets the wait run without
    // `mu`.
    std::erase_if(closing, [](const auto& s) { return s->Fired(); });
    previous = closing;
    a = std::make_shared<Attempt>(*this, lib_, epoch);
    current = a;
    connecting = true;
    mendBlocked = false;
  }

  // Earlier contexts and clean-ups, within one 8-second wait.
  base::WallTime deadline = clock_.Now() + kMainDoneWait;
  for (const auto& s : previous) {
    auto left = std::chrono::duration_cast<base::Millis>(deadline - clock_.Now());
    if (!s->Fired() && (left.count() <= 0 || !clock_.Wait(*s, left))) {
      base::Error err = base::Error::New(
          base::S("The previous session is still closing. Try again shortly.", "上一会话尚未结束，请稍后重试"));
      // If the attempt was superseded during the wait it leaves quietly. Otherwise it gives up its
      // claim and publishes the error under its own epoch.
      if (!live(a.get())) return cancelled(a);
      retire(a.get());
      publish(a->epoch, nullptr, StateError, err.Text());
      return err;
    }
  }
  // Credentials and flags are stored after the wait; the auth and certificate callbacks read them
  // under `mu`.
  bool still;
  {
    std::lock_guard lock(mu);
    still = current == a;
    authUser = opt.Username;
    authPass = opt.Password;
    ignoreCert = opt.IgnoreCert;
    killSwitch = opt.KillSwitch;
  }
  if (!still) return cancelled(a);
  // Only a user Connect may lift the hold; an automatic reconnect keeps the block.
  if (!automatic) releaseHoldFor(opt);
  followNetwork(true);
  ensureHeldHostRoute();
  if (!publish(a->epoch, a.get(), StateConnecting, base::S("Connecting…", "正在连接…"))) return cancelled(a);
  base::Error err;
  // An exception here does not go through fail(), so no reconnect is scheduled.
  try {
    err = runSteps(a, opt, automatic);
  } catch (const std::exception& ex) {
    // Routes stay as they are on this path; the attempt gives up its claim.
    err = base::Error::New(base::Sf("Connect error: %v", "连接过程发生异常: %v", ex.what()));
    applog::Error(err.Text());
    log("Error", err.Text());
    retire(a.get());
    publish(a->epoch, nullptr, StateError, err.Text());
  }
  {
    // fail() and cancelled() may already have cleared it; a newer attempt's flag is left alone.
    std::lock_guard lock(mu);
    if (current == a) connecting = false;
  }
  return err;
}

// After each blocking library call, live() is checked: a superseded attempt goes to cancelled(),
// and a library error goes to fail().
base::Error Session::runSteps(const AttemptPtr& a, const Options& opt, bool automatic) {
  (void)automatic;
  const std::int64_t e = a->epoch;
  // A stage is shown only while the attempt still counts.
  auto stage = [&](const std::string& detail) { return publish(e, a.get(), StateConnecting, detail); };

  // A staging failure publishes the error without fail(): nothing is restored and no reconnect is
  // scheduled.
  auto staged = env_.stageScript(nativeDir);
  if (!live(a.get())) return cancelled(a);
  if (!staged) {
    retire(a.get());
    publish(e, nullptr, StateError, staged.error().Text());
    return staged.error();
  }
  std::string scriptPath = *staged;

  // The exception is caught in connectSequence.
  if (!lib_.HasProgressBridge()) throw std::runtime_error("oc_progress_bridge lacks its progress exports");
  openconnect_progress_vfn progress = lib_.RegisterProgress(progressEntry);
  // The raw attempt pointer is the callbacks' private data; the caller of each library call holds
  // a reference to the attempt.
  native::Vpninfo v = lib_.VpninfoNew(kUserAgent, validateEntry, authFormEntry, progress, a.get());
  if (!v) {
    base::Error err =
        base::Error::New(base::S("Could not create an OpenConnect context", "无法创建 OpenConnect 上下文"));
    if (!live(a.get())) return cancelled(a);
    retire(a.get());
    publish(e, nullptr, StateError, err.Text());
    return err;
  }
  // Storing `vpninfo` on the attempt is what later lets its destructor free the context.
  native::CmdPipe pipe = lib_.SetupCmdPipe(v);
  {
    std::lock_guard lock(mu);
    a->vpninfo = v;
    a->cmdPipe = pipe;
    // A stop that came before the pipe existed is sent now.
    if (current != a) sendCancelLocked(*a);
  }
  lib_.SetLogLevel(v, 1);

  // The adapter probe runs beside authentication; its answer is read when
  // the backend is chosen.
  auto wintun = std::async(std::launch::async, [this] { return env_.ensureWintunReady(nativeDir); });

  // From here on, failures go through fail(), which also restores routes or keeps the hold.
  if (lib_.SetProtocol(v, "anyconnect") != 0)
    return fail(a, base::Error::New(base::S("Could not set the AnyConnect protocol", "设置 AnyConnect 协议失败")));
  std::string url = buildConnectURL(opt.ServerURL, opt.GatewayAddress);
  log("Info", "连接 URL: " + url);
  if (lib_.ParseURL(v, url) != 0)
    return fail(a, base::Error::New(base::S("Could not parse the server address", "解析服务器地址失败")));

  if (!stage(base::S("Authenticating…", "正在身份验证…"))) return cancelled(a);
  // Authentication callbacks run inside this call; a failure is classified as the Login stage.
  int rc = lib_.ObtainCookie(v);
  if (!live(a.get())) return cancelled(a);
  if (rc != 0) return fail(a, gatewayFailureError(ConnectStage::Login));

  if (!stage(base::S("Establishing TLS…", "正在建立 TLS 通道…"))) return cancelled(a);
  // A failure here is classified as the Tunnel stage.
  rc = lib_.MakeCSTP(v);
  if (!live(a.get())) return cancelled(a);
  if (rc != 0) return fail(a, gatewayFailureError(ConnectStage::Tunnel));

  // The transport reads TCP until a DTLS cipher is found after the routes are set.
  setTransportFor(e, a.get(), "TCP");
  if (!stage(base::S("Preparing UDP/DTLS…", "正在准备 UDP/DTLS 出口…"))) return cancelled(a);
  prepareDtlsEgress(a, opt);
  if (!live(a.get())) return cancelled(a);

  if (!stage(base::S("Configuring DTLS…", "正在配置 DTLS…"))) return cancelled(a);
  // A DTLS setup failure is only a warning; the tunnel goes on over TLS.
  if (lib_.SetupDTLS(v, 10) != 0) log("Warning", "DTLS 失败，回退 TCP/TLS");
  else log("Info", "已启动 DTLS 协商");

  std::vector<std::string> cidrs;
  // Routes are loaded only for split tunnelling; a load error fails the attempt.
  if (opt.SplitTunnel) {
    if (!stage(base::S("Loading split routes…", "正在加载分流路由表…"))) return cancelled(a);
    auto loaded = env_.loadChinaCIDRs();
    if (!loaded) return fail(a, loaded.error());
    cidrs = std::move(*loaded);
  }

  std::string adapter = deriveAdapterName(opt.ServerURL);
  if (!stage(base::S("Creating TUN…", "正在创建 TUN…"))) return cancelled(a);
  // Waits for the probe started before authentication; its error is only logged.
  native::WintunReady ready = wintun.get();
  if (ready.err) log("Warning", ready.err.Text());
  if (!ready.info.empty()) log("Info", ready.info);

  // After this point, RestoreWintun runs on every exit from runSteps, including fail, cancel and
  // exceptions.
  auto backend = env_.prepareTunBackend(nativeDir);
  if (!backend) return fail(a, backend.error());
  // wintun.dll is hidden only while the adapter is created.
  struct RestoreOnReturn {
    std::function<void()> fn;
    ~RestoreOnReturn() {
      if (fn) fn();
    }
  } restoreWintun{backend->RestoreWintun};
  std::string backendText = native::BackendText(backend->Backend);
  log("Info", "TUN 后端: " + backendText + " — " + backend->Detail);

  log("Info", base::Sprintf("setup_tun_device adapter=%s script=%s", adapter, scriptPath));
  applog::Info("before setup_tun_device adapter=" + adapter + " backend=" + backendText);
  rc = lib_.SetupTunDeviceOnOSThread(v, scriptPath, adapter);
  if (!live(a.get())) return cancelled(a);
  if (rc != 0) {
    applog::Errorf("setup_tun_device failed rc=%d backend=%s", rc, backendText);
    return fail(a, base::Error::New(base::Sf("Could not create TUN (rc=%d, backend=%s)\n\n%s",
                                             "创建 TUN 失败 (rc=%d, backend=%s)\n\n%s", rc, backendText,
                                             env_.tapInstallHint(nativeDir))));
  }
  applog::Info("after setup_tun_device ok backend=" + backendText);
  // When the library reports no interface name, the requested adapter name is used.
  std::string ifName = lib_.GetIfname(v);
  if (ifName.empty()) ifName = adapter;
  log("Info", "TUN 接口: " + ifName);
  std::string gateway;
  {
    std::lock_guard lock(mu);
    gateway = egress.Gateway;
    // Set before Apply, so cancelled() and fail() restore what Apply may have changed even if it
    // fails halfway.
    a->routesTouched = true;
  }

  if (!stage(base::S("Configuring routes…", "正在配置系统路由…"))) return cancelled(a);
  // Apply returns an error value that is true on failure, so the block is armed only after a
  // successful Apply.
  base::Error applied = netcfg_->Apply(*a, ifName, opt.SplitTunnel, cidrs, 0, gateway);
  if (!applied && opt.KillSwitch && !a->peer.empty()) {
    // Where the platform allows it the block waits behind the live tunnel,
    // so a drop leaks nothing before the main loop has noticed it. Armed
    // before the liveness check: a Disconnect that raced us is undone below.
    if (base::Error err = netcfg_->ArmBlockBehindTunnel(a->peer)) log("Warning", err.Text());
  }
  if (!live(a.get())) return cancelled(a);
  if (applied) return fail(a, applied);
  {
    // The block and any other node's held /32 are behind us now.
    std::string oldPeer;
    {
      std::lock_guard lock(mu);
      if (hold.on && hold.peer != a->peer) oldPeer = hold.peer;
      hold = Hold{};
      // Bumping `holdVersion` makes a running reassertHold look again, find the hold off and
      // restore what it blocked.
      ++holdVersion;
    }
    if (!oldPeer.empty()) netcfg::DeleteHostRoute32(net_, oldPeer);
  }

  // A negotiated DTLS cipher switches the transport to UDP and starts the MTU sync.
  if (!lib_.GetDtlsCipher(v).empty()) {
    setTransportFor(e, a.get(), "UDP");
    syncMtuAfterDtls(a);
  }
  bool still;
  {
    std::lock_guard lock(mu);
    still = current == a;
    if (still) {
      // Auto reconnect is switched on only by a connect that completes while still current.
      autoReconnect = true;
      connecting = false;
    }
  }
  if (!still) return cancelled(a);
  // The task takes the reference out of its box, so none stays behind in
  // a task object that the runner may keep after the loop has ended.
  loops_.Go([this, box = std::make_shared<AttemptPtr>(a)] { runMainloop(std::exchange(*box, nullptr)); });
  // Started after the main loop is queued; the reset timer carries the epoch, so a later
  // Disconnect or Connect makes it stale.
  startDtlsWatch(a);
  publish(e, a.get(), StateConnected, base::S("Connected", "已连接"));
  scheduleResetReconnectAttempts(e);
  return {};
}

// Does nothing when no block was recovered.
void Session::AdoptRecoveredHold() {
  if (auto held = netcfg::TakeRecoveredHold()) adoptHeldBlock(*held);
}

// Records the recovered gateway as the held peer together with its node URL. Kill switch is set,
// so a later drop keeps the block; the network is followed, and the held state is published as an
// error under the current epoch.
void Session::adoptHeldBlock(const netcfg::HeldBlock& held) {
  if (base::Error err = netcfg_->AdoptHeldBlock(held)) log("Warning", err.Text());
  std::int64_t e;
  {
    std::lock_guard lock(mu);
    hold = Hold{true, held.gateway, held.node};
    ++holdVersion;
    killSwitch = true;
    e = epoch;
  }
  log("Warning", "Kill Switch：上次运行异常结束时正在阻断，阻断保持到断开连接");
  followNetwork(true);
  publish(e, nullptr, StateError, describeHeldAtStart());
}

// Lifts the kill switch's hold before a user Connect that does not keep it:
// another node, or the kill switch now off.
void Session::releaseHoldFor(const Options& opt) {
  // The hold is kept only for a kill-switch connect to the same URL. For example, a hold on node X
  // and a Connect to Y restores the routes and deletes X's /32.
  std::string peer;
  {
    std::lock_guard lock(mu);
    if (!hold.on) return;
    if (opt.KillSwitch && hold.node == buildConnectURL(opt.ServerURL, opt.GatewayAddress)) return;
    peer = hold.peer;
    hold = Hold{};
    ++holdVersion;
  }
  netcfg_->Restore();
  if (!peer.empty()) netcfg::DeleteHostRoute32(net_, peer);
}

// Brings the block in line with the hold, also when a Disconnect changes
// the hold while this runs.
// Blocking again while blocked clears what a failed Apply left behind
// (mainland routes would pass the block) without lifting the block first.
void Session::reassertHold(bool clearLeftovers) {
  // Repeats until `holdVersion` is unchanged across one pass. For example, if the block is applied
  // at version 3 and a Disconnect clears the hold (version 4) meanwhile, the next pass sees the
  // hold off and restores. `blocked` tracks only this call's block: a hold that is off from the
  // start restores nothing.
  bool blocked = false;
  for (;;) {
    std::int64_t version;
    Hold h;
    {
      std::lock_guard lock(mu);
      version = holdVersion;
      h = hold;
    }
    if (h.on) {
      if (clearLeftovers || !netcfg_->Blocking()) {
        if (base::Error err = netcfg_->BlockOutsideTunnel(h.peer))
          log("Warning", "Kill Switch 阻断失败: " + err.Text());
      }
      blocked = true;
    } else if (blocked) {
      netcfg_->Restore();
      blocked = false;
    }
    std::lock_guard lock(mu);
    if (version == holdVersion) return;
  }
}

// A superseded attempt is handed to cancelled(). Otherwise `mendBlocked` stops the network mend
// from putting the failed attempt's routes back.
base::Error Session::fail(const AttemptPtr& a, const base::Error& err) {
  log("Error", err.Text());
  bool reconnect, held;
  std::string peer;
  {
    std::unique_lock lock(mu);
    if (current != a) {
      lock.unlock();
      return cancelled(a);
    }
    reconnect = autoReconnect;
    held = hold.on;
    peer = a->peer;
    mendBlocked = true;
    // The held peer's /32 is kept so the block still lets the gateway through.
    if (held && peer == hold.peer) peer.clear();  // the held /32 stays
  }
  if (held) {
    // Failed attempts keep the kill switch's block: nothing leaks. What a
    // failed Apply left goes first (mainland routes would pass the block).
    reassertHold(a->routesTouched);
  } else {
    netcfg_->Restore();
  }
  if (!peer.empty()) netcfg::DeleteHostRoute32(net_, peer);
  const std::int64_t e = a->epoch;
  retire(a.get());
  // After retire() only the epoch is checked, hence nullptr.
  setTransportFor(e, nullptr, "—");
  std::string detail = err.Text();
  if (held) detail += "\n" + describeKillSwitchDrop(false);
  publish(e, nullptr, StateError, detail);
  // `reconnect` reflects `autoReconnect` when the failure was seen; only a connect that has
  // completed turns it on.
  if (reconnect) scheduleAutoReconnect(e);
  return err;
}


}  // namespace vpn
