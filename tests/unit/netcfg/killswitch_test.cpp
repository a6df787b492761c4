// The kill switch's block in the route manager: what is asked of the system,
// in which order, and what lifts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>

#include "fakes/fake_netops.h"
#include "fakes/fake_time.h"
#include "fakes/fake_tunnel.h"
#include "base/format.h"
#include "netcfg/commands.h"
#include "netcfg/killswitch.h"
#include "netcfg/netcfg.h"
#include "netcfg/wfp_filters.h"

namespace {

class KillSwitchTest : public ::testing::Test {
 protected:
  KillSwitchTest() : mgr(ops, time) {
    // The tunnel reports one DNS server. The restore-state counter in the tests tracks whether the
    // manager puts that DNS setting back.
    tunnel.info.dns = {"10.0.0.53"};
    // dropTunnel erases this entry and the tests add it back by hand. Routes and commands that
    // name interface 23 depend on this index staying the same.
    ops.interfaces["tun0"] = 23;
    // The starting table holds only the default route through 198.18.1.1. That is the same gateway
    // apply() passes to Apply.
    ops.table.push_back(fakes::FakeNetOps::Row("0.0.0.0", 0, "198.18.1.1", 12, 25));
    ops.routePrint = "          0.0.0.0          0.0.0.0       198.18.1.1      198.18.1.2     25\r\n";
    // The level is glued in front of the text, so the assertions compare whole strings such as
    // "Info: ..." against logs.front() and logs.back().
    mgr.Log = [this](const std::string& level, const std::string& text) { logs.push_back(level + ": " + text); };
  }
  // Every test calls Apply through here. Only split mode passes the cidrs list; full mode passes
  // an empty one. The result is a base::Error that tests read as a bool: false means success, so
  // ASSERT_FALSE(apply()) asserts that the apply worked.
  base::Error apply(bool split = false) {
    return mgr.Apply(tunnel, "tun0", split, split ? cidrs : std::vector<std::string>{}, 0, "198.18.1.1");
  }
  // Counts the two /1 routes that together cover all of IPv4. The result is 2 while the tunnel
  // carries everything, and 0 once the block has taken their place.
  std::size_t halfRoutes() const { return ops.Count("0.0.0.0", 1) + ops.Count("128.0.0.0", 1); }
  std::size_t mainlandRoutes() const { return ops.Count("1.0.1.0", 24) + ops.Count("1.0.2.0", 23); }
  // Position of the first command that starts with prefix, or npos.
  std::size_t at(const std::string& prefix) const {
    // rfind(prefix, 0) can only match at position 0, so it acts as a starts-with test.
    auto it = std::find_if(ops.commands.begin(), ops.commands.end(),
                           [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    // A missing command returns npos, which is the largest size_t. So an EXPECT_LT(at(x), unblock)
    // fails if x was never issued, rather than passing by accident.
    return it == ops.commands.end() ? std::string::npos : static_cast<std::size_t>(it - ops.commands.begin());
  }
  void dropTunnel() {
    // The device goes, and its routes with it.
    std::erase_if(ops.table, [](const auto& r) { return r.ForwardIfIndex == 23; });
    // With tun0 gone from the interface map, lookups of the tunnel fail until a test adds index 23
    // back. This is how a later apply() can stand for a reconnect.
    ops.interfaces.erase("tun0");
  }

  // Records what the manager asks of the system (commands, bulkRuns, blockedFor,
  // restoreStateCalls), and serves the route table and interfaces the manager reads.
  fakes::FakeNetOps ops;
  fakes::FakeTime time;
  netcfg::Manager mgr;
  fakes::FakeTunnel tunnel;
  // Handed to Apply only in split mode. mainlandRoutes() counts exactly these two networks.
  std::vector<std::string> cidrs{"1.0.1.0/24", "1.0.2.0/23"};
  std::vector<std::string> logs;
};

// One full-mode apply, then a block. The command log and the logs are cleared after the apply, so
// the assertions see only what the block did. After that the test checks a repeated block and a
// block for a new gateway.
TEST_F(KillSwitchTest, BlockComesFirstThenTheDeadTunnelsRoutesGoButItsDnsStays) {
  ASSERT_FALSE(apply());
  ASSERT_EQ(halfRoutes(), 2u);
  // A snapshot of the restore-state counter. If the block put the tunnel's DNS back, the counter
  // would move past this value.
  int stateReverts = ops.restoreStateCalls;
  ops.commands.clear();
  logs.clear();

  ASSERT_FALSE(mgr.BlockOutsideTunnel(" 198.18.3.1 "));
  EXPECT_TRUE(mgr.Blocking());
  EXPECT_EQ(ops.blockedFor, "198.18.3.1");
  EXPECT_EQ(halfRoutes(), 0u);
  // The manager's own record of the routes it added is emptied too, not just the system table.
  EXPECT_TRUE(mgr.addedRoutesForTest().empty());
  ASSERT_FALSE(ops.commands.empty());
  // The block must be the very first command, before any route comes out. If the routes were
  // deleted first, traffic could leave outside the tunnel before the block stood.
  EXPECT_EQ(ops.commands.front(), "(block) 198.18.3.1");
  EXPECT_EQ(at("(unblock)"), std::string::npos);
  // The tunnel's DNS stays set while blocked.
  EXPECT_EQ(ops.restoreStateCalls, stateReverts);
  // The exact log text names the gateway that is left open.
  EXPECT_EQ(logs.front(), "Info: Kill Switch：已阻断隧道外的 IPv4 流量（仅放行网关 198.18.3.1、本机回环与本地链路）");

  // Asked again (each failed attempt does): the same block, said once.
  dropTunnel();
  // The tunnel is already gone here. Blocking again for the same gateway must leave blockedFor
  // unchanged and must not log the block a second time. The count_if below looks for the block
  // phrase and expects exactly one line.
  ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
  EXPECT_EQ(ops.blockedFor, "198.18.3.1");
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](auto& l) { return l.find("已阻断") != std::string::npos; }), 1);

  // Another node's gateway replaces it.
  ASSERT_FALSE(mgr.BlockOutsideTunnel("203.0.113.7"));
  EXPECT_EQ(ops.blockedFor, "203.0.113.7");
  EXPECT_EQ(at("(unblock)"), std::string::npos);
}

// Split mode adds the direct networks as routes of their own. A block must remove those routes too
// and clear the manager's record that they are applied.
TEST_F(KillSwitchTest, SplitModesMainlandRoutesAreBlockedToo) {
  ASSERT_FALSE(apply(true));
  ASSERT_EQ(mainlandRoutes(), 2u);
  ASSERT_TRUE(mgr.chinaAppliedForTest());
  // Cleared so the assertion below sees only the bulk run issued by the block.
  ops.bulkRuns.clear();
  ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
  EXPECT_EQ(mainlandRoutes(), 0u);
  EXPECT_FALSE(mgr.chinaAppliedForTest());
  // Both direct routes go out in a single bulk run that names the count 2 and the gateway
  // 198.18.1.1. They are not deleted one command at a time.
  EXPECT_EQ(ops.bulkRuns, std::vector<std::string>{"delete 2 198.18.1.1 20000"});
  EXPECT_EQ(ops.blockedFor, "198.18.3.1");
}

