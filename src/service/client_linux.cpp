/*
 * Connects to the service's Unix stream socket and exchanges newline-delimited messages over it.
 * Open turns connect failures into errors in the user's language, tagged with ErrNotPermitted or
 * ErrServiceNotRunning. Send writes each encoded request in full, and Next rebuilds lines from
 * buf_ across reads. Ask sends a request and skips events until an answer arrives. The descriptor
 * is held from Open until the destructor closes it.
 */
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "base/i18n.h"
#include "service/client.h"

namespace service {

const base::Error ErrServiceNotRunning = base::Error::New("service not running");
const base::Error ErrNotPermitted = base::Error::New("not permitted");

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

base::Error Client::Open(const std::string& path) {
  sockaddr_un addr{};
  // sun_path also needs room for the terminating NUL that is copied below, hence the >=.
  if (path.size() >= sizeof addr.sun_path) return base::Error::New("socket path too long");
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return base::Errorf("socket: %s", std::strerror(errno));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return {};
  int err = errno;
  ::close(fd_);
  // The descriptor is reset to -1 so that the destructor and Interrupt leave the closed one alone.
  fd_ = -1;
  if (err == EACCES || err == EPERM) {
    return base::Error::WithCause(
        base::Sf("Permission denied: add yourself to the group %s (sudo adduser $USER %s) and log in again",
                 "没有权限：请把当前用户加入 %s 组（sudo adduser $USER %s）并重新登录", kGroup, kGroup),
        ErrNotPermitted);
  }
  if (err == ENOENT || err == ECONNREFUSED) {
    return base::Error::WithCause(base::S("The VPN service is not running (sudo systemctl start marlo)",
                                          "VPN 服务未运行（sudo systemctl start marlo）"),
                                  ErrServiceNotRunning);
  }
  return base::Errorf("%s: %s", path, std::strerror(err));
}

void Client::Interrupt() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

base::Error Client::Send(const Request& r) {
  std::string line = EncodeRequest(r);
  std::size_t done = 0;
  while (done < line.size()) {
    // MSG_NOSIGNAL makes a closed peer give an error here instead of a SIGPIPE ending the process.
    ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::Error::New(base::S("The VPN service closed the connection", "VPN 服务断开了连接"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

base::Result<Message> Client::Next(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    // Lines already buffered are returned before reading more, so one recv that carries several
    // messages serves several calls.
    if (std::size_t nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return ParseMessage(line);
    }
    // Data beyond kMaxMessage without a newline fails rather than growing the buffer further.
    if (buf_.size() > kMaxMessage) return base::Error::New("message too long");
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return base::Error::New(base::S("The VPN service did not answer in time", "VPN 服务未及时响应"));
      wait = static_cast<int>(left.count());
    }
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    // A poll time-out loops back to the deadline check, which then reports the time-out.
    if (r == 0) continue;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the peer closed, which also happens after Interrupt's shutdown.
    if (n <= 0) return base::Error::New(base::S("The VPN service closed the connection", "VPN 服务断开了连接"));
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

base::Result<Message> Client::Ask(const Request& r, int timeoutMs) {
  if (base::Error err = Send(r)) return err;
  for (;;) {
    auto m = Next(timeoutMs);
    if (!m) return m.error();
    // Events that arrive before the answer are discarded.
    if (m->type == "ok" || m->type == "error" || m->type == "status") return m;
  }
}

}  // namespace service
