#pragma once
// Pure builders of every command line and file the network configuration
// hands to a tool, plus the small IPv4 helpers they share. Nothing here
// touches the system, so both platforms' lines are checked byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netcfg/netops.h"

namespace netcfg {

struct Command {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const Command&) const = default;
};

// Dotted IPv4 in host byte order: base::ParseIPv4, the one reader.
std::optional<std::uint32_t> ParseIPv4(std::string_view s);
std::string FormatIPv4(std::uint32_t hostOrder);
// "A.B.C.D/N" with N 0..32.
struct CIDR {
  std::string address;  // as written
  std::uint32_t addr = 0;
  int prefix = 0;
};
std::optional<CIDR> ParseCIDR(std::string_view s);
// "ADDR/N" of IPv6 with N 0..128, in the textual forms tools accept (hex
// groups, one "::", no zone); true when it is one.
bool ParseIPv6CIDR(std::string_view s);
// A plain interface name: 1..255 printable bytes without quotes, slashes or
// control characters (spaces are allowed: Windows adapters have them).
bool PlainInterfaceName(std::string_view s);

// Host-order mask of prefix leading ones (clamped to 0..32).
std::uint32_t PrefixMaskHost(int prefix);
// Dotted mask of prefix leading ones, the prefix clamped to 0..32.
std::string prefixToMask(int prefix);
std::uint32_t HostToNet(std::uint32_t v);
std::uint32_t NetToHost(std::uint32_t v);

// Windows command lines.
Command WinRouteCommand(const RouteOp& op);
Command WinMtuCommand(std::uint32_t ifIdx, int mtu);
Command WinAddressCommand(const std::string& ifName, const std::string& addr, const std::string& mask);
Command WinDnsCommand(const std::string& ifName, const std::string& server, int position);
// The address and DNS servers netsh set are kept by the adapter (a TAP
// adapter outlives the process): these give both back to DHCP.
Command WinAddressRevertCommand(const std::string& ifName);
Command WinDnsRevertCommand(const std::string& ifName);
Command WinRoutePrintCommand();
Command CmrouteCommand(const std::string& rundll32Path, const std::string& workDir);
// routes.txt: one CRLF line per entry that parses as IPv4 CIDR.
std::string CmrouteRoutesFile(const std::string& op, const std::vector<std::string>& cidrs,
                              const std::string& gateway);

// Linux command lines. onLinkDev names the device when the next hop is an
// address of the machine itself (a route onto the tunnel): such a route is
// on-link, without a gateway.
Command LinuxRouteCommand(const RouteOp& op, const std::string& devName, bool onLink);
Command LinuxMtuCommand(const std::string& devName, int mtu);
// One `ip -batch` file for the whole list.
std::string IpBatchFile(const std::string& op, const std::vector<std::string>& cidrs,
                        const std::string& gateway);

// The default-route lines of `route print 0.0.0.0`: gateway (third field)
// and the interface column (fourth field), in listing order. "On-link" and
// anything that is not an address are left out.
struct ListingLine {
  std::string gateway;
  std::string iface;
};
std::vector<ListingLine> ParseRoutePrint(std::string_view text);

}  // namespace netcfg
