// The session's state machine on a scripted library, the in-memory route
// seam and fake time (the main loop runs on a real thread), and the races
// between the user, timers and the library's threads.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/i18n.h"
#include "base/text.h"
#include "fakes/fake_library.h"
#include "fakes/fake_netops.h"
#include "fakes/fake_time.h"
#include "fakes/locked_netops.h"
#include "fakes/tracked_threads.h"
#include "vpn/session.h"
#include "vpn/sessionlimit.h"

namespace {

// Fake time whose waits a test can hold at their start.
class HookedClock final : public base::Clock {
 public:
  explicit HookedClock(fakes::FakeTime& t) : t_(t) {}
  base::WallTime Now() override { return t_.Now(); }
  void Sleep(base::Millis d) override { t_.Sleep(d); }
  bool Wait(base::Signal& s, base::Millis d) override {
    if (onWait) onWait();
    return t_.Wait(s, d);
  }
  std::function<void()> onWait;

 private:
  fakes::FakeTime& t_;
};

// A call of the library held until the test lets it go.
struct Gate {
  base::Signal entered, released;
  std::atomic<bool> timedOut{false};  // nobody let it go: the test hung on it
  void Pass() {
    entered.Fire();
    if (!released.WaitRealFor(std::chrono::seconds(60))) timedOut = true;
  }
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    // Waits on real threads end when their signal fires; the bound is only
    // for a thread that never comes.
    time.realGrace = base::Millis(60000);
    ops.table.push_back(fakes::FakeNetOps::Row("0.0.0.0", 0, "192.168.1.1", 12, 25));
    ops.routePrint = "          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.23     25\r\n";
    ops.interfaces["tun-hk01"] = 23;
    initialTable = ops.table;

    vpn::Environment env;
    env.isAdmin = [this] { return admin.load(); };
    env.stageScript = [](const std::string&) -> base::Result<std::string> { return std::string("/stage/script"); };
    env.loadChinaCIDRs = []() -> base::Result<std::vector<std::string>> {
      return std::vector<std::string>{"1.0.1.0/24", "1.0.2.0/23"};
    };
    env.ensureWintunReady = [](const std::string&) { return native::WintunReady{"wintun ready", {}}; };
    env.prepareTunBackend = [this](const std::string&) -> base::Result<native::TunPrepareResult> {
      if (backendErr) return backendErr;
      native::TunPrepareResult r;
      r.Backend = native::BackendTAP;
      r.Detail = "forced";
      r.RestoreWintun = [this] { ++wintunRestores; };
      return r;
    };
    env.tapInstallHint = [](const std::string&) { return std::string("HINT"); };
    env.lookupIPv4 = [](const std::string& host) {
      if (host == "node.hk01.example.com") return std::vector<std::string>{"203.0.113.9"};
      if (host == "gw.example.net") return std::vector<std::string>{"203.0.113.77"};
      return std::vector<std::string>{};
    };
    env.systemTrustsChain = [this](const std::vector<std::string>& chain, const std::string& host) {
      std::lock_guard lock(mu);
      trustAsked.push_back(base::Join(chain, ",") + "@" + host);
      return systemTrusts.load();
    };
    env.watchNetwork = [this](std::function<void()> changed) -> std::unique_ptr<netcfg::NetWatch> {
      std::lock_guard lock(mu);
      networkChanged = std::move(changed);
      ++watches;
      return std::make_unique<netcfg::NetWatch>();
    };
    session = std::make_unique<vpn::Session>("/native", lib, locked, clock, time, loops, env);
    session->Log = [this](const std::string& level, const std::string& text) {
      std::lock_guard lock(mu);
      logs.push_back(level + ": " + text);
    };
    session->OnState = [this](vpn::State s, const std::string& detail) {
      std::lock_guard lock(mu);
      states.push_back(std::to_string(static_cast<int>(s)) + " " + detail);
    };
    base::SetEnglish(true);
  }
  ~SessionTest() override {
    lib.Unstick();
    session->Disconnect();
    // With fake time Disconnect's waits do not wait for real threads: let
    // every main loop end before the session goes.
    EXPECT_TRUE(loops.WaitRunning(0));
    session.reset();
    EXPECT_EQ(lib.Violations(), std::vector<std::string>{});
    base::SetEnglish(false);
  }

