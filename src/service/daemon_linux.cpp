#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "service/daemon.h"

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif

namespace service {

bool PeerAllowed(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, uid_t serviceUid, gid_t allowedGid) {
  if (uid == 0 || uid == serviceUid) return true;
  if (allowedGid == static_cast<gid_t>(-1)) return false;
  return gid == allowedGid || std::find(groups.begin(), groups.end(), allowedGid) != groups.end();
}

namespace {

base::Error serviceErrno(const std::string& what, int err) { return base::Errorf("%s: %s", what, std::strerror(err)); }

// The peer's supplementary groups as they were when it connected.
std::vector<gid_t> peerGroups(int fd) {
  std::vector<gid_t> out(64);
  socklen_t len = static_cast<socklen_t>(out.size() * sizeof(gid_t));
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, out.data(), &len) != 0) {
    if (errno != ERANGE) return {};
    out.resize(len / sizeof(gid_t) + 1);
    len = static_cast<socklen_t>(out.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, out.data(), &len) != 0) return {};
  }
  out.resize(len / sizeof(gid_t));
  return out;
}

}  // namespace

struct Daemon::Impl {
  struct Client {
    int fd = -1;
    std::uint64_t id = 0;
    std::string in, out;
    bool subscribed = false;
    bool closing = false;  // close once out is written
    bool eof = false;      // sent all it will send; answers still go out
    int pending = 0;       // requests still running for it
    std::string who;
  };

  Backend& backend;
  DaemonOptions opt;
  Daemon& owner;
  int listenFd = -1;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  std::map<std::uint64_t, Client> clients;
  std::uint64_t nextId = 1;

  // Messages for the loop from other threads: to one client (id) or to
  // every subscriber (id 0).
  std::mutex qmu;
  struct Outgoing {
    std::uint64_t to;
    std::string msg;
    bool answer;
  };
  std::deque<Outgoing> queue;
  // Request threads; finished ones are joined at the next request, the
  // rest at the end.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  std::mutex tmu;
  std::list<Worker> threads;

  Impl(Backend& b, DaemonOptions o, Daemon& d) : backend(b), opt(std::move(o)), owner(d) {}

  void log(const std::string& level, const std::string& text) {
    if (owner.Log) owner.Log(level, text);
  }

  // answer: the reply to a request of that client's.
  void post(std::uint64_t to, std::string msg, bool answer = false) {
    {
      std::lock_guard lock(qmu);
      queue.push_back({to, std::move(msg), answer});
    }
    wake();
  }
  void wake() {
    std::uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }

  void spawn(std::function<void()> fn) {
    std::lock_guard lock(tmu);
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
    Worker& w = threads.emplace_back();
    w.thread = std::thread([fn = std::move(fn), done = w.done] {
      fn();
      done->store(true);
    });
  }

  void send(Client& c, const std::string& msg) {
    if (c.closing) return;
    if (c.out.size() + msg.size() > opt.maxQueued) {
      // A client that does not read must not hold the service's memory.
      log("Warning", "service: dropped " + c.who + ": it does not read its messages");
      c.out.clear();
      c.closing = true;
      ::shutdown(c.fd, SHUT_RDWR);
      return;
    }
    c.out += msg;
  }

