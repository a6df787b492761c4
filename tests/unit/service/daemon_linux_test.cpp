// The service's socket against hostile and ordinary clients, with a fake
// session behind it.
#include "service/daemon.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/i18n.h"
#include "service/client.h"
#include "vpn/failure.h"
#include "support/temp_dir.h"

namespace {

class FakeBackend : public service::Backend {
 public:
  base::Error Connect(const service::ConnectRequest& r) override {
    std::lock_guard lock(mu);
    requests.push_back(r);
    state = "connected";
    if (OnState) OnState("connected", "");
    return r.password == "wrong" ? vpn::FailureError(vpn::Failure::AuthRefused) : base::Error();
  }
  void Disconnect() override {
    int now = ++running;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::yield();
    {
      std::lock_guard lock(mu);
      ++disconnects;
      state = "disconnected";
    }
    --running;
  }
  service::Status CurrentStatus() override {
    std::lock_guard lock(mu);
    service::Status s;
    s.state = state;
    return s;
  }
  std::mutex mu;
  std::vector<service::ConnectRequest> requests;
  int disconnects = 0;
  std::string state = "disconnected";
  std::atomic<int> running{0}, most{0};  // disconnects at once
};

// A raw connection, for what a well-behaved client would never send.
struct Raw {
  explicit Raw(const std::string& path) : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // A service that never answers or closes fails the test, not hangs it.
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Raw() { ::close(fd); }
  void send(const std::string& s) const { (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
  // Everything until the service closes the connection.
  std::string readToEnd() const {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<std::size_t>(n));
    return all;
  }
  int fd;
  bool ok = false;
};

class Daemon : public ::testing::Test {
 protected:
  Daemon() {
    opts.socketPath = dir / "s.sock";
    opts.group = ::getgrgid(::getegid())->gr_name;
    opts.maxClients = 8;
    opts.maxQueued = 4096;
  }
  void start() {
    daemon = std::make_unique<service::Daemon>(backend, opts);
    daemon->Log = [this](const std::string& level, const std::string& text) {
      std::lock_guard lock(mu);
      logs.push_back(level + ": " + text);
      cv.notify_all();
    };
    ASSERT_FALSE(daemon->Listen());
    thread = std::thread([this] { daemon->Run(); });
  }
  ~Daemon() override {
    if (daemon) daemon->Stop();
    if (thread.joinable()) thread.join();
  }
  service::Message ask(service::Request::Op op) {
    service::Client c;
    EXPECT_FALSE(c.Open(opts.socketPath));
    service::Request r;
    r.op = op;
    auto m = c.Ask(r, 10000);
    EXPECT_TRUE(m) << (m ? "" : m.error().Text());
    return m ? *m : service::Message{};
  }
  bool waitLog(const std::string& part) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& l : logs)
        if (l.find(part) != std::string::npos) return true;
      return false;
    });
  }

  testsupport::TempDir dir;
  service::DaemonOptions opts;
  FakeBackend backend;
  std::unique_ptr<service::Daemon> daemon;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> logs;
};

TEST_F(Daemon, ConnectStatusSubscribeAndDisconnect) {
  start();
  service::Client watcher;
  ASSERT_FALSE(watcher.Open(opts.socketPath));
  service::Request sub;
  sub.op = service::Request::Op::Subscribe;
  auto first = watcher.Ask(sub, 10000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, "status");
  EXPECT_EQ(first->status.state, "disconnected");

  service::Client c;
  ASSERT_FALSE(c.Open(opts.socketPath));
  service::Request r;
  r.op = service::Request::Op::Connect;
  r.connect = {"https://portal.test", "alice", "secret", "198.18.3.1", "Lab", true, false};
  auto answer = c.Ask(r, 10000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, "ok");
  auto event = watcher.Next(10000);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->type, "state");
  EXPECT_EQ(event->status.state, "connected");
  EXPECT_EQ(ask(service::Request::Op::Status).status.state, "connected");
  {
    std::lock_guard lock(backend.mu);
    ASSERT_EQ(backend.requests.size(), 1u);
    EXPECT_EQ(backend.requests[0].node, "198.18.3.1");
    EXPECT_TRUE(backend.requests[0].split);
  }
  r.connect.password = "wrong";
  answer = c.Ask(r, 10000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, "error");
  // The cause travels as its kind; the text is only for clients without one.
  EXPECT_EQ(answer->kind, "auth-refused");
  EXPECT_FALSE(answer->error.empty());
  EXPECT_EQ(ask(service::Request::Op::Disconnect).type, "ok");
  EXPECT_EQ(ask(service::Request::Op::Status).status.state, "disconnected");
}

