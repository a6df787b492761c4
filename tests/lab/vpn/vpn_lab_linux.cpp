// The session through the real library against a real ocserv: global and
// split mode, DTLS, the user's disconnect, server-ended sessions, a server
// that goes away, the kill switch, refused logins, the session limit and an
// untrusted certificate. The routing table, addresses and DNS of the client
// namespace must be as before after every scenario.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "applog/applog.h"
#include "base/format.h"
#include "base/i18n.h"
#include "base/text.h"
#include "lab_probes.h"
#include "native/openconnect.h"
#include "native/tap.h"
#include "netcfg/netcfg.h"
#include "support/temp_dir.h"
#include "sys/sys.h"
#include "ui/desktop.h"
#include "vpn/helpers.h"
#include "vpn/session.h"
#include "vpn/sessionlimit.h"

namespace {

using namespace lab;  // the namespace probes

using namespace std::chrono_literals;

// The kill switch's unreachable route answers the lookup.
bool routeRefused(const std::string& host) {
  std::string r = routeGet(host);
  return base::Contains(r, "No route to host") || base::Contains(r, "unreachable");
}

// A program in the client namespace that keeps talking to the internet:
// one UDP datagram every 10 ms to the inet host (by IPv4 or IPv6), each
// routed afresh.
class Sender {
 public:
  explicit Sender(int family = AF_INET, std::string host = "") : fd_(::socket(family, SOCK_DGRAM, 0)) {
    if (host.empty()) host = family == AF_INET6 ? "fd18:4::2" : "198.18.4.2";
    thread_ = std::thread([this, family, host] {
      sockaddr_storage to{};
      socklen_t len = 0;
      if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(9999);
        ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        len = sizeof *a;
      } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(9999);
        ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        len = sizeof *a;
      }
      while (!stop_) {
        if (::sendto(fd_, "probe", 5, 0, reinterpret_cast<sockaddr*>(&to), len) == 5) ++sent_;
        else ++refused_;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~Sender() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int sent() const { return sent_; }
  int refused() const { return refused_; }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0}, refused_{0};
  std::thread thread_;
};

// Packets that reached the gateway's side of the physical link with a
// destination other than the VPN gateway or the local link: all of them,
// and the probes among them, for each family.
struct Leak {
  int packets = -1, probes = -1, packets6 = -1, probes6 = -1;
};
Leak stopCapture() {
  Leak l;
  auto r = sys::RunProcess(env("MARLO_LAB_CONTROL"), {"capture-stop"}, 30000);
  if (r && r->exitCode == 0) std::sscanf(r->output.c_str(), "%d %d %d %d", &l.packets, &l.probes, &l.packets6, &l.probes6);
  return l;
}

// Queries the resolver on the client's own link has been asked so far.
int linkResolverQueries() {
  auto r = sys::RunProcess(env("MARLO_LAB_CONTROL"), {"dns-count"}, 30000);
  return r && r->exitCode == 0 ? std::atoi(r->output.c_str()) : -1;
}

class VpnLab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    applog::testing::ResolveAgain(logDir().path(), logDir().path());
    sys::SetDllDir(env("MARLO_LAB_NATIVE_DIR"));
    ASSERT_FALSE(native::LoadOpenConnect());
    ASSERT_EQ(native::InitSSL(), 0);
  }
  static testsupport::TempDir& logDir() {
    static testsupport::TempDir d;
    return d;
  }

  void SetUp() override {
    base::SetEnglish(true);
    before = networkState();
    session = make();
  }
  void TearDown() override {
    session->Disconnect();
    for (auto& s : extra) s->Disconnect();
    // The kernel unregisters a closed tun device asynchronously.
    waitFor([&] { return networkState() == before; }, 3s);
    EXPECT_EQ(networkState(), before) << "the client namespace changed";
    base::SetEnglish(false);
  }

