// The session under random interleavings on real threads: Connect,
// Disconnect, drops, DTLS changes, the reconnect timer and sign-out, several
// at once. After each step: no context was used after its free or freed
// twice, the state matches what runs, and a Disconnect leaves nothing that
// can come back. The seed is printed on failure (MARLO_STRESS_SEED repeats it).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "applog/applog.h"
#include "base/i18n.h"
#include "native/platform.h"
#include "fakes/fake_library.h"
#include "fakes/fake_netops.h"
#include "fakes/fake_time.h"
#include "fakes/locked_netops.h"
#include "fakes/tracked_threads.h"
#include "vpn/session.h"

namespace {

#ifdef _WIN32
constexpr int kSteps = 200;  // every thread start is slow under Wine
#else
constexpr int kSteps = 2000;
#endif

int steps() {
  const char* s = std::getenv("MARLO_STRESS_STEPS");  // for a longer soak by hand
  return s ? std::atoi(s) : kSteps;
}

// The application log appends durably line by line; thousands of connects
// would spend the run in the disk. It goes to a place that cannot be
// opened for the test's length (writes are then silent).
struct QuietLog {
#ifdef _WIN32
  QuietLog() { applog::testing::ResolveAgain("C:\\no<log>", "C:\\no<log>"); }
#else
  QuietLog() { applog::testing::ResolveAgain("/proc/no-log", "/proc/no-log"); }
#endif
  ~QuietLog() { applog::testing::ResolveAgain(applog::exeDir(), native::kMachineDir); }
};

class SessionStress {
 public:
  SessionStress() {
    time.realGrace = base::Millis(60000);  // waits end when their signal fires
    ops.table.push_back(fakes::FakeNetOps::Row("0.0.0.0", 0, "192.168.1.1", 12, 25));
    ops.routePrint = "          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.23     25\r\n";
    ops.interfaces["tun-hk01"] = 23;
    initial = ops.table.size();
    lib.ipinfo.gateway.clear();  // the peer comes from the node's address

    vpn::Environment env;
    env.isAdmin = [] { return true; };
    env.stageScript = [](const std::string&) -> base::Result<std::string> { return std::string("/stage/script"); };
    env.loadChinaCIDRs = []() -> base::Result<std::vector<std::string>> { return std::vector<std::string>{}; };
    env.ensureWintunReady = [](const std::string&) { return native::WintunReady{}; };
    env.prepareTunBackend = [](const std::string&) -> base::Result<native::TunPrepareResult> {
      native::TunPrepareResult r;
      r.Backend = native::BackendTAP;
      return r;
    };
    env.tapInstallHint = [](const std::string&) { return std::string(); };
    env.lookupIPv4 = [](const std::string&) { return std::vector<std::string>{}; };
    session = std::make_unique<vpn::Session>("/native", lib, locked, time, time, loops, env);
    session->OnState = [this](vpn::State s, const std::string&) {
      std::lock_guard lock(mu);
      published = s;
    };
  }
  ~SessionStress() {
    session->Disconnect();
    session.reset();
  }

  vpn::Options node(bool second, bool killSwitch) {
    vpn::Options o;
    o.ServerURL = "https://node.hk01.example.com";
    o.GatewayAddress = second ? "198.18.4.1:443" : "198.18.3.1:443";
    o.Username = "u";
    o.Password = "p";
    o.KillSwitch = killSwitch;
    return o;
  }

  // Every thread has done what it does, except main loops that carry a tunnel.
  bool settle() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      time.RunReady();
      if (loops.Running() == lib.ParkedMainloops() && lib.ParkedMainloops() == lib.InMainloop()) return true;
      std::this_thread::yield();
    }
    return false;
  }

  std::size_t halfRoutes() {
    std::lock_guard lock(locked.mu);
    return ops.Count("0.0.0.0", 1) + ops.Count("128.0.0.0", 1);
  }
  std::size_t tableSize() {
    std::lock_guard lock(locked.mu);
    return ops.table.size();
  }
  vpn::State lastPublished() {
    std::lock_guard lock(mu);
    return published;
  }

  fakes::FakeLibrary lib;
  fakes::FakeNetOps ops;
  fakes::LockedNetOps locked{ops};
  fakes::FakeTime time;
  fakes::TrackedThreads loops;
  std::unique_ptr<vpn::Session> session;
  std::size_t initial = 0;
  std::mutex mu;
  vpn::State published = vpn::StateDisconnected;
};

