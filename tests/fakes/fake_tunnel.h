#pragma once
// The tunnel's address as the library reports it, and the bridge's address
// call, counted and answered as the test says.

#include <cstdint>
#include <string>

#include "netcfg/netcfg.h"

namespace fakes {

struct FakeTunnel : netcfg::TunnelSource {
  netcfg::IPInfo info{true, "192.168.99.50", "255.255.255.0", "", {}, 1434};
  std::uint32_t bridgeResult = 0;
  int bridgeCalls = 0;
  netcfg::IPInfo GetIPInfo() override { return info; }
  std::uint32_t AddIPv4Address(const std::string&, std::uint32_t, const std::string&, const std::string&) override {
    ++bridgeCalls;
    return bridgeResult;
  }
};

}  // namespace fakes
