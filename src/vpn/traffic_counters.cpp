/*
 * Wraps the platform's readIfCounters in one function-local IfCounters object that
 * SystemIfCounters hands out by reference.
 */
#include "vpn/traffic_counters.h"

namespace vpn {
namespace {

class SystemCounters final : public IfCounters {
 public:
  std::optional<IfCounterReading> Read(std::uint32_t ifIndex) override { return readIfCounters(ifIndex); }
};

}  // namespace

IfCounters& SystemIfCounters() {
  static SystemCounters c;
  return c;
}

}  // namespace vpn