// Runs once for Restore and once for RestoreKeepingChina, on the same fixture. The second pass
// therefore starts from whatever state the first pass's restore left behind. Both restores must
// end with the block lifted as the last command, put the tunnel's DNS back, and log that the block
// was lifted.
TEST_F(KillSwitchTest, RestoreAndRestoreKeepingChinaLiftTheBlockLast) {
  for (bool keepChina : {false, true}) {
    SCOPED_TRACE(keepChina);
    ASSERT_FALSE(apply());
    ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
    int stateReverts = ops.restoreStateCalls;
    ops.commands.clear();
    // Both branches return void, so the ternary only chooses which restore to call.
    keepChina ? mgr.RestoreKeepingChina() : mgr.Restore();
    EXPECT_FALSE(mgr.Blocking());
    EXPECT_EQ(ops.blockedFor, "");
    // "(unblock)" must be the final command. Lifting the block before the other restore steps
    // would let traffic out while the routes are still being changed.
    EXPECT_EQ(ops.commands.back(), "(unblock)");
    EXPECT_EQ(ops.restoreStateCalls, stateReverts + 1);  // the tunnel's DNS goes now
    EXPECT_EQ(logs.back(), "Info: Kill Switch：已解除隧道外流量的阻断");
  }
  // A block it did not make (another client's, or an earlier run's, which
  // is the recovery's) is not its to lift.
  ops.blockedFor = "198.18.3.1";
  mgr.Restore();
  EXPECT_EQ(ops.blockedFor, "198.18.3.1");
}

// A reconnect after a block, in both modes. The second apply must add both /1 routes before it
// lifts the block, lift it exactly once, and leave the split-mode routes in place when split is
// on.
TEST_F(KillSwitchTest, ApplyLiftsTheBlockOnlyOnceItsHalfRoutesAreIn) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split);
    ASSERT_FALSE(apply(split));
    ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
    // Drops the tunnel and brings interface 23 back at once, so the apply below sees a fresh
    // tunnel at the same index.
    dropTunnel();
    ops.interfaces["tun0"] = 23;
    int stateReverts = ops.restoreStateCalls;
    ops.commands.clear();
    ops.bulkRuns.clear();

    ASSERT_FALSE(apply(split));
    std::size_t unblock = at("(unblock)");
    ASSERT_NE(unblock, std::string::npos);
    // Both EXPECT_LT checks fail if the route-add command is missing, because at() then returns
    // npos.
    EXPECT_LT(at("route add 0.0.0.0 mask 128.0.0.0"), unblock);
    EXPECT_LT(at("route add 128.0.0.0 mask 128.0.0.0"), unblock);
    EXPECT_EQ(std::count(ops.commands.begin(), ops.commands.end(), "(unblock)"), 1);
    EXPECT_FALSE(mgr.Blocking());
    EXPECT_EQ(halfRoutes(), 2u);
    EXPECT_EQ(mainlandRoutes(), split ? 2u : 0u);
    // The dead tunnel's DNS was not put back first; the new one replaced it.
    EXPECT_EQ(ops.restoreStateCalls, stateReverts);
    // Leaves the fixture unblocked and unrouted, so the next pass of the loop starts the same way
    // as this one.
    mgr.Restore();
  }
}

// ArmBlockBehindTunnel installs the block while the half routes stay. blockStandsBehind decides
// whether the fake platform can keep a block underneath live routes. When it can, blockedFor is
// set; when it cannot, the arm installs nothing. In both cases Blocking() stays false, because the
// tunnel still carries the traffic.
TEST_F(KillSwitchTest, ArmedBlockStandsBehindTheLiveTunnelWhereThePlatformAllowsIt) {
  for (bool behind : {true, false}) {
    SCOPED_TRACE(behind);
    // Set before apply(), so each pass sees the platform's ability from its first call onward.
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
    // Once the device is gone, an armed block is already in force where the platform allowed it,
    // and absent where it did not. That is why BlockOutsideTunnel follows next.
    EXPECT_EQ(ops.blockedFor.empty(), !behind);
    ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
    ops.interfaces["tun0"] = 23;
    // Reconnecting lifts the block, whether it came from arming or from BlockOutsideTunnel.
    ASSERT_FALSE(apply());
    EXPECT_EQ(ops.blockedFor, "");
    ASSERT_FALSE(mgr.ArmBlockBehindTunnel("198.18.3.1"));
    mgr.Restore();
    // Restore also removes an armed block, not only one made by BlockOutsideTunnel.
    EXPECT_EQ(ops.blockedFor, "");
    // A text that is not an address returns an error, which reads as true. The arm is refused.
    EXPECT_TRUE(mgr.ArmBlockBehindTunnel("not-an-address"));
  }
}

// A block stands, then a reconnect fails halfway. The block must stay, and the half route that did
// go in must be removed by the next block.
TEST_F(KillSwitchTest, FailedApplyKeepsTheBlockAndTheNextBlockClearsWhatItLeft) {
  ASSERT_FALSE(apply());
  ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
  ops.Script("route add 128.0.0.0 mask 128.0.0.0 192.168.99.50 metric 1 if 23", {1, "bad", false, false});
  ops.Script("route add 128.0.0.0 mask 128.0.0.0 192.168.99.50", {1, "Access is denied.", false, false});
  ASSERT_TRUE(apply());
  EXPECT_TRUE(mgr.Blocking());
  EXPECT_EQ(ops.blockedFor, "198.18.3.1");
  EXPECT_EQ(halfRoutes(), 1u);

  // The next block finds the leftover half route and removes it, so halfRoutes() drops from 1 to 0
  // while blockedFor stays the same.
  ASSERT_FALSE(mgr.BlockOutsideTunnel("198.18.3.1"));
  EXPECT_EQ(halfRoutes(), 0u);
  EXPECT_EQ(ops.blockedFor, "198.18.3.1");
}

// If the platform refuses the block, BlockOutsideTunnel returns the platform's error with a
// prefix. Blocking() stays false and both half routes stay. This holds because the block is
// requested before any route is touched.
TEST_F(KillSwitchTest, ABlockTheSystemRefusesLeavesTheRoutesAlone) {
  ASSERT_FALSE(apply());
  ops.blockFails = true;
  EXPECT_EQ(mgr.BlockOutsideTunnel("198.18.3.1").Text(), "Kill Switch 阻断失败: FwpmFilterAdd0: 0x80320009");
  EXPECT_FALSE(mgr.Blocking());
  EXPECT_EQ(halfRoutes(), 2u);

  ops.commands.clear();
  // A gateway that does not parse as an IPv4 address is rejected before any command is issued, so
  // the command log stays empty.
  EXPECT_EQ(mgr.BlockOutsideTunnel("gw.example").Text(), "Kill Switch 阻断失败: 非法网关地址 gw.example");
  EXPECT_TRUE(ops.commands.empty());
}