// The kind of an error state survives the wire; a status without one has none.
TEST(Protocol, FailureKindOnTheWire) {
  service::Status st;
  st.state = "error";
  st.kind = "certificate";
  auto m = service::ParseMessage(service::EncodeStatus(st));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status.kind, "certificate");
  st.kind.clear();
  m = service::ParseMessage(service::EncodeStatus(st));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status.kind, "");
  EXPECT_EQ(m->raw.find("kind"), std::string::npos) << "a status of no failure sends no kind";
  EXPECT_EQ(service::ErrorKind(base::Wrap("x", vpn::FailureError(vpn::Failure::Unreachable))), "unreachable");
  EXPECT_EQ(service::ErrorKind(base::Error::New("busy")), "failed");
  EXPECT_EQ(service::ErrorKind(base::Error()), "");
}

// Each bad message gets a clear error; the service goes on serving.
TEST_F(Daemon, MalformedUnknownAndOversizedMessages) {
  start();
  const std::pair<std::string, std::string> cases[] = {
      {"not json\n", "malformed message"},
      {"[1,2]\n", "malformed message"},
      {"{\"op\":\"status\"}\n", "no protocol version"},
      {"{\"v\":2,\"op\":\"status\"}\n", "unsupported protocol version 2"},
      {"{\"v\":1,\"op\":\"reboot\"}\n", "unknown request \"reboot\""},
      {"{\"v\":1,\"op\":\"connect\",\"server\":\"x\"}\n", "malformed connect request"},
      {"{\"v\":1,\"op\":\"connect\",\"server\":\"x\",\"user\":\"\",\"password\":\"\",\"node\":\"n\"}\n",
       "must not be empty"},
      // A node name of 15 KB would reach the log with every connect.
      {"{\"v\":1,\"op\":\"connect\",\"server\":\"x\",\"user\":\"u\",\"password\":\"\",\"node\":\"" +
           std::string(15000, 'n') + "\"}\n",
       "node longer than 255 bytes"},
  };
  for (const auto& [text, want] : cases) {
    Raw raw(opts.socketPath);
    ASSERT_TRUE(raw.ok);
    raw.send(text + "{\"v\":1,\"op\":\"status\"}\n");
    ::shutdown(raw.fd, SHUT_WR);
    std::string got = raw.readToEnd();
    auto nl = got.find('\n');
    ASSERT_NE(nl, std::string::npos) << text;
    auto m = service::ParseMessage(got.substr(0, nl));
    ASSERT_TRUE(m) << got;
    EXPECT_EQ(m->type, "error") << text;
    EXPECT_NE(m->error.find(want), std::string::npos) << text << " -> " << m->error;
    EXPECT_NE(got.find("\"type\":\"status\""), std::string::npos) << "the next request is still answered";
  }
  // A line without end beyond the bound: an error, then the door.
  Raw big(opts.socketPath);
  big.send(std::string(service::kMaxMessage + 100, 'x'));
  std::string got = big.readToEnd();
  EXPECT_NE(got.find("message too long"), std::string::npos) << got;
  // A truncated request from a client that leaves: nothing breaks.
  {
    Raw half(opts.socketPath);
    half.send("{\"v\":1,\"op\":\"sta");
  }
  EXPECT_EQ(ask(service::Request::Op::Status).type, "status");
  EXPECT_EQ(backend.requests.size(), 0u);
}

