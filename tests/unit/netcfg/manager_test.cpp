// The route manager against the in-memory seam.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes/fake_netops.h"
#include "fakes/fake_time.h"
#include "fakes/fake_tunnel.h"
#include "netcfg/netcfg.h"

namespace {

// Fixture that wires one Manager to fake network operations and fake time. `ops` and `time` are
// declared before `mgr`, so both exist when the constructor hands them to it; keep that order if
// fields move.
class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() : mgr(ops, time) {
    ops.interfaces["wintun"] = 23;
    ops.table.push_back(fakes::FakeNetOps::Row("0.0.0.0", 0, "192.168.1.1", 12, 25));
    ops.routePrint = "          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.23     25\r\n";
    mgr.Log = [this](const std::string& level, const std::string& text) { logs.push_back(level + ": " + text); };
  }
  // Every Apply goes through the fake tunnel and the "wintun" name. The gateway is empty unless a
  // split-mode test passes one.
  base::Error apply(bool split, std::vector<std::string> cidrs = {}, std::string gw = "") {
    return mgr.Apply(tunnel, "wintun", split, cidrs, 0, gw);
  }
  // Copies the commands recorded from position i onward; i must not exceed the number of recorded
  // commands.
  std::vector<std::string> commandsFrom(std::size_t i) const {
    return {ops.commands.begin() + static_cast<long>(i), ops.commands.end()};
  }

  fakes::FakeNetOps ops;
  fakes::FakeTime time;
  netcfg::Manager mgr;
  fakes::FakeTunnel tunnel;
  std::vector<std::string> logs;
};

// The empty second DNS entry is skipped and the third server is added with index=2, so the index
// counts only servers actually written. The MTU is set before any route, and both /1 halves are
// added before DNS.
TEST_F(ManagerTest, GlobalApplyRunsItsStepsInOrderAndRestoreUndoesThem) {
  tunnel.info.dns = {"10.0.0.53", "", "10.0.0.54"};
  auto before = ops.table;
  ASSERT_FALSE(apply(false));
  EXPECT_EQ(ops.commands, (std::vector<std::string>{
                              "netsh interface ipv4 set subinterface 23 mtu=1434 store=active",
                              "route add 0.0.0.0 mask 128.0.0.0 192.168.99.50 metric 1 if 23",
                              "route add 128.0.0.0 mask 128.0.0.0 192.168.99.50 metric 1 if 23",
                              "netsh interface ip set dns name=wintun static 10.0.0.53",
                              "netsh interface ip add dns name=wintun 10.0.0.54 index=2",
                          }));
  EXPECT_EQ(tunnel.bridgeCalls, 1);
  EXPECT_EQ(mgr.InterfaceIndex(), 23u);
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "Info: 配置网络: 接口 wintun (#23), IP 192.168.99.50",
                      "Info: 路由 0.0.0.0/1 → 192.168.99.50 (if #23)",
                      "Info: 路由 128.0.0.0/1 → 192.168.99.50 (if #23)",
                      "Info: IPv6：隧道外的 IPv6 流量已拒绝（仅放行本机回环与本地链路）",
                      "Info: 数据包过滤已启用：隧道外仅放行服务器、本地链路与 DHCP",
                      "Info: DNS 已设置: 10.0.0.53, 10.0.0.54",
                      "Info: 网络配置完成: 全局模式",
                  }));
  EXPECT_EQ(ops.Count("0.0.0.0", 1), 1u);
  // Restore must bring the table back to its original size and clear the interface index and name.
  mgr.Restore();
  EXPECT_EQ(ops.table.size(), before.size());
  EXPECT_EQ(ops.Count("0.0.0.0", 1) + ops.Count("128.0.0.0", 1), 0u);
  EXPECT_EQ(mgr.InterfaceIndex(), 0u);
  EXPECT_EQ(mgr.InterfaceName(), "");
}

