// Physical egress, host routes and socket protection.
#include <gtest/gtest.h>

#include "fakes/fake_netops.h"
#include "netcfg/netcfg.h"

namespace {

// The fixture has three default routes: interface 23 at metric 5, 12 at metric 25 and 14 at metric
// 35. The printout lists them in that order by local address. Only interface 12 has addresses, so
// it alone can be matched to a printout line.
class EgressTest : public ::testing::Test {
 protected:
  EgressTest() {
    ops.table = {fakes::FakeNetOps::Row("0.0.0.0", 0, "192.168.99.1", 23, 5),
                 fakes::FakeNetOps::Row("0.0.0.0", 0, "192.168.1.1", 12, 25),
                 fakes::FakeNetOps::Row("0.0.0.0", 0, "10.20.0.1", 14, 35)};
    ops.addresses[12] = {"fe80::1c2d:3e4f:5a6b:7c8d", "127.0.0.2", "::ffff:192.168.1.23", "192.168.1.24"};
    ops.routePrint =
        "Network Destination        Netmask          Gateway       Interface  Metric\r\n"
        "          0.0.0.0          0.0.0.0     192.168.99.1    192.168.99.50      5\r\n"
        "          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.23     25\r\n"
        "          0.0.0.0          0.0.0.0       10.20.0.1      10.20.0.77     35\r\n";
  }
  fakes::FakeNetOps ops;
};

TEST_F(EgressTest, FirstQualifyingDefaultRouteWins) {
  auto e = netcfg::DetectPhysicalEgress(ops, 23);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->IfIndex, 12u);
  EXPECT_EQ(e->Gateway, "192.168.1.1");
  ASSERT_TRUE(e->LocalIP);
  EXPECT_EQ(netcfg::FormatIPv4(*e->LocalIP), "192.168.1.23");  // mapped form counts, loopback does not
  EXPECT_EQ(netcfg::detectDefaultGateway(ops, 23), "192.168.1.1");
  // Nothing excluded: the tunnel's own default is listed first.
  EXPECT_EQ(netcfg::detectDefaultGateway(ops, 0), "192.168.99.1");
  EXPECT_EQ(ops.commands.back(), "route print 0.0.0.0");
}

TEST_F(EgressTest, NoUsableDefaultRoute) {
  ops.routePrint = "          0.0.0.0          0.0.0.0         On-link     192.168.99.50      5\r\n";
  EXPECT_EQ(netcfg::DetectPhysicalEgress(ops, 0).error().Text(), "无法解析物理默认网关");
  EXPECT_EQ(netcfg::detectDefaultGateway(ops, 0), "");
  // A line whose interface cannot be determined does not count for the egress.
  ops.routePrint = "          0.0.0.0          0.0.0.0      172.16.0.1    172.16.0.9     25\r\n";
  EXPECT_EQ(netcfg::DetectPhysicalEgress(ops, 0).error().Text(), "无法解析物理默认网关");
  EXPECT_EQ(netcfg::detectDefaultGateway(ops, 23), "172.16.0.1");
  // When route print cannot start, its error text passes through and the gateway comes back empty.
  ops.routePrintFails = true;
  EXPECT_EQ(netcfg::DetectPhysicalEgress(ops, 0).error().Text(), "route: cannot start");
  EXPECT_EQ(netcfg::detectDefaultGateway(ops, 0), "");
}

