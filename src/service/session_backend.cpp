/*
 * Adapts a vpn::Session to the service's Backend. The constructor hooks the session's log, state
 * and transport callbacks and the traffic monitor's samples. Each hook updates one Status under
 * mu_, then passes the event on through OnLog, OnState or OnTraffic outside the lock. Connect
 * writes the requested node, mode and kill switch into the Status first, unless a session is
 * already connecting or connected. CurrentStatus copies that Status and takes the state from the
 * session at each call. stateChanged starts the traffic monitor on the first connected state and
 * stops it when the connection ends.
 */
#include <atomic>
#include <chrono>
#include <mutex>

#include "base/clock.h"
#include "service/backend.h"
#include "vpn/session.h"
#include "vpn/traffic.h"

namespace service {

// Any value not listed, StateDisconnected among them, is named "disconnected". StateFromWire reads
// "error" as an unknown word, and so also gives StateError.
std::string StateName(int s) {
  switch (s) {
    case vpn::StateConnecting:
      return "connecting";
    case vpn::StateReconnecting:
      return "reconnecting";
    case vpn::StateConnected:
      return "connected";
    case vpn::StateError:
      return "error";
    default:
      return "disconnected";
  }
}

namespace {

class SessionBackend final : public Backend {
 public:
  SessionBackend(vpn::Session& s, const std::string& historyPath)
      : session_(s), traffic_([historyPath]() -> base::Result<std::string> { return historyPath; }) {
    // Log lines go straight through, with no status change.
    session_.Log = [this](const std::string& level, const std::string& text) {
      if (OnLog) OnLog(level, text);
    };
    session_.OnState = [this](vpn::State st, const std::string& detail) { stateChanged(st, detail); };
    // The transport is only recorded, with no event of its own. Clients see it through
    // CurrentStatus.
    session_.OnTransport = [this](const std::string& t) {
      std::lock_guard lock(mu_);
      status_.transport = t;
    };
    // The monitor gets a function that asks the session, not a copy of the transport.
    traffic_.SetTransport([this] { return session_.Transport(); });
    // The rates are kept in the status for CurrentStatus as well as sent out.
    traffic_.SetOnSample([this](vpn::TrafficSnapshot snap) {
      {
        std::lock_guard lock(mu_);
        status_.down = snap.DownBps;
        status_.up = snap.UpBps;
      }
      if (OnTraffic) OnTraffic(snap.DownBps, snap.UpBps, snap.SessionBytes);
    });
  }
  // Stop and Close are the same pair that stateChanged uses when a connection ends.
  ~SessionBackend() override {
    traffic_.Stop();
    traffic_.Close();
  }

  base::Error Connect(const ConnectRequest& r) override {
    vpn::Options o;
    o.ServerURL = r.server;
    o.GatewayAddress = r.node;
    o.Username = r.user;
    o.Password = r.password;
    o.SplitTunnel = r.split;
    o.KillSwitch = r.killSwitch;
    // A session already under way refuses the request: what it shows stays its own.
    vpn::State before = session_.State();
    // Reconnecting does not count as busy. A request made during a reconnection therefore
    // overwrites the node, mode and kill switch.
    bool busy = before == vpn::StateConnecting || before == vpn::StateConnected;
    if (!busy) {
      std::lock_guard lock(mu_);
      status_.node = r.node;
      status_.nodeName = r.nodeName;
      status_.mode = r.split ? "split" : "global";
      status_.killSwitch = r.killSwitch;
      // Clearing the kind keeps an earlier failure's kind from riding along with the new attempt.
      status_.kind.clear();
    }
    base::Error err = session_.Connect(o);
    // Only a request that wrote the status records its failure kind. A refused request leaves the
    // running session's status as it was.
    if (err && !busy) {
      std::lock_guard lock(mu_);
      status_.kind = ErrorKind(err);
    }
    return err;
  }

  void Disconnect() override { session_.Disconnect(); }

  Status CurrentStatus() override {
    std::lock_guard lock(mu_);
    Status s = status_;
    s.state = StateName(session_.State());
    return s;
  }

 private:
  void stateChanged(vpn::State st, const std::string& detail) {
    bool start = false, stop = false;
    {
      std::lock_guard lock(mu_);
      status_.detail = detail;
      // A failure kind survives only while the state is StateError.
      if (st != vpn::StateError) status_.kind.clear();
      if (st == vpn::StateConnected) {
        // since is set only when it is still zero. For example: connected at T, then Reconnecting
        // keeps T, then Connected again gives start = false, so the monitor is not started a
        // second time.
        start = status_.since == 0;
        if (start) status_.since = std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
      } else if (st != vpn::StateReconnecting) {
        // Only Disconnected and Error reach this branch. They clear since, the rates and the
        // transport, and stop the monitor only if since was set.
        stop = status_.since != 0;
        status_.since = 0;
        status_.down = status_.up = 0;
        status_.transport.clear();
      }
    }
    // The sampler runs only while connected: an idle service does not wake.
    // Stop alone keeps the window's chart moving with zero points; Close
    // ends the ticks too, and the next Start begins them again.
    if (start) traffic_.Start(session_.TunInterfaceIndex());
    if (stop) {
      traffic_.Stop();
      traffic_.Close();
    }
    // Called after the monitor has been started or stopped and outside the lock.
    if (OnState) OnState(StateName(st), detail);
  }

  vpn::Session& session_;
  vpn::TrafficMonitor traffic_;
  std::mutex mu_;
  Status status_;
};

}  // namespace

// The backend keeps a reference to session and installs callbacks on it that capture the backend.
std::unique_ptr<Backend> NewSessionBackend(vpn::Session& session, const std::string& historyPath) {
  return std::make_unique<SessionBackend>(session, historyPath);
}

}  // namespace service