// Each case pairs the tunnel's DNS list with the netsh commands expected for it. No servers means
// no DNS command and no "DNS set" log.
TEST_F(ManagerTest, DnsCommandsForZeroOneAndThreeServers) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{}, {}},
      {{"1.1.1.1"}, {"netsh interface ip set dns name=wintun static 1.1.1.1"}},
      {{"1.1.1.1", "8.8.8.8", "9.9.9.9"},
       {"netsh interface ip set dns name=wintun static 1.1.1.1", "netsh interface ip add dns name=wintun 8.8.8.8 index=2",
        "netsh interface ip add dns name=wintun 9.9.9.9 index=3"}},
  };
  // The same manager applies again without a Restore, so commands and logs are cleared to judge
  // only this round.
  for (const auto& [servers, want] : cases) {
    tunnel.info.dns = servers;
    ops.commands.clear();
    logs.clear();
    ASSERT_FALSE(apply(false));
    std::vector<std::string> dns;
    for (const auto& c : ops.commands) {
      // The " dns " substring picks out the netsh DNS commands and ignores the route and MTU
      // commands.
      if (c.find(" dns ") != std::string::npos) dns.push_back(c);
    }
    EXPECT_EQ(dns, want);
    bool logged = std::any_of(logs.begin(), logs.end(), [](auto& l) { return l.find("DNS 已设置") != std::string::npos; });
    EXPECT_EQ(logged, !servers.empty());
  }
}

TEST_F(ManagerTest, ApplyFailures) {
  tunnel.info.ok = false;
  // With no IP information from the tunnel, Apply stops before touching any interface.
  EXPECT_EQ(apply(false).Text(), "无法读取 OpenConnect IP 配置");

  // Bridge refuses and the tool fails: both codes and the trimmed output.
  tunnel.info.ok = true;
  // The bridge's code shows in hex (0x57) in the message. The tool's output loses its leading
  // spaces and trailing CRLFs.
  tunnel.bridgeResult = 0x57;
  ops.Script("netsh interface ip set address name=wintun static 192.168.99.50 255.255.255.0",
             {1, "  The parameter is incorrect.\r\n\r\n"});
  EXPECT_EQ(apply(false).Text(), "设置 TUN IP 失败 (0x57): The parameter is incorrect.");

  // The bridge fails but the tool works: Apply carries on.
  EXPECT_FALSE(apply(false));

  // A half route that cannot be added, not even on the second try.
  tunnel.bridgeResult = 0;
  // The first form, with metric and interface, fails. The retry without them also fails, and only
  // the second output is reported.
  ops.Script("route add 0.0.0.0 mask 128.0.0.0 192.168.99.50 metric 1 if 23", {1, "bad", false, false});
  ops.Script("route add 0.0.0.0 mask 128.0.0.0 192.168.99.50", {1, " The route addition failed: Access is denied.\r\n", false, false});
  EXPECT_EQ(apply(false).Text(), "添加路由 0.0.0.0/1 失败: The route addition failed: Access is denied.");

  // Split mode without any default route.
  ops.routePrint = "          0.0.0.0          0.0.0.0         On-link     192.168.99.50      5\r\n";
  // The only default route in `routePrint` is On-link, so there is no physical gateway to split
  // around.
  EXPECT_EQ(apply(true, {"1.0.1.0/24"}).Text(), "无法解析物理默认网关，智能分流失败");
}

// Before any Apply there is no interface, so SyncMtu refuses. An MTU of 0 makes Apply fall back to
// 1400, while SyncMtu rejects it. 575 is refused and 576 passes, so 576 is the lowest accepted
// value.
TEST_F(ManagerTest, MtuZeroGives1400AndSyncMtuBounds) {
  tunnel.info.mtu = 0;
  EXPECT_EQ(mgr.SyncMtu(tunnel).error().Text(), "VPN 接口尚未配置");
  ASSERT_FALSE(apply(false));
  EXPECT_EQ(ops.commands[0], "netsh interface ipv4 set subinterface 23 mtu=1400 store=active");
  EXPECT_EQ(mgr.SyncMtu(tunnel).error().Text(), "非法 MTU: 0");
  tunnel.info.mtu = 575;
  EXPECT_EQ(mgr.SyncMtu(tunnel).error().Text(), "非法 MTU: 575");
  tunnel.info.mtu = 576;
  auto r = mgr.SyncMtu(tunnel);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 576);
  EXPECT_EQ(ops.commands.back(), "netsh interface ipv4 set subinterface 23 mtu=576 store=active");
  EXPECT_EQ(logs.back(), "Info: 已同步 TUN MTU=576");
  // A failing netsh MTU command is reported with its trimmed output.
  ops.Script("netsh interface ipv4 set subinterface 23 mtu=1300 store=active", {1, "Element not found.\r\n"});
  tunnel.info.mtu = 1300;
  EXPECT_EQ(mgr.SyncMtu(tunnel).error().Text(), "设置 MTU=1300 失败: Element not found.");
  tunnel.info.ok = false;
  EXPECT_EQ(mgr.SyncMtu(tunnel).error().Text(), "无法读取 OpenConnect MTU");
}

