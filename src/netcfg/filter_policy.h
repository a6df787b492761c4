#pragma once
// What may leave the machine while the client guards the network, as plain
// data: the platforms render it (Linux: one nftables table, Windows:
// filtering-platform filters), so what is let through is checked as data on
// every platform. Routes still steer traffic; this is what holds when
// another program's route or rule is more specific than ours.
//
// Let through, both families: loopback; the tunnel device (when up); the
// VPN server's address and port, TCP and UDP, on any interface; DHCP and
// DHCPv6; IPv6 link-local and link multicast (neighbour discovery, router
// solicitation); the on-link subnets of the other interfaces (the router's
// page, printers); in split mode the direct networks. Port 53 goes only to
// the tunnel's resolvers through the tunnel (or, when it names none,
// through the tunnel alone). Everything else is refused at once.

#include <cstdint>
#include <string>
#include <vector>

namespace netcfg {

struct FilterEndpoint {
  std::string address;  // IPv4 or IPv6 text
  std::uint16_t port = 443;
  bool operator==(const FilterEndpoint&) const = default;
};

struct FilterPolicy {
  // The tunnel device; empty while it is down (the kill switch's hold).
  std::string tunnelIfName;
  std::uint32_t tunnelIfIndex = 0;
  std::vector<FilterEndpoint> servers;
  // The tunnel's resolvers (IPv4 text).
  std::vector<std::string> dnsServers;
  // Split mode: IPv4 networks ("a.b.c.d/n") let through outside the tunnel.
  std::vector<std::string> direct;
  // The kill switch is on: the filter must outlive the process (a crash
  // leaves the machine closed; the next start decides).
  bool persistent = false;
  bool operator==(const FilterPolicy&) const = default;
};

// An on-link network of a local interface, read by the platform when it
// installs a policy.
struct OnLinkNet {
  std::string interfaceName;
  std::string network;  // "192.168.1.0" or "fd00:1::"
  int prefix = 0;
  bool ipv6 = false;
  bool operator==(const OnLinkNet&) const = default;
};

// The on-link networks a policy lets through: the tunnel's own excluded,
// nothing wider than /8 (IPv4) or /16 (IPv6), link-local IPv6 left to its
// own rule, duplicates dropped.
std::vector<OnLinkNet> FilterOnLinkNets(const std::vector<OnLinkNet>& all, const std::string& tunnelIfName);

}  // namespace netcfg
