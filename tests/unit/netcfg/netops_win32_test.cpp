// The Windows seam's read-only calls and socket binding, on the system it
// runs on (Wine in the test run). Nothing here changes a route.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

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

}  // namespace