// The filter sets that Windows gets, read the way the filtering platform
// reads them: our sublayer's filters by falling weight, the first match
// decides; conditions on one field match any value, different fields all.
using netcfg::wfp::Address6;
using netcfg::wfp::Layer;

// Builds a 16-byte IPv6 address from up to eight 16-bit groups, high byte first. Groups not given
// stay zero. For example, v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}) gives bytes fe 80 … 00 01.
Address6 v6(std::initializer_list<std::uint16_t> groups) {
  Address6 a{};
  int i = 0;
  for (std::uint16_t g : groups) {
    a[2 * i] = static_cast<std::uint8_t>(g >> 8);
    a[2 * i + 1] = static_cast<std::uint8_t>(g);
    ++i;
  }
  return a;
}

// The fields are in aggregate-initialization order: remote, proto, lport, rport, loopback,
// remote6, ifIndex. The case tables fill them by position, so reordering these fields would
// silently change every case. The defaults are UDP (17), from port 50000 to port 443, on interface
// 12.
struct Packet {
  std::string remote;  // IPv4; empty for an IPv6 packet
  std::uint32_t proto = 17, lport = 50000, rport = 443;
  bool loopback = false;
  Address6 remote6{};
  std::uint32_t ifIndex = 12;  // the physical adapter
};

// Compares the first bits of a and net, most significant bit of each byte first. For fe80::/10
// against fe81::1 the bytes fe match, and the top two bits of 0x80 and 0x81 are both "10", so the
// result is true. With bits 0, everything matches.
bool prefixMatches(const Address6& a, const Address6& net, std::uint32_t bits) {
  for (std::uint32_t i = 0; i < bits; ++i) {
    int byte = static_cast<int>(i / 8), bit = 7 - static_cast<int>(i % 8);
    if (((a[byte] >> bit) & 1) != ((net[byte] >> bit) & 1)) return false;
  }
  return true;
}

// Within one field, conditions are ORed; across fields, every field that has a condition must hit.
// A filter with no conditions therefore matches every packet, which is how "everything else"
// catches whatever is left.
bool matches(const netcfg::wfp::Filter& f, const Packet& p) {
  using netcfg::wfp::Field;
  for (Field field : {Field::RemoteAddress, Field::RemoteAddress6, Field::RemotePort, Field::LocalPort,
                      Field::Protocol, Field::LoopbackFlag, Field::LocalInterface}) {
    bool any = false, hit = false;
    for (const auto& c : f.conditions) {
      if (c.field != field) continue;
      any = true;
      switch (field) {
        case Field::RemoteAddress: hit |= (*netcfg::ParseIPv4(p.remote) & c.mask) == c.value; break;
        // For IPv6 conditions, value holds the prefix length and address6 holds the network.
        case Field::RemoteAddress6: hit |= prefixMatches(p.remote6, c.address6, c.value); break;
        case Field::RemotePort: hit |= p.rport == c.value; break;
        case Field::LocalPort: hit |= p.lport == c.value; break;
        case Field::Protocol: hit |= p.proto == c.value; break;
        // A loopback condition carries no value. It hits whenever the packet is flagged as
        // loopback.
        case Field::LoopbackFlag: hit |= p.loopback; break;
        case Field::LocalInterface: hit |= p.ifIndex == c.value; break;
      }
    }
    // A field with conditions that none of them met rejects the whole filter. Fields without
    // conditions are skipped.
    if (any && !hit) return false;
  }
  return true;
}

// Takes only the filters of the given layer and orders them by falling weight. stable_sort keeps
// equal weights in set order, such as the two w11 permits. The first filter that matches decides,
// and its action and name become the answer. If nothing matches, the answer is "no filter",
// meaning the packet is left alone.
std::string verdict(const std::vector<netcfg::wfp::Filter>& set, Layer layer, const Packet& p) {
  std::vector<const netcfg::wfp::Filter*> ordered;
  for (const auto& f : set)
    if (f.layer == layer) ordered.push_back(&f);
  std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->weight > b->weight; });
  for (auto* f : ordered) {
    if (matches(*f, p)) return (f->action == netcfg::wfp::Action::Permit ? "permit " : "block ") + f->name;
  }
  return "no filter";
}

// Both layers of the packet's family give the same answer.
std::string verdictBoth(const std::vector<netcfg::wfp::Filter>& set, const Packet& p) {
  // An empty IPv4 field marks an IPv6 packet, which selects the V6 layers.
  bool four = !p.remote.empty();
  std::string out = verdict(set, four ? Layer::AuthConnectV4 : Layer::AuthConnectV6, p);
  std::string in = verdict(set, four ? Layer::AuthRecvAcceptV4 : Layer::AuthRecvAcceptV6, p);
  // If the outbound and inbound layers disagree, both answers are shown, so the mismatch appears
  // in the failure message instead of being hidden.
  return out == in ? out : out + " / inbound " + in;
}

std::vector<std::string> describeAll(const std::vector<netcfg::wfp::Filter>& set) {
  std::vector<std::string> lines;
  for (const auto& f : set) lines.push_back(netcfg::wfp::Describe(f));
  return lines;
}

// Each line for both layers of a family ("connect"/"accept", or with "6").
std::vector<std::string> bothLayers(const std::vector<std::string>& lines, bool six) {
  std::vector<std::string> out;
  for (const char* layer : {"connect", "accept"})
    for (const auto& l : lines) out.push_back(layer + std::string(six ? "6 " : " ") + l);
  return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Parsed once. The dereference assumes the literal parses.
const std::uint32_t kGateway = *netcfg::ParseIPv4("198.18.3.1");
const std::uint32_t kDns1 = *netcfg::ParseIPv4("10.0.0.53");
const std::uint32_t kDns2 = *netcfg::ParseIPv4("10.0.0.54");
constexpr std::uint32_t kTunnelIf = 23;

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

  netcfg::wfp::Policy block;
  block.blockIPv4Gateway = kGateway;
  auto set = netcfg::wfp::Filters(block, {subnets[0]});
  // The DNS block (w12) outranks the local-link permit (w11). The IPv6 family gets only loopback
  // and the DNS block: no catch-all, so other IPv6 traffic is left alone.
  EXPECT_EQ(describeAll(set), concat(bothLayers({"permit w15 gateway: remote=198.18.3.1/32",
                                                 "permit w14 loopback: loopback",
                                                 "permit w13 dhcp: proto=udp lport=68 rport=67",
                                                 "block w12 dns: proto=udp proto=tcp rport=53",
                                                 "permit w11 local link: remote=192.168.1.0/24",
                                                 "block w0 everything else:"},
                                                false),
                                     // A link-local resolver over IPv6 is the same leak.
                                     bothLayers({"permit w14 loopback: loopback",
                                                 "block w12 dns: proto=udp proto=tcp rport=53"},
                                                true)));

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
      {{"", 17, 50000, 53, false, v6({0xfe80, 0, 0, 0, 0, 0, 0, 1})}, "block dns"},
  };
  // The remote address labels each failure, because the loop otherwise shows no case number.
  for (const auto& [p, want] : cases) EXPECT_EQ(verdictBoth(set, p), want) << p.remote;

  // No local link known: nothing but the gateway, loopback and DHCP.
  auto bare = netcfg::wfp::Filters(block, {});
  // Without a local subnet, a LAN host falls through to the w0 catch-all.
  EXPECT_EQ(verdict(bare, Layer::AuthConnectV4, {"192.168.1.20", 6, 50000, 445}), "block everything else");
  // Five IPv4 connect filters remain: gateway, loopback, DHCP, DNS block and everything else. The
  // local-link filter is absent.
  EXPECT_EQ(std::count_if(bare.begin(), bare.end(), [](auto& f) { return f.layer == Layer::AuthConnectV4; }), 5);
}