TEST_F(ManagerTest, ExistingHalfRouteIsRecordedAndRemoved) {
  ops.table.push_back(fakes::FakeNetOps::Row("0.0.0.0", 1, "192.168.99.50", 23));
  // The row already exists, yet addRoute still records it as added, so a later restore removes it.
  ASSERT_FALSE(mgr.addRoute("0.0.0.0", 1, "192.168.99.50", 23));
  // "exists" in the first answer: no second try.
  EXPECT_EQ(ops.commands, std::vector<std::string>{"route add 0.0.0.0 mask 128.0.0.0 192.168.99.50 metric 1 if 23"});
  ASSERT_EQ(mgr.addedRoutesForTest().size(), 1u);
  mgr.restore(true);
  EXPECT_EQ(ops.Count("0.0.0.0", 1), 0u);
}

TEST_F(ManagerTest, RestoreDeletesLastAddedFirstThenFallsBackToTheTool) {
  ASSERT_FALSE(mgr.addRoute("10.1.0.0", 16, "192.168.1.1", 12));
  ASSERT_FALSE(mgr.addRoute("10.2.0.0", 16, "192.168.1.1", 12));
  std::vector<std::string> order;
  ops.onCommand = [&](const std::string& l) { order.push_back(l); };
  // The table no longer shows the first one: only the tool can try.
  std::erase_if(ops.table, [](auto& r) { return r.ForwardDest == netcfg::HostToNet(*netcfg::ParseIPv4("10.1.0.0")); });
  int deletesBefore = ops.deleteRowCalls;
  mgr.restore(false);
  EXPECT_EQ(ops.deleteRowCalls - deletesBefore, 1);  // 10.2/16 through the table
  EXPECT_EQ(order, (std::vector<std::string>{
                       "(row) 10.2.0.0/16",
                       "route delete 10.1.0.0 mask 255.255.0.0 192.168.1.1",
                       "route delete 10.1.0.0 mask 255.255.0.0",
                       "route delete 10.1.0.0 mask 255.255.0.0 if 12",
                   }));
  EXPECT_EQ(ops.Count("10.2.0.0", 16), 0u);
}

// A second client's restore (its connect failed beside a running one)
// must not strip the first one's protection: only what it made is undone.
TEST_F(ManagerTest, ARestoreTouchesNothingItDidNotMake) {
  // Half routes, an outside block, an IPv6 refusal and a filter all belong to another session on
  // interface 31. This manager never applied anything.
  ops.table.push_back(fakes::FakeNetOps::Row("0.0.0.0", 1, "10.9.0.2", 31));
  ops.table.push_back(fakes::FakeNetOps::Row("128.0.0.0", 1, "10.9.0.2", 31));
  ops.blockedFor = "198.18.3.1";
  ops.ipv6Blocked = netcfg::IPv6Policy{};
  ops.filter = netcfg::FilterPolicy{"tun0", 31};
  auto table = ops.table;
  // With nothing recorded, Restore must leave every one of them in place and log nothing.
  mgr.Restore();
  EXPECT_EQ(ops.table.size(), table.size());
  EXPECT_EQ(ops.blockedFor, "198.18.3.1");
  EXPECT_TRUE(ops.ipv6Blocked);
  ASSERT_TRUE(ops.filter);
  EXPECT_EQ(ops.filter->tunnelIfName, "tun0");
  EXPECT_TRUE(logs.empty());
}