  vpn::Options opts(bool split = false) {
    vpn::Options o;
    o.ServerURL = "https://node.hk01.example.com";
    o.GatewayAddress = "198.18.3.1:443";
    o.Username = "alice";
    o.Password = "secret";
    o.SplitTunnel = split;
    return o;
  }
  std::vector<std::string> takeStates() {
    std::lock_guard lock(mu);
    auto out = states;
    states.clear();
    return out;
  }
  std::string lastState() {
    std::lock_guard lock(mu);
    return states.empty() ? std::string("(none)") : states.back();
  }
  bool logged(const std::string& line) {
    std::lock_guard lock(mu);
    for (const auto& l : logs)
      if (base::Contains(l, line)) return true;
    return false;
  }
  // Drops the tunnel and waits until the main-loop task has done all it
  // does about it.
  void dropAndSettle() {
    lib.Drop();
    ASSERT_TRUE(loops.WaitRunning(0));
  }
  std::size_t halfRoutes() { return ops.Count("0.0.0.0", 1) + ops.Count("128.0.0.0", 1); }

  fakes::FakeLibrary lib;
  fakes::FakeNetOps ops;
  fakes::LockedNetOps locked{ops};
  fakes::FakeTime time;
  HookedClock clock{time};
  fakes::TrackedThreads loops;
  std::unique_ptr<vpn::Session> session;
  std::vector<netcfg::mibIPForwardRow> initialTable;
  std::atomic<bool> admin{true}, systemTrusts{false};
  std::vector<std::string> trustAsked;  // "der,der@host" per question to the system
  base::Error backendErr;
  int wintunRestores = 0;
  std::mutex mu;
  std::vector<std::string> logs, states;
  std::function<void()> networkChanged;  // what the session's watch reports to
  int watches = 0;
  // The physical link as the system shows it: down, or up via a gateway.
  void setLink(const std::string& gateway) {
    std::erase_if(ops.table, [](const auto& r) { return r.ForwardDest == 0 && r.ForwardMask == 0; });
    // A link that goes takes the routes through it along.
    std::erase_if(ops.table, [](const auto& r) { return r.ForwardIfIndex == 12; });
    ops.routePrint.clear();
    if (!gateway.empty()) {
      ops.table.push_back(fakes::FakeNetOps::Row("0.0.0.0", 0, gateway, 12, 25));
      ops.routePrint = "          0.0.0.0          0.0.0.0      " + gateway + "    192.168.1.23     25\r\n";
    }
    std::function<void()> report;
    {
      std::lock_guard lock(mu);
      report = networkChanged;
    }
    ASSERT_TRUE(report) << "the session does not watch the network";
    report();
    report();  // a burst is one mend
  }
};

TEST_F(SessionTest, ConnectAndDisconnectRunTheDocumentedStages) {
  EXPECT_EQ(session->Transport(), "—");
  ASSERT_FALSE(session->Connect(opts()));
  EXPECT_EQ(takeStates(), (std::vector<std::string>{
                              "1 Connecting…", "1 Authenticating…", "1 Establishing TLS…",
                              "1 Preparing UDP/DTLS…", "1 Configuring DTLS…", "1 Creating TUN…",
                              "1 Configuring routes…", "3 Connected"}));
  EXPECT_EQ(session->State(), vpn::StateConnected);
  EXPECT_EQ(session->Transport(), "TCP");
  EXPECT_EQ(session->TunInterfaceIndex(), 23u);
  EXPECT_EQ(wintunRestores, 1);  // only while the adapter was made
  EXPECT_EQ(halfRoutes(), 2u);
  EXPECT_EQ(ops.Count("198.18.3.1", 32), 1u);  // the gateway's host route
  EXPECT_TRUE(logged("Info: 连接 URL: https://198.18.3.1:443"));
  EXPECT_TRUE(logged("Info: 已添加服务器主机路由 198.18.3.1/32（供 DTLS UDP 直连）"));
  EXPECT_TRUE(logged("Info: TUN 后端: TAP-Windows — forced"));
  EXPECT_EQ(lib.calls.back(), "tun /stage/script hk01");

  EXPECT_EQ(session->Connect(opts()).Text(), "Already connecting");

  session->Disconnect();
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
  EXPECT_EQ(takeStates().back(), "0 Disconnected");
  EXPECT_EQ(lib.freed, 1);
  EXPECT_EQ(halfRoutes(), 0u);
  EXPECT_EQ(ops.Count("198.18.3.1", 32), 0u);
  EXPECT_EQ(ops.table.size(), initialTable.size());
  EXPECT_EQ(session->Transport(), "—");
}

