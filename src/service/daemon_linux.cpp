#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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
#include <optional>
#include <mutex>
#include <thread>

#include "applog/applog.h"
#include "base/format.h"
#include "service/daemon.h"
#include "service/refusals.h"

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif

namespace service {

bool PeerAllowed(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, uid_t serviceUid, gid_t allowedGid) {
  if (uid == 0 || uid == serviceUid) return true;
  if (allowedGid == static_cast<gid_t>(-1)) return false;
  return gid == allowedGid || std::find(groups.begin(), groups.end(), allowedGid) != groups.end();
}

std::string AdmissionRefusal(bool root, std::size_t total, std::size_t mine, const DaemonOptions& o) {
  const std::size_t forMembers = o.maxClients > o.keptForRoot ? o.maxClients - o.keptForRoot : 0;
  if (total >= (root ? o.maxClients : forMembers)) return "too many clients";
  if (!root && mine >= o.maxPerUser) return "too many connections from this user";
  return {};
}

std::string HeldFrom(uid_t who, std::optional<uid_t> owner, const std::string& ownerName, bool held) {
  if (who == 0 || !owner || *owner == who || !held) return {};
  return "in use by " + ownerName + "; ask them or use sudo";
}

std::string UserName(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) return found->pw_name;
  return base::Sprintf("uid %d", static_cast<long long>(uid));
}

