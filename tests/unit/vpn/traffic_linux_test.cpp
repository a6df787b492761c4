#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "vpn/traffic_counters.h"
#include "vpn/traffic_history.h"

namespace {

TEST(TrafficCountersLinux, LoopbackReadsAndMovesForwardUnknownIndexFails) {
  unsigned lo = ::if_nametoindex("lo");
  ASSERT_NE(lo, 0u);
  auto a = vpn::readIfCounters(lo);
  ASSERT_TRUE(a);
  auto b = vpn::readIfCounters(lo);
  ASSERT_TRUE(b);
  EXPECT_GE(b->rxOctets, a->rxOctets);
  EXPECT_GE(b->txPackets, a->txPackets);
  EXPECT_FALSE(vpn::readIfCounters(0));
  EXPECT_FALSE(vpn::readIfCounters(0x7ffffff0));
}

TEST(TrafficHistoryLinux, FileIsForTheOwnerOnlyAndReplacesTheOld) {
  testsupport::TempDir tmp;
  std::string path = tmp / "traffic-history.json";
  testsupport::WriteFile(path, "old");
  ::chmod(path.c_str(), 0644);
  // A stale ".tmp" with wider rights is narrowed too.
  testsupport::WriteFile(path + ".tmp", "stale");
  ::chmod((path + ".tmp").c_str(), 0666);
  ASSERT_TRUE(vpn::replaceFileThroughTmp(path, "new"));
  EXPECT_EQ(testsupport::ReadFile(path), "new");
  EXPECT_FALSE(testsupport::Exists(path + ".tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