TEST_F(SessionTest, RightsAndAuthenticationFailures) {
  admin = false;
  EXPECT_EQ(session->Connect(opts()).Text(),
            "Right-click and Run as administrator to connect (the VPN adapter needs elevation).");
  EXPECT_EQ(session->State(), vpn::StateError);
  admin = true;

  // The gateway's form says the account's slot is taken.
  lib.obtainCookieRc = -22;
  lib.duringCookie = [](fakes::FakeLibrary& l) {
    oc_auth_form form{};
    char msg[] = "您的账号已在其他设备同时在线";
    form.message = msg;
    EXPECT_EQ(l.AuthForm(&form), -1);
  };
  base::Error err = session->Connect(opts());
  EXPECT_TRUE(base::Is(err, vpn::ErrSessionLimit)) << err.Text();
  EXPECT_EQ(session->State(), vpn::StateError);
  EXPECT_EQ(halfRoutes(), 0u);
  EXPECT_EQ(lib.freed, lib.contexts);
  EXPECT_EQ(ops.table.size(), initialTable.size());  // the host route went with the failure

  // A wrong password is the account refused, in either language; the
  // library's own words stay in the session log.
  lib.duringCookie = [](fakes::FakeLibrary& l) {
    oc_auth_form form{};
    char msg[] = "Login failed.\nPlease enter your password.";
    form.message = msg;
    EXPECT_EQ(l.AuthForm(&form), -1);
    l.Progress(0, "Failed to obtain WebVPN cookie");
  };
  for (bool english : {true, false}) {
    base::SetEnglish(english);
    err = session->Connect(opts());
    EXPECT_TRUE(base::Is(err, vpn::ErrAuthRefused)) << err.Text();
    EXPECT_FALSE(base::Is(err, vpn::ErrSessionLimit));
  }
  base::SetEnglish(true);
  lib.duringCookie = [](fakes::FakeLibrary& l) { l.Progress(0, "Connection timed out"); };
  EXPECT_EQ(session->Connect(opts()).Text(), "Connection timed out. Check the network or server address.");
  // A certificate our verification refused, whatever the library says after.
  lib.duringCookie = [](fakes::FakeLibrary& l) {
    EXPECT_EQ(l.Validate("signer not found"), 1);
    l.Progress(0, "Failed to open HTTPS connection to 198.18.3.1");
  };
  EXPECT_TRUE(base::Is(session->Connect(opts()), vpn::ErrCertificate));
  // The facts are the attempt's own: the next failure starts afresh.
  lib.duringCookie = [](fakes::FakeLibrary& l) { l.Progress(0, "Failed to connect to host 198.18.3.1"); };
  EXPECT_TRUE(base::Is(session->Connect(opts()), vpn::ErrUnreachable));

  // No reconnect follows a failed first connect.
  time.Advance(base::Millis(10000));
  EXPECT_EQ(session->State(), vpn::StateError);
}

TEST_F(SessionTest, LoginFormFillsOnlyUserAndPasswordFields) {
  lib.duringCookie = [](fakes::FakeLibrary& l) {
    char id[] = "main", user[] = "Username", login[] = "login", pass[] = "password";
    auto opt = [](oc_form_opt* next, int type, char* name) {
      oc_form_opt o{};
      o.next = next;
      o.type = type;
      o.name = name;
      return o;
    };
    oc_form_opt o3 = opt(nullptr, OC_FORM_OPT_PASSWORD, pass);
    oc_form_opt o2 = opt(&o3, OC_FORM_OPT_TEXT, login);
    oc_form_opt o1 = opt(&o2, OC_FORM_OPT_TEXT, user);
    oc_auth_form form{};
    form.auth_id = id;
    form.opts = &o1;
    EXPECT_EQ(l.AuthForm(&form), 0);
    // An error that already holds the message is kept alone.
    char err[] = "Login failed. Please enter your password", msg[] = "please enter your password";
    oc_auth_form bad{};
    bad.error = err;
    bad.message = msg;
    EXPECT_EQ(l.AuthForm(&bad), -1);
    EXPECT_EQ(l.Validate("signer not found"), 1);  // certificate errors are refused by default
  };
  lib.obtainCookieRc = -22;
  session->Connect(opts());
  EXPECT_EQ(lib.filled, (std::vector<std::string>{"Username=alice", "password=secret"}));
  EXPECT_TRUE(logged("Error: 认证失败: Login failed. Please enter your password"));
  EXPECT_FALSE(logged(" / please enter"));
  EXPECT_TRUE(logged("Error: 证书验证失败: signer not found"));
}

