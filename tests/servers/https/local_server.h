#pragma once
// Local servers on 127.0.0.1 for the HTTP tests and the later portal,
// profile and release stand-ins: an HTTP(S) server (cpp-httplib) whose
// handlers a test registers, a server that accepts and never answers, and
// an HTTP CONNECT proxy that sends every tunnel to loopback.

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_ca.h"

namespace testservers {

class LocalServer {
 public:
  // HTTPS with cert, plain HTTP without.
  explicit LocalServer(const IssuedCert* cert = nullptr);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Register handlers before Start.
  httplib::Server& routes() { return *server_; }
  // Caps the TLS version the server speaks (e.g. TLS1_1_VERSION) and lowers
  // its security level so that it really offers that version.
  void LimitTLS(int maxVersion);
  // Listens on 127.0.0.1:port, or on a free port when port is 0.
  void Start(int port = 0);
  void Stop();
  int port() const { return port_; }
  // scheme://host:port + path
  std::string URL(const std::string& path, const std::string& host = "localhost") const;
  // Paths (with query) of the requests served so far.
  std::vector<std::string> Paths();

 private:
  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> paths_;
};

// Accepts TCP connections on loopback and never sends a byte.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  int port() const { return port_; }

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> held_;
};

// A CONNECT proxy that tunnels every target host:port to 127.0.0.1:port.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  int port() const { return port_; }
  // The CONNECT targets seen ("host:port").
  std::vector<std::string> Targets();

 private:
  void serve(int client);
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> targets_;
  std::vector<std::thread> workers_;
};

// An unused loopback port (bound, then closed): connections are refused.
int ClosedPort();

}  // namespace testservers
