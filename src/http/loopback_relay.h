#pragma once
// WinHTTP has no switch for the address family, so on a dual-stack machine
// it would connect over IPv6, outside the IPv4 tunnel and its host routes.
// The Windows transport therefore makes the TCP connection itself, over
// IPv4, and points WinHTTP at this relay on 127.0.0.1 as if it were a
// proxy. WinHTTP still does TLS end to end with the URL's host name (SNI
// and certificate check), and the relay only moves bytes. Owning the
// sockets also gives a safe way to end a request at its deadline: the relay
// resets WinHTTP's loopback connection, so no WinHTTP handle is ever
// touched from a second thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace http {

struct RelayPlan {
  // Where connections go: the URL's origin, or the proxy when there is one.
  std::string host;
  int port = 0;
  bool viaProxy = false;
  // Direct HTTPS: WinHTTP asks the relay for a tunnel to this "host:port"
  // and the relay answers the CONNECT itself. Otherwise the relay passes
  // WinHTTP's bytes on unchanged (plain HTTP in absolute form, or the
  // conversation with the real proxy).
  std::string tunnelTarget;
  std::chrono::milliseconds connectTimeout{15000};
  std::chrono::milliseconds keepAlivePeriod{30000};
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Polled by the relay's thread; true resets WinHTTP's connection as the
  // deadline does.
  std::function<bool()> cancelled;
};

class LoopbackRelay {
 public:
  // Resolves plan.host over IPv4 and connects to it (errors carry the usual
  // "dial tcp …" words), then listens on 127.0.0.1 for WinHTTP.
  static base::Result<std::shared_ptr<LoopbackRelay>> Open(const RelayPlan& plan);
  ~LoopbackRelay();
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  // "127.0.0.1:port", for WinHTTP's proxy setting.
  std::string ProxyName() const;
  // The deadline passed and WinHTTP's connection was reset.
  bool DeadlinePassed() const;
  // A later connection (a resend) that could not be made.
  base::Error RedialError() const;

  struct State;

 private:
  explicit LoopbackRelay(std::unique_ptr<State> st);
  std::unique_ptr<State> st_;
};

}  // namespace http
