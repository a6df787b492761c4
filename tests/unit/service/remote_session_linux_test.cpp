// The window's session over the service's real socket: requests go out,
// the state, log lines and traffic come back as events of the subscription.
#include "service/remote_session.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/i18n.h"
#include "service/daemon.h"
#include "vpn/failure.h"
#include "vpn/sessionlimit.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSince = 1700000000;

class ScriptedBackend : public service::Backend {
 public:
  base::Error Connect(const service::ConnectRequest& r) override {
    {
      std::lock_guard lock(mu);
      requests.push_back(r);
      if (r.password == "wrong") return base::Error::New("Login failed: wrong password");
      if (r.password == "full") return vpn::FailureError(vpn::Failure::SessionLimit);
      state = "connected";
    }
    if (OnState) OnState("connected", "");
    return {};
  }
  void Disconnect() override {
    {
      std::lock_guard lock(mu);
      ++disconnects;
      state = "disconnected";
    }
    if (OnState) OnState("disconnected", "Disconnected");
  }
  service::Status CurrentStatus() override {
    std::lock_guard lock(mu);
    service::Status s;
    s.state = state;
    s.transport = state == "connected" ? "UDP" : "";
    s.since = state == "connected" ? kSince : 0;
    return s;
  }
  std::mutex mu;
  std::vector<service::ConnectRequest> requests;
  int disconnects = 0;
  std::string state = "disconnected";
};

// What the shell's hooks saw, with a bounded wait for the next thing.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<vpn::State> states;
  std::vector<std::string> logs, transports, details;
  template <typename P>
  bool waitFor(P pred, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, pred);
  }
  void hook(service::RemoteSession& s) {
    s.OnState = [this](vpn::State st, const std::string& detail) {
      std::lock_guard lock(mu);
      states.push_back(st);
      details.push_back(detail);
      cv.notify_all();
    };
    s.Log = [this](const std::string& level, const std::string& text) {
      std::lock_guard lock(mu);
      logs.push_back(level + ": " + text);
      cv.notify_all();
    };
    s.OnTransport = [this](const std::string& t) {
      std::lock_guard lock(mu);
      transports.push_back(t);
      cv.notify_all();
    };
  }
};

class RemoteSessionTest : public ::testing::Test {
 protected:
  RemoteSessionTest() {
    opts.socketPath = dir / "s.sock";
    opts.group = ::getgrgid(::getegid())->gr_name;
    daemon = std::make_unique<service::Daemon>(backend, opts);
    EXPECT_FALSE(daemon->Listen());
    thread = std::thread([this] { daemon->Run(); });
  }
  ~RemoteSessionTest() override { stopService(); }
  // As the service's end does: its connections close with it.
  void stopService() {
    if (!thread.joinable()) return;
    daemon->Stop();
    thread.join();
    daemon.reset();
  }
  testsupport::TempDir dir;
  service::DaemonOptions opts;
  ScriptedBackend backend;
  std::unique_ptr<service::Daemon> daemon;
  std::thread thread;
};

TEST_F(RemoteSessionTest, ConnectFollowLogTrafficAndDisconnect) {
  Seen seen;  // outlives the session, whose thread calls its hooks
  service::RemoteSession s(opts.socketPath);
  seen.hook(s);
  s.Start();

  vpn::Options opt;
  opt.ServerURL = "https://portal.test";
  opt.Username = "alice";
  opt.Password = "secret";
  opt.GatewayAddress = "198.18.3.1";
  opt.NodeName = "Lab node";
  opt.SplitTunnel = true;
  ASSERT_FALSE(s.Connect(opt));
  {
    std::lock_guard lock(backend.mu);
    ASSERT_EQ(backend.requests.size(), 1u);
    EXPECT_EQ(backend.requests[0].node, "198.18.3.1");
    EXPECT_EQ(backend.requests[0].nodeName, "Lab node");
    EXPECT_EQ(backend.requests[0].user, "alice");
    EXPECT_TRUE(backend.requests[0].split);
  }
  ASSERT_TRUE(seen.waitFor([&] { return !seen.states.empty() && seen.states.back() == vpn::StateConnected; }));
  EXPECT_EQ(s.State(), vpn::StateConnected);
  EXPECT_EQ(s.Transport(), "UDP");
  EXPECT_NE(s.TunInterfaceIndex(), 0u) << "the traffic monitor starts only with an interface";

  // The subscription may still be on its way: the line is said until heard.
  bool heard = false;
  for (int i = 0; i < 200 && !heard; ++i) {
    backend.OnLog("info", "tunnel up");
    heard = seen.waitFor([&] { return !seen.logs.empty(); }, 100ms);
  }
  ASSERT_TRUE(heard);
  EXPECT_EQ(seen.logs.back(), "info: tunnel up");

  // Rates in bit/s become counters in bytes that the window's monitor reads.
  auto before = s.Read(1);
  ASSERT_TRUE(before);
  backend.OnTraffic(80000, 16000, 0);
  backend.OnLog("info", "after traffic");  // events arrive in order: this one marks the traffic's arrival
  ASSERT_TRUE(seen.waitFor([&] { return !seen.logs.empty() && seen.logs.back() == "info: after traffic"; }));
  auto after = s.Read(1);
  EXPECT_GE(after->rxOctets - before->rxOctets, 10000u);
  EXPECT_GE(after->txOctets - before->txOctets, 2000u);

  s.Disconnect();
  EXPECT_EQ(backend.disconnects, 1);
  ASSERT_TRUE(seen.waitFor([&] { return seen.states.back() == vpn::StateDisconnected; }));
  EXPECT_TRUE(s.WaitSettled(base::Millis(1000)));
  EXPECT_EQ(s.TunInterfaceIndex(), 0u);
}