// The library hands every callback the private data the session gave it;
// a new DTLS socket reaches the session and is bound to the physical
// interface (#12, the default route's).
TEST_F(SessionTest, ProtectCallbackBindsTheLibrarysSocketToTheEgress) {
  ASSERT_FALSE(session->Connect(opts()));
  lib.ProtectSocket(7);
  std::lock_guard lock(locked.mu);
  EXPECT_EQ(ops.unicastCalls, (std::vector<std::pair<std::uintptr_t, std::uint32_t>>{{7, 12}}));
}

// A certificate the library refused: the system's roots get the first say
// (with the chain and name of the context that asked), then the user's
// choice to ignore certificate errors.
TEST_F(SessionTest, RefusedCertificateAsksTheSystemThenTheIgnoreSetting) {
  using Chain = std::optional<std::vector<std::string>>;
  const Chain leafAndCA = std::vector<std::string>{"LEAF", "CA"};
  struct Case {
    const char* name;
    Chain chain;  // nothing: the library lacks the chain calls
    std::string dnsName;
    bool systemTrusts, ignoreCert;
    int want;
    const char* wantLog;
    const char* wantAsked;  // "" when the system must not be asked
  } cases[] = {
      {"system trusts", leafAndCA, "node.hk01.example.com", true, false, 0,
       "Info: 服务器证书已由系统受信任的根证书验证通过 (unable to get local issuer certificate)",
       "LEAF,CA@node.hk01.example.com"},
      {"system refuses", leafAndCA, "node.hk01.example.com", false, false, 1,
       "Error: 证书验证失败: unable to get local issuer certificate", "LEAF,CA@node.hk01.example.com"},
      {"system refuses, errors ignored", leafAndCA, "node.hk01.example.com", false, true, 0,
       "Warning: 已忽略证书错误并继续连接: unable to get local issuer certificate",
       "LEAF,CA@node.hk01.example.com"},
      {"no chain calls", std::nullopt, "node.hk01.example.com", true, false, 1,
       "Error: 证书验证失败: unable to get local issuer certificate", ""},
      {"no chain calls, errors ignored", std::nullopt, "node.hk01.example.com", true, true, 0,
       "Warning: 已忽略证书错误并继续连接: unable to get local issuer certificate", ""},
      {"empty chain", std::vector<std::string>{}, "node.hk01.example.com", true, false, 1,
       "Error: 证书验证失败: ", ""},
      {"no host name", leafAndCA, "", true, false, 1, "Error: 证书验证失败: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu);
      logs.clear();
      trustAsked.clear();
    }
    lib.peerChain = c.chain;
    lib.dnsName = c.dnsName;
    systemTrusts = c.systemTrusts;
    std::atomic<int> answer{-1};
    lib.duringCookie = [&](fakes::FakeLibrary& l) { answer = l.Validate("unable to get local issuer certificate"); };
    lib.obtainCookieRc = -1;  // the connect ends after authentication
    vpn::Options o = opts();
    o.IgnoreCert = c.ignoreCert;
    session->Connect(o);
    EXPECT_EQ(answer, c.want);
    EXPECT_TRUE(logged(c.wantLog));
    std::lock_guard lock(mu);
    EXPECT_EQ(trustAsked, std::string(c.wantAsked).empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.wantAsked});
    if (c.want == 0) {
      for (const auto& l : logs) EXPECT_FALSE(base::Contains(l, "证书验证失败")) << l;
    }
  }
  // A missing reason is an empty one.
  lib.peerChain = std::nullopt;
  lib.duringCookie = [](fakes::FakeLibrary& l) { EXPECT_EQ(l.Validate(nullptr), 1); };
  session->Connect(opts());
  EXPECT_TRUE(logged("Error: 证书验证失败: "));
}