TEST(SessionStressTest, RandomInterleavingsKeepTheInvariants) {
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("MARLO_STRESS_SEED")) seed = std::strtoull(s, nullptr, 10);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (MARLO_STRESS_SEED repeats it)");
  std::mt19937_64 rng(seed);
  QuietLog quiet;
  SessionStress t;

  enum Action { kConnect, kDisconnect, kDrop, kDtls, kTimer, kSignOut };
  const char* names[] = {"connect", "disconnect", "drop", "dtls", "timer", "sign-out"};
  for (int step = 0, total = steps(); step < total; ++step) {
    int n = 1 + static_cast<int>(rng() % 3);
    std::vector<Action> actions;
    std::string trace = "step " + std::to_string(step) + ":";
    for (int i = 0; i < n; ++i) {
      actions.push_back(static_cast<Action>(rng() % 6));
      trace += std::string(" ") + names[actions.back()];
    }
    std::vector<std::function<void()>> work;
    bool signOut = false;
    for (Action a : actions) {
      bool second = rng() % 2, ks = rng() % 2;
      std::string cipher = rng() % 2 ? "DTLS1.2-PSK" : "";
      int advance = 500 + static_cast<int>(rng() % 3500);
      switch (a) {
        case kConnect: work.push_back([&t, second, ks] { t.session->Connect(t.node(second, ks)); }); break;
        case kDisconnect: work.push_back([&t] { t.session->Disconnect(); }); break;
        case kDrop: work.push_back([&t] { t.lib.Drop(); }); break;
        case kDtls: work.push_back([&t, cipher] { t.lib.SetCipher(cipher); }); break;
        case kTimer: work.push_back([&t, advance] { t.time.Advance(base::Millis(advance)); }); break;
        case kSignOut: signOut = true; break;
      }
    }
    // One action runs here; several run at once on threads of their own.
    std::vector<std::thread> threads;
    if (work.size() == 1) work[0]();
    else
      for (auto& w : work) threads.emplace_back(w);
    for (auto& th : threads) th.join();
    ASSERT_TRUE(t.settle()) << trace;

    // Sign-out: a Disconnect after the rest, and it must hold.
    if (signOut) {
      t.session->Disconnect();
      ASSERT_TRUE(t.settle()) << trace;
      int contexts = t.lib.contexts;
      t.time.Advance(base::Millis(70000));  // every pending timer wakes
      ASSERT_TRUE(t.settle()) << trace;
      ASSERT_EQ(t.session->State(), vpn::StateDisconnected) << trace;
      ASSERT_EQ(t.lastPublished(), vpn::StateDisconnected) << trace;
      ASSERT_EQ(t.lib.contexts, contexts) << trace;
      ASSERT_EQ(t.lib.LiveContexts(), 0) << trace;
      ASSERT_FALSE(t.session->manager().Blocking()) << trace;
      ASSERT_EQ(t.tableSize(), t.initial) << trace;
      ASSERT_EQ(t.session->Transport(), "—") << trace;
    }

    ASSERT_EQ(t.lib.Violations(), std::vector<std::string>{}) << trace;
    vpn::State s = t.session->State();
    ASSERT_EQ(s, t.lastPublished()) << trace;
    ASSERT_NE(s, vpn::StateConnecting) << trace;  // nothing runs a connect now
    ASSERT_LE(t.lib.LiveContexts(), 1) << trace;
    ASSERT_EQ(t.lib.LiveContexts(), t.lib.InMainloop()) << trace;
    if (s == vpn::StateConnected) {
      ASSERT_EQ(t.lib.InMainloop(), 1) << trace;
      ASSERT_EQ(t.halfRoutes(), 2u) << trace;
      ASSERT_FALSE(t.session->manager().Blocking()) << trace;
    } else {
      ASSERT_EQ(t.lib.InMainloop(), 0) << trace << " state " << s;
    }
  }
  // The run went through many connections, not through refusals only.
  EXPECT_GT(t.lib.contexts.load(), steps() / 20);
}

}  // namespace
