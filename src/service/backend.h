#pragma once
// What the service drives: the one VPN session, behind a seam so that the
// socket side is tested without a tunnel. SessionBackend is the real one.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "service/protocol.h"

namespace vpn {
class Session;
}

namespace service {

class Backend {
 public:
  virtual ~Backend() = default;
  // Blocks until connected or failed; a Disconnect meanwhile wins.
  virtual base::Error Connect(const ConnectRequest& r) = 0;
  virtual void Disconnect() = 0;
  virtual Status CurrentStatus() = 0;

  // Set once by the service before the first request; called on any thread.
  std::function<void(const std::string& state, const std::string& detail)> OnState;
  std::function<void(const std::string& level, const std::string& text)> OnLog;
  std::function<void(double down, double up, std::int64_t sessionBytes)> OnTraffic;
};

// The session of the process, with a traffic sampler while it is up; the
// history goes to historyPath.
std::unique_ptr<Backend> NewSessionBackend(vpn::Session& session, const std::string& historyPath);

// The state's protocol name.
std::string StateName(int vpnState);

}  // namespace service