TEST_F(SessionTest, DropReconnectsTwiceThenStopsAndStableTimeResetsTheCounter) {
  ASSERT_FALSE(session->Connect(opts()));
  dropAndSettle();
  EXPECT_EQ(session->State(), vpn::StateReconnecting);
  EXPECT_EQ(halfRoutes(), 0u);  // restored without the kill switch
  auto s = takeStates();
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s.back(), "2 Tunnel dropped. Reconnecting in 3s (1/2)…");
  EXPECT_EQ(s[s.size() - 2], "4 Tunnel dropped. Routes restored. Will try auto-reconnect, or connect again manually.");

  time.Advance(base::Millis(3000));  // attempt 1 connects
  EXPECT_EQ(session->State(), vpn::StateConnected);
  EXPECT_EQ(session->reconnectAttemptsForTest(), 1);
  dropAndSettle();
  EXPECT_EQ(lastState(), "2 Tunnel dropped. Reconnecting in 3s (2/2)…");
  time.Advance(base::Millis(3000));
  ASSERT_EQ(session->State(), vpn::StateConnected);
  dropAndSettle();
  EXPECT_TRUE(logged("Warning: 自动重连已达上限"));
  EXPECT_EQ(session->State(), vpn::StateError);

  // The user connects again; a minute of stable tunnel clears the counter.
  ASSERT_FALSE(session->Connect(opts()));
  EXPECT_EQ(session->reconnectAttemptsForTest(), 0);
  dropAndSettle();
  EXPECT_EQ(session->State(), vpn::StateReconnecting);
  time.Advance(base::Millis(3000));
  ASSERT_EQ(session->State(), vpn::StateConnected);
  EXPECT_EQ(session->reconnectAttemptsForTest(), 1);
  time.Advance(base::Millis(60000));
  EXPECT_EQ(session->reconnectAttemptsForTest(), 0);
  EXPECT_EQ(lib.LiveContexts(), 1);
}

TEST_F(SessionTest, ServerEndedSessionIsNotRetried) {
  ASSERT_FALSE(session->Connect(opts()));
  lib.Progress(0, "Received server disconnect: b0 'Idle timeout'");
  lib.Progress(0, "some later error");  // does not replace the server's word
  dropAndSettle();
  EXPECT_EQ(lastState(), "4 Server idle timeout. Routes restored. Will not auto-reconnect.");
  EXPECT_TRUE(logged("Info: 服务器主动断开会话，已跳过自动重连"));
  time.Advance(base::Millis(10000));
  EXPECT_EQ(session->State(), vpn::StateError);
  EXPECT_EQ(lib.LiveContexts(), 0) << base::Join(lib.Calls(), ",") << " contexts " << lib.contexts;
}

// The kill switch: after a drop, outside traffic stays blocked and the
// gateway's /32 stays, through failed automatic attempts, until a connect
// succeeds or the user ends it.
TEST_F(SessionTest, KillSwitchBlockHoldsThroughFailedReconnectsUntilDisconnect) {
  vpn::Options o = opts();
  o.KillSwitch = true;
  ASSERT_FALSE(session->Connect(o));
  EXPECT_FALSE(session->manager().Blocking());
  dropAndSettle();
  EXPECT_TRUE(session->manager().Blocking());
  EXPECT_EQ(ops.Count("198.18.3.1", 32), 1u);
  auto s = takeStates();
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[s.size() - 2], "4 Tunnel dropped. Kill Switch is blocking traffic outside the tunnel.");
  EXPECT_EQ(s.back(), "2 Tunnel dropped. Reconnecting in 3s (1/2)…");

  lib.obtainCookieRc = -1;  // both automatic attempts fail
  time.Advance(base::Millis(3000));
  EXPECT_TRUE(session->manager().Blocking());
  EXPECT_EQ(ops.Count("198.18.3.1", 32), 1u);
  time.Advance(base::Millis(3000));
  EXPECT_TRUE(logged("Warning: 自动重连已达上限"));
  EXPECT_EQ(session->State(), vpn::StateError);
  EXPECT_TRUE(session->manager().Blocking());
  EXPECT_EQ(ops.Count("198.18.3.1", 32), 1u);
  EXPECT_TRUE(base::Contains(lastState(), "Kill Switch is blocking traffic outside the tunnel")) << lastState();
  for (const auto& line : takeStates()) EXPECT_FALSE(base::Contains(line, "Routes restored")) << line;

  session->Disconnect();
  EXPECT_FALSE(session->manager().Blocking());
  EXPECT_EQ(ops.Count("198.18.3.1", 32), 0u);
  EXPECT_EQ(halfRoutes(), 0u);
  EXPECT_EQ(ops.table.size(), initialTable.size());
}