TEST_F(EgressTest, HostRoute) {
  // Surrounding whitespace and the newline are trimmed from both arguments before the command is
  // built.
  ASSERT_FALSE(netcfg::ApplyHostRoute32(ops, " 203.0.113.9 ", "192.168.1.1\n"));
  EXPECT_EQ(ops.commands, (std::vector<std::string>{"route add 203.0.113.9 mask 255.255.255.255 192.168.1.1"}));
  // Repeating the same host route and gateway issues no second command.
  EXPECT_FALSE(netcfg::ApplyHostRoute32(ops, "203.0.113.9", "192.168.1.1"));
  EXPECT_EQ(ops.commands.size(), 1u) << "ours already";
  // A new gateway (the network changed): ours is replaced.
  ASSERT_FALSE(netcfg::ApplyHostRoute32(ops, "203.0.113.9", "192.168.1.254"));
  EXPECT_EQ(netcfg::OwnHostRouteGateway("203.0.113.9"), "192.168.1.254");
  ops.commands.clear();
  // Deletion names the gateway recorded for our own route; a second delete finds nothing recorded
  // and runs nothing.
  netcfg::DeleteHostRoute32(ops, "203.0.113.9");
  EXPECT_EQ(ops.commands, std::vector<std::string>{"route delete 203.0.113.9 mask 255.255.255.255 192.168.1.254"});
  ops.commands.clear();
  netcfg::DeleteHostRoute32(ops, "203.0.113.9");
  EXPECT_TRUE(ops.commands.empty()) << "deleted once, and only ours";

  // The scripted failure exits with 1. The error text ends with the tool's trimmed output, and no
  // gateway stays recorded as ours.
  ops.Script("route add 203.0.113.9 mask 255.255.255.255 192.168.1.1", {1, " Access is denied.\r\n", false, false});
  EXPECT_EQ(netcfg::ApplyHostRoute32(ops, "203.0.113.9", "192.168.1.1").Text(),
            "添加 203.0.113.9/32 via 192.168.1.1 失败: Access is denied.");
  EXPECT_EQ(netcfg::OwnHostRouteGateway("203.0.113.9"), "");
  ops.commands.clear();
  // A host name fails validation before any command runs, and deleting it also runs nothing.
  EXPECT_EQ(netcfg::ApplyHostRoute32(ops, "vpn.example.com", "192.168.1.1").Text(),
            "非法主机路由 peer=vpn.example.com gw=192.168.1.1");
  netcfg::DeleteHostRoute32(ops, "vpn.example.com");
  EXPECT_TRUE(ops.commands.empty());
}

// The user's own route to the server (another next hop) is used as it is:
// never replaced at connect, never deleted afterwards.
TEST_F(EgressTest, AHostRouteThatWasThereStays) {
  // A /32 row already present with another next hop makes apply succeed without a command and
  // delete leave the row in place.
  ops.table.push_back(fakes::FakeNetOps::Row("203.0.113.9", 32, "10.0.0.1", 12));
  ASSERT_FALSE(netcfg::ApplyHostRoute32(ops, "203.0.113.9", "192.168.1.1"));
  netcfg::DeleteHostRoute32(ops, "203.0.113.9");
  EXPECT_TRUE(ops.commands.empty());
  EXPECT_EQ(ops.Count("203.0.113.9", 32), 1u);
}

TEST_F(EgressTest, ProtectSocket) {
  // Egress is given as interface index, gateway and local address.
  netcfg::Egress eg{12, "192.168.1.1", *netcfg::ParseIPv4("192.168.1.23")};
  // Socket 0, the invalid socket and an empty Egress are each refused before the interface option
  // is tried.
  EXPECT_FALSE(netcfg::ProtectSocket(ops, 0, eg));
  EXPECT_FALSE(netcfg::ProtectSocket(ops, netcfg::kInvalidSocket, eg));
  EXPECT_FALSE(netcfg::ProtectSocket(ops, 5, netcfg::Egress{}));
  EXPECT_TRUE(ops.unicastCalls.empty());

  // Fresh socket: option, then a bind to 0.0.0.0.
  EXPECT_TRUE(netcfg::ProtectSocket(ops, 5, eg));
  EXPECT_EQ(ops.unicastCalls.back(), std::make_pair(std::uintptr_t(5), 12u));
  EXPECT_EQ(ops.binds, (std::vector<std::pair<std::uintptr_t, std::uint32_t>>{{5, 0}}));

  // Already bound by the library: no second bind.
  ops.bound[6] = {4433, 0};
  EXPECT_TRUE(netcfg::ProtectSocket(ops, 6, eg));
  EXPECT_EQ(ops.binds.size(), 1u);

  // Option refused: bound to the local address instead; without one, false.
  ops.unicastIfWorks = false;
  EXPECT_TRUE(netcfg::ProtectSocket(ops, 7, eg));
  EXPECT_EQ(ops.binds.back(), std::make_pair(std::uintptr_t(7), *netcfg::ParseIPv4("192.168.1.23")));
  eg.LocalIP.reset();
  EXPECT_FALSE(netcfg::ProtectSocket(ops, 8, eg));
}

}  // namespace
