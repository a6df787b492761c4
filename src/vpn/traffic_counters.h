#pragma once
// The counters of one network interface, read from the operating system.
// Windows reports 32-bit counters (GetIfEntry), Linux 64-bit ones; the
// reading keeps whatever width the platform gives, so the monitor's wrap
// rule works on the real width.

#include <cstdint>
#include <optional>

namespace vpn {

struct IfCounterReading {
  std::uint64_t rxOctets = 0;
  std::uint64_t txOctets = 0;
  std::uint64_t rxPackets = 0;  // unicast plus non-unicast
  std::uint64_t txPackets = 0;
};

// The platform's reading for an interface index; nothing when the interface
// cannot be read (gone, no such index).
std::optional<IfCounterReading> readIfCounters(std::uint32_t ifIndex);

// The seam the monitor reads through; tests put a scripted one in its place.
class IfCounters {
 public:
  virtual ~IfCounters() = default;
  virtual std::optional<IfCounterReading> Read(std::uint32_t ifIndex) = 0;
};

// readIfCounters behind the seam.
IfCounters& SystemIfCounters();

}  // namespace vpn