// A connect the service refuses fails with the service's own words.
TEST_F(RemoteSessionTest, RefusedConnectCarriesTheServiceText) {
  service::RemoteSession s(opts.socketPath);
  vpn::Options opt;
  opt.ServerURL = "https://portal.test";
  opt.Username = "alice";
  opt.Password = "wrong";
  opt.GatewayAddress = "198.18.3.1";
  base::Error err = s.Connect(opt);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "Login failed: wrong password");
  EXPECT_EQ(s.State(), vpn::StateDisconnected);
  // A cause the service names travels as its kind: the window's log-off
  // offer recognises the session limit, worded in the window's language.
  opt.Password = "full";
  err = s.Connect(opt);
  EXPECT_TRUE(base::Is(err, vpn::ErrSessionLimit)) << err.Text();
}

// The service gone while connected: the window says so at once, since the
// tunnel may have gone with it.
TEST_F(RemoteSessionTest, LosingTheServiceIsAStateOfItsOwn) {
  Seen seen;  // outlives the session, whose thread calls its hooks
  service::RemoteSession s(opts.socketPath);
  seen.hook(s);
  s.Start();
  vpn::Options opt;
  opt.ServerURL = "https://portal.test";
  opt.Username = "alice";
  opt.Password = "secret";
  opt.GatewayAddress = "198.18.3.1";
  ASSERT_FALSE(s.Connect(opt));
  ASSERT_TRUE(seen.waitFor([&] { return !seen.states.empty() && seen.states.back() == vpn::StateConnected; }));
  stopService();
  ASSERT_TRUE(seen.waitFor([&] { return seen.states.back() == vpn::StateError; }));
  EXPECT_EQ(seen.details.back(), vpn::ServiceNotRunningText());
  EXPECT_EQ(s.State(), vpn::StateError);
  EXPECT_EQ(s.Transport(), "");
  EXPECT_FALSE(s.ConnectedSince());
}

// A window started while the service already holds a tunnel shows it.
TEST_F(RemoteSessionTest, StartedWhileConnectedShowsConnected) {
  ASSERT_FALSE(backend.Connect(service::ConnectRequest{"https://p", "u", "p", "n", "N", false, false}));
  Seen seen;  // outlives the session, whose thread calls its hooks
  service::RemoteSession s(opts.socketPath);
  seen.hook(s);
  s.Start();
  ASSERT_TRUE(seen.waitFor([&] { return !seen.states.empty(); }));
  EXPECT_EQ(seen.states.front(), vpn::StateConnected);
  ASSERT_TRUE(seen.waitFor([&] { return !seen.transports.empty(); }));
  EXPECT_EQ(seen.transports.front(), "UDP");
  // The connected time counts from the session's start, not the window's.
  EXPECT_EQ(s.ConnectedSince(), base::WallTime(std::chrono::seconds(kSince)));
}

TEST(RemoteSessionNoService, SaysSoAndEndsPromptly) {
  testsupport::TempDir dir;
  // The follower keeps trying meanwhile; its wait ends with the session.
  Seen seen;  // outlives the session, whose thread calls its hooks
  service::RemoteSession s(dir / "none.sock");
  seen.hook(s);
  s.Start();
  base::Error err = s.Connect(vpn::Options{});
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, service::ErrServiceNotRunning)) << err.Text();
  EXPECT_NE(err.Text().find(base::S("The VPN service is not running", "VPN 服务未运行")), std::string::npos)
      << err.Text();
  // Nothing protects the traffic, and the window says so.
  ASSERT_TRUE(seen.waitFor([&] { return !seen.states.empty(); }));
  EXPECT_EQ(seen.states.front(), vpn::StateError);
  EXPECT_EQ(seen.details.front(), vpn::ServiceNotRunningText());
}

TEST(RemoteSessionWire, StateWords) {
  const std::pair<const char*, vpn::State> cases[] = {
      {"disconnected", vpn::StateDisconnected}, {"connecting", vpn::StateConnecting},
      {"reconnecting", vpn::StateReconnecting}, {"connected", vpn::StateConnected},
      {"error", vpn::StateError},               {"bogus", vpn::StateError},
  };
  for (auto [word, want] : cases) EXPECT_EQ(service::StateFromWire(word), want) << word;
}

}  // namespace
