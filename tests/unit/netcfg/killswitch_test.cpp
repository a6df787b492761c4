// The kill switch's block in the route manager: what is asked of the system,
// in which order, and what lifts it.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/fake_netops.h"
#include "fakes/fake_time.h"
#include "fakes/fake_tunnel.h"
#include "netcfg/commands.h"
#include "netcfg/killswitch.h"
#include "netcfg/netcfg.h"

namespace {

class KillSwitchTest : public ::testing::Test {
 protected:
  KillSwitchTest() : mgr(ops, time) {
    tunnel.info.dns = {"10.0.0.53"};
    ops.interfaces["tun0"] = 23;
    ops.table.push_back(fakes::FakeNetOps::Row("0.0.0.0", 0, "198.18.1.1", 12, 25));
    ops.routePrint = "          0.0.0.0          0.0.0.0       198.18.1.1      198.18.1.2     25\r\n";
    mgr.Log = [this](const std::string& level, const std::string& text) { logs.push_back(level + ": " + text); };
  }
  base::Error apply(bool split = false) {
    return mgr.Apply(tunnel, "tun0", split, split ? cidrs : std::vector<std::string>{}, 0, "198.18.1.1");
  }
  std::size_t halfRoutes() const { return ops.Count("0.0.0.0", 1) + ops.Count("128.0.0.0", 1); }
  std::size_t mainlandRoutes() const { return ops.Count("1.0.1.0", 24) + ops.Count("1.0.2.0", 23); }
  // Position of the first command that starts with prefix, or npos.
  std::size_t at(const std::string& prefix) const {
    auto it = std::find_if(ops.commands.begin(), ops.commands.end(),
                           [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    return it == ops.commands.end() ? std::string::npos : static_cast<std::size_t>(it - ops.commands.begin());
  }
  void dropTunnel() {
    // The device goes, and its routes with it.
    std::erase_if(ops.table, [](const auto& r) { return r.ForwardIfIndex == 23; });
    ops.interfaces.erase("tun0");
  }

  fakes::FakeNetOps ops;
  fakes::FakeTime time;
  netcfg::Manager mgr;
  fakes::FakeTunnel tunnel;
  std::vector<std::string> cidrs{"1.0.1.0/24", "1.0.2.0/23"};
  std::vector<std::string> logs;
};

TEST_F(KillSwitchTest, BlockComesFirstThenTheDeadTunnelsRoutesGoButItsDnsStays) {
  ASSERT_FALSE(apply());
  ASSERT_EQ(halfRoutes(), 2u);
  int stateReverts = ops.restoreStateCalls;
  ops.commands.clear();
  logs.clear();

  ASSERT_FALSE(mgr.BlockOutsideTunnel(" 198.18.3.1 "));
  EXPECT_TRUE(mgr.Blocking());
  EXPECT_EQ(ops.blockedFor, "198.18.3.1");
  EXPECT_EQ(halfRoutes(), 0u);
  EXPECT_TRUE(mgr.addedRoutesForTest().empty());
  ASSERT_FALSE(ops.commands.empty());
  EXPECT_EQ(ops.commands.front(), "(block) 198.18.3.1");
  EXPECT_EQ(at("(unblock)"), std::string::npos);
  // The tunnel's DNS stays set while blocked.
  EXPECT_EQ(ops.restoreStateCalls, stateReverts);
  EXPECT_EQ(logs.front(), "Info: Kill Switch：已阻断隧道外的 IPv4 流量（仅放行网关 198.18.3.1、本机回环与本地链路）");

  // Asked again (each failed attempt does): the same block, said once.
  dropTunnel();
  ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
  EXPECT_EQ(ops.blockedFor, "198.18.3.1");
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](auto& l) { return l.find("已阻断") != std::string::npos; }), 1);

  // Another node's gateway replaces it.
  ASSERT_FALSE(mgr.BlockOutsideTunnel("203.0.113.7"));
  EXPECT_EQ(ops.blockedFor, "203.0.113.7");
  EXPECT_EQ(at("(unblock)"), std::string::npos);
}

TEST_F(KillSwitchTest, SplitModesMainlandRoutesAreBlockedToo) {
  ASSERT_FALSE(apply(true));
  ASSERT_EQ(mainlandRoutes(), 2u);
  ASSERT_TRUE(mgr.chinaAppliedForTest());
  ops.bulkRuns.clear();
  ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
  EXPECT_EQ(mainlandRoutes(), 0u);
  EXPECT_FALSE(mgr.chinaAppliedForTest());
  EXPECT_EQ(ops.bulkRuns, std::vector<std::string>{"delete 2 198.18.1.1 20000"});
  EXPECT_EQ(ops.blockedFor, "198.18.3.1");
}