namespace {

// Fields a client sent, as they may appear in a log line.
constexpr std::size_t kLoggedFieldCap = 128;
std::string logged(const std::string& field) { return applog::Escape(field, kLoggedFieldCap); }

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
    int pending = 0;       // requests still running for it (one at a time)
    uid_t uid = 0;
    std::string who;
    std::chrono::steady_clock::time_point lastAsked;  // for the idle time-out
  };
  using Clock = std::chrono::steady_clock;

  Backend& backend;
  DaemonOptions opt;
  Daemon& daemon;
  int listenFd = -1;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  std::map<std::uint64_t, Client> clients;
  std::uint64_t nextId = 1;
  RefusalLog refusals;
  // Who the session belongs to: the user whose connect was last accepted.
  // Kept after the session ends, so its late lines still go to them only.
  std::optional<uid_t> owner;
  std::string ownerName;
  int connectsRunning = 0;

  // Messages for the loop from other threads: to one client (id) or to
  // every subscriber (id 0). A broadcast's msg goes to the session's owner
  // and root; the others get `others` (nothing when empty).
  std::mutex qmu;
  struct Outgoing {
    std::uint64_t to;
    std::string msg;
    bool answer;
    std::string others;
    bool connectDone = false;  // the answer ends a connect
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

  Impl(Backend& b, DaemonOptions o, Daemon& d)
      : backend(b), opt(std::move(o)), daemon(d), refusals(opt.refusalWindow) {
    if (!opt.userName) opt.userName = UserName;
  }

  void log(const std::string& level, const std::string& text) {
    if (daemon.Log) daemon.Log(level, text);
  }
  // A refusal: written the first time in its window, counted after.
  void refused(const std::string& kind) {
    if (refusals.Note(kind, Clock::now())) log("Warning", kind);
  }

  // answer: the reply to a request of that client's.
  void post(std::uint64_t to, std::string msg, bool answer = false, std::string others = {}, bool connectDone = false) {
    {
      std::lock_guard lock(qmu);
      queue.push_back({to, std::move(msg), answer, std::move(others), connectDone});
    }
    wake();
  }

  // Root sees every session; a member sees the details of their own only.
  bool mayFollow(const Client& c) const { return c.uid == 0 || !owner || *owner == c.uid; }

  // Whether the session (running, being made, or holding the kill switch's
  // block) still belongs to its owner, so that others may not touch it.
  bool sessionHeld() {
    if (connectsRunning > 0) return true;
    Status s = backend.CurrentStatus();
    return s.state == "connecting" || s.state == "reconnecting" || s.state == "connected" ||
           (s.state == "error" && s.killSwitch);
  }

  // Empty when c may end or replace the session; else what to tell them.
  std::string heldFrom(const Client& c) {
    if (c.uid == 0 || !owner || *owner == c.uid) return {};  // no need to ask the session
    return HeldFrom(c.uid, owner, ownerName, sessionHeld());
  }

  std::string statusFor(const Client& c) {
    Status s = backend.CurrentStatus();
    bool held = owner && (connectsRunning > 0 || s.state != "disconnected");
    if (held) s.owner = ownerName;
    if (!mayFollow(c)) {
      // Another member's session: that it runs, not where to or from where.
      s.node.clear();
      s.nodeName.clear();
      s.detail.clear();
      s.down = s.up = 0;
    }
    return EncodeStatus(s);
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
      refused(base::Sprintf("service: dropped uid %d: it does not read its messages", static_cast<long long>(c.uid)));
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
      std::string uidText = base::Sprintf("uid %d", static_cast<int>(cred.uid));
      group* g = ::getgrnam(opt.group.c_str());
      gid_t allowed = g ? g->gr_gid : static_cast<gid_t>(-1);
      auto refuse = [&](const std::string& answer, const std::string& why) {
        refused("service: refused " + uidText + ": " + why);
        std::string msg = EncodeError(answer);
        (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
      };
      if (!PeerAllowed(cred.uid, cred.gid, peerGroups(fd), ::geteuid(), allowed)) {
        refuse("permission denied: not a member of group " + opt.group, "not a member of group " + opt.group);
        continue;
      }
      std::size_t mine = 0;
      for (const auto& [id, other] : clients) mine += other.uid == cred.uid;
      if (std::string why = AdmissionRefusal(cred.uid == 0, clients.size(), mine, opt); !why.empty()) {
        refuse("busy: " + why, why);
        continue;
      }
      Client c;
      c.fd = fd;
      c.id = nextId++;
      c.uid = cred.uid;
      c.who = who;
      c.lastAsked = Clock::now();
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
        send(c, statusFor(c));
        break;
      case Request::Op::Subscribe:
        c.subscribed = true;
        send(c, statusFor(c));
        break;
      case Request::Op::Connect: {
        if (std::string held = heldFrom(c); !held.empty()) {
          send(c, EncodeError(held));
          break;
        }
        ConnectRequest r = req->connect;
        if (!owner || *owner != c.uid) ownerName = opt.userName(c.uid);
        owner = c.uid;
        ++connectsRunning;
        log("Info", base::Sprintf("service: connect to %s (%s) for %s, asked by %s (%s)", logged(r.node),
                                  r.split ? "split" : "global", logged(r.user), c.who, logged(ownerName)));
        ++c.pending;
        spawn([this, id, r] {
          base::Error err = backend.Connect(r);
          post(id, err ? EncodeError(err.Text(), ErrorKind(err)) : EncodeOk(), true, {}, true);
        });
        break;
      }
      case Request::Op::Disconnect:
        if (std::string held = heldFrom(c); !held.empty()) {
          send(c, EncodeError(held));
          break;
        }
        log("Info", "service: disconnect, asked by " + c.who);
        ++c.pending;
        spawn([this, id] {
          backend.Disconnect();
          post(id, EncodeOk(), true);
        });
        break;
    }
  }

  // Handles the complete lines received, one request at a time: a line
  // after a connect or disconnect waits for its answer, so one client
  // never runs more than one request thread.
  void handleLines(Client& c) {
    std::size_t start = 0, nl;
    while (c.pending == 0 && !c.closing && (nl = c.in.find('\n', start)) != std::string::npos) {
      c.lastAsked = Clock::now();
      handle(c, std::string_view(c.in).substr(start, nl - start));
      start = nl + 1;
    }
    c.in.erase(0, start);
  }
  static bool hasLine(const Client& c) { return c.in.find('\n') != std::string::npos; }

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
      handleLines(c);
      if (c.closing || c.pending > 0) return true;  // the rest waits in the socket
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
    for (auto& o : q) {
      if (o.connectDone) --connectsRunning;
      if (o.to != 0) {
        auto it = clients.find(o.to);
        if (it == clients.end()) continue;
        Client& c = it->second;
        if (o.answer) --c.pending;
        send(c, o.msg);
        if (o.answer) handleLines(c);  // requests that waited behind it
        continue;
      }
      for (auto& [id, c] : clients) {
        if (!c.subscribed) continue;
        if (mayFollow(c)) send(c, o.msg);
        else if (!o.others.empty()) send(c, o.others);
      }
    }
  }

  // When an idle connection is closed: it neither subscribed nor waits
  // for an answer.
  std::optional<Clock::time_point> idleDeadline(const Client& c) const {
    if (c.subscribed || c.pending > 0) return std::nullopt;
    return c.lastAsked + opt.idleTimeout;
  }

  // Closes idle connections, writes refusal counts; the poll's time-out
  // until the next of either (-1: none, an idle service sleeps).
  int timers() {
    auto now = Clock::now();
    for (const auto& line : refusals.Flush(now)) log("Warning", line);
    std::optional<Clock::time_point> next = refusals.NextDue();
    for (auto it = clients.begin(); it != clients.end();) {
      auto due = idleDeadline(it->second);
      if (due && *due <= now) {
        ::close(it->second.fd);
        it = clients.erase(it);
        continue;
      }
      if (due && (!next || *due < *next)) next = due;
      ++it;
    }
    if (!next) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count() + 1;
    return static_cast<int>(std::clamp<long long>(ms, 0, 60 * 60 * 1000));
  }

  void loop() {
    while (!stopping.load()) {
      int timeout = timers();
      std::vector<pollfd> fds{{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      std::vector<std::uint64_t> ids;
      for (auto& [id, c] : clients) {
        // A client that hung up (or waits for an answer) is not read: poll
        // would report its hang-up again and again with nothing to do.
        bool reading = !c.closing && !c.eof && c.pending == 0;
        short ev = reading ? POLLIN : 0;
        if (!c.out.empty()) ev |= POLLOUT;
        fds.push_back({ev ? c.fd : -1, ev, 0});
        ids.push_back(id);
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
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
        const pollfd& p = fds[i + 2];
        if ((p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR))) alive = readFrom(c);
        if (alive && (!c.out.empty() || c.closing)) alive = writeTo(c);
        // A hang-up ends a subscription too.
        bool done = c.out.empty() && (c.closing || (c.eof && c.pending == 0 && !hasLine(c)));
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
  // Other members learn the state; the details, the log and the traffic
  // (servers, addresses) are the owner's.
  backend.OnState = [im](const std::string& state, const std::string& detail) {
    im->post(0, EncodeState(state, detail), false, EncodeState(state, ""));
  };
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
