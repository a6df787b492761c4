// Display texts of the traffic figures.
#include "base/format.h"
#include "base/i18n.h"
#include "vpn/traffic.h"

namespace vpn {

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

std::string FormatBitRate(double x) {
  if (x >= 1e9) return base::Sprintf("%.2f Gbps", x / 1e9);
  if (x >= 1e6) return base::Sprintf("%.2f Mbps", x / 1e6);
  if (x >= 1e3) return base::Sprintf("%.1f kbps", x / 1e3);
  return base::Sprintf("%.0f bps", x);
}

std::string FormatBytes(std::int64_t n) {
  constexpr std::int64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (n >= kGiB) return base::Sprintf("%.2f GB", static_cast<double>(n) / kGiB);
  if (n >= kMiB) return base::Sprintf("%.2f MB", static_cast<double>(n) / kMiB);
  if (n < kKiB) return base::Sprintf("%d B", n);
  return base::Sprintf("%.1f KB", static_cast<double>(n) / kKiB);
}

}  // namespace vpn