// The packet filter follows the session: the tunnel, the server and the
// tunnel's resolvers while connected; the server alone while the kill
// switch blocks; nothing after a restore.
TEST_F(ManagerTest, TheFilterFollowsTheSession) {
  tunnel.info.dns = {"10.0.0.53"};
  mgr.SetServer("198.18.3.1", 8443);
  mgr.SetKillSwitch(true, "https://node");
  // Split mode with the kill switch on: the filter holds the tunnel, the server, the tunnel's
  // resolver and the direct CIDR, and its last field is true.
  ASSERT_FALSE(apply(true, {"1.0.1.0/24"}, "192.168.1.1"));
  ASSERT_TRUE(ops.filter);
  EXPECT_EQ(*ops.filter, (netcfg::FilterPolicy{"wintun", 23, {{"198.18.3.1", 8443}}, {"10.0.0.53"}, {"1.0.1.0/24"}, true}));
  // While blocking, the tunnel name and index, resolvers and direct list are dropped; only the
  // server stays reachable.
  ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
  EXPECT_EQ(*ops.filter, (netcfg::FilterPolicy{"", 0, {{"198.18.3.1", 8443}}, {}, {}, true}));
  mgr.SetKillSwitch(false, "https://node");
  ASSERT_FALSE(apply(false));
  // Global mode has no direct list, and with the kill switch off the last field is false.
  EXPECT_EQ(*ops.filter, (netcfg::FilterPolicy{"wintun", 23, {{"198.18.3.1", 8443}}, {"10.0.0.53"}, {}, false}));
  EXPECT_FALSE(mgr.Blocking());
  mgr.Restore();
  EXPECT_FALSE(ops.filter);
  EXPECT_FALSE(mgr.Filter());
  // A system without a filter still connects, and says so.
  ops.filterFails = true;
  logs.clear();
  ASSERT_FALSE(apply(false));
  EXPECT_FALSE(mgr.Filter());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Warning: 数据包过滤未生效: nft: Operation not supported"), logs.end());
}

TEST_F(ManagerTest, ConfiguredRestoreAlsoClearsATunnelDefaultRouteAndSaysSo) {
  ASSERT_FALSE(apply(false));
  // Something else put a stray default and a half route onto the tunnel.
  ops.table.push_back(fakes::FakeNetOps::Row("0.0.0.0", 0, "192.168.99.1", 23));
  ops.table.push_back(fakes::FakeNetOps::Row("128.0.0.0", 1, "192.168.99.9", 23));
  logs.clear();
  mgr.Restore();
  // The physical default on interface 12 survives. The log counts 2 forced removals: the stray
  // default and the stray half route.
  EXPECT_EQ(ops.Count("0.0.0.0", 0), 1u);
  EXPECT_EQ(ops.Count("128.0.0.0", 1), 0u);
  EXPECT_EQ(logs.front(), "Info: 已强制清理 TUN 半网段/默认路由 2 条 (if #23)");
}

// The adapter never appears: 15000 ms at 200 ms per poll gives 75 lookups before the error.
TEST_F(ManagerTest, InterfaceWaitPollsEvery200msFor15s) {
  ops.interfaces.clear();
  auto start = time.Now();
  EXPECT_EQ(apply(false).Text(), "无法解析网卡接口: wintun");
  EXPECT_EQ(time.Now() - start, std::chrono::milliseconds(15000));
  EXPECT_EQ(ops.interfaceLookups, 75);

  // Visible after three misses.
  ops.interfaces["wintun"] = 23;
  ops.interfaceLookups = 0;
  // Three misses cost three 200 ms waits, so the fourth lookup succeeds 600 ms later.
  ops.interfaceAppearsAfter = 3;
  start = time.Now();
  ASSERT_FALSE(apply(false));
  EXPECT_EQ(time.Now() - start, std::chrono::milliseconds(600));
}

TEST_F(ManagerTest, AdapterListMatchesNameDescriptionOrPartOfTheName) {
  ops.interfaces.clear();
  // Matching ignores case. "wintun userspace tunnel" equals adapter 31's description exactly.
  // "WINTUN" resolves to 44 because it is part of that adapter's name, even though 31's
  // description also contains it.
  ops.adapters = {{"Ethernet", "Intel(R) Ethernet", 12}, {"Local Area Connection 3", "Wintun Userspace Tunnel", 31},
                  {"NIMBAR Wintun Tunnel", "Wintun Userspace Tunnel #2", 44}};
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"ethernet", 12}, {"wintun userspace tunnel", 31}, {"nimbar wintun", 44}, {"WINTUN", 44}};
  for (auto [name, idx] : cases) {
    auto r = mgr.findInterfaceIndex(name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(*r, idx) << name;
  }
  EXPECT_EQ(mgr.findInterfaceIndexByIPHelper("tap0").error().Text(), "interface not found");
  ops.adaptersFail = true;
  // When the adapter list cannot be read, the error carries the call's code (8 here).
  EXPECT_EQ(mgr.findInterfaceIndexByIPHelper("tap0").error().Text(), "GetAdaptersAddresses: 8");
}