// While connected: DNS only to the tunnel's servers, IPv6 only to loopback,
// the local link and the tunnel; the tunnel's own IPv4 is not looked at.
TEST(KillSwitchFilters, ConnectedSetsRestrictDnsAndIPv6ButLeaveTheTunnelAlone) {
  // No IPv4 gateway is blocked in this policy, so IPv4 gets no catch-all. Traffic to the tunnel or
  // elsewhere that is not on port 53 finds "no filter".
  netcfg::wfp::Policy connected;
  connected.ipv6 = netcfg::wfp::IPv6Rule{kTunnelIf};
  connected.dnsServers = std::vector<std::uint32_t>{kDns1, kDns2};
  auto set = netcfg::wfp::Filters(connected, {});
  EXPECT_EQ(describeAll(set),
            concat(bothLayers({"permit w14 loopback: loopback",
                               "permit w13 dns servers: remote=10.0.0.53/32 remote=10.0.0.54/32 proto=udp proto=tcp "
                               "rport=53",
                               "block w12 dns: proto=udp proto=tcp rport=53"},
                              false),
                   bothLayers({"permit w14 loopback: loopback", "permit w13 dhcp6: proto=udp lport=546 rport=547",
                               "block w12 dns: proto=udp proto=tcp rport=53",
                               "permit w11 link-local: remote=fe80::/10", "permit w11 tunnel: if=23",
                               "block w0 everything else:"},
                              true)));

  netcfg::wfp::Policy noTunnel6 = connected;
  // An empty IPv6Rule keeps the IPv6 catch-all and drops the tunnel permit. IPv6 through the
  // tunnel is then blocked as well.
  noTunnel6.ipv6 = netcfg::wfp::IPv6Rule{};
  auto refused = netcfg::wfp::Filters(noTunnel6, {});
  netcfg::wfp::Policy dnsAlone;  // IPv6 could not be refused: DNS still is
  dnsAlone.dnsServers = std::vector<std::uint32_t>{kDns1};
  auto dnsOnly = netcfg::wfp::Filters(dnsAlone, {});
  // Without DNS servers, no port-53 filter exists in either family. The IPv6 DNS cases then fall
  // to the tunnel or link-local permits.
  netcfg::wfp::Policy v6Alone;  // the tunnel gave no DNS servers
  v6Alone.ipv6 = netcfg::wfp::IPv6Rule{kTunnelIf};
  auto ipv6Only = netcfg::wfp::Filters(v6Alone, {});

  const Address6 internet6 = v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
  const Address6 router6 = v6({0xfe80, 0, 0, 0, 0, 0, 0, 1});
  const Address6 loop6 = v6({0, 0, 0, 0, 0, 0, 0, 1});
  // Each row gives one packet and the expected verdict under each of the four policies, in the
  // order they are checked below.
  struct Case {
    Packet p;
    std::string connected, noTunnel6, dnsOnly, ipv6Only;
  };
  const Case cases[] = {
      // The tunnel's own traffic and everything else of IPv4 but port 53.
      {{"198.18.3.1", 17, 50000, 443}, "no filter", "no filter", "no filter", "no filter"},
      {{"93.184.216.34", 6, 50000, 443, false, {}, kTunnelIf}, "no filter", "no filter", "no filter", "no filter"},
      {{"10.0.0.53", 17, 50000, 53, false, {}, kTunnelIf}, "permit dns servers", "permit dns servers",
       "permit dns servers", "no filter"},
      {{"10.0.0.54", 6, 50000, 53, false, {}, kTunnelIf}, "permit dns servers", "permit dns servers", "block dns",
       "no filter"},
      {{"192.168.1.1", 17, 50000, 53}, "block dns", "block dns", "block dns", "no filter"},
      {{"8.8.8.8", 6, 50000, 53, false, {}, kTunnelIf}, "block dns", "block dns", "block dns", "no filter"},
      {{"127.0.0.1", 17, 50000, 53, true}, "permit loopback", "permit loopback", "permit loopback", "no filter"},
      // IPv6.
      {{"", 6, 50000, 443, false, internet6}, "block everything else", "block everything else", "no filter",
       "block everything else"},
      {{"", 6, 50000, 443, false, internet6, kTunnelIf}, "permit tunnel", "block everything else", "no filter",
       "permit tunnel"},
      {{"", 17, 50000, 53, false, internet6, kTunnelIf}, "block dns", "block dns", "block dns", "permit tunnel"},
      {{"", 6, 50000, 445, false, router6}, "permit link-local", "permit link-local", "no filter",
       "permit link-local"},
      {{"", 17, 50000, 53, false, router6}, "block dns", "block dns", "block dns", "permit link-local"},
      {{"", 17, 546, 547, false, v6({0xff02, 0, 0, 0, 0, 0, 1, 2})}, "permit dhcp6", "permit dhcp6", "no filter",
       "permit dhcp6"},
      {{"", 17, 50000, 53, true, loop6}, "permit loopback", "permit loopback", "permit loopback",
       "permit loopback"},
  };
  // The label built here lets a failure be traced to its row, since the case array has no names.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p.remote + " port " + std::to_string(c.p.rport) + " if " + std::to_string(c.p.ifIndex));
    EXPECT_EQ(verdictBoth(set, c.p), c.connected);
    EXPECT_EQ(verdictBoth(refused, c.p), c.noTunnel6);
    EXPECT_EQ(verdictBoth(dnsOnly, c.p), c.dnsOnly);
    EXPECT_EQ(verdictBoth(ipv6Only, c.p), c.ipv6Only);
  }
}

// The dead tunnel's DNS restriction is still asked for while the kill
// switch blocks; its servers must not open a way around the block.
TEST(KillSwitchFilters, KillSwitchWithTheDeadTunnelsDnsKeepsItsOwnSet) {
  // A blocking policy that also names DNS servers. The check below compares whole filter lists.
  netcfg::wfp::Policy block;
  block.blockIPv4Gateway = kGateway;
  block.ipv6 = netcfg::wfp::IPv6Rule{};
  netcfg::wfp::Policy withDns = block;
  withDns.dnsServers = std::vector<std::uint32_t>{kDns1};
  const std::vector<netcfg::wfp::Subnet> subnets = {{*netcfg::ParseIPv4("192.168.1.0"), 24}};
  EXPECT_EQ(describeAll(netcfg::wfp::Filters(withDns, subnets)), describeAll(netcfg::wfp::Filters(block, subnets)));
  EXPECT_EQ(verdictBoth(netcfg::wfp::Filters(withDns, subnets), {"10.0.0.53", 17, 50000, 53}), "block dns");
  // An empty policy renders no filters at all.
  EXPECT_TRUE(netcfg::wfp::Filters(netcfg::wfp::Policy{}, subnets).empty());
}