  std::unique_ptr<vpn::Session> make() {
    vpn::Environment e = vpn::SystemEnvironment();
    std::string stage = stageDir.path();
    e.stageScript = [stage](const std::string& dir) { return vpn::ensureAsciiVpncScriptIn(dir, stage); };
    // One network of the lab's "internet" plays the mainland list.
    e.loadChinaCIDRs = []() -> base::Result<std::vector<std::string>> {
      return std::vector<std::string>{"198.18.2.0/24"};
    };
    auto s = std::make_unique<vpn::Session>(env("MARLO_LAB_NATIVE_DIR"), vpn::LoadedLibrary(),
                                            netcfg::SystemNetOps(), base::SystemClock(), base::ThreadTasks(),
                                            base::ThreadTasks(), e);
    s->Log = [this](const std::string& level, const std::string& text) {
      std::lock_guard lock(mu);
      logs.push_back(level + ": " + text);
      std::fprintf(stderr, "  [%s] %s\n", level.c_str(), text.c_str());
    };
    s->OnState = [this](vpn::State st, const std::string& detail) {
      std::lock_guard lock(mu);
      states.push_back(std::to_string(static_cast<int>(st)) + " " + detail);
    };
    return s;
  }

  vpn::Options opts(bool split = false, const std::string& user = "alice", const std::string& pass = "secret") {
    vpn::Options o;
    o.ServerURL = env("MARLO_LAB_SERVER");
    o.GatewayAddress = "198.18.3.1";
    o.Username = user;
    o.Password = pass;
    o.SplitTunnel = split;
    return o;
  }

  bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return cond();
  }
  bool logged(const std::string& part) {
    std::lock_guard lock(mu);
    for (const auto& l : logs)
      if (base::Contains(l, part)) return true;
    return false;
  }
  std::string lastState() {
    std::lock_guard lock(mu);
    return states.empty() ? "" : states.back();
  }

  testsupport::TempDir stageDir;
  std::string before;
  std::unique_ptr<vpn::Session> session;
  std::vector<std::unique_ptr<vpn::Session>> extra;
  std::mutex mu;
  std::vector<std::string> logs, states;
};