TEST_F(ManagerTest, RestoreDuringApplyLeavesNothingBehind) {
  auto before = ops.table;
  std::thread restorer;
  std::atomic<bool> started{false};
  // Fires on the first half-route command, including its retry form. `started` lets only one
  // restorer thread begin, and the 100 ms sleep lets Restore run while Apply is still inside its
  // route step.
  ops.onCommand = [&](const std::string& l) {
    // The user disconnects while the first half route is being written.
    if (l.rfind("route add 0.0.0.0 mask 128.0.0.0", 0) == 0 && !started.exchange(true)) {
      restorer = std::thread([&] { mgr.Restore(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  (void)apply(false);
  restorer.join();
  // However the race fell, what Apply added is gone once Restore returns.
  EXPECT_EQ(ops.table.size(), before.size());
  EXPECT_EQ(ops.Count("0.0.0.0", 1) + ops.Count("128.0.0.0", 1), 0u);
  // Whichever side won, no route stays recorded and the interface index is cleared.
  EXPECT_TRUE(mgr.addedRoutesForTest().empty());
  EXPECT_EQ(mgr.InterfaceIndex(), 0u);
}

// IPv6 would bypass both the tunnel and the mainland list, and a resolver
// beside the tunnel would see every name: both are closed while a session
// is up, in both modes, and opened again only by a restore.
TEST_F(ManagerTest, IPv6AndDnsPassOnlyThroughTheTunnelWhileItIsUp) {
  // address6 is what the tunnel reports; want6 is what the IPv6 policy should carry. An entry with
  // trailing " dev lo" is not a plain address and is dropped to empty.
  const struct {
    bool split;
    std::string address6, want6;
  } cases[] = {
      {false, "", ""},
      {true, "", ""},
      {false, "fd00:99::50/64", "fd00:99::50/64"},
      {true, "fd00:99::50/64", "fd00:99::50/64"},
      {false, "fd00::2/64 dev lo", ""},  // not an address: refused, not handed on
  };
  tunnel.info.dns = {"10.0.0.53"};
  for (const auto& c : cases) {
    tunnel.info.address6 = c.address6;
    ASSERT_FALSE(apply(c.split, {"1.0.1.0/24"}, "192.168.1.1")) << c.address6;
    ASSERT_TRUE(ops.ipv6Blocked) << c.address6;
    // IPv6 is refused on interface 23 in both modes; the tunnel's own IPv6 address is allowed only
    // when it parsed.
    EXPECT_EQ(*ops.ipv6Blocked, (netcfg::IPv6Policy{23, "wintun", c.want6}));
    // DNS is limited to the tunnel's resolver while up, and both restrictions are lifted by
    // Restore.
    EXPECT_EQ(ops.dnsRestrictedTo, std::vector<std::string>{"10.0.0.53"});
    mgr.Restore();
    EXPECT_FALSE(ops.ipv6Blocked);
    EXPECT_FALSE(ops.dnsRestrictedTo);
  }
}

TEST_F(ManagerTest, KillSwitchRefusesIPv6BeforeAnythingOpensAndKeepsRefusingWhileItHolds) {
  tunnel.info.address6 = "fd00:99::50/64";
  // Blocking before any tunnel exists refuses IPv6 with an empty policy: no interface and no
  // address.
  ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
  EXPECT_EQ(ops.ipv6Blocked, netcfg::IPv6Policy{}) << "the dead tunnel carries nothing";
  bool refusedWhenIPv4Opened = false;
  // Records whether IPv6 was already refused when the outside block was lifted, so IPv6 can never
  // leak in between.
  ops.onCommand = [&](const std::string& l) {
    if (l == "(unblock)") refusedWhenIPv4Opened = ops.ipv6Blocked.has_value();
  };
  ASSERT_FALSE(apply(false));
  EXPECT_TRUE(refusedWhenIPv4Opened);
  EXPECT_EQ(ops.ipv6Blocked->tunnelAddress, "fd00:99::50/64");
  ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));  // the tunnel drops again
  EXPECT_EQ(ops.ipv6Blocked, netcfg::IPv6Policy{});
  mgr.Restore();
  EXPECT_FALSE(ops.ipv6Blocked);
}

TEST_F(ManagerTest, AnIPv6BlockThatFailsIsReportedWithoutFailingTheConnect) {
  ops.ipv6BlockFails = true;
  // A failed IPv6 refusal still lets Apply succeed, with a warning starting "Warning: IPv6".
  ASSERT_FALSE(apply(false));
  EXPECT_NE(std::find_if(logs.begin(), logs.end(), [](const std::string& l) { return l.rfind("Warning: IPv6", 0) == 0; }),
            logs.end());
}

}  // namespace
