// Runs inside the client namespace made by run.sh. Every scenario compares
// full dumps of the routing tables, addresses, links and resolv.conf taken
// before and after.
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/text.h"
#include "netcfg/commands.h"
#include "netcfg/netcfg.h"
#include "split/chnroutes.h"

#ifndef SO_BINDTOIFINDEX
#define SO_BINDTOIFINDEX 62
#endif

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string ipTool() { return ::access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip"; }

std::string ip(std::vector<std::string> args) {
  auto r = sys::RunProcess(ipTool(), args, 30000);
  return r ? r->output : "ip failed: " + r.error().Text();
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string snapshot() {
  return "== routes\n" + ip({"-4", "route", "show", "table", "all"}) + "== addresses\n" + ip({"-4", "addr", "show"}) +
         "== links\n" + ip({"-o", "link", "show"}) + "== resolv.conf\n" + readAll("/etc/resolv.conf");
}

// The lines found in only one of the two dumps (at most 20), so a failure
// shows what changed instead of two long dumps.
std::string changes(const std::string& before, const std::string& after) {
  auto a = base::Split(before, "\n"), b = base::Split(after, "\n");
  std::multiset<std::string> sa(a.begin(), a.end()), sb(b.begin(), b.end());
  std::string out;
  int n = 0;
  for (const auto& l : sa) {
    if (!sb.count(l) && n++ < 20) out += "- " + l + "\n";
  }
  for (const auto& l : sb) {
    if (!sa.count(l) && n++ < 20) out += "+ " + l + "\n";
  }
  return out;
}

#define EXPECT_UNCHANGED(before) \
  do {                           \
    std::string now_ = snapshot(); \
    EXPECT_TRUE(now_ == (before)) << changes((before), now_); \
  } while (0)

int countLines(const std::string& s, const std::string& part) {
  int n = 0;
  for (const auto& l : base::Split(s, "\n")) n += base::Contains(l, part) ? 1 : 0;
  return n;
}

// The tun stands in for the adapter the VPN library makes: this process
// holds it open, so it has a carrier, and it stays after every restore.
int tunFd = -1;

struct LabTunnel : netcfg::TunnelSource {
  netcfg::IPInfo GetIPInfo() override { return {true, "192.168.99.50", "255.255.255.0", {"10.99.0.53", "10.99.0.54"}, 1434, ""}; }
  // No bridge library here: the tool path sets the address.
  std::uint32_t AddIPv4Address(const std::string&, std::uint32_t, const std::string&, const std::string&) override {
    return 0x7e;
  }
};

class NetcfgLab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tun = env("LAB_TUN");
    uplink = env("LAB_UPLINK");
    ASSERT_FALSE(tun.empty());
    tunFd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ASSERT_GE(tunFd, 0);
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", tun.c_str());
    ASSERT_EQ(::ioctl(tunFd, TUNSETIFF, &ifr), 0);
    ip({"link", "set", "dev", tun, "up"});
    auto r = split::LoadCIDRs(env("LAB_DATA"));
    ASSERT_TRUE(r) << r.error().Text();
    china = *r;
  }

  NetcfgLab() : mgr(netcfg::SystemNetOps()) {
    mgr.Log = [this](const std::string& level, const std::string& text) { logs.push_back(level + ": " + text); };
  }

  std::string tunRoutes() { return ip({"-4", "route", "show", "dev", tun}); }

  static inline std::string tun, uplink;
  static inline std::vector<std::string> china;
  netcfg::Manager mgr;
  LabTunnel tunnel;
  std::vector<std::string> logs;
};

TEST_F(NetcfgLab, GlobalApplyThenRestoreLeavesEverythingAsItWas) {
  std::string before = snapshot();
  ASSERT_FALSE(mgr.Apply(tunnel, tun, false, {}, 0, "")) << base::Join(logs, "\n");
  std::string routes = tunRoutes();
  EXPECT_TRUE(base::Contains(routes, "0.0.0.0/1 ")) << routes;
  EXPECT_TRUE(base::Contains(routes, "128.0.0.0/1 ")) << routes;
  EXPECT_TRUE(base::Contains(ip({"-4", "addr", "show", "dev", tun}), "192.168.99.50/24"));
  EXPECT_TRUE(base::Contains(ip({"link", "show", "dev", tun}), "mtu 1434"));
  EXPECT_EQ(readAll("/etc/resolv.conf").find("nameserver 10.99.0.53\nnameserver 10.99.0.54\n") != std::string::npos, true)
      << readAll("/etc/resolv.conf");
  // Traffic to an outside address now leaves through the tunnel.
  EXPECT_TRUE(base::Contains(ip({"-4", "route", "get", "203.0.113.7"}), "dev " + tun));
  mgr.Restore();
  EXPECT_UNCHANGED(before);
}

TEST_F(NetcfgLab, AnAddressTheTunnelAlreadyHadStays) {
  ip({"-4", "addr", "add", "192.168.99.50/24", "dev", tun});
  std::string before = snapshot();
  ASSERT_FALSE(mgr.Apply(tunnel, tun, false, {}, 0, "")) << base::Join(logs, "\n");
  mgr.Restore();
  EXPECT_UNCHANGED(before);
  ip({"-4", "addr", "del", "192.168.99.50/24", "dev", tun});
}