TEST_F(Daemon, ManyClientsAtOnceAndOneThatNeverReads) {
  opts.maxClients = 4;
  start();
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Raw>(opts.socketPath));
    held.back()->send("{\"v\":1,\"op\":\"subscribe\"}\n");
  }
  // Answered in turn, so the four are counted before the fifth comes.
  for (auto& h : held) {
    char c;
    ASSERT_EQ(::recv(h->fd, &c, 1, 0), 1);
  }
  Raw fifth(opts.socketPath);
  EXPECT_NE(fifth.readToEnd().find("too many clients"), std::string::npos);
  // The subscribers never read further: once their queue passes the bound
  // the service drops them instead of holding their messages.
  for (int i = 0; i < 2000; ++i) backend.OnLog("Info", std::string(100, 'l'));
  ASSERT_TRUE(waitLog("does not read"));
  held.clear();
  EXPECT_EQ(ask(service::Request::Op::Status).type, "status");
}

TEST_F(Daemon, SocketIsForTheGroupOnlyAndStopEndsTheSession) {
  start();
  struct stat st {};
  ASSERT_EQ(::stat(opts.socketPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, ::getgrnam(opts.group.c_str())->gr_gid);
  daemon->Stop();
  thread.join();
  EXPECT_EQ(backend.disconnects, 1);
  EXPECT_NE(::access(opts.socketPath.c_str(), F_OK), 0) << "the socket is removed";
}

// A client that hangs up gives its slot back at once, also while a request
// of its is still running: it is neither kept nor polled again.
TEST_F(Daemon, HangUpGivesTheSlotBack) {
  opts.maxClients = 1;
  opts.keptForRoot = 0;
  start();
  for (int round = 0; round < 3; ++round) {
    Raw sub(opts.socketPath);
    sub.send("{\"v\":1,\"op\":\"subscribe\"}\n");
    // The whole line: a socket closed with unread data resets instead of
    // hanging up, which the service notices anyway.
    char c = 0;
    while (c != '\n') ASSERT_EQ(::recv(sub.fd, &c, 1, 0), 1);
  }
  // Each subscriber above left while subscribed; the one slot is free again
  // once the service has seen the hang-up.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the hung-up subscriber kept the slot";
    Raw r(opts.socketPath);
    r.send("{\"v\":1,\"op\":\"status\"}\n");
    ::shutdown(r.fd, SHUT_WR);
    std::string got = r.readToEnd();
    if (got.find("\"type\":\"status\"") != std::string::npos) break;
    ASSERT_NE(got.find("too many clients"), std::string::npos) << got;
    std::this_thread::yield();
  }
}

// Requests of one client run one after another: pipelining cannot start a
// thread per line.
TEST_F(Daemon, OneRequestAtATimePerClient) {
  start();
  Raw r(opts.socketPath);
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += "{\"v\":1,\"op\":\"disconnect\"}\n";
  r.send(lines);
  ::shutdown(r.fd, SHUT_WR);
  std::string got = r.readToEnd();
  std::size_t oks = 0;
  for (std::size_t at = 0; (at = got.find("\"type\":\"ok\"", at)) != std::string::npos; ++at) ++oks;
  EXPECT_EQ(oks, 50u) << got;
  EXPECT_EQ(backend.most.load(), 1);
}

