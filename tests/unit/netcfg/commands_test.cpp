// The command lines and files handed to the tools, byte for byte.
#include <gtest/gtest.h>

#include "fakes/fake_netops.h"
#include "netcfg/commands.h"

namespace {

using netcfg::Command;
using netcfg::RouteOp;

// Renders a Command with the fake's Line, so each expectation compares the whole command text as
// one string.
std::string line(const Command& c) { return fakes::FakeNetOps::Line(c); }

TEST(NetcfgCommands, PrefixToMask) {
  const std::pair<int, const char*> cases[] = {
      {-5, "0.0.0.0"},  {0, "0.0.0.0"},         {1, "128.0.0.0"},         {9, "255.128.0.0"},
      {23, "255.255.254.0"}, {24, "255.255.255.0"}, {31, "255.255.255.254"}, {32, "255.255.255.255"},
      {33, "255.255.255.255"}, {200, "255.255.255.255"},
  };
  for (auto [prefix, mask] : cases) EXPECT_EQ(netcfg::prefixToMask(prefix), mask) << prefix;
}

TEST(NetcfgCommands, AddressesAndNamesAreValidatedBeforeTheyReachATool) {
  for (const char* ok : {"0.0.0.0", "10.1.2.3", "255.255.255.255"}) EXPECT_TRUE(netcfg::ParseIPv4(ok)) << ok;
  // Rejected forms include missing or extra octets, octets above 255, trailing spaces, leading
  // zeros ("010", "00"), signs, shell text after the address, and host names.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "a.b.c.d", "1..2.3", "-1.2.3.4",
                          "1.2.3.4;calc", "vpn.example.com", "0001.2.3.4", "010.1.1.1", "1.2.3.00"}) {
    EXPECT_FALSE(netcfg::ParseIPv4(bad)) << bad;
  }
  auto c = netcfg::ParseCIDR("1.0.8.0/21");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->address, "1.0.8.0");
  EXPECT_EQ(c->prefix, 21);
  // A CIDR needs a slash followed only by digits, with a prefix of at most 32.
  for (const char* bad : {"1.0.8.0", "1.0.8.0/33", "1.0.8.0/", "1.0.8.0/2x", "x/8"}) EXPECT_FALSE(netcfg::ParseCIDR(bad)) << bad;
  // Spaces and non-ASCII letters are allowed in interface names. Empty names, names starting with
  // a dash, quotes, either slash and newlines are rejected.
  for (const char* ok : {"tun0", "Ethernet 2", "以太网", "wintun-nimbar"}) EXPECT_TRUE(netcfg::PlainInterfaceName(ok)) << ok;
  for (const char* bad : {"", "-dev", "a\"b", "a/b", "a\\b", "a\nb"}) EXPECT_FALSE(netcfg::PlainInterfaceName(bad)) << bad;
}

// RouteOp is given as add flag, destination, prefix, gateway, interface index and metric. A zero
// index drops "if" and a zero metric drops "metric". An empty gateway is simply left out, and
// prefix 21 becomes mask 255.255.248.0.
TEST(NetcfgCommands, WindowsRouteLines) {
  EXPECT_EQ(line(netcfg::WinRouteCommand(RouteOp{true, "0.0.0.0", 1, "192.168.99.50", 23, 1})),
            "route add 0.0.0.0 mask 128.0.0.0 192.168.99.50 metric 1 if 23");
  EXPECT_EQ(line(netcfg::WinRouteCommand(RouteOp{true, "128.0.0.0", 1, "192.168.99.50", 0, 0})),
            "route add 128.0.0.0 mask 128.0.0.0 192.168.99.50");
  EXPECT_EQ(line(netcfg::WinRouteCommand(RouteOp{false, "0.0.0.0", 1, "192.168.99.50", 0, 0})),
            "route delete 0.0.0.0 mask 128.0.0.0 192.168.99.50");
  EXPECT_EQ(line(netcfg::WinRouteCommand(RouteOp{false, "0.0.0.0", 1, "", 0, 0})), "route delete 0.0.0.0 mask 128.0.0.0");
  EXPECT_EQ(line(netcfg::WinRouteCommand(RouteOp{false, "0.0.0.0", 1, "", 23, 0})),
            "route delete 0.0.0.0 mask 128.0.0.0 if 23");
  EXPECT_EQ(line(netcfg::WinRouteCommand(RouteOp{true, "1.0.8.0", 21, "192.168.1.1", 0, 5})),
            "route add 1.0.8.0 mask 255.255.248.0 192.168.1.1 metric 5");
  EXPECT_EQ(line(netcfg::WinRouteCommand(RouteOp{true, "203.0.113.9", 32, "192.168.1.1", 0, 0})),
            "route add 203.0.113.9 mask 255.255.255.255 192.168.1.1");
  EXPECT_EQ(line(netcfg::WinRouteCommand(RouteOp{false, "203.0.113.9", 32, "", 0, 0})),
            "route delete 203.0.113.9 mask 255.255.255.255");
  EXPECT_EQ(line(netcfg::WinRoutePrintCommand()), "route print 0.0.0.0");
}