TEST_F(NetcfgLab, SplitApplyInstallsTheWholeListAndRestoreRemovesIt) {
  std::string before = snapshot();
  ASSERT_FALSE(mgr.Apply(tunnel, tun, true, china, 0, "")) << base::Join(logs, "\n");
  EXPECT_TRUE(mgr.chinaViaCmrouteForTest());
  std::string main = ip({"-4", "route", "show", "table", "main"});
  EXPECT_EQ(countLines(main, "via 198.18.1.1 dev " + uplink), static_cast<int>(china.size()) + 1);  // + the default
  EXPECT_EQ(countLines(tunRoutes(), "/1 "), 2);
  // A mainland address goes straight out, anything else into the tunnel.
  EXPECT_TRUE(base::Contains(ip({"-4", "route", "get", "114.114.114.114"}), "via 198.18.1.1"));
  EXPECT_TRUE(base::Contains(ip({"-4", "route", "get", "8.8.8.8"}), "dev " + tun));
  mgr.Restore();
  EXPECT_UNCHANGED(before);
  EXPECT_EQ(logs.back(), "Info: 大陆直连路由已清理（抽检残留 0/24）");
}

TEST_F(NetcfgLab, KeepingMainlandRoutesThenSplitAgain) {
  std::string before = snapshot();
  ASSERT_FALSE(mgr.Apply(tunnel, tun, true, china, 0, ""));
  mgr.RestoreKeepingChina();
  std::string main = ip({"-4", "route", "show", "table", "main"});
  EXPECT_EQ(countLines(main, "via 198.18.1.1 dev " + uplink), static_cast<int>(china.size()) + 1);
  EXPECT_EQ(countLines(tunRoutes(), "/1 "), 0);
  // The reconnect's Apply removes the stale copies before writing again.
  ASSERT_FALSE(mgr.Apply(tunnel, tun, true, china, 0, "198.18.1.1"));
  main = ip({"-4", "route", "show", "table", "main"});
  EXPECT_EQ(countLines(main, "via 198.18.1.1 dev " + uplink), static_cast<int>(china.size()) + 1);
  mgr.Restore();
  EXPECT_UNCHANGED(before);
}

TEST_F(NetcfgLab, HostRouteAndEgress) {
  std::string before = snapshot();
  std::uint32_t tunIdx = ::if_nametoindex(tun.c_str()), upIdx = ::if_nametoindex(uplink.c_str());
  // With the tunnel's half routes and a default on the tun, the physical
  // egress is still the uplink. The packet filter lets the server through
  // (here the outside address the socket below talks to).
  mgr.SetServer("203.0.113.7", 9);
  ASSERT_FALSE(mgr.Apply(tunnel, tun, false, {}, 0, ""));
  auto eg = netcfg::DetectPhysicalEgress(netcfg::SystemNetOps(), tunIdx);
  ASSERT_TRUE(eg) << eg.error().Text();
  EXPECT_EQ(eg->IfIndex, upIdx);
  EXPECT_EQ(eg->Gateway, "198.18.1.1");
  ASSERT_TRUE(eg->LocalIP);
  EXPECT_EQ(netcfg::FormatIPv4(*eg->LocalIP), "198.18.1.2");

  ASSERT_FALSE(netcfg::ApplyHostRoute32(netcfg::SystemNetOps(), "198.18.3.1", eg->Gateway));
  ASSERT_FALSE(netcfg::ApplyHostRoute32(netcfg::SystemNetOps(), "198.18.3.1", eg->Gateway));  // again: stale copy replaced
  EXPECT_TRUE(base::Contains(ip({"-4", "route", "get", "198.18.3.1"}), "via 198.18.1.1 dev " + uplink));
  EXPECT_EQ(netcfg::ApplyHostRoute32(netcfg::SystemNetOps(), "gw.example", eg->Gateway).Text(),
            "非法主机路由 peer=gw.example gw=198.18.1.1");

  // A real UDP socket: bound to the uplink, checked through the kernel.
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  EXPECT_TRUE(netcfg::ProtectSocket(netcfg::SystemNetOps(), static_cast<netcfg::SocketHandle>(s), *eg));
  int bound = 0;
  socklen_t len = sizeof bound;
  ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_BINDTOIFINDEX, &bound, &len), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(bound), upIdx);
  sockaddr_in sa{};
  len = sizeof sa;
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  EXPECT_NE(sa.sin_port, 0);
  // Datagrams to an outside address now leave by the uplink despite the half routes.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = htonl(*netcfg::ParseIPv4("203.0.113.7"));
  EXPECT_EQ(::sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
  ::close(s);

  netcfg::DeleteHostRoute32(netcfg::SystemNetOps(), "198.18.3.1");
  mgr.Restore();
  EXPECT_UNCHANGED(before);
}

TEST_F(NetcfgLab, ForwardTableRowsAreDeletedThroughNetlink) {
  std::string before = snapshot();
  ASSERT_FALSE(mgr.runCmroute("add", china, "198.18.1.1"));
  EXPECT_EQ(mgr.countChinaSample(china, "198.18.1.1", 24), 24);
  EXPECT_EQ(mgr.deleteChinaRoutesIPHelper(china, "198.18.1.1"), static_cast<int>(china.size()));
  EXPECT_EQ(mgr.countChinaSample(china, "198.18.1.1", 24), 0);

  // Half routes left by someone else, on the tun (on-link) and via the
  // uplink, and a route that is not a half route.
  ip({"-4", "route", "add", "0.0.0.0/1", "dev", tun, "metric", "7"});
  ip({"-4", "route", "add", "128.0.0.0/1", "via", "198.18.1.1", "metric", "9"});
  ip({"-4", "route", "add", "10.77.0.0/16", "via", "198.18.1.1"});
  EXPECT_EQ(mgr.forceDeleteHalfRoutes(0), 2);
  EXPECT_EQ(mgr.deleteForwardMatches("10.77.0.0", 16, "198.18.1.9", 0), 0);  // other next hop: kept
  EXPECT_EQ(mgr.deleteForwardMatches("10.77.0.0", 16, "198.18.1.1", 0), 1);
  EXPECT_UNCHANGED(before);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
