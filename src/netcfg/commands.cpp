/*
 * Turns plain values into the command lines and route files that the Windows and Linux network
 * tools take, and parses and formats the IPv4 and IPv6 text they share. Addresses are kept as
 * host-order integers. HostToNet and NetToHost convert to and from the byte layout the forwarding
 * table uses, and PrefixMaskHost and prefixToMask turn a prefix into a mask. Each route-file
 * builder writes one line per CIDR that parses and silently drops the rest. Nothing here runs a
 * tool or reads system state.
 */
#include "netcfg/commands.h"

#include <cctype>

#include "base/format.h"
#include "base/ipv4.h"
#include "base/text.h"

namespace netcfg {

std::optional<std::uint32_t> ParseIPv4(std::string_view s) { return base::ParseIPv4(s); }

std::string FormatIPv4(std::uint32_t a) {
  return base::Sprintf("%d.%d.%d.%d", (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

std::optional<CIDR> ParseCIDR(std::string_view s) {
  auto slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto addr = ParseIPv4(s.substr(0, slash));
  auto bits = s.substr(slash + 1);
  if (!addr || bits.empty() || bits.size() > 2) return std::nullopt;
  int prefix = 0;
  for (char c : bits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    prefix = prefix * 10 + (c - '0');
  }
  if (prefix > 32) return std::nullopt;
  return CIDR{std::string(s.substr(0, slash)), *addr, prefix};
}

// The length takes 1 to 3 digits and at most 128. The address must be 2 to 39 characters with at
// most one "::". For "fe80::1/64" the gap is at 4, the groups are fe80 and 1, and since a gap is
// present fewer than 8 groups is enough. Without a gap exactly 8 groups are needed.
bool ParseIPv6CIDR(std::string_view s) {
  std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view addr = s.substr(0, slash), len = s.substr(slash + 1);
  if (len.empty() || len.size() > 3) return false;
  int n = 0;
  for (char c : len) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > 128 || addr.size() < 2 || addr.size() > 39) return false;
  std::size_t gap = addr.find("::");
  if (gap != std::string_view::npos && addr.find("::", gap + 1) != std::string_view::npos) return false;
  int groups = 0, digits = 0;
  for (std::size_t i = 0; i <= addr.size(); ++i) {
    // A colon is imagined past the end so that the last group is closed and counted like the
    // others.
    char c = i < addr.size() ? addr[i] : ':';
    if (c == ':') {
      if (digits > 0) ++groups;
      else if (!(i < addr.size() && gap != std::string_view::npos && (i == gap || i == gap + 1)) && i != addr.size())
        return false;
      digits = 0;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      // A group holds at most four hex digits.
      if (++digits > 4) return false;
    } else {
      return false;
    }
  }
  // "x::" ends on the gap; anything else must not end on a colon.
  if (addr.back() == ':' && !(gap != std::string_view::npos && gap + 2 == addr.size())) return false;
  // A leading colon is allowed only as the start of "::".
  if (addr.front() == ':' && gap != 0) return false;
  return gap == std::string_view::npos ? groups == 8 : groups < 8;
}

// Control characters, DEL, quotes and either slash are refused, as is a leading '-', which a
// command line would read as an option.
bool PlainInterfaceName(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '/' || c == '\\') return false;
  }
  return s.front() != '-';
}

// Zero and full prefixes are answered directly, because a 32-bit shift would be undefined; 24
// gives 0xFFFFFF00.
std::uint32_t PrefixMaskHost(int prefix) {
  if (prefix <= 0) return 0;
  if (prefix >= 32) return 0xffffffffu;
  return 0xffffffffu << (32 - prefix);
}

std::string prefixToMask(int prefix) { return FormatIPv4(PrefixMaskHost(prefix)); }

// Writes the bytes most significant first into memory, so the result has network byte layout on
// any host; on a little-endian machine 0x0A000001 becomes 0x0100000A.
std::uint32_t HostToNet(std::uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  std::uint32_t out;
  static_assert(sizeof out == 4);
  __builtin_memcpy(&out, b, 4);
  return out;
}

// The inverse of HostToNet: the first byte in memory becomes the top byte.
std::uint32_t NetToHost(std::uint32_t v) {
  unsigned char b[4];
  __builtin_memcpy(b, &v, 4);
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

Command WinRouteCommand(const RouteOp& op) {
  Command c{"route", {op.add ? "add" : "delete", op.dest, "mask", prefixToMask(op.prefix)}};
  if (!op.gw.empty()) c.args.push_back(op.gw);
  if (op.metric > 0) {
    c.args.push_back("metric");
    c.args.push_back(std::to_string(op.metric));
  }
  if (op.ifIdx != 0) {
    c.args.push_back("if");
    c.args.push_back(std::to_string(op.ifIdx));
  }
  return c;
}

// store=active keeps the MTU change out of the persistent configuration, so it is gone after a
// restart.
Command WinMtuCommand(std::uint32_t ifIdx, int mtu) {
  return {"netsh", {"interface", "ipv4", "set", "subinterface", std::to_string(ifIdx),
                    "mtu=" + std::to_string(mtu), "store=active"}};
}

Command WinAddressCommand(const std::string& ifName, const std::string& addr, const std::string& mask) {
  return {"netsh", {"interface", "ip", "set", "address", "name=" + ifName, "static", addr, mask}};
}

Command WinDnsCommand(const std::string& ifName, const std::string& server, int position) {
  // The first server replaces the list with a static one; later servers are added at the given
  // index.
  if (position <= 1) return {"netsh", {"interface", "ip", "set", "dns", "name=" + ifName, "static", server}};
  return {"netsh", {"interface", "ip", "add", "dns", "name=" + ifName, server, "index=" + std::to_string(position)}};
}

Command WinAddressRevertCommand(const std::string& ifName) {
  return {"netsh", {"interface", "ip", "set", "address", "name=" + ifName, "source=dhcp"}};
}

Command WinDnsRevertCommand(const std::string& ifName) {
  return {"netsh", {"interface", "ip", "set", "dns", "name=" + ifName, "source=dhcp"}};
}

Command WinRoutePrintCommand() { return {"route", {"print", "0.0.0.0"}}; }

// routes.txt is named without a folder, so rundll32 has to run with the staged folder as its
// working directory.
Command CmrouteCommand(const std::string& rundll32Path, const std::string&) {
  return {rundll32Path, {"cmroute.dll,SetRoutes", "/STATIC_FILE_NAME", "routes.txt", "/DONT_REQUIRE_URL",
                         "/IPHLPAPI_ACCESS_DENIED_OK"}};
}

std::string CmrouteRoutesFile(const std::string& op, const std::vector<std::string>& cidrs,
                              const std::string& gateway) {
  std::string gw = base::TrimSpace(gateway);
  if (gw.empty()) gw = "default";
  std::string out;
  out.reserve(cidrs.size() * 72);
  for (const auto& e : cidrs) {
    auto c = ParseCIDR(e);
    if (!c) continue;
    out += base::Sprintf("%s %s mask %s %s METRIC default IF default", op, c->address, prefixToMask(c->prefix), gw);
    out += "\r\n";
  }
  return out;
}

Command LinuxRouteCommand(const RouteOp& op, const std::string& devName, bool onLink) {
  Command c{"ip", {"-4", "route", op.add ? "add" : "del"}};
  // A delete names the plain kind: without it the kernel takes any route
  // of that prefix, the kill switch's unreachable ones included.
  if (!op.add) c.args.push_back("unicast");
  // The prefix is clamped to 0..32, so -1 gives "/0"; an on-link route gets no "via", only the
  // device.
  c.args.push_back(base::Sprintf("%s/%d", op.dest, op.prefix < 0 ? 0 : (op.prefix > 32 ? 32 : op.prefix)));
  if (!op.gw.empty() && !onLink) {
    c.args.push_back("via");
    c.args.push_back(op.gw);
  }
  if (!devName.empty()) {
    c.args.push_back("dev");
    c.args.push_back(devName);
  }
  if (op.metric > 0) {
    c.args.push_back("metric");
    c.args.push_back(std::to_string(op.metric));
  }
  return c;
}

Command LinuxMtuCommand(const std::string& devName, int mtu) {
  return {"ip", {"link", "set", "dev", devName, "mtu", std::to_string(mtu)}};
}

std::string IpBatchFile(const std::string& op, const std::vector<std::string>& cidrs, const std::string& gateway) {
  std::string gw = base::TrimSpace(gateway);
  // Only "delete", in any case, gives del lines; any other op gives replace.
  bool del = base::EqualFold(op, "delete");
  std::string out;
  out.reserve(cidrs.size() * 48);
  for (const auto& e : cidrs) {
    auto c = ParseCIDR(e);
    if (!c) continue;
    // replace keeps an add idempotent, as a batch run over a partly
    // written table must be.
    out += base::Sprintf("route %s %s/%d", del ? "del" : "replace", c->address, c->prefix);
    if (!gw.empty()) out += " via " + gw;
    out += "\n";
  }
  return out;
}

std::vector<ListingLine> ParseRoutePrint(std::string_view text) {
  std::vector<ListingLine> out;
  for (const auto& raw : base::Split(text, "\n")) {
    std::vector<std::string> f;
    std::size_t i = 0;
    while (i < raw.size()) {
      while (i < raw.size() && std::isspace(static_cast<unsigned char>(raw[i]))) ++i;
      std::size_t j = i;
      while (j < raw.size() && !std::isspace(static_cast<unsigned char>(raw[j]))) ++j;
      if (j > i) f.emplace_back(raw.substr(i, j - i));
      i = j;
    }
    // A line is kept only if it has at least five fields and both its destination and its mask are
    // 0.0.0.0.
    if (f.size() < 5 || f[0] != "0.0.0.0" || f[1] != "0.0.0.0") continue;
    if (base::EqualFold(f[2], "On-link") || !ParseIPv4(f[2])) continue;
    out.push_back({f[2], f[3]});
  }
  return out;
}

}  // namespace netcfg