TEST(NetcfgCommands, WindowsNetshLines) {
  // store=active applies the MTU to the running interface only.
  EXPECT_EQ(line(netcfg::WinMtuCommand(23, 1400)), "netsh interface ipv4 set subinterface 23 mtu=1400 store=active");
  // Adapter names with spaces are one argument, quoted the standard way.
  EXPECT_EQ(line(netcfg::WinAddressCommand("Local Area Connection 2", "192.168.99.50", "255.255.255.0")),
            "netsh interface ip set address \"name=Local Area Connection 2\" static 192.168.99.50 255.255.255.0");
  // Index 1 replaces the server list with "set dns ... static". Later indexes append to it with
  // "add dns ... index=N".
  EXPECT_EQ(line(netcfg::WinDnsCommand("wintun", "10.0.0.53", 1)), "netsh interface ip set dns name=wintun static 10.0.0.53");
  EXPECT_EQ(line(netcfg::WinDnsCommand("wintun", "10.0.0.54", 2)), "netsh interface ip add dns name=wintun 10.0.0.54 index=2");
  EXPECT_EQ(line(netcfg::WinDnsCommand("wintun", "10.0.0.55", 3)), "netsh interface ip add dns name=wintun 10.0.0.55 index=3");
  EXPECT_EQ(line(netcfg::WinAddressRevertCommand("Local Area Connection 2")),
            "netsh interface ip set address \"name=Local Area Connection 2\" source=dhcp");
  EXPECT_EQ(line(netcfg::WinDnsRevertCommand("wintun")), "netsh interface ip set dns name=wintun source=dhcp");
}

TEST(NetcfgCommands, CmrouteLineAndRoutesFile) {
  // The staging folder does not appear in the command line: cmroute.dll and routes.txt are named
  // without a path.
  auto c = netcfg::CmrouteCommand("C:\\Windows\\SysWOW64\\rundll32.exe", "C:\\Temp\\marlo-cmroute");
  EXPECT_EQ(line(c),
            "C:\\Windows\\SysWOW64\\rundll32.exe cmroute.dll,SetRoutes /STATIC_FILE_NAME routes.txt "
            "/DONT_REQUIRE_URL /IPHLPAPI_ACCESS_DENIED_OK");
  std::vector<std::string> list{"1.0.1.0/24", "bogus", "1.0.2.0/23", "10.0.0.0/33", "36.0.0.0/8"};
  EXPECT_EQ(netcfg::CmrouteRoutesFile("add", list, " 192.168.1.1 "),
            "add 1.0.1.0 mask 255.255.255.0 192.168.1.1 METRIC default IF default\r\n"
            "add 1.0.2.0 mask 255.255.254.0 192.168.1.1 METRIC default IF default\r\n"
            "add 36.0.0.0 mask 255.0.0.0 192.168.1.1 METRIC default IF default\r\n");
  // A gateway of only whitespace is written as "default".
  EXPECT_EQ(netcfg::CmrouteRoutesFile("delete", {"1.0.1.0/24"}, "  "),
            "delete 1.0.1.0 mask 255.255.255.0 default METRIC default IF default\r\n");
}

TEST(NetcfgCommands, LinuxLines) {
  // With the last argument true, the route goes through "dev tun0" and the gateway is dropped. The
  // interface index 5 is never printed, while metric 1 is.
  EXPECT_EQ(line(netcfg::LinuxRouteCommand(RouteOp{true, "0.0.0.0", 1, "192.168.99.50", 5, 1}, "tun0", true)),
            "ip -4 route add 0.0.0.0/1 dev tun0 metric 1");
  // With no device and a gateway, the route goes via the gateway; a zero metric adds nothing.
  EXPECT_EQ(line(netcfg::LinuxRouteCommand(RouteOp{true, "203.0.113.9", 32, "198.18.1.1", 0, 0}, "", false)),
            "ip -4 route add 203.0.113.9/32 via 198.18.1.1");
  // Deletes say "del unicast". With an empty gateway, the device names the route.
  EXPECT_EQ(line(netcfg::LinuxRouteCommand(RouteOp{false, "1.0.8.0", 21, "", 4, 0}, "veth0", false)),
            "ip -4 route del unicast 1.0.8.0/21 dev veth0");
  EXPECT_EQ(line(netcfg::LinuxMtuCommand("tun0", 1434)), "ip link set dev tun0 mtu 1434");
  // The batch file uses "route replace" for adds, drops the unparsable "junk" entry and ends lines
  // with LF alone.
  EXPECT_EQ(netcfg::IpBatchFile("add", {"1.0.1.0/24", "junk", "1.0.2.0/23"}, "198.18.1.1"),
            "route replace 1.0.1.0/24 via 198.18.1.1\nroute replace 1.0.2.0/23 via 198.18.1.1\n");
  // The operation is matched regardless of case: "DELETE" becomes "route del".
  EXPECT_EQ(netcfg::IpBatchFile("DELETE", {"1.0.1.0/24"}, "198.18.1.1"), "route del 1.0.1.0/24 via 198.18.1.1\n");
}

