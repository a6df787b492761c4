/*
 * Turns a filter policy into nftables text. Resolvers, on-link networks and direct networks are
 * first parsed, with unparsable entries dropped, and grouped into four interval sets. An output
 * chain then accepts loopback, the tunnel, the servers, DHCP, link-local traffic and members of
 * those sets, and rejects the rest. Port 53 traffic first jumps to a chain that admits only the
 * tunnel's resolvers. The script opens with the removal text, so the old table is replaced within
 * the same script.
 */
#include "netcfg/nft_rules.h"

#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "netcfg/commands.h"

namespace netcfg {

namespace {

// Appending "/128" lets the CIDR parser check a bare address; text that already has a slash is
// refused, so "2001:db8::1/64" is not taken as a host.
bool isIPv6Address(const std::string& s) { return s.find('/') == std::string::npos && ParseIPv6CIDR(s + "/128"); }

std::string joinElements(const std::vector<std::string>& items) { return base::Join(items, ", "); }

// An interval set; nft needs at least one element to declare one with
// elements, so an empty set is declared bare.
void addSet(std::string& out, const char* name, const char* type, const std::vector<std::string>& items) {
  out += base::Sprintf("  set %s {\n    type %s\n    flags interval\n    auto-merge\n", name, type);
  if (!items.empty()) out += "    elements = { " + joinElements(items) + " }\n";
  out += "  }\n";
}

}  // namespace

std::string RenderNftRemoval() {
  // Declaring the table first gives the delete something to remove even on a machine where it did
  // not exist.
  return base::Sprintf("table inet %s\ndelete table inet %s\n", kNftTable, kNftTable);
}

std::string RenderNftScript(const FilterPolicy& p, const std::vector<OnLinkNet>& onLink) {
  // A name with spaces, or of 16 or more characters, becomes empty, and every tunnel accept below
  // is then left out.
  const std::string tun = PlainInterfaceName(p.tunnelIfName) && p.tunnelIfName.find(' ') == std::string::npos &&
                                  p.tunnelIfName.size() < 16
                              ? p.tunnelIfName
                              : std::string();
  std::vector<std::string> dns4, onlink4, onlink6, direct4;
  for (const auto& d : p.dnsServers) {
    std::string t = base::TrimSpace(d);
    if (ParseIPv4(t)) dns4.push_back(t);
  }
  for (const auto& n : FilterOnLinkNets(onLink, tun)) {
    if (n.ipv6) {
      if (ParseIPv6CIDR(base::Sprintf("%s/%d", n.network, n.prefix)))
        onlink6.push_back(base::Sprintf("%s/%d", n.network, n.prefix));
    } else if (auto a = ParseIPv4(n.network)) {
      onlink4.push_back(base::Sprintf("%s/%d", FormatIPv4(*a & PrefixMaskHost(n.prefix)), n.prefix));
    }
  }
  for (const auto& c : p.direct) {
    // nft refuses host bits beyond the prefix: the network part only.
    if (auto cidr = ParseCIDR(base::TrimSpace(c))) {
      direct4.push_back(base::Sprintf("%s/%d", FormatIPv4(cidr->addr & PrefixMaskHost(cidr->prefix)), cidr->prefix));
    }
  }

  std::string out = RenderNftRemoval();
  out += base::Sprintf("table inet %s {\n", kNftTable);
  addSet(out, "dns4", "ipv4_addr", dns4);
  addSet(out, "onlink4", "ipv4_addr", onlink4);
  addSet(out, "onlink6", "ipv6_addr", onlink6);
  addSet(out, "direct4", "ipv4_addr", direct4);

  // Names only to the tunnel's resolvers, only through the tunnel.
  out += "  chain dns {\n";
  if (!tun.empty()) {
    // With no IPv4 resolver listed, any DNS sent through the tunnel is accepted.
    out += base::Sprintf(dns4.empty() ? "    oifname \"%s\" accept\n" : "    oifname \"%s\" ip daddr @dns4 accept\n", tun);
  }
  out += "    meta l4proto tcp reject with tcp reset\n    reject with icmpx type admin-prohibited\n  }\n";

  out += "  chain output {\n    type filter hook output priority filter; policy accept;\n";
  out += "    oif lo accept\n";
  // This comes before the tunnel accept, and the dns chain ends in rejects, so DNS traffic is
  // never accepted by a later rule.
  out += "    meta l4proto { tcp, udp } th dport 53 jump dns\n";
  if (!tun.empty()) out += base::Sprintf("    oifname \"%s\" accept\n", tun);
  for (const auto& s : p.servers) {
    std::string a = base::TrimSpace(s.address);
    const char* family = ParseIPv4(a) ? "ip" : isIPv6Address(a) ? "ip6" : nullptr;
    // A server whose address is neither IPv4 nor a bare IPv6 address, or whose port is 0, gets no
    // rule.
    if (!family || s.port == 0) continue;
    out += base::Sprintf("    %s daddr %s meta l4proto { tcp, udp } th dport %d accept\n", family, a,
                         static_cast<int>(s.port));
  }
  out += "    udp sport 68 udp dport 67 accept\n";
  out += "    udp sport 546 udp dport 547 accept\n";
  // Neighbour discovery, router solicitation and the link's own multicast.
  out += "    ip6 daddr { fe80::/10, ff02::/16 } accept\n";
  out += "    ip daddr @onlink4 accept\n";
  out += "    ip6 daddr @onlink6 accept\n";
  out += "    ip daddr @direct4 accept\n";
  // Refused, not dropped: programs fail at once instead of waiting.
  out += "    meta l4proto tcp reject with tcp reset\n";
  out += "    reject with icmpx type admin-prohibited\n";
  out += "  }\n}\n";
  return out;
}

}  // namespace netcfg