// A laptop's day under the kill switch: the tunnel drops, the link goes,
// and comes back through another gateway. A down link spends no attempt;
// once it is back the host route goes via the new gateway and the
// reconnect follows without the user.
TEST_F(SessionTest, KillSwitchFollowsTheLinkAndReconnectsWhenItIsBack) {
  vpn::Options o = opts();
  o.KillSwitch = true;
  ASSERT_FALSE(session->Connect(o));
  EXPECT_EQ(watches, 1);
  dropAndSettle();
  ASSERT_TRUE(session->manager().Blocking());
  setLink("");
  time.Advance(vpn::kMendDebounce);
  time.Advance(base::Millis(3000));  // the reconnect's delay: no link, no attempt
  EXPECT_EQ(lastState(), "2 Waiting for the network…");
  EXPECT_EQ(lib.contexts.load(), 1) << "no attempt while the link is down";
  EXPECT_TRUE(session->manager().Blocking());

  setLink("192.168.1.254");
  time.Advance(vpn::kMendDebounce);
  EXPECT_TRUE(logged("Network changed: the link is back; gateway 192.168.1.1 (#12) → 192.168.1.254 (#12); "
                     "host route to the server"));
  ASSERT_EQ(ops.Count("198.18.3.1", 32), 1u);
  EXPECT_EQ(lastState(), "2 Tunnel dropped. Reconnecting in 3s (1/2)…");
  time.Advance(base::Millis(3000));
  EXPECT_EQ(lib.contexts.load(), 2);
  EXPECT_EQ(session->State(), vpn::StateConnected);
  EXPECT_FALSE(session->manager().Blocking());
  session->Disconnect();
  EXPECT_EQ(ops.Count("198.18.3.1", 32), 0u);
  EXPECT_EQ(halfRoutes(), 0u);
}

TEST_F(SessionTest, KillSwitchBlockEndsWithASuccessfulReconnectOrAnotherNode) {
  vpn::Options o = opts();
  o.KillSwitch = true;
  ASSERT_FALSE(session->Connect(o));
  dropAndSettle();
  ASSERT_TRUE(session->manager().Blocking());
  time.Advance(base::Millis(3000));  // the automatic attempt connects
  EXPECT_EQ(session->State(), vpn::StateConnected);
  EXPECT_FALSE(session->manager().Blocking());
  EXPECT_EQ(halfRoutes(), 2u);
  EXPECT_EQ(ops.Count("198.18.3.1", 32), 1u);

  // The server ends the session: blocked, no retry, no "restored" text.
  lib.Progress(0, "Received server disconnect: kicked");
  dropAndSettle();
  EXPECT_TRUE(session->manager().Blocking());
  EXPECT_EQ(lastState(),
            "4 Server ended the session. Kill Switch is blocking traffic outside the tunnel. Will not auto-reconnect.");

  // The user picks another node: the block and the old node's /32 go.
  vpn::Options other = o;
  other.GatewayAddress = "198.18.4.1:443";
  lib.ipinfo.gateway = "198.18.4.1";
  ASSERT_FALSE(session->Connect(other));
  EXPECT_FALSE(session->manager().Blocking());
  EXPECT_EQ(ops.Count("198.18.3.1", 32), 0u);
  EXPECT_EQ(ops.Count("198.18.4.1", 32), 1u);
  session->Disconnect();
  EXPECT_EQ(ops.table.size(), initialTable.size());
}

TEST_F(SessionTest, DisconnectDuringTheReconnectDelayMakesTheAttemptStale) {
  ASSERT_FALSE(session->Connect(opts()));
  dropAndSettle();
  ASSERT_EQ(session->State(), vpn::StateReconnecting);
  session->Disconnect();
  int contexts = lib.contexts;
  time.Advance(base::Millis(5000));
  EXPECT_EQ(lib.contexts, contexts);
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
  EXPECT_EQ(halfRoutes(), 0u);
}

TEST_F(SessionTest, StuckMainLoopKeepsItsContextAndBlocksTheNextConnect) {
  ASSERT_FALSE(session->Connect(opts()));
  ASSERT_TRUE(lib.WaitParked(1));
  lib.SetStuck(true);
  time.realGrace = base::Millis(0);  // the loop never ends by itself
  session->Disconnect();
  EXPECT_TRUE(logged("Warning: 断开等待超时，跳过释放 OpenConnect 上下文以免崩溃"));
  EXPECT_EQ(lib.freed, 0);
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
  EXPECT_EQ(session->Connect(opts()).Text(), "The previous session is still closing. Try again shortly.");
  EXPECT_EQ(lib.freed, 0);
  lib.Unstick();
  ASSERT_TRUE(loops.WaitRunning(0));
  EXPECT_EQ(lib.freed, 1);  // the old context, once its loop ended
  ASSERT_FALSE(session->Connect(opts()));
  EXPECT_EQ(lib.LiveContexts(), 1);
}

// ---- races between the user, the timers and the library's threads ----