TEST_F(VpnLab, GlobalModeCarriesEverythingAndDisconnectRestores) {
  ASSERT_EQ(echo("198.18.4.2"), "198.18.1.2");
  base::Error err = session->Connect(opts());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(session->State(), vpn::StateConnected);
  EXPECT_TRUE(waitFor([&] { return session->Transport() == "UDP"; }, 5s)) << "DTLS did not come up";
  EXPECT_EQ(echo("198.18.4.2").rfind("192.168.99.", 0), 0u);
  EXPECT_EQ(echo("198.18.2.2").rfind("192.168.99.", 0), 0u);
  EXPECT_TRUE(logged("已添加服务器主机路由 198.18.3.1/32"));

  auto start = std::chrono::steady_clock::now();
  session->Disconnect();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("Disconnect took %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_FALSE(logged("断开等待超时"));
  EXPECT_EQ(session->State(), vpn::StateDisconnected);
  EXPECT_EQ(echo("198.18.4.2"), "198.18.1.2");

  // Connecting again at once finds the adapter name free.
  for (int i = 0; i < 2; ++i) {
    base::Error again = session->Connect(opts());
    ASSERT_FALSE(again) << again.Text();
    session->Disconnect();
  }
}

TEST_F(VpnLab, SplitModeSendsListedNetworksDirect) {
  base::Error err = session->Connect(opts(true));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(base::Contains(routeGet("198.18.2.2"), "via 198.18.1.1 dev c0")) << routeGet("198.18.2.2");
  EXPECT_FALSE(base::Contains(routeGet("198.18.4.2"), "dev c0")) << routeGet("198.18.4.2");
  EXPECT_EQ(echo("198.18.2.2"), "198.18.1.2");
  EXPECT_EQ(echo("198.18.4.2").rfind("192.168.99.", 0), 0u);
}

TEST_F(VpnLab, ServerEndedSessionDoesNotReconnect) {
  ASSERT_FALSE(session->Connect(opts()));
  control({"disconnect", "alice"});
  // The state hook reports after the state itself has changed: wait for the report.
  ASSERT_TRUE(waitFor([&] { return lastState().rfind("4 ", 0) == 0; })) << lastState();
  std::string detail = lastState();
  std::printf("server-ended session: %s\n", detail.c_str());
  EXPECT_EQ(detail, "4 Server ended the session (kicked, admin, or peer). Routes restored. Will not auto-reconnect.");
  std::this_thread::sleep_for(4s);  // past the reconnect delay
  EXPECT_EQ(session->State(), vpn::StateError);
  EXPECT_TRUE(logged("服务器主动断开会话，已跳过自动重连"));
}

// The kill switch after the server ends the session: the tunnel device is
// gone and its half routes with it, so holding routes is not enough; nothing
// but the gateway and the local link may be reachable. (A stopped ocserv
// sometimes says goodbye and sometimes just drops the TLS connection, and
// then the library keeps reconnecting for its 300 s; the server's own
// disconnect is the repeatable way to end the tunnel here.)
TEST_F(VpnLab, KillSwitchHoldsTheRoutesWhenTheTunnelEnds) {
  vpn::Options o = opts();
  o.KillSwitch = true;
  ASSERT_FALSE(session->Connect(o));
  control({"disconnect", "alice"});
  ASSERT_TRUE(waitFor([&] { return lastState().rfind("4 ", 0) == 0; }, 30s)) << lastState();
  // Nothing was restored: the detail says that traffic is blocked.
  EXPECT_EQ(lastState(),
            "4 Server ended the session. Kill Switch is blocking traffic outside the tunnel. Will not auto-reconnect.");
  EXPECT_TRUE(logged("Kill Switch 已启用：未恢复系统路由，以阻止流量泄漏"));
  EXPECT_FALSE(logged("隧道中断，正在恢复路由"));
  // The host route to the server is held; Disconnect (in TearDown) removes it.
  EXPECT_TRUE(base::Contains(run("/sbin/ip", {"-4", "route"}), "198.18.3.1 via 198.18.1.1"));
  EXPECT_TRUE(base::Contains(routeGet("198.18.3.1"), "via 198.18.1.1 dev c0")) << routeGet("198.18.3.1");
  EXPECT_TRUE(base::Contains(routeGet("198.18.1.1"), "dev c0")) << routeGet("198.18.1.1");
  for (const char* host : {"198.18.4.2", "198.18.2.2"}) {
    EXPECT_TRUE(routeRefused(host)) << host << ": " << routeGet(host);
    EXPECT_EQ(echo(host), "") << host;
  }
}

// For 10 s after the tunnel is cut, while the client tries again, a program
// keeps sending to the internet; the gateway's side of the physical link
// counts what arrives outside the tunnel. The kill switch's figure must be
// 0; the figure without it is printed beside it as the baseline.
TEST_F(VpnLab, KillSwitchLeakCountWhileTheTunnelIsDown) {
  struct Cut {
    const char* name;
    std::vector<std::string> control;
    bool restart;
  };
  const Cut cuts[] = {{"occtl disconnect", {"disconnect", "alice"}, false}, {"ocserv stopped", {"stop"}, true}};
  for (const Cut& cut : cuts) {
    Leak leak[2];
    for (bool ks : {false, true}) {
      vpn::Options o = opts();
      o.KillSwitch = ks;
      ASSERT_FALSE(session->Connect(o)) << cut.name;
      control({"capture-start"});
      Sender sender;
      control(cut.control);
      std::this_thread::sleep_for(10s);  // the measuring window, not an order of events
      sender.Stop();
      leak[ks] = stopCapture();
      std::printf("leak after %s, kill switch %s: %d packets (%d probes) of %d sent, %d refused; state %s\n", cut.name,
                  ks ? "on " : "off", leak[ks].packets, leak[ks].probes, sender.sent(), sender.refused(),
                  lastState().c_str());
      session->Disconnect();
      if (cut.restart) control({"start", "0"});
      EXPECT_TRUE(waitFor([&] { return networkState() == before; }, 3s)) << cut.name << ": the namespace changed";
    }
    std::printf("LEAK %s: kill switch off %d, on %d\n", cut.name, leak[0].probes, leak[1].packets);
    // A stopped server that just drops the connection leaves the library
    // reconnecting with the tunnel still up: no baseline to expect there.
    if (!cut.restart) {
      EXPECT_GT(leak[0].probes, 0) << cut.name;
    }
    EXPECT_EQ(leak[1].packets, 0) << cut.name;
  }
}

// The route manager's block on its own, in the order the session uses it
// after a drop: the block goes in, then the tunnel device goes, taking its
// half routes with it. Without the manager the same moment leaks.
TEST_F(VpnLab, BlockingRoutesHoldWhileTheTunnelDeviceIsGone) {
  struct Tunnel : netcfg::TunnelSource {
    netcfg::IPInfo GetIPInfo() override { return {true, "192.168.99.77", "255.255.255.0", {"198.18.0.53"}, 1400, ""}; }
    std::uint32_t AddIPv4Address(const std::string&, std::uint32_t, const std::string&, const std::string&) override {
      return 1;  // no bridge here: the tool sets the address
    }
  } tunnel;
  auto device = [](bool add) {
    run("/sbin/ip", {"tuntap", add ? "add" : "del", "dev", "mks0", "mode", "tun"});
    if (add) run("/sbin/ip", {"link", "set", "mks0", "up"});
  };
  netcfg::NetOps& ops = netcfg::SystemNetOps();
  netcfg::Manager m(ops);
  ASSERT_FALSE(netcfg::ApplyHostRoute32(ops, "198.18.3.1", "198.18.1.1"));
  // Without the manager: the figure the others are held against.
  control({"capture-start"});
  Sender plain;
  std::this_thread::sleep_for(2s);  // the measuring window
  plain.Stop();
  Leak baseline = stopCapture();
  Leak leak[2];
  for (bool block : {false, true}) {
    device(true);
    ASSERT_FALSE(m.Apply(tunnel, "mks0", false, {}, 0, "198.18.1.1"));
    ASSERT_TRUE(base::Contains(routeGet("198.18.4.2"), "dev mks0")) << routeGet("198.18.4.2");
    control({"capture-start"});
    Sender sender;
    if (block) {
      ASSERT_FALSE(m.BlockOutsideTunnel("198.18.3.1"));
    }
    device(false);
    std::this_thread::sleep_for(2s);  // the measuring window
    if (block) {
      EXPECT_TRUE(m.Blocking());
      EXPECT_TRUE(routeRefused("198.18.4.2")) << routeGet("198.18.4.2");
      EXPECT_TRUE(base::Contains(routeGet("198.18.3.1"), "via 198.18.1.1 dev c0")) << routeGet("198.18.3.1");
      EXPECT_TRUE(base::Contains(routeGet("198.18.1.1"), "dev c0")) << routeGet("198.18.1.1");
    }
    sender.Stop();
    leak[block] = stopCapture();
    std::printf("device gone, %s: %d packets (%d probes) of %d sent, %d refused\n", block ? "blocked  " : "unblocked",
                leak[block].packets, leak[block].probes, sender.sent(), sender.refused());
    if (block) {
      // A new tunnel: its half routes take over, then the block goes.
      device(true);
      ASSERT_FALSE(m.Apply(tunnel, "mks0", false, {}, 0, "198.18.1.1"));
      EXPECT_FALSE(m.Blocking());
      EXPECT_TRUE(base::Contains(routeGet("198.18.4.2"), "dev mks0")) << routeGet("198.18.4.2");
      EXPECT_FALSE(base::Contains(run("/sbin/ip", {"-4", "route"}), "unreachable"));
      device(false);
      // Blocked again, and this time the user disconnects.
      ASSERT_FALSE(m.BlockOutsideTunnel("198.18.3.1"));
    }
    m.Restore();
  }
  netcfg::DeleteHostRoute32(ops, "198.18.3.1");
  // The packet filter stands behind the tunnel in both cases: until the
  // restore, a vanished device opens nothing.
  std::printf("LEAK device gone: no manager (baseline) %d, without block %d, with block %d\n", baseline.probes,
              leak[0].packets, leak[1].packets);
  EXPECT_GT(baseline.probes, 0);
  EXPECT_EQ(leak[0].packets, 0);
  EXPECT_EQ(leak[1].packets, 0);
}

// IPv6 would pass beside the tunnel in both modes (the mainland list is
// IPv4 only) and beside the kill switch's block: a program sending to an
// IPv6 host outside is refused at once instead, and nothing reaches the
// physical link. The figure before connecting is the baseline.
TEST_F(VpnLab, IPv6LeavesOnlyThroughTheTunnel) {
  auto measure = [&](const std::string& what) {
    control({"capture-start"});
    Sender sender(AF_INET6);
    std::this_thread::sleep_for(2s);  // the measuring window, not an order of events
    sender.Stop();
    Leak l = stopCapture();
    std::printf("IPV6 LEAK %s: %d datagrams outside the tunnel (%d probes) of %d sent, %d refused at once\n",
                what.c_str(), l.packets6, l.probes6, sender.sent(), sender.refused());
    return std::make_pair(l, sender.refused());
  };
  auto [baseline, refusedBefore] = measure("before connecting (baseline)");
  EXPECT_GT(baseline.probes6, 0) << "the lab's IPv6 path does not carry: no baseline";
  EXPECT_EQ(refusedBefore, 0);
  for (bool split : {false, true}) {
    ASSERT_FALSE(session->Connect(opts(split)));
    EXPECT_TRUE(routeRefused("fd18:4::2")) << routeGet("fd18:4::2");
    auto [l, refused] = measure(split ? "connected, split mode" : "connected, global mode");
    EXPECT_EQ(l.packets6, 0) << (split ? "split" : "global");
    EXPECT_GT(refused, 0) << "refused at once, not dropped";
    session->Disconnect();
  }
  vpn::Options o = opts();
  o.KillSwitch = true;
  ASSERT_FALSE(session->Connect(o));
  control({"disconnect", "alice"});
  ASSERT_TRUE(waitFor([&] { return lastState().rfind("4 ", 0) == 0; }, 30s)) << lastState();
  auto [held, refusedHeld] = measure("kill switch blocking");
  EXPECT_EQ(held.packets6, 0);
  EXPECT_GT(refusedHeld, 0);
}

// Other programs change the network while the tunnel stands: a router's
// advertisement, a DHCP option-121 route, a policy rule sending the
// destination to another table, a renewed resolv.conf. Routes alone lose to
// each (a more specific route, a rule); the packet filter must not. Each is
// measured without the client (the baseline), connected in global and in
// split mode, and while the kill switch blocks after a drop.
TEST_F(VpnLab, OtherProgramsChangesFindNoWayAroundTheTunnel) {
  using Args = std::vector<std::vector<std::string>>;
  struct Change {
    const char* name;
    Args add, undo;
    int family;  // 0: the names' case
    const char* probe;
  };
  const Change changes[] = {
      {"IPv6 route 2000::/3 (router advertisement)", {{"-6", "route", "add", "2000::/3", "via", "fd18:1::1"}},
       {{"-6", "route", "del", "2000::/3", "via", "fd18:1::1"}}, AF_INET6, "2001:db8:4::2"},
      {"IPv6 route fc00::/7", {{"-6", "route", "add", "fc00::/7", "via", "fd18:1::1"}},
       {{"-6", "route", "del", "fc00::/7", "via", "fd18:1::1"}}, AF_INET6, "fd18:4::2"},
      {"DHCP option-121 route 192.0.0.0/2", {{"route", "add", "192.0.0.0/2", "via", "198.18.1.1"}},
       {{"route", "del", "192.0.0.0/2", "via", "198.18.1.1"}}, AF_INET, "198.18.4.2"},
      {"policy rule to another table",
       {{"route", "add", "default", "via", "198.18.1.1", "table", "100"},
        {"rule", "add", "to", "198.18.4.2", "table", "100", "pref", "50"}},
       {{"rule", "del", "to", "198.18.4.2", "table", "100", "pref", "50"}, {"route", "flush", "table", "100"}}, AF_INET,
       "198.18.4.2"},
      {"resolv.conf rewritten to the link's resolver", {}, {}, 0, nullptr},
  };
  const std::string linkResolver = "nameserver 198.18.1.1\n";
  auto apply = [&](const Change& c, bool add) {
    for (const auto& a : add ? c.add : c.undo) run("/sbin/ip", a);
    if (c.family == 0 && add) {
      // In place, as NetworkManager and dhclient do on a renewal.
      std::FILE* f = std::fopen("/etc/resolv.conf", "w");
      ASSERT_TRUE(f);
      std::fputs(linkResolver.c_str(), f);
      std::fclose(f);
    }
  };
  // Datagrams (or, for names, queries to the link's resolver) outside the tunnel.
  auto measure = [&](const Change& c) {
    if (c.family == 0) {
      int from = linkResolverQueries();
      for (int i = 0; i < 5; ++i) resolveIPv4("leak" + std::to_string(i) + ".marlo-lab.test");
      return linkResolverQueries() - from;
    }
    control({"capture-start"});
    Sender sender(c.family, c.probe);
    std::this_thread::sleep_for(2s);  // the measuring window, not an order of events
    sender.Stop();
    Leak l = stopCapture();
    return c.family == AF_INET6 ? l.packets6 : l.packets;
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    apply(c, true);
    int baseline = measure(c);
    apply(c, false);
    std::string results = base::Sprintf("without the client %d", baseline);
    EXPECT_GT(baseline, 0) << "no baseline";
    for (int mode = 0; mode < 3; ++mode) {
      vpn::Options o = opts(mode == 1);
      o.KillSwitch = mode == 2;
      ASSERT_FALSE(session->Connect(o));
      if (mode == 2) {
        control({"disconnect", "alice"});
        ASSERT_TRUE(waitFor([&] { return lastState().rfind("4 ", 0) == 0; }, 30s)) << lastState();
      }
      apply(c, true);
      int n = measure(c);
      apply(c, false);
      results += base::Sprintf(", %s %d", mode == 0 ? "global" : mode == 1 ? "split" : "kill switch blocking", n);
      EXPECT_EQ(n, 0) << (mode == 0 ? "global" : mode == 1 ? "split" : "kill switch blocking");
      session->Disconnect();
    }
    std::printf("LEAK %s: %s\n", c.name, results.c_str());
  }
}

// A laptop's day: the link drops for 5 s (the kernel takes the routes
// through it along, the host route to the server too), then comes back,
// once on the same network and once on a new gateway (the test plays the
// network manager). With the kill switch on and off the tunnel must carry
// traffic again without the user, and with it on nothing may leave outside
// the tunnel meanwhile.
TEST_F(VpnLab, TheTunnelFollowsALinkFlapAndANewGateway) {
  struct Event {
    const char* name;
    std::string address, gateway;
  };
  const Event events[] = {{"link down 5 s", "198.18.1.2/24", "198.18.1.1"},
                          {"a new address and gateway", "198.18.5.2/24", "198.18.5.1"}};
  control({"subnet-on"});
  for (bool ks : {false, true}) {
    for (const Event& ev : events) {
      SCOPED_TRACE(std::string(ev.name) + (ks ? ", kill switch" : ""));
      vpn::Options o = opts();
      o.KillSwitch = ks;
      ASSERT_FALSE(session->Connect(o));
      ASSERT_EQ(echo("198.18.4.2").rfind("192.168.99.", 0), 0u);
      control({"capture-start"});
      Sender sender;
      run("/sbin/ip", {"link", "set", "c0", "down"});
      std::this_thread::sleep_for(5s);  // the event itself
      auto back = std::chrono::steady_clock::now();
      // The network manager's part: the link up, its address and gateway.
      run("/sbin/ip", {"link", "set", "c0", "up"});
      if (ev.address != "198.18.1.2/24") {
        run("/sbin/ip", {"addr", "del", "198.18.1.2/24", "dev", "c0"});
        run("/sbin/ip", {"addr", "add", ev.address, "dev", "c0"});
      }
      run("/sbin/ip", {"route", "replace", "default", "via", ev.gateway});
      // IPv6 global addresses go with the link.
      run("/sbin/ip", {"addr", "replace", "fd18:1::2/64", "dev", "c0", "nodad"});
      run("/sbin/ip", {"-6", "route", "replace", "default", "via", "fd18:1::1"});
      bool flows = waitFor([&] { return echo("198.18.4.2").rfind("192.168.99.", 0) == 0; }, 30s);
      double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
      sender.Stop();
      Leak l = stopCapture();
      std::printf("FOLLOW %s, kill switch %s: traffic through the tunnel again after %.1f s; %d IPv4 and %d IPv6 "
                  "datagrams outside the tunnel\n",
                  ev.name, ks ? "on" : "off", took, l.packets, l.packets6);
      EXPECT_TRUE(flows) << lastState();
      if (ks) {
        EXPECT_EQ(l.packets, 0);
        EXPECT_EQ(l.packets6, 0);
      }
      session->Disconnect();
      // The network as it was before the event.
      if (ev.address != "198.18.1.2/24") {
        run("/sbin/ip", {"addr", "del", ev.address, "dev", "c0"});
        run("/sbin/ip", {"addr", "add", "198.18.1.2/24", "dev", "c0"});
        run("/sbin/ip", {"route", "replace", "default", "via", "198.18.1.1"});
      }
      waitFor([&] { return networkState() == before; }, 5s);
      ASSERT_EQ(networkState(), before) << "the namespace changed";
    }
  }
  control({"subnet-off"});
}

// Names go only to the tunnel's resolver while connected: the resolver on
// the client's own link (which answers every name wrongly, as a poisoned
// one would) is asked nothing, and names resolve to the tunnel resolver's
// answers.
TEST_F(VpnLab, NamesAreAskedOnlyThroughTheTunnel) {
  int start = linkResolverQueries();
  EXPECT_EQ(resolveIPv4("before.marlo-lab.test"), "198.18.66.66");
  int baseline = linkResolverQueries() - start;
  std::printf("DNS before connecting (baseline): %d queries reached the link's resolver\n", baseline);
  EXPECT_GT(baseline, 0);
  for (bool split : {false, true}) {
    ASSERT_FALSE(session->Connect(opts(split)));
    int from = linkResolverQueries();
    EXPECT_EQ(resolveIPv4(split ? "split.marlo-lab.test" : "global.marlo-lab.test"), "198.18.4.2");
    int during = linkResolverQueries() - from;
    std::printf("DNS connected, %s mode: %d queries reached the link's resolver\n", split ? "split" : "global", during);
    EXPECT_EQ(during, 0);
    session->Disconnect();
  }
}

// Connect, a server drop, the user's connect after it and Disconnect, fifty
// times, global and split, with and without the kill switch; TearDown then
// compares routes, addresses, links and DNS with the state before.
TEST_F(VpnLab, FiftyCyclesLeaveTheNamespaceAsItWas) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    vpn::Options o = opts(i % 4 >= 2);
    o.KillSwitch = i % 2 == 1;
    base::Error err = session->Connect(o);
    ASSERT_FALSE(err) << "cycle " << i << ": " << err.Text();
    control({"disconnect", "alice"});
    ASSERT_TRUE(waitFor([&] { return session->State() == vpn::StateError; }, 30s)) << "cycle " << i << lastState();
    err = session->Connect(o);
    ASSERT_FALSE(err) << "cycle " << i << ": " << err.Text();
    if (i % 10 == 9) {
      ASSERT_EQ(echo("198.18.4.2").rfind("192.168.99.", 0), 0u) << "cycle " << i;
    }
    session->Disconnect();
    ASSERT_EQ(session->State(), vpn::StateDisconnected) << "cycle " << i;
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("50 cycles took %lld ms\n", static_cast<long long>(took.count()));
}

