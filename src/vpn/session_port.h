#pragma once
// What the desktop shell needs of a VPN session: connect, disconnect, wait
// for the clean-up, the state and the transport, and three hooks. On
// Windows the in-process Session is it; on Linux a client of the service's
// socket, since only the service may change the network.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"

namespace vpn {

enum State : int {
  StateDisconnected = 0,
  StateConnecting = 1,
  StateReconnecting = 2,
  StateConnected = 3,
  StateError = 4,
};

struct Options {
  std::string ServerURL;
  std::string GatewayAddress;
  std::string NodeName;  // for what the service reports; the address connects
  std::string Username;
  std::string Password;
  bool SplitTunnel = false;
  bool IgnoreCert = false;
  bool KillSwitch = false;
};

class SessionPort {
 public:
  virtual ~SessionPort() = default;

  virtual base::Error Connect(Options opt) = 0;
  virtual void Disconnect() = 0;
  // Waits, at most `limit`, until every clean-up a Disconnect started has
  // finished. False when one was still running at the limit.
  virtual bool WaitSettled(base::Millis limit) = 0;
  virtual vpn::State State() = 0;
  virtual std::string Transport() = 0;
  // The tunnel's interface while connected (what the traffic monitor reads).
  virtual std::uint32_t TunInterfaceIndex() = 0;

  // Takes over, once the hooks are in, a kill switch's block that a run
  // which died left standing (where this port owns the tunnel).
  virtual void AdoptRecoveredHold() {}
  // The hooks are in: a port that reports a session it joins starts now,
  // so its first report reaches them.
  virtual void HooksReady() {}
  // True when the session outlives this window and others may share it
  // (the service's): Exit then ends only a session this window started.
  virtual bool Shared() { return false; }
  // When the running session connected, for a port that joins one already
  // up; empty when the port does not know.
  virtual std::optional<base::WallTime> ConnectedSince() { return std::nullopt; }

  // Hooks, installed before the first Connect.
  std::function<void(const std::string& level, const std::string& text)> Log;
  std::function<void(vpn::State, const std::string& detail)> OnState;
  std::function<void(const std::string&)> OnTransport;
};

}  // namespace vpn