TEST_F(SessionTest, DisconnectDuringConnectFreesNothingUnderTheRunningCall) {
  Gate tun;
  lib.onCall = [&](const std::string& call) {
    if (call == "tun") tun.Pass();
  };
  base::Error connectErr;
  std::thread user([&] { connectErr = session->Connect(opts()); });
  ASSERT_TRUE(tun.entered.WaitRealFor(std::chrono::seconds(60)));
  time.realGrace = base::Millis(0);  // the set-up call is held past the wait
  session->Disconnect();
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
  EXPECT_FALSE(tun.timedOut);
  tun.released.Fire();
  user.join();
  EXPECT_TRUE(base::Is(connectErr, vpn::ErrConnectCancelled)) << connectErr.Text();
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
  EXPECT_EQ(lastState(), "0 Disconnected");
  EXPECT_EQ(lib.Violations(), std::vector<std::string>{});
  EXPECT_EQ(lib.LiveContexts(), 0);
  EXPECT_EQ(halfRoutes(), 0u);
  EXPECT_EQ(ops.table.size(), initialTable.size());
  time.Advance(base::Millis(10000));
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
}

TEST_F(SessionTest, DisconnectDuringAnAutomaticReconnectWins) {
  ASSERT_FALSE(session->Connect(opts()));
  dropAndSettle();
  Gate tun;
  lib.onCall = [&](const std::string& call) {
    if (call == "tun") tun.Pass();
  };
  std::thread timer([&] { time.Advance(base::Millis(3000)); });  // the attempt starts
  ASSERT_TRUE(tun.entered.WaitRealFor(std::chrono::seconds(60)));
  time.realGrace = base::Millis(0);  // the attempt is held past the wait
  session->Disconnect();
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
  EXPECT_FALSE(tun.timedOut);  // the Disconnect did not wait behind the attempt
  tun.released.Fire();
  timer.join();
  ASSERT_TRUE(loops.WaitRunning(0));
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
  EXPECT_EQ(lastState(), "0 Disconnected");
  EXPECT_EQ(lib.Violations(), std::vector<std::string>{});
  EXPECT_EQ(lib.InMainloop(), 0);
  EXPECT_EQ(lib.LiveContexts(), 0);
  EXPECT_EQ(halfRoutes(), 0u);
  EXPECT_EQ(ops.table.size(), initialTable.size());
  // The user's next Connect is not refused.
  lib.onCall = nullptr;
  ASSERT_FALSE(session->Connect(opts()));
}

TEST_F(SessionTest, UserConnectDuringTheReconnectDelayIsNotTornDown) {
  ASSERT_FALSE(session->Connect(opts()));
  dropAndSettle();
  ASSERT_EQ(session->State(), vpn::StateReconnecting);
  ASSERT_FALSE(session->Connect(opts()));
  takeStates();
  int contexts = lib.contexts;
  time.Advance(base::Millis(5000));  // the old delayed attempt wakes stale
  EXPECT_EQ(session->State(), vpn::StateConnected);
  EXPECT_EQ(takeStates(), std::vector<std::string>{});
  EXPECT_EQ(lib.contexts, contexts);
  EXPECT_TRUE(lib.WaitParked(1));  // the user's tunnel still runs
  EXPECT_EQ(halfRoutes(), 2u);
}

TEST_F(SessionTest, TwoConnectsAtOnceRunOneSequence) {
  ASSERT_FALSE(session->Connect(opts()));
  ASSERT_TRUE(lib.WaitParked(1));
  lib.SetStuck(true);
  time.realGrace = base::Millis(0);
  session->Disconnect();  // the old loop goes on
  // The first Connect waits for the old loop; the second comes meanwhile.
  Gate waiting;
  std::atomic<int> waits{0};
  clock.onWait = [&] {
    if (waits++ == 0) waiting.Pass();
  };
  base::Error first;
  std::thread a([&] { first = session->Connect(opts()); });
  ASSERT_TRUE(waiting.entered.WaitRealFor(std::chrono::seconds(60)));
  EXPECT_EQ(session->Connect(opts()).Text(), "Already connecting");
  lib.Unstick();
  ASSERT_TRUE(loops.WaitRunning(0));
  EXPECT_FALSE(waiting.timedOut);
  waiting.released.Fire();
  a.join();
  clock.onWait = nullptr;
  EXPECT_FALSE(first) << first.Text();
  EXPECT_EQ(session->State(), vpn::StateConnected);
  EXPECT_EQ(lib.contexts, 2);
  EXPECT_EQ(lib.LiveContexts(), 1);
}