// A connection that neither subscribes nor asks is closed after the idle
// time-out; a subscriber stays.
TEST_F(Daemon, IdleConnectionsAreClosedSubscribersStay) {
  opts.idleTimeout = std::chrono::milliseconds(50);
  start();
  service::Client watcher;
  ASSERT_FALSE(watcher.Open(opts.socketPath));
  service::Request sub;
  sub.op = service::Request::Op::Subscribe;
  ASSERT_TRUE(watcher.Ask(sub, 10000));
  Raw silent(opts.socketPath);
  Raw half(opts.socketPath);
  half.send("{\"v\":1,\"op\":\"sta");
  EXPECT_EQ(silent.readToEnd(), "");
  EXPECT_EQ(half.readToEnd(), "");
  backend.OnLog("Info", "still here");
  auto m = watcher.Next(10000);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->text, "still here");
}

// What a client sends reaches the service's log escaped and capped: a line
// break in a node or user cannot start a line of its own.
TEST_F(Daemon, ClientTextInTheLogIsEscaped) {
  start();
  service::Client c;
  ASSERT_FALSE(c.Open(opts.socketPath));
  service::Request r;
  r.op = service::Request::Op::Connect;
  r.connect = {"https://portal.test", std::string(128, 'u'), "secret",
               "198.18.3.1\n2026-01-01 00:00:00.000 [INFO] service: stopped (forged)", "Lab", false, false};
  ASSERT_TRUE(c.Ask(r, 10000));
  ASSERT_TRUE(waitLog("service: connect to"));
  std::lock_guard lock(mu);
  for (const auto& l : logs) {
    if (l.find("service: connect to") == std::string::npos) continue;
    EXPECT_EQ(l.find('\n'), std::string::npos) << l;
    EXPECT_NE(l.find("198.18.3.1\\n2026"), std::string::npos) << l;
    EXPECT_LT(l.size(), 600u) << l;
  }
}

TEST(Admission, LimitsPerUserAndSlotsKeptForRoot) {
  service::DaemonOptions o;
  o.maxClients = 10;
  o.maxPerUser = 3;
  o.keptForRoot = 2;
  const struct {
    bool root;
    std::size_t total, mine;
    std::string want;
  } cases[] = {
      {false, 0, 0, ""},
      {false, 5, 2, ""},
      {false, 5, 3, "too many connections from this user"},
      {false, 8, 0, "too many clients"},  // the last two are root's
      {true, 8, 8, ""},                    // root: no per-user limit
      {true, 9, 0, ""},
      {true, 10, 0, "too many clients"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::AdmissionRefusal(c.root, c.total, c.mine, o), c.want) << c.root << " " << c.total << " " << c.mine;
  }
}

TEST(HeldFrom, OnlyTheOwnerOrRootWhileTheSessionIsHeld) {
  const struct {
    uid_t who;
    std::optional<uid_t> owner;
    bool held;
    bool refused;
  } cases[] = {
      {1001, std::nullopt, true, false},  // nobody's session yet
      {1001, 1001, true, false},          // the owner
      {0, 1001, true, false},             // root
      {1002, 1001, true, true},           // another member
      {1002, 1001, false, false},         // the session has ended: free for anyone
  };
  for (const auto& c : cases) {
    std::string why = service::HeldFrom(c.who, c.owner, "alice", c.held);
    EXPECT_EQ(!why.empty(), c.refused) << c.who;
    if (c.refused) {
      EXPECT_EQ(why, "in use by alice; ask them or use sudo");
    }
  }
}

TEST(PeerAllowed, RootTheServiceUserAndGroupMembersOnly) {
  const gid_t g = 990;
  const struct {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    bool allowed;
  } cases[] = {
      {0, 0, {}, true},            // root
      {500, 500, {}, true},        // the service's own user
      {1000, 990, {}, true},       // primary group
      {1000, 1000, {27, 990}, true},
      {1000, 1000, {27, 100}, false},
      {65534, 65534, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::PeerAllowed(c.uid, c.gid, c.groups, 500, g), c.allowed) << c.uid;
  }
  EXPECT_FALSE(service::PeerAllowed(1000, 990, {}, 500, static_cast<gid_t>(-1))) << "no group: members of none";
}

}  // namespace