// The packet filter's policy rendered for the platform, read the way the
// platform reads it. The physical adapter is 12, the tunnel 23.
netcfg::FilterPolicy connectedPolicy() {
  // A connected packet-filter policy: the tunnel at index 23, one IPv4 and one IPv6 server, each
  // with its port, and one resolver. The tests derive every other variant from this one by editing
  // fields.
  netcfg::FilterPolicy p;
  p.tunnelIfName = "tun0";
  p.tunnelIfIndex = kTunnelIf;
  p.servers = {{"198.18.3.1", 443}, {"2001:db8::5", 8443}};
  p.dnsServers = {"10.0.0.53"};
  return p;
}

// One on-link IPv4 network and one IPv6 network on the same adapter. The last field is set only on
// the IPv6 entry.
const std::vector<netcfg::OnLinkNet> kOnLink = {{"Ethernet", "192.168.1.0", 24, false},
                                                {"Ethernet", "fd00:1::", 64, true}};

// Four variants of one policy, each checked on the same packets. Hold drops the tunnel, so only
// the servers, loopback, DHCP and the local link pass. Split adds direct IPv4 networks. Unnamed
// has no resolvers, so any port-53 traffic through the tunnel is allowed.
TEST(PolicyFilters, LetThroughWhatThePolicyNamesAndRefuseTheRest) {
  netcfg::FilterPolicy connected = connectedPolicy();
  netcfg::FilterPolicy hold = connected;  // the kill switch's hold: no tunnel
  hold.tunnelIfName.clear();
  hold.tunnelIfIndex = 0;
  hold.persistent = true;
  netcfg::FilterPolicy split = connected;
  split.direct = {"1.0.1.0/24", "1.0.2.0/23"};
  netcfg::FilterPolicy unnamed = connected;  // the tunnel named no resolvers
  unnamed.dnsServers.clear();
  auto render = [](const netcfg::FilterPolicy& p) { return netcfg::wfp::PolicyFilters(p, kOnLink); };
  // The index into this array matches the order of the want strings in each case: connected, hold,
  // split, unnamed.
  auto sets = std::array{render(connected), render(hold), render(split), render(unnamed)};

  const Address6 internet6 = v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
  const Address6 server6 = v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 5});
  const Address6 router6 = v6({0xfe80, 0, 0, 0, 0, 0, 0, 1});
  const Address6 printer6 = v6({0xfd00, 1, 0, 0, 0, 0, 0, 0x20});
  constexpr std::uint32_t kPhys = 12;
  struct Case {
    Packet p;
    std::array<std::string, 4> want;  // connected, hold, split, unnamed
  };
  const std::string outside = "block everything else";
  const Case cases[] = {
      // The VPN server, TCP and UDP, on its port only.
      {{"198.18.3.1", 6, 50000, 443}, {"permit server", "permit server", "permit server", "permit server"}},
      {{"198.18.3.1", 17, 50000, 443}, {"permit server", "permit server", "permit server", "permit server"}},
      {{"198.18.3.1", 6, 50000, 80}, {outside, outside, outside, outside}},
      {{"", 17, 50000, 8443, false, server6}, {"permit server", "permit server", "permit server", "permit server"}},
      {{"", 17, 50000, 443, false, server6}, {outside, outside, outside, outside}},
      // Through the tunnel, or not at all: a more specific route beside it
      // (another program's, a router's) leaks nothing.
      {{"93.184.216.34", 6, 50000, 443, false, {}, kTunnelIf},
       {"permit tunnel", outside, "permit tunnel", "permit tunnel"}},
      {{"93.184.216.34", 6, 50000, 443, false, {}, kPhys}, {outside, outside, outside, outside}},
      {{"", 6, 50000, 443, false, internet6, kTunnelIf}, {"permit tunnel", outside, "permit tunnel", "permit tunnel"}},
      {{"", 6, 50000, 443, false, internet6, kPhys}, {outside, outside, outside, outside}},
      // Names: only the tunnel's resolvers, only through it.
      {{"10.0.0.53", 17, 50000, 53, false, {}, kTunnelIf},
       {"permit tunnel dns", "block dns", "permit tunnel dns", "permit tunnel dns"}},
      {{"10.0.0.53", 6, 50000, 53, false, {}, kPhys}, {"block dns", "block dns", "block dns", "block dns"}},
      {{"8.8.8.8", 17, 50000, 53, false, {}, kTunnelIf}, {"block dns", "block dns", "block dns", "permit tunnel dns"}},
      {{"192.168.1.1", 17, 50000, 53}, {"block dns", "block dns", "block dns", "block dns"}},
      {{"1.0.1.1", 17, 50000, 53}, {"block dns", "block dns", "block dns", "block dns"}},
      {{"", 17, 50000, 53, false, router6}, {"block dns", "block dns", "block dns", "block dns"}},
      {{"", 17, 50000, 53, false, internet6, kTunnelIf}, {"block dns", "block dns", "block dns", "permit tunnel dns"}},
      {{"127.0.0.1", 17, 50000, 53, true}, {"permit loopback", "permit loopback", "permit loopback", "permit loopback"}},
      // The local link, DHCP, neighbour discovery.
      {{"192.168.1.20", 6, 50000, 445}, {"permit local link", "permit local link", "permit local link", "permit local link"}},
      {{"", 6, 50000, 445, false, printer6}, {"permit local link", "permit local link", "permit local link", "permit local link"}},
      {{"", 58, 0, 0, false, v6({0xff02, 0, 0, 0, 0, 0, 0, 2})},
       {"permit local link", "permit local link", "permit local link", "permit local link"}},
      {{"", 6, 50000, 445, false, router6}, {"permit local link", "permit local link", "permit local link", "permit local link"}},
      {{"255.255.255.255", 17, 68, 67}, {"permit dhcp", "permit dhcp", "permit dhcp", "permit dhcp"}},
      {{"", 17, 546, 547, false, v6({0xff02, 0, 0, 0, 0, 0, 1, 2})},
       {"permit dhcp6", "permit dhcp6", "permit dhcp6", "permit dhcp6"}},
      // Split mode: the direct networks outside the tunnel, IPv4 only.
      {{"1.0.1.1", 6, 50000, 443, false, {}, kPhys}, {outside, outside, "permit direct", outside}},
      {{"1.0.3.255", 6, 50000, 443, false, {}, kPhys}, {outside, outside, "permit direct", outside}},
      {{"1.0.4.1", 6, 50000, 443, false, {}, kPhys}, {outside, outside, outside, outside}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p.remote + " port " + std::to_string(c.p.rport) + " if " + std::to_string(c.p.ifIndex));
    for (std::size_t i = 0; i < sets.size(); ++i) EXPECT_EQ(verdictBoth(sets[i], c.p), c.want[i]) << "policy " << i;
  }
}