TEST_F(KillSwitchTest, RestoreAndRestoreKeepingChinaLiftTheBlockLast) {
  for (bool keepChina : {false, true}) {
    SCOPED_TRACE(keepChina);
    ASSERT_FALSE(apply());
    ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
    int stateReverts = ops.restoreStateCalls;
    ops.commands.clear();
    keepChina ? mgr.RestoreKeepingChina() : mgr.Restore();
    EXPECT_FALSE(mgr.Blocking());
    EXPECT_EQ(ops.blockedFor, "");
    EXPECT_EQ(ops.commands.back(), "(unblock)");
    EXPECT_EQ(ops.restoreStateCalls, stateReverts + 1);  // the tunnel's DNS goes now
    EXPECT_EQ(logs.back(), "Info: Kill Switch：已解除隧道外流量的阻断");
  }
  // Without a block of its own, a restore still clears one an earlier run left.
  ops.blockedFor = "198.18.3.1";
  mgr.Restore();
  EXPECT_EQ(ops.blockedFor, "");
}

TEST_F(KillSwitchTest, ApplyLiftsTheBlockOnlyOnceItsHalfRoutesAreIn) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split);
    ASSERT_FALSE(apply(split));
    ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
    dropTunnel();
    ops.interfaces["tun0"] = 23;
    int stateReverts = ops.restoreStateCalls;
    ops.commands.clear();
    ops.bulkRuns.clear();

    ASSERT_FALSE(apply(split));
    std::size_t unblock = at("(unblock)");
    ASSERT_NE(unblock, std::string::npos);
    EXPECT_LT(at("route add 0.0.0.0 mask 128.0.0.0"), unblock);
    EXPECT_LT(at("route add 128.0.0.0 mask 128.0.0.0"), unblock);
    EXPECT_EQ(std::count(ops.commands.begin(), ops.commands.end(), "(unblock)"), 1);
    EXPECT_FALSE(mgr.Blocking());
    EXPECT_EQ(halfRoutes(), 2u);
    EXPECT_EQ(mainlandRoutes(), split ? 2u : 0u);
    // The dead tunnel's DNS was not put back first; the new one replaced it.
    EXPECT_EQ(ops.restoreStateCalls, stateReverts);
    mgr.Restore();
  }
}

TEST_F(KillSwitchTest, ArmedBlockStandsBehindTheLiveTunnelWhereThePlatformAllowsIt) {
  for (bool behind : {true, false}) {
    SCOPED_TRACE(behind);
    ops.blockStandsBehind = behind;
    ASSERT_FALSE(apply());
    ops.commands.clear();
    ASSERT_FALSE(mgr.ArmBlockBehindTunnel("198.18.3.1"));
    // The live half routes stay; the block waits behind them, or not at all.
    EXPECT_EQ(halfRoutes(), 2u);
    EXPECT_EQ(ops.blockedFor, behind ? "198.18.3.1" : "");
    EXPECT_FALSE(mgr.Blocking());

    // The device goes: with the armed block nothing is left unblocked.
    dropTunnel();
    EXPECT_EQ(ops.blockedFor.empty(), !behind);
    ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
    ops.interfaces["tun0"] = 23;
    ASSERT_FALSE(apply());
    EXPECT_EQ(ops.blockedFor, "");
    ASSERT_FALSE(mgr.ArmBlockBehindTunnel("198.18.3.1"));
    mgr.Restore();
    EXPECT_EQ(ops.blockedFor, "");
    EXPECT_TRUE(mgr.ArmBlockBehindTunnel("not-an-address"));
  }
}

TEST_F(KillSwitchTest, FailedApplyKeepsTheBlockAndTheNextBlockClearsWhatItLeft) {
  ASSERT_FALSE(apply());
  ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
  ops.Script("route add 128.0.0.0 mask 128.0.0.0 192.168.99.50 metric 1 if 23", {1, "bad", false, false});
  ops.Script("route add 128.0.0.0 mask 128.0.0.0 192.168.99.50", {1, "Access is denied.", false, false});
  ASSERT_TRUE(apply());
  EXPECT_TRUE(mgr.Blocking());
  EXPECT_EQ(ops.blockedFor, "198.18.3.1");
  EXPECT_EQ(halfRoutes(), 1u);

  ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
  EXPECT_EQ(halfRoutes(), 0u);
  EXPECT_EQ(ops.blockedFor, "198.18.3.1");
}

TEST_F(KillSwitchTest, ABlockTheSystemRefusesLeavesTheRoutesAlone) {
  ASSERT_FALSE(apply());
  ops.blockFails = true;
  EXPECT_EQ(mgr.BlockOutsideTunnel("198.18.3.1").Text(), "Kill Switch 阻断失败: FwpmFilterAdd0: 0x80320009");
  EXPECT_FALSE(mgr.Blocking());
  EXPECT_EQ(halfRoutes(), 2u);

  ops.commands.clear();
  EXPECT_EQ(mgr.BlockOutsideTunnel("gw.example").Text(), "Kill Switch 阻断失败: 非法网关地址 gw.example");
  EXPECT_TRUE(ops.commands.empty());
}

// The filter set that Windows gets, read the way the filtering platform
// reads it: our sublayer's filters by falling weight, the first match decides;
// conditions on one field match any value, different fields all.
struct Packet {
  std::string remote;
  std::uint32_t proto = 17, lport = 50000, rport = 443;
  bool loopback = false;
};

