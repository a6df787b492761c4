#include "service/remote_session.h"
#include "vpn/failure.h"

#include <algorithm>

#include "applog/applog.h"
#include "base/i18n.h"

namespace service {

namespace {

constexpr int kConnectWaitMs = 120000;
constexpr int kDisconnectWaitMs = 30000;
// Between attempts to reach a service that is not (yet) running: soon at
// first (a restart), then rarely, so an idle window does not keep waking.
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLongestRetry = std::chrono::seconds(30);
// What one traffic event stands for when there is no earlier one.
constexpr double kSampleSeconds = 2.0;

}  // namespace

namespace {

// The service words its states in English; the window words them in its
// own language, a failure by its kind.
std::string localDetail(vpn::State s, const Status& st) {
  switch (s) {
    case vpn::StateConnecting:
      return base::S("Connecting…", "正在连接…");
    case vpn::StateReconnecting:
      return base::S("Reconnecting…", "正在重连…");
    case vpn::StateConnected:
      return base::S("Connected", "已连接");
    case vpn::StateDisconnected:
      return st.detail.empty() ? "" : base::S("Disconnected", "已断开");
    default:
      break;
  }
  vpn::Failure kind = vpn::FailureFromName(st.kind);
  if (kind != vpn::Failure::None && kind != vpn::Failure::Other) return vpn::FailureText(kind);
  return st.detail;
}

}  // namespace

vpn::State StateFromWire(const std::string& s) {
  if (s == "disconnected") return vpn::StateDisconnected;
  if (s == "connecting") return vpn::StateConnecting;
  if (s == "reconnecting") return vpn::StateReconnecting;
  if (s == "connected") return vpn::StateConnected;
  return vpn::StateError;
}

RemoteSession::RemoteSession(std::string socketPath) : path_(std::move(socketPath)) {}

RemoteSession::~RemoteSession() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    if (following_) following_->Interrupt();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RemoteSession::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { follow(); });
}

std::optional<base::WallTime> RemoteSession::ConnectedSince() {
  std::lock_guard lock(mu_);
  if (state_ != vpn::StateConnected || since_ <= 0) return std::nullopt;
  return base::WallTime(std::chrono::seconds(since_));
}

// Losing the socket is a state of its own: whatever the window showed
// before, the tunnel may be gone with the service.
void RemoteSession::serviceLost() {
  {
    std::lock_guard lock(mu_);
    if (lost_ || stop_) return;
    lost_ = true;
    known_ = true;
    state_ = vpn::StateError;
    detail_ = vpn::ServiceNotRunningText();
    transport_.clear();
    since_ = 0;
    lastTraffic_ = {};
  }
  changed_.notify_all();
  if (OnState) OnState(vpn::StateError, vpn::ServiceNotRunningText());
  if (OnTransport) OnTransport("");
}

void RemoteSession::follow() {
  bool told = false;
  auto retry = kFirstRetry;
  for (;;) {
    Client c;
    base::Error err = c.Open(path_);
    {
      std::unique_lock lock(mu_);
      if (stop_) return;
      if (!err) following_ = &c;
    }
    if (!err) err = c.Send(Request{Request::Op::Subscribe, {}});
    if (!err) {
      told = false;
      retry = kFirstRetry;
      applog::Info("service: following the session");
      for (;;) {
        auto m = c.Next(-1);
        if (!m) {
          err = m.error();
          break;
        }
        Apply(*m);
      }
    }
    std::unique_lock lock(mu_);
    following_ = nullptr;
    if (stop_) return;
    if (!told) applog::Warn("service: " + err.Text());
    told = true;
    lock.unlock();
    serviceLost();
    lock.lock();
    if (stop_) return;
    // The service may be restarting; the window shows what it knew until then.
    changed_.wait_for(lock, retry, [this] { return stop_; });
    if (stop_) return;
    retry = std::min(retry * 2, kLongestRetry);
  }
}