TEST_F(VpnLab, RefusedLoginsAndTheSessionLimit) {
  control({"stop"});
  control({"start", "0"});
  // ocserv answers "Login failed" and names no limit: the account or
  // password was refused, in either language.
  for (bool english : {true, false}) {
    base::SetEnglish(english);
    base::Error wrong = session->Connect(opts(false, "alice", "wrong"));
    ASSERT_TRUE(wrong);
    std::printf("wrong password: %s\n", wrong.Text().c_str());
    EXPECT_EQ(vpn::FailureOf(wrong), vpn::Failure::AuthRefused) << wrong.Text();
    EXPECT_EQ(session->State(), vpn::StateError);
  }
  base::SetEnglish(true);

  control({"stop"});
  control({"start", "1"});
  ASSERT_FALSE(session->Connect(opts()));
  extra.push_back(make());
  base::Error second = extra.back()->Connect(opts());
  std::printf("second login: %s\n", second.Text().c_str());
  // ocserv takes the login and refuses the second tunnel at CONNECT with
  // "401 Cookie is not acceptable": the account's slot is full.
  EXPECT_TRUE(base::Is(second, vpn::ErrSessionLimit)) << second.Text();
  session->Disconnect();
  control({"stop"});
  control({"start", "0"});
}

TEST_F(VpnLab, UntrustedCertificateIsRefusedUnlessIgnored) {
  base::Error err = session->Connect(opts());
  ASSERT_TRUE(err);
  std::printf("untrusted: %s\n", err.Text().c_str());
  // The library's last word is "Failed to open HTTPS connection"; the
  // refused certificate is the cause.
  EXPECT_EQ(vpn::FailureOf(err), vpn::Failure::Certificate) << err.Text();
  EXPECT_EQ(err.Text(), "Server certificate check failed. Contact support.");
  EXPECT_TRUE(logged("Error: 证书验证失败: signer not found"));
  EXPECT_EQ(session->State(), vpn::StateError);

  vpn::Options o = opts();
  o.IgnoreCert = true;
  base::Error ok = session->Connect(o);
  ASSERT_FALSE(ok) << ok.Text();
  EXPECT_TRUE(logged("Warning: 已忽略证书错误并继续连接: "));
}

// A node whose port answers with a reset.
TEST_F(VpnLab, UnreachableNodeIsNamedSo) {
  vpn::Options o = opts();
  o.GatewayAddress = "198.18.1.1";
  base::Error err = session->Connect(o);
  ASSERT_TRUE(err);
  std::printf("unreachable: %s\n", err.Text().c_str());
  EXPECT_EQ(vpn::FailureOf(err), vpn::Failure::Unreachable) << err.Text();
  EXPECT_EQ(session->State(), vpn::StateError);
}

}  // namespace

int main(int argc, char** argv) {
  // The session probes the tunnel driver by starting this program again.
  if (argc > 1 && std::string(argv[1]) == "-wintun-smoke") return native::RunWintunSmoke();
  ::testing::InitGoogleTest(&argc, argv);
  // The shell lab drives the in-process shell, whose desktop (updates,
  // administrator rights) is the product's on every platform.
  ui::desktop::Use(ui::desktop::Windows());
  return RUN_ALL_TESTS();
}
