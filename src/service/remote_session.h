#pragma once
// The desktop window's session on Linux: the service's session seen
// through its socket. Connect and Disconnect are requests; the state, the
// transport, the log lines and the traffic rates arrive as the service's
// events on a subscription that a thread of its own follows.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service/client.h"
#include "service/protocol.h"
#include "vpn/session_port.h"
#include "vpn/traffic_counters.h"

namespace service {

// "connected" → vpn::StateConnected, and so on; unknown words are errors.
vpn::State StateFromWire(const std::string& s);

class RemoteSession final : public vpn::SessionPort, public vpn::IfCounters {
 public:
  explicit RemoteSession(std::string socketPath = kSocketPath);
  // Ends the subscription; the service's session stays as it is.
  ~RemoteSession() override;
  RemoteSession(const RemoteSession&) = delete;
  RemoteSession& operator=(const RemoteSession&) = delete;

  // Starts following the service (after the hooks are installed).
  void Start();
  void HooksReady() override { Start(); }
  bool Shared() override { return true; }
  std::optional<base::WallTime> ConnectedSince() override;

  base::Error Connect(vpn::Options opt) override;
  void Disconnect() override;
  bool WaitSettled(base::Millis limit) override;
  vpn::State State() override;
  std::string Transport() override;
  std::uint32_t TunInterfaceIndex() override;

  // The tunnel's counters as the service's rates add them up: the traffic
  // monitor of the window reads these instead of an interface it may not see.
  std::optional<vpn::IfCounterReading> Read(std::uint32_t ifIndex) override;

  // One message of the subscription, as the following thread applies it.
  void Apply(const Message& m);

 private:
  void follow();
  void serviceLost();
  const std::string path_;
  std::mutex mu_;
  std::condition_variable changed_;
  vpn::State state_ = vpn::StateDisconnected;
  std::string detail_, transport_;
  bool known_ = false;  // a status has arrived
  bool lost_ = false;   // the service cannot be reached: nothing is protected
  std::int64_t since_ = 0;  // unix seconds the running session connected
  double rx_ = 0, tx_ = 0;
  std::chrono::steady_clock::time_point lastTraffic_{};
  bool stop_ = false;
  Client* following_ = nullptr;
  std::thread thread_;
};

}  // namespace service