// Captured from an English Windows 10 machine (CR LF line ends), trimmed
// to the parts the reader sees.
const char kRoutePrintTwoDefaults[] =
    "===========================================================================\r\n"
    "Interface List\r\n"
    " 12...00 15 5d 0a 3c 01 ......Intel(R) Ethernet Connection (7) I219-V\r\n"
    " 23...........................Wintun Userspace Tunnel\r\n"
    "  1...........................Software Loopback Interface 1\r\n"
    "===========================================================================\r\n"
    "\r\n"
    "IPv4 Route Table\r\n"
    "===========================================================================\r\n"
    "Active Routes:\r\n"
    "Network Destination        Netmask          Gateway       Interface  Metric\r\n"
    "          0.0.0.0          0.0.0.0         On-link     192.168.99.50      5\r\n"
    "          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.23     25\r\n"
    "          0.0.0.0          0.0.0.0       10.20.0.1      10.20.0.77     35\r\n"
    "===========================================================================\r\n"
    "Persistent Routes:\r\n"
    "  Network Address          Netmask  Gateway Address  Metric\r\n"
    "          0.0.0.0          0.0.0.0      192.168.1.1  Default\r\n"
    "===========================================================================\r\n"
    "\r\n"
    "IPv6 Route Table\r\n"
    "===========================================================================\r\n"
    "Active Routes:\r\n"
    "  None\r\n";

TEST(NetcfgCommands, RoutePrintReading) {
  auto lines = netcfg::ParseRoutePrint(kRoutePrintTwoDefaults);
  // On-link skipped; the persistent-routes line has only four fields.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].gateway, "192.168.1.1");
  EXPECT_EQ(lines[0].iface, "192.168.1.23");
  EXPECT_EQ(lines[1].gateway, "10.20.0.1");
  // On-link is recognised regardless of case.
  EXPECT_TRUE(netcfg::ParseRoutePrint("          0.0.0.0          0.0.0.0         ON-LINK     10.0.0.2  5\r\n").empty());
  EXPECT_TRUE(netcfg::ParseRoutePrint("  0.0.0.0  128.0.0.0  10.0.0.1  10.0.0.2  5\n").empty());
}

}  // namespace

namespace {

// A tunnel's IPv6 address reaches `ip`: only the forms the tool reads as
// one address and prefix pass.
TEST(ParseIPv6CIDR, AcceptsAddressesWithPrefixAndNothingElse) {
  // Accepted forms include compressed and full eight-group addresses, upper-case hex and the
  // all-zero "::/0".
  for (const char* ok : {"fd00::2/64", "::/0", "::1/128", "2001:db8::/32", "1:2:3:4:5:6:7:8/128", "fe80::/10",
                         "2001:DB8:0:0:0:0:0:1/64", "1::/16"}) {
    EXPECT_TRUE(netcfg::ParseIPv6CIDR(ok)) << ok;
  }
  // Rejected: a missing or over-128 prefix, nine groups, two "::", a lone leading colon, too few
  // groups without "::", zone suffixes, non-hex or five-digit groups, trailing text and IPv4.
  for (const char* bad : {"", "fd00::2", "fd00::2/129", "fd00::2/", "/64", "1:2:3:4:5:6:7:8:9/64", "1::2::3/64",
                          ":1::2/64", "1:2/64", "fe80::1%eth0/64", "g::1/64", "12345::/16", "fd00::2/64 dev lo",
                          "fd00::2/6a", "10.0.0.1/24", ":::/1", "1:2:3:4:5:6:7::8/64x"}) {
    EXPECT_FALSE(netcfg::ParseIPv6CIDR(bad)) << bad;
  }
}

}  // namespace
