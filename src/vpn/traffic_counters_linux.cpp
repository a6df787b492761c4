// Interface counters from sysfs. The files describe the network namespace
// that /sys was mounted for, which is the process's own unless /sys is stale.
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "vpn/traffic_counters.h"

namespace vpn {
namespace {

bool readCounter(const std::string& dir, const char* name, std::uint64_t& out) {
  std::string path = dir + name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[32];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(buf, &end, 10);
  if (end == buf || errno != 0) return false;
  out = v;
  return true;
}

}  // namespace

std::optional<IfCounterReading> readIfCounters(std::uint32_t ifIndex) {
  char name[IF_NAMESIZE] = {};
  if (ifIndex == 0 || ::if_indextoname(ifIndex, name) == nullptr) return std::nullopt;
  std::string dir = std::string("/sys/class/net/") + name + "/statistics/";
  IfCounterReading r;
  if (!readCounter(dir, "rx_bytes", r.rxOctets) || !readCounter(dir, "tx_bytes", r.txOctets) ||
      !readCounter(dir, "rx_packets", r.rxPackets) || !readCounter(dir, "tx_packets", r.txPackets)) {
    return std::nullopt;
  }
  return r;
}

}  // namespace vpn
