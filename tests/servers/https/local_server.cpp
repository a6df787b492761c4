/*
 * Runs loopback test servers on background threads. LocalServer wraps an httplib HTTP or HTTPS
 * server, cuts absolute-form targets down to their path and logs each request's path and query.
 * SilentServer accepts connections and never answers. ConnectProxy answers HTTP CONNECT by dialing
 * the requested port on loopback, relaying bytes both ways and recording each target. The accept
 * and relay loops poll with 100 ms time-outs, so destructors can set stop_ and then join their
 * threads.
 */
#include "local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace testservers {
namespace {

int listenLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    throw std::runtime_error("listen on loopback failed");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Waits up to ms for fd to become readable; false on time-out or stop.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

}  // namespace

LocalServer::LocalServer(const IssuedCert* cert) : tls_(cert != nullptr) {
  if (cert) {
    server_ = std::make_unique<httplib::SSLServer>(cert->certPath.c_str(), cert->keyPath.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // A server must take a request target in absolute form too ("GET
  // https://host:port/path", RFC 9112 3.2.2), and httplib routes on the
  // target as it came, so it is cut to its path before routing. The request object is httplib's own
  // non-const local, handed over as const.
  server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    std::string& path = const_cast<httplib::Request&>(req).path;
    if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) {
      auto slash = path.find('/', path.find("://") + 3);
      path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    // Unhandled lets normal routing go on, now with the rewritten path.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The logger can run on httplib's worker threads, so mu_ guards paths_; params are rejoined as
  // "?k=v&k2=v2" in the container's order, as parsed and not re-encoded.
  server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard lock(mu_);
    std::string p = req.path;
    if (!req.params.empty()) {
      std::string q;
      for (auto& [k, v] : req.params) q += (q.empty() ? "?" : "&") + k + "=" + v;
      p += q;
    }
    paths_.push_back(p);
  });
}

LocalServer::~LocalServer() { Stop(); }

void LocalServer::LimitTLS(int maxVersion) {
  // The unconditional cast requires a server constructed with a cert.
  auto* ssl = static_cast<httplib::SSLServer*>(server_.get());
  SSL_CTX* ctx = ssl->ssl_context();
  // Level 0 lets the range TLS 1.0 to maxVersion and weak ciphers actually negotiate.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, maxVersion);
}

// A positive port binds exactly that port and a failure becomes -1; otherwise httplib picks the
// port and returns it.
void LocalServer::Start(int port) {
  if (port > 0) {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  if (port_ <= 0) throw std::runtime_error("bind failed");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already listens; connections queue until the loop runs.
  for (int i = 0; i < 200 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void LocalServer::Stop() {
  // joinable makes Stop a no-op if the server never started or was already stopped, so the
  // destructor can call it again.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LocalServer::URL(const std::string& path, const std::string& host) const {
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

std::vector<std::string> LocalServer::Paths() {
  std::lock_guard lock(mu_);
  return paths_;
}

// Accepted sockets stay open in held_ until destruction, so clients connect but never receive a
// byte.
SilentServer::SilentServer() {
  fd_ = listenLoopback(&port_);
  thread_ = std::thread([this] {
    while (!stop_) {
      if (!readable(fd_, 100)) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) held_.push_back(c);
    }
  });
}

SilentServer::~SilentServer() {
  stop_ = true;
  thread_.join();
  for (int c : held_) ::close(c);
  ::close(fd_);
}

ConnectProxy::ConnectProxy() {
  fd_ = listenLoopback(&port_);
  thread_ = std::thread([this] {
    while (!stop_) {
      if (!readable(fd_, 100)) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(mu_);
      // Each client gets its own worker thread; the destructor joins them after the acceptor
      // exits.
      workers_.emplace_back([this, c] { serve(c); });
    }
  });
}

ConnectProxy::~ConnectProxy() {
  stop_ = true;
  thread_.join();
  std::lock_guard lock(mu_);
  for (auto& w : workers_) w.join();
  ::close(fd_);
}

std::vector<std::string> ConnectProxy::Targets() {
  std::lock_guard lock(mu_);
  return targets_;
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buf[16384];
  // Reads until the blank line ends the header, 8192 bytes have arrived, the peer closes or stop_
  // is set.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192 && !stop_) {
    if (!readable(client, 100)) continue;
    ssize_t n = ::read(client, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  std::string target;
  if (head.rfind("CONNECT ", 0) == 0) target = head.substr(8, head.find(' ', 8) - 8);
  auto colon = target.rfind(':');
  int upstream = -1;
  if (colon != std::string::npos) {
    {
      std::lock_guard lock(mu_);
      targets_.push_back(target);
    }
    upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only the text after the last colon is used; the host part is ignored and loopback is always
    // dialed.
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(upstream);
      upstream = -1;
    }
  }
  const char* answer = upstream >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
  (void)!::write(client, answer, std::strlen(answer));
  // Copies whatever side is readable to the other; EOF, an error or a short write ends the tunnel
  // for both.
  while (upstream >= 0 && !stop_) {
    pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    if (::poll(p, 2, 100) <= 0) continue;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n <= 0 || ::write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n) done = true;
    }
    if (done) break;
  }
  if (upstream >= 0) ::close(upstream);
  ::close(client);
}

// Returns a port that was free a moment ago and has nothing listening on it once the socket is
// closed.
int ClosedPort() {
  int port = 0;
  int fd = listenLoopback(&port);
  ::close(fd);
  return port;
}

}  // namespace testservers