void RemoteSession::Apply(const Message& m) {
  if (m.type == "log") {
    if (Log) Log(m.level, m.text);
    return;
  }
  if (m.type == "traffic") {
    std::lock_guard lock(mu_);
    auto now = std::chrono::steady_clock::now();
    double secs = lastTraffic_ == std::chrono::steady_clock::time_point{}
                      ? kSampleSeconds
                      : std::chrono::duration<double>(now - lastTraffic_).count();
    if (secs <= 0 || secs > 10 * kSampleSeconds) secs = kSampleSeconds;
    lastTraffic_ = now;
    rx_ += m.down / 8 * secs;
    tx_ += m.up / 8 * secs;
    return;
  }
  if (m.type != "status" && m.type != "state") return;
  vpn::State s = StateFromWire(m.status.state);
  std::string detail = localDetail(s, m.status);
  bool stateChanged, transportChanged = false;
  {
    std::lock_guard lock(mu_);
    lost_ = false;
    if (m.type == "status") since_ = m.status.since;
    stateChanged = !known_ || s != state_ || detail != detail_;
    // A status on subscribing that says nothing new is no change to show.
    if (!known_ && s == vpn::StateDisconnected && m.status.detail.empty()) stateChanged = false;
    known_ = true;
    state_ = s;
    detail_ = detail;
    if (m.type == "status" && m.status.transport != transport_) {
      transport_ = m.status.transport;
      transportChanged = true;
    }
    if (s != vpn::StateConnected) lastTraffic_ = {};
  }
  changed_.notify_all();
  if (stateChanged && OnState) OnState(s, detail);
  if (transportChanged && OnTransport) OnTransport(m.status.transport);
}

base::Error RemoteSession::Connect(vpn::Options opt) {
  Client c;
  if (base::Error err = c.Open(path_)) return err;
  Request r;
  r.op = Request::Op::Connect;
  r.connect = {opt.ServerURL, opt.Username, opt.Password, opt.GatewayAddress, opt.NodeName, opt.SplitTunnel,
               opt.KillSwitch};
  auto answer = c.Ask(r, kConnectWaitMs);
  if (!answer) return answer.error();
  if (answer->type == "error") {
    // The cause travels as a kind and is worded here, in the window's language.
    vpn::Failure kind = vpn::FailureFromName(answer->kind);
    return kind == vpn::Failure::None ? base::Error::New(answer->error) : vpn::FailureError(kind, answer->error);
  }
  // The transport is part of the status; ask once so it shows at once.
  if (auto st = c.Ask(Request{Request::Op::Status, {}}, kDisconnectWaitMs); st && st->type == "status") {
    Message m = *st;
    Apply(m);
  }
  return {};
}

void RemoteSession::Disconnect() {
  Client c;
  if (base::Error err = c.Open(path_)) {
    applog::Warn("service: disconnect: " + err.Text());
    return;
  }
  auto answer = c.Ask(Request{Request::Op::Disconnect, {}}, kDisconnectWaitMs);
  if (!answer) applog::Warn("service: disconnect: " + answer.error().Text());
}

bool RemoteSession::WaitSettled(base::Millis limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [this] {
    return stop_ || !known_ || state_ == vpn::StateDisconnected || state_ == vpn::StateError;
  });
}

vpn::State RemoteSession::State() {
  std::lock_guard lock(mu_);
  return state_;
}

std::string RemoteSession::Transport() {
  std::lock_guard lock(mu_);
  return transport_;
}

// The monitor needs an index to read; the service knows the interface.
std::uint32_t RemoteSession::TunInterfaceIndex() { return State() == vpn::StateConnected ? 1 : 0; }

std::optional<vpn::IfCounterReading> RemoteSession::Read(std::uint32_t) {
  std::lock_guard lock(mu_);
  vpn::IfCounterReading r;
  r.rxOctets = static_cast<std::uint64_t>(rx_);
  r.txOctets = static_cast<std::uint64_t>(tx_);
  return r;
}

}  // namespace service