bool matches(const netcfg::wfp::Filter& f, const Packet& p) {
  using netcfg::wfp::Field;
  for (Field field : {Field::RemoteAddress, Field::RemotePort, Field::LocalPort, Field::Protocol, Field::LoopbackFlag}) {
    bool any = false, hit = false;
    for (const auto& c : f.conditions) {
      if (c.field != field) continue;
      any = true;
      switch (field) {
        case Field::RemoteAddress: hit |= (*netcfg::ParseIPv4(p.remote) & c.mask) == c.value; break;
        case Field::RemotePort: hit |= p.rport == c.value; break;
        case Field::LocalPort: hit |= p.lport == c.value; break;
        case Field::Protocol: hit |= p.proto == c.value; break;
        case Field::LoopbackFlag: hit |= p.loopback; break;
      }
    }
    if (any && !hit) return false;
  }
  return true;
}

std::string verdict(const std::vector<netcfg::wfp::Filter>& set, netcfg::wfp::Layer layer, const Packet& p) {
  std::vector<const netcfg::wfp::Filter*> ordered;
  for (const auto& f : set)
    if (f.layer == layer) ordered.push_back(&f);
  std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->weight > b->weight; });
  for (auto* f : ordered) {
    if (matches(*f, p)) return (f->action == netcfg::wfp::Action::Permit ? "permit " : "block ") + f->name;
  }
  return "no filter";
}

TEST(KillSwitchFilters, LetThroughOnlyTheGatewayLoopbackDhcpAndTheLocalLink) {
  auto subnets = netcfg::wfp::LocalSubnets({
      {*netcfg::ParseIPv4("192.168.1.23"), 24, true, false},
      {*netcfg::ParseIPv4("192.168.1.77"), 24, true, false},   // same link twice
      {*netcfg::ParseIPv4("10.20.30.40"), 8, true, false},
      {*netcfg::ParseIPv4("172.16.0.9"), 16, false, false},    // down
      {*netcfg::ParseIPv4("127.0.0.1"), 8, true, true},        // loopback
      {*netcfg::ParseIPv4("100.64.0.2"), 1, true, false},      // no link is that wide
      {*netcfg::ParseIPv4("192.168.99.50"), 32, true, false},
  });
  EXPECT_EQ(subnets, (std::vector<netcfg::wfp::Subnet>{{*netcfg::ParseIPv4("192.168.1.0"), 24},
                                                       {*netcfg::ParseIPv4("10.0.0.0"), 8},
                                                       {*netcfg::ParseIPv4("192.168.99.50"), 32}}));

  auto set = netcfg::wfp::KillSwitchFilters(*netcfg::ParseIPv4("198.18.3.1"), {subnets[0]});
  std::vector<std::string> lines;
  for (const auto& f : set) lines.push_back(netcfg::wfp::Describe(f));
  const std::vector<std::string> perLayer = {
      "permit w15 gateway: remote=198.18.3.1/32",
      "permit w14 loopback: loopback",
      "permit w13 dhcp: proto=udp lport=68 rport=67",
      "block w12 dns: proto=udp proto=tcp rport=53",
      "permit w11 local link: remote=192.168.1.0/24",
      "block w0 everything else:",
  };
  std::vector<std::string> want;
  for (const char* layer : {"connect ", "accept "})
    for (const auto& l : perLayer) want.push_back(layer + l);
  EXPECT_EQ(lines, want);

  using L = netcfg::wfp::Layer;
  const std::pair<Packet, std::string> cases[] = {
      {{"198.18.3.1", 6, 50000, 443}, "permit gateway"},
      {{"198.18.3.1", 17, 50000, 443}, "permit gateway"},
      {{"8.8.8.8", 17, 50000, 53}, "block dns"},
      {{"192.168.1.1", 17, 50000, 53}, "block dns"},            // the router's resolver
      {{"127.0.0.1", 17, 50000, 53, true}, "permit loopback"},
      {{"192.168.1.20", 6, 50000, 445}, "permit local link"},
      {{"255.255.255.255", 17, 68, 67}, "permit dhcp"},
      {{"198.18.4.2", 17, 50000, 9}, "block everything else"},
      {{"93.184.216.34", 6, 50000, 443}, "block everything else"},
      {{"1.0.1.1", 1, 0, 0}, "block everything else"},
  };
  for (const auto& [p, want] : cases) {
    for (L layer : {L::AuthConnectV4, L::AuthRecvAcceptV4}) EXPECT_EQ(verdict(set, layer, p), want) << p.remote;
  }

  // No local link known: nothing but the gateway, loopback and DHCP.
  auto bare = netcfg::wfp::KillSwitchFilters(*netcfg::ParseIPv4("198.18.3.1"), {});
  EXPECT_EQ(verdict(bare, L::AuthConnectV4, {"192.168.1.20", 6, 50000, 445}), "block everything else");
  EXPECT_EQ(bare.size(), 10u);
}

}  // namespace