TEST(PolicyFilters, TheDirectListIsOneFilterPerIPv4Layer) {
  netcfg::FilterPolicy p = connectedPolicy();
  for (int i = 0; i < 8108; ++i) p.direct.push_back(base::Sprintf("%d.%d.%d.0/24", 1 + i / 65536, (i / 256) % 256, i % 256));
  auto set = netcfg::wfp::PolicyFilters(p, {});
  std::vector<std::string> direct;
  for (const auto& f : set) {
    if (f.name != "direct") continue;
    // The first 20 characters are enough to tell the layer, the action and the weight w9. "accept"
    // is shorter than "connect", so its prefix reaches further into the name.
    direct.push_back(netcfg::wfp::Describe(f).substr(0, 20));
    // Every network becomes one condition on a single filter. The filter is not split into many
    // smaller ones.
    EXPECT_EQ(f.conditions.size(), 8108u);
    // A /24 shows up as the network value with mask 0xffffff00.
    EXPECT_EQ(f.conditions.back(), (netcfg::wfp::Condition{netcfg::wfp::Field::RemoteAddress,
                                                            *netcfg::ParseIPv4("1.31.171.0"), 0xffffff00u}));
  }
  EXPECT_EQ(direct, (std::vector<std::string>{"connect permit w9 di", "accept permit w9 dir"}));
}

TEST(PolicyFilters, AddressesAreCheckedBeforeAnythingIsRendered) {
  // Accepted forms include "::", "::1", trailing "::" and uppercase hex. Rejected forms include
  // more or fewer than eight groups without "::", ":::", two "::", a group over four hex digits, a
  // zone suffix, an embedded IPv4 tail and the empty string.
  const std::pair<std::string, std::optional<Address6>> addresses[] = {
      {"::", Address6{}},
      {"::1", v6({0, 0, 0, 0, 0, 0, 0, 1})},
      {"fd00:1::", v6({0xfd00, 1})},
      {"2001:DB8:0:0:1:0:0:5", v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 5})},
      {"1:2:3:4:5:6:7::", v6({1, 2, 3, 4, 5, 6, 7, 0})},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1:::2", std::nullopt},
      {"1::2::3", std::nullopt},
      {"12345::", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"::ffff:1.2.3.4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : addresses) EXPECT_EQ(netcfg::wfp::ParseAddress6(text), want) << text;

  // Each check edits one field of a valid policy and reads CheckPolicy's text. The empty text
  // means the policy was accepted.
  auto check = [](auto edit) {
    netcfg::FilterPolicy p = connectedPolicy();
    edit(p);
    return netcfg::wfp::CheckPolicy(p).Text();
  };
  EXPECT_EQ(check([](auto&) {}), "");
  EXPECT_EQ(check([](auto& p) { p.servers[0].address = "vpn.example"; }), "invalid server address vpn.example");
  EXPECT_EQ(check([](auto& p) { p.servers[1].port = 0; }), "invalid server port for 2001:db8::5");
  // A leading zero in an IPv4 octet is rejected.
  EXPECT_EQ(check([](auto& p) { p.dnsServers = {"10.0.0.053"}; }), "invalid DNS server 10.0.0.053");
  EXPECT_EQ(check([](auto& p) { p.direct = {"1.0.1.0/33"}; }), "invalid direct network 1.0.1.0/33");
  // A tunnel that is named but has index 0 is rejected.
  EXPECT_EQ(check([](auto& p) { p.tunnelIfIndex = 0; }), "tunnel tun0 has no index");
}

// A filtering engine that keeps its sessions in memory.
class FakeEngine final : public netcfg::wfp::Guard::Engine {
 public:
  struct Session {
    std::vector<std::string> lines;
  };
  std::map<netcfg::wfp::Guard::Session, Session> open;
  netcfg::wfp::Guard::Session next = 1;
  std::vector<std::string> events;  // "open N", "close N", "persist N" (filters; 0 removes them)
  bool failOpen = false;
  // What our persistent provider holds; an earlier run may have left some.
  std::vector<std::string> persistent;
  bool failPersistent = false;
  std::vector<netcfg::wfp::LocalAddress> addresses{{*netcfg::ParseIPv4("192.168.1.23"), 24, true, false}};
  std::vector<netcfg::OnLinkNet> onLink{{"Ethernet", "192.168.1.0", 24, false}, {"Ethernet", "fe80::", 64, true}};
  bool watching = false;
  std::function<void()> changed;
  // Set by GuardTest, so WatchAddresses can call back into the guard while a watch stops.
  netcfg::wfp::Guard* guard = nullptr;

  base::Result<netcfg::wfp::Guard::Session> Open(const std::vector<netcfg::wfp::Filter>& filters) override {
    // A refused Open consumes no session number, so later numbers stay in sequence.
    if (failOpen) return base::Error::New("FwpmFilterAdd0: 0x80320009");
    auto id = next++;
    open[id] = {describeAll(filters)};
    events.push_back("open " + std::to_string(id));
    return id;
  }
  void Close(netcfg::wfp::Guard::Session s) override {
    open.erase(s);
    events.push_back("close " + std::to_string(s));
  }
  base::Error SetPersistent(const std::vector<netcfg::wfp::Filter>& filters) override {
    // A refused persistent change leaves the earlier persistent list untouched. The tests rely on
    // that to see the old hold survive.
    if (failPersistent) return base::Error::New("FwpmTransactionCommit0: 0x80320017");
    persistent = describeAll(filters);
    events.push_back("persist " + std::to_string(filters.size()));
    return {};
  }
  std::vector<netcfg::wfp::LocalAddress> LocalAddresses() override { return addresses; }
  std::vector<netcfg::OnLinkNet> OnLinkNets() override { return onLink; }
  // The callback is stored, and tests call engine.changed() to stand in for an address
  // notification.
  void WatchAddresses(bool on, std::function<void()> cb) override {
    // Stopping waits for a notification in progress: one that arrives now
    // must be able to finish.
    if (!on && watching && guard) guard->Refresh();
    watching = on;
    changed = std::move(cb);
  }

  // The one session's lines, or none.
  std::vector<std::string> inForce() const {
    // With zero or several sessions open, the marker line cannot equal any expected filter list,
    // so a comparison fails and shows the count.
    if (open.size() != 1) return {"sessions: " + std::to_string(open.size())};
    return open.begin()->second.lines;
  }
};

// The engine is declared before the guard, so it exists when the guard is built around it.
class GuardTest : public ::testing::Test {
 protected:
  GuardTest() : guard(engine) { engine.guard = &guard; }
  std::vector<std::string> expected(const netcfg::wfp::Policy& p,
                                    std::vector<netcfg::wfp::Subnet> subnets = {{*netcfg::ParseIPv4("192.168.1.0"), 24}}) {
    auto set = netcfg::wfp::Filters(p, p.blockIPv4Gateway ? subnets : std::vector<netcfg::wfp::Subnet>{});
    std::stable_partition(set.begin(), set.end(),
                          [](const auto& f) { return f.action == netcfg::wfp::Action::Permit; });
    return describeAll(set);
  }
  FakeEngine engine;
  netcfg::wfp::Guard guard;
};

