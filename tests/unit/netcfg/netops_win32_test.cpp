// The Windows seam's read-only calls and socket binding, on the system it
// runs on (Wine in the test run). Nothing here changes a route; the filter
// policy goes through the filtering platform's calls, which Wine accepts
// without filtering anything.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "netcfg/filter_policy.h"
#include "netcfg/killswitch.h"
#include "netcfg/netcfg.h"

namespace {

TEST(NetopsWin32, ForwardTableAndAdaptersCanBeRead) {
  auto& ops = netcfg::SystemNetOps();
  auto table = ops.ReadForwardTable();
  ASSERT_TRUE(table) << table.error().Text();
  auto adapters = ops.ListAdapters();
  ASSERT_TRUE(adapters) << adapters.error().Text();
  for (const auto& a : *adapters) {
    if (a.friendlyName.empty() || a.ifIndex == 0) continue;
    EXPECT_EQ(ops.InterfaceIndexByName(a.friendlyName), a.ifIndex) << a.friendlyName;
  }
  EXPECT_EQ(ops.InterfaceIndexByName("no such adapter 7f3a"), 0u);
}

TEST(NetopsWin32, BulkRunnerNeedsTheRouteLibrary) {
  // The test program has no cmroute.dll beside it.
  auto [usable, why] = netcfg::Support(netcfg::SystemNetOps());
  EXPECT_FALSE(usable);
  EXPECT_EQ(why, "cmroute.dll 未找到（应与程序同目录或 native\\）");
}

TEST(NetopsWin32, SocketBindingHelpers) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(s, INVALID_SOCKET);
  auto& ops = netcfg::SystemNetOps();
  auto h = static_cast<netcfg::SocketHandle>(s);
  EXPECT_FALSE(netcfg::socketAlreadyBound(ops, h));
  EXPECT_TRUE(netcfg::tryBindLocal(ops, h, 0x7f000001u));
  EXPECT_TRUE(netcfg::socketAlreadyBound(ops, h));
  auto name = ops.SocketName(h);
  ASSERT_TRUE(name);
  EXPECT_NE(name->first, 0);
  EXPECT_EQ(name->second, 0x7f000001u);
  // Already bound: no second bind is attempted.
  EXPECT_TRUE(netcfg::tryBindAny(ops, h));
  closesocket(s);
  WSACleanup();
}

// The policy through the real calls. Wine has no filtering engine
// (FwpmEngineOpen0 answers RPC_S_CANNOT_SUPPORT), so there each part is
// refused with the call's code and none stays wanted, or a later change
// would bring it back; where the engine runs, every part goes on (each
// kind of condition accepted) and comes off again.
TEST(NetopsWin32, FilterPolicyPartsGoOnAndComeOffOrAreRefusedWhole) {
  auto& ops = netcfg::SystemNetOps();
  auto& guard = netcfg::wfp::SystemGuard();
  ASSERT_TRUE(guard.Wanted().empty());
  // The loopback interface stands in for the tunnel: it always exists.
  std::vector<base::Error> errs = {ops.BlockIPv6({1, "loopback", "fd00::2/64"}),
                                   ops.RestrictDns(1, {"10.0.0.53", " 10.0.0.54"}), ops.BlockOutside("198.18.3.1")};
  if (errs[0]) {
    for (const auto& err : errs) EXPECT_EQ(err.Text().rfind("FwpmEngineOpen0: 0x", 0), 0u) << err.Text();
    EXPECT_TRUE(guard.Wanted().empty());
  } else {
    for (const auto& err : errs) EXPECT_FALSE(err) << err.Text();
    auto wanted = guard.Wanted();
    EXPECT_EQ(wanted.blockIPv4Gateway, 0xc6120301u);
    EXPECT_EQ(wanted.ipv6, netcfg::wfp::IPv6Rule{1});
    EXPECT_EQ(wanted.dnsServers, (std::vector<std::uint32_t>{0x0a000035u, 0x0a000036u}));
  }
  EXPECT_TRUE(guard.InForce());
  auto before = guard.Wanted();

  // What the seam refuses never reaches the platform.
  EXPECT_EQ(ops.BlockOutside("gw.example").Text(), "invalid gateway");
  EXPECT_EQ(ops.RestrictDns(1, {"10.0.0.053"}).Text(), "invalid DNS server 10.0.0.053");
  EXPECT_EQ(ops.BlockIPv6({1, "loopback", "fd00::2"}).Text(), "invalid tunnel IPv6 fd00::2");
  EXPECT_EQ(guard.Wanted(), before);

  ops.Unblock();
  ops.LiftDnsRestriction();
  ops.UnblockIPv6();
  EXPECT_TRUE(guard.Wanted().empty());
  EXPECT_TRUE(guard.InForce());
}

// The packet filter's policy through the real calls: on Wine's engine each
// policy is refused whole with the call's code (tests/windows/wfp_wine.sh
// installs it on a stand-in engine); where an engine runs, it goes on,
// persistent when asked, and comes off.
TEST(NetopsWin32, FilterPolicyGoesOnAndOffOrIsRefusedWhole) {
  auto& ops = netcfg::SystemNetOps();
  auto& guard = netcfg::wfp::SystemGuard();
  netcfg::FilterPolicy p;
  p.tunnelIfName = "loopback";
  p.tunnelIfIndex = 1;
  p.servers = {{"198.18.3.1", 443}};
  p.dnsServers = {"10.0.0.53"};
  netcfg::FilterPolicy bad = p;
  bad.servers = {{"vpn.example", 443}};
  EXPECT_EQ(ops.ApplyFilter(bad).Text(), "invalid server address vpn.example");
  for (bool persistent : {false, true}) {
    p.persistent = persistent;
    base::Error err = ops.ApplyFilter(p);
    if (err) {
      EXPECT_EQ(err.Text().rfind("FwpmEngineOpen0: 0x", 0), 0u) << err.Text();
      EXPECT_FALSE(guard.Wanted().filter);
    } else {
      EXPECT_EQ(guard.Wanted().filter, p);
      EXPECT_TRUE(guard.InForce());
      EXPECT_EQ(guard.PersistentInForce(), persistent);
    }
  }
  ops.RemoveFilter();
  EXPECT_FALSE(guard.Wanted().filter);
  EXPECT_TRUE(ops.UndoPlatformChange({"wfp-persistent", {}}));
}

// Left by a process that died: settings of an adapter that is gone went
// with it (no tool runs), and a kind of another platform is not ours.
TEST(NetopsWin32, LeftoverAdapterSettingsOfAGoneAdapterNeedNothing) {
  auto& ops = netcfg::SystemNetOps();
  EXPECT_TRUE(ops.UndoPlatformChange({"netsh-dns", {"no such adapter 7f3a"}}));
  EXPECT_TRUE(ops.UndoPlatformChange({"netsh-address", {"no such adapter 7f3a"}}));
  EXPECT_FALSE(ops.UndoPlatformChange({"resolved", {"tun0"}}));
}

}  // namespace
