#pragma once
// Scripted interface counters: a test sets what each interface reads, or
// makes it unreadable, and counts the reads.

#include <map>
#include <mutex>

#include "vpn/traffic_counters.h"

namespace fakes {

class FakeIfCounters final : public vpn::IfCounters {
 public:
  std::optional<vpn::IfCounterReading> Read(std::uint32_t ifIndex) override {
    std::lock_guard lock(mu_);
    ++reads_;
    auto it = rows_.find(ifIndex);
    if (it == rows_.end()) return std::nullopt;
    return it->second;
  }

  void Set(std::uint32_t ifIndex, vpn::IfCounterReading r) {
    std::lock_guard lock(mu_);
    rows_[ifIndex] = r;
  }
  // Adds to every counter of an interface, as traffic does.
  void Add(std::uint32_t ifIndex, std::uint64_t rxBytes, std::uint64_t txBytes, std::uint64_t rxPkts = 0,
           std::uint64_t txPkts = 0) {
    std::lock_guard lock(mu_);
    auto& r = rows_[ifIndex];
    r.rxOctets += rxBytes;
    r.txOctets += txBytes;
    r.rxPackets += rxPkts;
    r.txPackets += txPkts;
  }
  void Remove(std::uint32_t ifIndex) {
    std::lock_guard lock(mu_);
    rows_.erase(ifIndex);
  }
  int Reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  std::mutex mu_;
  std::map<std::uint32_t, vpn::IfCounterReading> rows_;
  int reads_ = 0;
};

}  // namespace fakes
