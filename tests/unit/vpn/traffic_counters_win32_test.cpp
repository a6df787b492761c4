#include <gtest/gtest.h>
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <vector>

#include "vpn/traffic_counters.h"

namespace {

// Our row layout read through GetIfEntry agrees with the system's table:
// a reading taken before the table and one after bracket its counters.
TEST(TrafficCountersWin32, ReadingsBracketTheSystemTable) {
  ULONG size = 0;
  ASSERT_EQ(GetIfTable(nullptr, &size, FALSE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<unsigned char> buf(size);
  auto* table = reinterpret_cast<MIB_IFTABLE*>(buf.data());
  ASSERT_EQ(GetIfTable(table, &size, FALSE), static_cast<DWORD>(NO_ERROR));
  ASSERT_GT(table->dwNumEntries, 0u);
  int checked = 0;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IFROW& row = table->table[i];
    auto before = vpn::readIfCounters(row.dwIndex);
    MIB_IFROW now{};
    now.dwIndex = row.dwIndex;
    ASSERT_EQ(GetIfEntry(&now), static_cast<DWORD>(NO_ERROR));
    auto after = vpn::readIfCounters(row.dwIndex);
    ASSERT_TRUE(before && after) << row.dwIndex;
    // 32-bit counters may wrap between the reads; skip such a row.
    if (after->rxOctets < before->rxOctets || after->txPackets < before->txPackets) continue;
    EXPECT_LE(before->rxOctets, now.dwInOctets);
    EXPECT_LE(now.dwInOctets, after->rxOctets);
    EXPECT_LE(before->txOctets, now.dwOutOctets);
    EXPECT_LE(now.dwOutOctets, after->txOctets);
    std::uint64_t rxPkts = static_cast<std::uint32_t>(now.dwInUcastPkts + now.dwInNUcastPkts);
    std::uint64_t txPkts = static_cast<std::uint32_t>(now.dwOutUcastPkts + now.dwOutNUcastPkts);
    EXPECT_LE(before->rxPackets, rxPkts);
    EXPECT_LE(rxPkts, after->rxPackets);
    EXPECT_LE(before->txPackets, txPkts);
    EXPECT_LE(txPkts, after->txPackets);
    ++checked;
  }
  EXPECT_GT(checked, 0);
  EXPECT_FALSE(vpn::readIfCounters(0x7ffffff0));
}

}  // namespace
