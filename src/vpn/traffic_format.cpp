// Display texts of the traffic figures.
#include <cstdlib>

#include "base/format.h"
#include "base/i18n.h"
#include "vpn/traffic.h"

namespace vpn {

// A sum below 1 (no bytes at all) gives the waiting text with both shares 0; otherwise each share
// is its part of the sum, and 0.8 picks the hint, e.g. tcp 300 and udp 1200 give udp 0.8, "Mostly
// UDP/DTLS".
ProtocolShare protocolShare(std::int64_t tcpBytes, std::int64_t udpBytes) {
  double sum = static_cast<double>(tcpBytes) + static_cast<double>(udpBytes);
  if (sum < 1) return {base::S("No tunnel packets yet", "尚未产生隧道数据包"), 0, 0};
  ProtocolShare r;
  r.tcp = static_cast<double>(tcpBytes) / sum;
  r.udp = static_cast<double>(udpBytes) / sum;
  if (r.udp >= 0.8) {
    r.hint = base::S("Mostly UDP/DTLS", "当前主要走 UDP/DTLS");
  } else if (r.tcp >= 0.8) {
    r.hint = base::S("Mostly TCP/CSTP", "当前主要走 TCP/CSTP");
  } else {
    r.hint = base::S("Both UDP and TCP are carrying data", "UDP 与 TCP 都在承载数据");
  }
  return r;
}

namespace {

// The first unit whose text, once rounded, stays below 1000 (1024 for
// bytes) of it; the largest unit takes any value.
struct DisplayUnit {
  double scale;
  const char* format;
};

template <std::size_t N>
std::string formatIn(double x, const DisplayUnit (&units)[N], double next) {
  // The last unit is never tested; it takes whatever is left after the loop.
  for (std::size_t i = 0; i + 1 < N; ++i) {
    std::string s = base::Sprintf(units[i].format, x / units[i].scale);
    // The rounded text is parsed back, so a value that rounds up to the limit moves on: 999960 bps
    // gives "1000.0 kbps", which is not below 1000, so the result is "1.00 Mbps".
    if (std::strtod(s.c_str(), nullptr) < next) return s;
  }
  return base::Sprintf(units[N - 1].format, x / units[N - 1].scale);
}

}  // namespace

std::string FormatBitRate(double x) {
  static constexpr DisplayUnit kUnits[] = {{1, "%.0f bps"}, {1e3, "%.1f kbps"}, {1e6, "%.2f Mbps"}, {1e9, "%.2f Gbps"}};
  return formatIn(x, kUnits, 1000);
}

std::string FormatBytes(std::int64_t n) {
  if (n < 1024) return base::Sprintf("%d B", n);
  static constexpr DisplayUnit kUnits[] = {{1024.0, "%.1f KB"}, {1024.0 * 1024, "%.2f MB"}, {1024.0 * 1024 * 1024, "%.2f GB"}};
  // For example, 1048000 gives 1023.4375 and "1023.4 KB", but 1048570 rounds to "1024.0" and so
  // becomes "1.00 MB".
  return formatIn(static_cast<double>(n), kUnits, 1024);
}

}  // namespace vpn
