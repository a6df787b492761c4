#pragma once
// The unprivileged side of the service's socket: one connection, requests
// out, answers and events in.

#include <string>

#include "base/error.h"
#include "service/protocol.h"

namespace service {

// What Open's errors carry, for callers that tell the two apart.
extern const base::Error ErrServiceNotRunning;
extern const base::Error ErrNotPermitted;

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Errors in the user's language: the service not running, or not ours to
  // use (not in the group).
  base::Error Open(const std::string& socketPath = kSocketPath);
  base::Error Send(const Request& r);
  // The next message; waits at most timeoutMs (-1: without limit).
  base::Result<Message> Next(int timeoutMs);
  // Sends r and returns the first answer ("ok", "error" or "status").
  base::Result<Message> Ask(const Request& r, int timeoutMs);
  // From another thread: ends a Next that waits, which then fails.
  void Interrupt();

 private:
  int fd_ = -1;
  std::string buf_;
};

}  // namespace service