// Traced: the IPv6 rule opens 1. DNS opens 2 and closes 1. The IPv4 block opens 3 and closes 2.
// Dropping the tunnel from the IPv6 rule opens 4 and closes 3. The repeated block adds nothing.
// The tunnel back in opens 5 and closes 4. Unblock opens 6 and closes 5. The new DNS server opens
// 7 and closes 6. LiftDns opens 8 and closes 7. Lifting IPv6 leaves nothing to hold, so it only
// closes 8.
TEST_F(GuardTest, EveryChangeIsAWholeNewSessionBeforeTheOldCloses) {
  // A connect, a drop with the kill switch, the reconnect, the disconnect:
  // the manager's order of calls.
  netcfg::wfp::Policy want;
  ASSERT_FALSE(guard.BlockIPv6({kTunnelIf}));
  want.ipv6 = netcfg::wfp::IPv6Rule{kTunnelIf};
  ASSERT_FALSE(guard.RestrictDns({kDns1}));
  want.dnsServers = std::vector<std::uint32_t>{kDns1};
  EXPECT_EQ(engine.inForce(), expected(want));
  // Addresses are watched only while the IPv4 block is wanted, because only that set holds local
  // subnets.
  EXPECT_FALSE(engine.watching);

  ASSERT_FALSE(guard.BlockIPv4(kGateway));
  ASSERT_FALSE(guard.BlockIPv6({}));
  want.blockIPv4Gateway = kGateway;
  want.ipv6 = netcfg::wfp::IPv6Rule{};
  EXPECT_EQ(engine.inForce(), expected(want));
  EXPECT_TRUE(engine.watching);
  // Asked again unchanged (each failed attempt does): no new session.
  ASSERT_FALSE(guard.BlockIPv4(kGateway));

  ASSERT_FALSE(guard.BlockIPv6({kTunnelIf}));
  guard.UnblockIPv4();
  ASSERT_FALSE(guard.RestrictDns({kDns2}));
  guard.LiftDns();
  guard.UnblockIPv6();
  EXPECT_TRUE(engine.open.empty());
  EXPECT_FALSE(engine.watching);
  EXPECT_EQ(engine.events, (std::vector<std::string>{"open 1", "open 2", "close 1", "open 3", "close 2", "open 4",
                                                     "close 3", "open 5", "close 4", "open 6", "close 5", "open 7",
                                                     "close 6", "open 8", "close 7", "close 8"}));
  // With nothing wanted and no session open, InForce reports true.
  EXPECT_TRUE(guard.InForce());
}

TEST_F(GuardTest, PermitsComeFirstInEverySet) {
  ASSERT_FALSE(guard.BlockIPv4(kGateway));
  ASSERT_FALSE(guard.BlockIPv6({kTunnelIf}));
  ASSERT_FALSE(guard.RestrictDns({kDns1}));
  auto lines = engine.inForce();
  // The first line with an action of block. Every line after it must be a block too.
  auto firstBlock = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find(" block ") != std::string::npos; });
  ASSERT_NE(firstBlock, lines.end());
  EXPECT_TRUE(std::none_of(firstBlock, lines.end(), [](auto& l) { return l.find(" permit ") != std::string::npos; }));
}

TEST_F(GuardTest, AFailedTighteningKeepsTheOldSetAndPolicy) {
  ASSERT_FALSE(guard.BlockIPv6({kTunnelIf}));
  auto before = engine.inForce();
  engine.failOpen = true;
  // The engine's error comes back unchanged. The session holding the IPv6 rule stays open, and
  // Wanted() does not keep the refused block.
  EXPECT_EQ(guard.BlockIPv4(kGateway).Text(), "FwpmFilterAdd0: 0x80320009");
  EXPECT_EQ(engine.inForce(), before);
  EXPECT_FALSE(guard.Wanted().blockIPv4Gateway);
  EXPECT_FALSE(engine.watching);
  // The refused block does not come back with the next change.
  engine.failOpen = false;
  ASSERT_FALSE(guard.RestrictDns({kDns1}));
  netcfg::wfp::Policy want;
  want.ipv6 = netcfg::wfp::IPv6Rule{kTunnelIf};
  want.dnsServers = std::vector<std::uint32_t>{kDns1};
  EXPECT_EQ(engine.inForce(), expected(want));
}

// A looser set the engine refuses leaves the stricter session in force. InForce() turns false,
// because what is wanted no longer matches what holds. The watch still stops, since the block is
// no longer wanted.
TEST_F(GuardTest, AFailedLooseningKeepsTheStricterSetUntilAChangeSucceeds) {
  ASSERT_FALSE(guard.BlockIPv4(kGateway));
  ASSERT_FALSE(guard.BlockIPv6({}));
  auto strict = engine.inForce();
  engine.failOpen = true;
  guard.UnblockIPv4();
  EXPECT_EQ(engine.inForce(), strict);
  EXPECT_FALSE(guard.InForce());
  EXPECT_FALSE(engine.watching);
  engine.failOpen = false;
  ASSERT_FALSE(guard.RestrictDns({kDns1}));
  netcfg::wfp::Policy want;
  want.ipv6 = netcfg::wfp::IPv6Rule{};
  want.dnsServers = std::vector<std::uint32_t>{kDns1};
  EXPECT_EQ(engine.inForce(), expected(want));
  EXPECT_TRUE(guard.InForce());
  // Nothing left to hold: lifting the rest closes the last session even
  // when no new one could be made.
  engine.failOpen = true;
  // Even with Open failing, lifting the last parts closes the remaining session. No new session is
  // needed when nothing is wanted.
  guard.LiftDns();
  guard.UnblockIPv6();
  EXPECT_TRUE(engine.open.empty());
}

TEST_F(GuardTest, TheBlocksLocalLinkFollowsTheAddresses) {
  ASSERT_FALSE(guard.BlockIPv4(kGateway));
  ASSERT_TRUE(engine.watching);
  std::size_t sessions = engine.events.size();
  // The addresses are unchanged, so the subnets are the same and no session is opened or closed.
  engine.changed();  // an address came or went elsewhere: same subnets
  EXPECT_EQ(engine.events.size(), sessions);

  engine.addresses = {{*netcfg::ParseIPv4("10.1.2.3"), 16, true, false}};
  engine.changed();
  netcfg::wfp::Policy want;
  want.blockIPv4Gateway = kGateway;
  EXPECT_EQ(engine.inForce(), expected(want, {{*netcfg::ParseIPv4("10.1.0.0"), 16}}));

  // Also without a notification, a renewed block reads them again.
  engine.addresses = {};
  // The set is rebuilt from the empty address list, so no local-link permit remains.
  ASSERT_FALSE(guard.BlockIPv4(kGateway));
  EXPECT_EQ(engine.inForce(), expected(want, {}));

  // A notification that arrives while the watch stops finishes; nothing
  // after it rebuilds a set without the block.
  guard.UnblockIPv4();
  EXPECT_FALSE(engine.watching);
  EXPECT_TRUE(engine.open.empty());
}