// What an exit waits for: the route restore and every loop let go of.
TEST_F(SessionTest, WaitSettledWaitsForEveryCleanUpOfADisconnect) {
  EXPECT_TRUE(session->WaitSettled(base::Millis(0)));
  ASSERT_FALSE(session->Connect(opts()));
  ASSERT_TRUE(lib.WaitParked(1));
  lib.SetStuck(true);
  time.realGrace = base::Millis(0);
  session->Disconnect();
  EXPECT_EQ(halfRoutes(), 0u);  // routes are back already
  EXPECT_FALSE(session->WaitSettled(base::Millis(30000)));  // the stuck loop has not let go
  lib.Unstick();
  ASSERT_TRUE(loops.WaitRunning(0));
  EXPECT_TRUE(session->WaitSettled(base::Millis(30000)));
}

TEST_F(SessionTest, DtlsWatchSwitchesTransportAfterThreeMisses) {
  std::vector<std::string> transports;
  session->OnTransport = [&](const std::string& t) { transports.push_back(t); };
  ASSERT_FALSE(session->Connect(opts()));
  lib.SetCipher("DTLS1.2-PSK-AES256-GCM");
  time.Advance(base::Millis(1000));
  EXPECT_EQ(session->Transport(), "UDP");
  lib.SetCipher("");
  time.Advance(base::Millis(2000));  // two misses keep UDP
  EXPECT_EQ(session->Transport(), "UDP");
  time.Advance(base::Millis(1000));  // the third switches
  EXPECT_EQ(session->Transport(), "TCP");
  lib.SetCipher("DTLS1.2-PSK-AES256-GCM");
  time.Advance(base::Millis(1000));
  EXPECT_EQ(session->Transport(), "UDP");
  EXPECT_EQ(transports, (std::vector<std::string>{"TCP", "UDP", "TCP", "UDP"}));
  EXPECT_TRUE(logged("Warning: DTLS 已断开或未就绪，数据通道回退 TCP/CSTP"));
  session->Disconnect();
  EXPECT_EQ(session->Transport(), "—");
  session->OnTransport = nullptr;
}

TEST_F(SessionTest, FailuresAfterTheBackendStillPutWintunBack) {
  lib.setupTunRc = -1;
  base::Error err = session->Connect(opts(true));
  EXPECT_EQ(err.Text(), "Could not create TUN (rc=-1, backend=TAP-Windows)\n\nHINT");
  EXPECT_EQ(wintunRestores, 1);
  EXPECT_EQ(halfRoutes(), 0u);
  EXPECT_EQ(ops.table.size(), initialTable.size());

  lib.bridge = false;  // the caught-failure path
  EXPECT_EQ(session->Connect(opts()).Text().rfind("Connect error: ", 0), 0u);
  EXPECT_EQ(session->State(), vpn::StateError);
}

TEST_F(SessionTest, PeerAddressFromEveryFormOfGateway) {
  struct {
    const char* library;
    const char* gateway;
    const char* want;
  } cases[] = {
      {"", "https://gw.example.net:8443/path", "203.0.113.77"},
      {"", "https://gw.example.net/", "203.0.113.77"},
      {"", "HTTP://198.51.100.4:443", "198.51.100.4"},
      {"", "198.51.100.5:443", "198.51.100.5"},
      {"::ffff:198.51.100.6", "gw.example.net", "198.51.100.6"},
      {"", "unknown.example.org", "203.0.113.9"},  // falls back to the server URL
  };
  for (const auto& c : cases) {
    vpn::Options o = opts();
    o.GatewayAddress = c.gateway;
    EXPECT_EQ(session->resolvePeerIPv4(c.library, o), c.want) << c.gateway;
  }
}

TEST(DisconnectText, DescribesTheCause) {
  base::SetEnglish(false);
  EXPECT_EQ(vpn::describeUnexpectedDisconnect("Received server disconnect: license expired"),
            "服务器因账号到期或许可失效断开。系统路由已恢复，不会自动重连。");
  EXPECT_EQ(vpn::describeUnexpectedDisconnect("账号到期"), "服务器因账号到期或许可失效断开。系统路由已恢复，不会自动重连。");
  EXPECT_EQ(vpn::describeUnexpectedDisconnect("Logged off by ADMINISTRATOR"),
            "会话被管理员终止。系统路由已恢复，不会自动重连。");
  EXPECT_EQ(vpn::describeUnexpectedDisconnect("received server disconnect"),
            "服务器主动断开（账号被挤下线、管理员踢线或对端终止会话）。系统路由已恢复，不会自动重连。");
  EXPECT_EQ(vpn::describeUnexpectedDisconnect("read error"), "隧道已中断，系统路由已恢复。将尝试自动重连；也可手动再连。");
}

}  // namespace