  void accept() {
    for (;;) {
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        ::close(fd);
        continue;
      }
      std::string who = base::Sprintf("uid %d (pid %d)", static_cast<int>(cred.uid), static_cast<int>(cred.pid));
      group* g = ::getgrnam(opt.group.c_str());
      gid_t allowed = g ? g->gr_gid : static_cast<gid_t>(-1);
      if (!PeerAllowed(cred.uid, cred.gid, peerGroups(fd), ::geteuid(), allowed)) {
        log("Warning", "service: refused " + who + ": not a member of group " + opt.group);
        std::string msg = EncodeError("permission denied: not a member of group " + opt.group);
        (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        continue;
      }
      if (clients.size() >= opt.maxClients) {
        log("Warning", "service: refused " + who + ": too many clients");
        std::string msg = EncodeError("busy: too many clients");
        (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        continue;
      }
      Client c;
      c.fd = fd;
      c.id = nextId++;
      c.who = who;
      clients.emplace(c.id, std::move(c));
    }
  }

  void handle(Client& c, std::string_view line) {
    auto req = ParseRequest(line);
    if (!req) {
      send(c, EncodeError(req.error().Text()));
      return;
    }
    std::uint64_t id = c.id;
    switch (req->op) {
      case Request::Op::Status:
        send(c, EncodeStatus(backend.CurrentStatus()));
        break;
      case Request::Op::Subscribe:
        c.subscribed = true;
        send(c, EncodeStatus(backend.CurrentStatus()));
        break;
      case Request::Op::Connect: {
        ConnectRequest r = req->connect;
        log("Info", base::Sprintf("service: connect to %s (%s) for %s, asked by %s", r.node, r.split ? "split" : "global",
                                  r.user, c.who));
        ++c.pending;
        spawn([this, id, r] {
          base::Error err = backend.Connect(r);
          post(id, err ? EncodeError(err.Text(), ErrorKind(err)) : EncodeOk(), true);
        });
        break;
      }
      case Request::Op::Disconnect:
        log("Info", "service: disconnect, asked by " + c.who);
        ++c.pending;
        spawn([this, id] {
          backend.Disconnect();
          post(id, EncodeOk(), true);
        });
        break;
    }
  }

  // Reads what the client sent; false when it is gone.
  bool readFrom(Client& c) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n == 0) {
        c.eof = true;
        return true;
      }
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      c.in.append(buf, static_cast<std::size_t>(n));
      std::size_t start = 0, nl;
      while ((nl = c.in.find('\n', start)) != std::string::npos) {
        handle(c, std::string_view(c.in).substr(start, nl - start));
        start = nl + 1;
        if (c.closing) return true;
      }
      c.in.erase(0, start);
      if (c.in.size() > kMaxMessage) {
        send(c, EncodeError("message too long"));
        c.in.clear();
        c.closing = true;
        return true;
      }
    }
  }

  // Writes what is queued; false when the client is gone.
  bool writeTo(Client& c) {
    while (!c.out.empty()) {
      ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      c.out.erase(0, static_cast<std::size_t>(n));
    }
    return !c.closing;
  }

  void drainQueue() {
    std::deque<Outgoing> q;
    {
      std::lock_guard lock(qmu);
      q.swap(queue);
    }
    for (auto& [to, msg, answer] : q) {
      if (to != 0) {
        auto it = clients.find(to);
        if (it == clients.end()) continue;
        if (answer) --it->second.pending;
        send(it->second, msg);
        continue;
      }
      for (auto& [id, c] : clients) {
        if (c.subscribed) send(c, msg);
      }
    }
  }

  void loop() {
    while (!stopping.load()) {
      std::vector<pollfd> fds{{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      std::vector<std::uint64_t> ids;
      for (auto& [id, c] : clients) {
        short ev = c.closing || c.eof ? 0 : POLLIN;
        if (!c.out.empty()) ev |= POLLOUT;
        fds.push_back({c.fd, ev, 0});
        ids.push_back(id);
      }
      // No time-out: an idle service sleeps until someone speaks.
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        std::uint64_t n;
        (void)!::read(wakeFd, &n, sizeof n);
      }
      drainQueue();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        auto it = clients.find(ids[i]);
        if (it == clients.end()) continue;
        Client& c = it->second;
        bool alive = true;
        if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) alive = readFrom(c);
        if (alive && (!c.out.empty() || c.closing)) alive = writeTo(c);
        bool done = c.out.empty() && (c.closing || (c.eof && c.pending == 0 && !c.subscribed));
        if (!alive || done) {
          ::close(c.fd);
          clients.erase(it);
        }
      }
      if (fds[0].revents & POLLIN) accept();
    }
  }
};

Daemon::Daemon(Backend& backend, DaemonOptions options) : impl_(std::make_unique<Impl>(backend, std::move(options), *this)) {
  impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Impl* im = impl_.get();
  backend.OnState = [im](const std::string& state, const std::string& detail) { im->post(0, EncodeState(state, detail)); };
  backend.OnLog = [im](const std::string& level, const std::string& text) { im->post(0, EncodeLog(level, text)); };
  backend.OnTraffic = [im](double down, double up, std::int64_t bytes) { im->post(0, EncodeTraffic(down, up, bytes)); };
}

Daemon::~Daemon() {
  Stop();
  {
    std::lock_guard lock(impl_->tmu);
    for (auto& w : impl_->threads) {
      if (w.thread.joinable()) w.thread.join();
    }
  }
  impl_->backend.OnState = nullptr;
  impl_->backend.OnLog = nullptr;
  impl_->backend.OnTraffic = nullptr;
  for (auto& [id, c] : impl_->clients) ::close(c.fd);
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
  if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

base::Error Daemon::Listen() {
  const std::string& path = impl_->opt.socketPath;
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return base::Errorf("socket path too long: %s", path);
  group* g = ::getgrnam(impl_->opt.group.c_str());
  if (!g) return base::Errorf("group %s does not exist (the package creates it)", impl_->opt.group);
  gid_t gid = g->gr_gid;
  // The folder: ours, the group may enter, nobody else.
  std::string dir = path.substr(0, path.rfind('/'));
  if (!dir.empty()) {
    if (::mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) return serviceErrno("mkdir " + dir, errno);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      return base::Errorf("%s is not a folder of ours", dir);
    }
    if (::chown(dir.c_str(), ::geteuid(), gid) != 0 || ::chmod(dir.c_str(), 0750) != 0) {
      return serviceErrno("rights of " + dir, errno);
    }
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return serviceErrno("socket", errno);
  ::unlink(path.c_str());  // a socket left by a service that was killed
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Made without rights for anyone, then given to the group: no moment in
  // which another user could connect.
  mode_t old = ::umask(0177);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::chown(path.c_str(), ::geteuid(), gid) != 0 || ::chmod(path.c_str(), 0660) != 0 ||
      ::listen(fd, 16) != 0) {
    int err = errno;
    ::close(fd);
    return serviceErrno("listen on " + path, err);
  }
  impl_->listenFd = fd;
  return {};
}

void Daemon::Run() {
  impl_->loop();
  // Stopping the service ends the session and restores the network.
  impl_->backend.Disconnect();
  ::unlink(impl_->opt.socketPath.c_str());
}

void Daemon::Stop() {
  impl_->stopping = true;
  impl_->wake();
}

}  // namespace service