// The packet filter's policy on the engine: one set in force, the kill
// switch's persistent, each replacing the last without a gap.
TEST_F(GuardTest, TheFilterPolicyReplacesTheOldPartsAndGoesPersistentForTheKillSwitch) {
  // Stands in for a persistent set left by an earlier run. The first applied policy must remove
  // it, but only after its own set is open.
  engine.persistent = {"left by an earlier run"};
  ASSERT_FALSE(guard.BlockIPv6({kTunnelIf}));
  ASSERT_FALSE(guard.RestrictDns({kDns1}));
  engine.events.clear();

  // Connected: the policy's set takes the parts' place; an earlier run's
  // persistent set goes once the new set stands.
  netcfg::FilterPolicy connected = connectedPolicy();
  ASSERT_FALSE(guard.Apply(connected));
  // Mirrors the guard: the policy's filters over the on-link networks, filtered by the tunnel's
  // name, with permits moved ahead of blocks.
  auto render = [&](const netcfg::FilterPolicy& p) {
    auto set = netcfg::wfp::PolicyFilters(p, netcfg::FilterOnLinkNets(engine.onLink, p.tunnelIfName));
    std::stable_partition(set.begin(), set.end(), [](const auto& f) { return f.action == netcfg::wfp::Action::Permit; });
    return describeAll(set);
  };
  EXPECT_EQ(engine.inForce(), render(connected));
  EXPECT_TRUE(engine.persistent.empty());
  EXPECT_FALSE(guard.PersistentInForce());
  EXPECT_TRUE(engine.watching);
  // The parts asked for meanwhile change nothing in force.
  ASSERT_FALSE(guard.BlockIPv4(kGateway));
  guard.UnblockIPv4();
  // The policy's set opens as 3 and the parts' session 2 closes. Only then is the earlier run's
  // persistent set removed. The IPv4 block and unblock in between added no events.
  EXPECT_EQ(engine.events, (std::vector<std::string>{"open 3", "close 2", "persist 0"}));

  // The tunnel drops with the kill switch on: the hold goes in as a
  // persistent set before the dynamic one closes; a renewed hold replaces
  // it in one transaction.
  netcfg::FilterPolicy hold = connected;
  hold.tunnelIfName.clear();
  hold.tunnelIfIndex = 0;
  hold.persistent = true;
  // The hold is written as the persistent set ("persist N") before dynamic session 3 closes. No
  // open session remains, so the hold lives only in the persistent list.
  ASSERT_FALSE(guard.Apply(hold));
  EXPECT_TRUE(engine.open.empty());
  EXPECT_EQ(engine.persistent, render(hold));
  EXPECT_TRUE(guard.PersistentInForce());
  engine.onLink = {{"Wi-Fi", "10.1.0.0", 16, false}};
  // A change of on-link networks rewrites the persistent hold with the new link. holdOnNewLink
  // records that event under the Wi-Fi list.
  engine.changed();
  EXPECT_EQ(engine.persistent, render(hold));
  auto persist = [&](const netcfg::FilterPolicy& p) { return "persist " + std::to_string(render(p).size()); };
  std::string holdOnNewLink = persist(hold);
  // Reset without a notification, so no event follows. The persist(hold) in the expected events
  // below is evaluated under this Ethernet list, while holdOnNewLink was taken under Wi-Fi.
  engine.onLink = {{"Ethernet", "192.168.1.0", 24, false}, {"Ethernet", "fe80::", 64, true}};

  // Reconnected with the kill switch on: persistent still, the tunnel in.
  netcfg::FilterPolicy again = connected;
  again.persistent = true;
  // A persistent policy replacing a persistent one is a single "persist" event, with no session
  // opened or closed.
  ASSERT_FALSE(guard.Apply(again));
  EXPECT_EQ(engine.persistent, render(again));
  // Turned off: a dynamic set first, then the persistent one goes.
  ASSERT_FALSE(guard.Apply(connected));
  EXPECT_EQ(engine.inForce(), render(connected));
  EXPECT_TRUE(engine.persistent.empty());
  EXPECT_EQ(engine.events, (std::vector<std::string>{"open 3", "close 2", "persist 0", persist(hold), "close 3",
                                                     holdOnNewLink, persist(again), "open 4", "persist 0"}));

  // Removed: the parts still asked for come back as their own set.
  guard.Remove();
  netcfg::wfp::Policy parts;
  parts.ipv6 = netcfg::wfp::IPv6Rule{kTunnelIf};
  parts.dnsServers = std::vector<std::uint32_t>{kDns1};
  EXPECT_EQ(engine.inForce(), expected(parts));
  EXPECT_TRUE(guard.InForce());
  EXPECT_EQ(std::vector<std::string>(engine.events.end() - 3, engine.events.end()),
            (std::vector<std::string>{"open 5", "close 4", "persist 0"}));
}

TEST_F(GuardTest, APersistentSetThatFailsLeavesTheOldOneAndOneThatWillNotGoIsTriedAgain) {
  netcfg::FilterPolicy connected = connectedPolicy();
  ASSERT_FALSE(guard.Apply(connected));
  auto before = engine.inForce();
  netcfg::FilterPolicy hold = connected;
  hold.tunnelIfName.clear();
  hold.tunnelIfIndex = 0;
  hold.persistent = true;
  engine.failPersistent = true;
  // The commit error comes back unchanged. The dynamic connected set stays, and Wanted() still
  // holds the connected policy, not the hold.
  EXPECT_EQ(guard.Apply(hold).Text(), "FwpmTransactionCommit0: 0x80320017");
  EXPECT_EQ(engine.inForce(), before);
  EXPECT_EQ(guard.Wanted().filter, connected);
  EXPECT_FALSE(guard.PersistentInForce());
  // A policy the platform could not filter on never reaches it.
  netcfg::FilterPolicy bad = connected;
  bad.dnsServers = {"resolver.example"};
  std::size_t events = engine.events.size();
  // CheckPolicy rejects the resolver name before the engine is called, so no event is recorded.
  EXPECT_EQ(guard.Apply(bad).Text(), "invalid DNS server resolver.example");
  EXPECT_EQ(engine.events.size(), events);

  engine.failPersistent = false;
  ASSERT_FALSE(guard.Apply(hold));
  // The user disconnects while the platform refuses to take the hold away:
  // it stays (closed, not open) and is asked again with the next change.
  engine.failPersistent = true;
  // The dynamic session closes, but the persistent hold cannot be removed. PersistentInForce()
  // stays true and InForce() turns false until the removal succeeds.
  guard.Remove();
  EXPECT_TRUE(engine.open.empty());
  EXPECT_FALSE(engine.persistent.empty());
  EXPECT_TRUE(guard.PersistentInForce());
  EXPECT_FALSE(guard.InForce());
  engine.failPersistent = false;
  // With the engine accepting again, ClearLeftovers removes the stuck hold, and both states agree
  // with what is wanted once more.
  ASSERT_FALSE(guard.ClearLeftovers());
  EXPECT_TRUE(engine.persistent.empty());
  EXPECT_TRUE(guard.InForce());
  EXPECT_FALSE(guard.PersistentInForce());
}

}  // namespace
