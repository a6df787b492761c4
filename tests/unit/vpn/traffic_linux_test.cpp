/*
 * Reads the loopback interface's counters twice and checks they never move back, and that index 0
 * and an unknown index give no reading.
 */
#include <gtest/gtest.h>
#include <net/if.h>

#include "vpn/traffic_counters.h"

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

}  // namespace
