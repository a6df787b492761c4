/*
 * Builds the Windows Filtering Platform rule set for a filter policy, together with the IPv6 text
 * parser and the policy check it relies on. PolicyFilters runs family() once per layer: the two
 * IPv4 authorisation layers, then the two IPv6 ones. Each pass adds the same ladder of filters
 * with falling weights, from loopback and servers at 15 down to a blocking catch-all at 0.
 * Addresses of the wrong family, or that do not parse, are skipped.
 */
#include "netcfg/wfp_filters.h"

#include "base/format.h"
#include "base/text.h"
#include "netcfg/commands.h"

namespace netcfg::wfp {

namespace {

constexpr std::uint32_t kTcp = 6;
constexpr std::uint32_t kUdp = 17;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a:b:c" into its groups; empty text is no groups.
bool hexGroups(std::string_view part, std::vector<std::uint16_t>& out) {
  // Empty text is accepted so that either side of "::" may be empty.
  if (part.empty()) return true;
  std::size_t p = 0;
  for (;;) {
    std::size_t q = part.find(':', p);
    if (q == std::string_view::npos) q = part.size();
    std::string_view g = part.substr(p, q - p);
    // Each group must have one to four hex digits, for example "db8" gives 0x0db8; the '.' of a
    // dotted IPv4 tail fails here.
    if (g.empty() || g.size() > 4) return false;
    unsigned v = 0;
    for (char c : g) {
      int d = hexDigit(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    out.push_back(static_cast<std::uint16_t>(v));
    if (q == part.size()) return true;
    p = q + 1;
  }
}

Condition remote4(std::uint32_t address, int prefix) {
  return {Field::RemoteAddress, address & PrefixMaskHost(prefix), PrefixMaskHost(prefix)};
}

Condition remote6(const Address6& address, int prefix) {
  // For IPv6 the prefix length goes into the value slot instead of a mask.
  Condition c{Field::RemoteAddress6, static_cast<std::uint32_t>(prefix)};
  c.address6 = address;
  return c;
}

void addDnsPorts(std::vector<Condition>& out) {
  out.push_back({Field::Protocol, kUdp});
  out.push_back({Field::Protocol, kTcp});
  out.push_back({Field::RemotePort, 53});
}

// The address condition of text in a family, or none.
std::optional<Condition> hostCondition(const std::string& text, bool six) {
  std::string t = base::TrimSpace(text);
  if (six) {
    auto a = ParseAddress6(t);
    if (!a) return std::nullopt;
    return remote6(*a, 128);
  }
  auto a = ParseIPv4(t);
  if (!a) return std::nullopt;
  return remote4(*a, 32);
}

void family(std::vector<Filter>& out, Layer layer, bool six, const FilterPolicy& p,
            const std::vector<OnLinkNet>& onLink) {
  out.push_back({"loopback", layer, Action::Permit, 15, {{Field::LoopbackFlag, 1}}});
  // One filter per server: an address and a port in one filter each match
  // any of their values, which would pair one server's port with another.
  for (const auto& s : p.servers) {
    auto addr = hostCondition(s.address, six);
    if (!addr) continue;
    // The two protocol conditions match either TCP or UDP.
    out.push_back({"server", layer, Action::Permit, 15,
                   {*addr, {Field::RemotePort, s.port}, {Field::Protocol, kTcp}, {Field::Protocol, kUdp}}});
  }
  if (six) {
    out.push_back({"dhcp6", layer, Action::Permit, 14,
                   {{Field::Protocol, kUdp}, {Field::LocalPort, 546}, {Field::RemotePort, 547}}});
  } else {
    out.push_back({"dhcp", layer, Action::Permit, 14,
                   {{Field::Protocol, kUdp}, {Field::LocalPort, 68}, {Field::RemotePort, 67}}});
  }
  bool tunnel = p.tunnelIfIndex != 0;
  if (tunnel) {
    // Through the tunnel only: the same resolver reached beside it would
    // see every name in the clear.
    Filter dns{"tunnel dns", layer, Action::Permit, 13, {{Field::LocalInterface, p.tunnelIfIndex}}};
    bool named = false;
    for (const auto& d : p.dnsServers) {
      // Only resolvers of this pass's family are added.
      if (auto c = hostCondition(d, six)) dns.conditions.push_back(*c), named = true;
    }
    // Resolvers of the other family only: this one asks none.
    if (named || p.dnsServers.empty()) {
      addDnsPorts(dns.conditions);
      out.push_back(std::move(dns));
    }
  }
  // Weight 12 sits below the tunnel DNS permit at 13, so only DNS that matches that permit gets
  // past this block.
  Filter dnsBlock{"dns", layer, Action::Block, 12, {}};
  addDnsPorts(dnsBlock.conditions);
  out.push_back(std::move(dnsBlock));
  // The tunnel permit at 11 lies under the DNS block, so DNS through the tunnel to an unlisted
  // resolver is still blocked.
  if (tunnel) out.push_back({"tunnel", layer, Action::Permit, 11, {{Field::LocalInterface, p.tunnelIfIndex}}});

  Filter local{"local link", layer, Action::Permit, 10, {}};
  if (six) {
    // Address6 holds 0xfe, 0x80 followed by zeros, giving fe80::/10.
    local.conditions.push_back(remote6({0xfe, 0x80}, 10));
    // Neighbour discovery, router solicitation, DHCPv6's servers.
    local.conditions.push_back(remote6({0xff, 0x02}, 16));
  }
  for (const auto& n : onLink) {
    if (n.ipv6 != six) continue;
    if (six) {
      if (auto a = ParseAddress6(n.network)) local.conditions.push_back(remote6(*a, n.prefix));
    } else if (auto a = ParseIPv4(n.network)) {
      local.conditions.push_back(remote4(*a, n.prefix));
    }
  }
  // Without on-link networks the IPv4 pass adds no local filter at all.
  if (!local.conditions.empty()) out.push_back(std::move(local));

  if (!six && !p.direct.empty()) {
    // One filter per layer, not thousands: conditions on one field match
    // any of their values.
    Filter direct{"direct", layer, Action::Permit, 9, {}};
    direct.conditions.reserve(p.direct.size());
    for (const auto& cidr : p.direct) {
      if (auto c = ParseCIDR(base::TrimSpace(cidr))) direct.conditions.push_back(remote4(c->addr, c->prefix));
    }
    if (!direct.conditions.empty()) out.push_back(std::move(direct));
  }
  // Weight 0 loses to every permit above it.
  out.push_back({"everything else", layer, Action::Block, 0, {}});
}

}  // namespace

std::optional<Address6> ParseAddress6(std::string_view s) {
  // 39 characters is the length of eight full groups joined by seven colons.
  if (s.empty() || s.size() > 39) return std::nullopt;
  std::vector<std::uint16_t> head, tail;
  std::size_t gap = s.find("::");
  if (gap != std::string_view::npos) {
    if (s.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    if (!hexGroups(s.substr(0, gap), head) || !hexGroups(s.substr(gap + 2), tail)) return std::nullopt;
    // "::" stands for at least one zero group, so at most seven are written out; "::" alone gives
    // all zeros.
    if (head.size() + tail.size() > 7) return std::nullopt;
  } else if (!hexGroups(s, head) || head.size() != 8) {
    return std::nullopt;
  }
  Address6 a{};
  auto put = [&a](std::size_t group, std::uint16_t v) {
    a[2 * group] = static_cast<std::uint8_t>(v >> 8);
    a[2 * group + 1] = static_cast<std::uint8_t>(v);
  };
  for (std::size_t i = 0; i < head.size(); ++i) put(i, head[i]);
  // Tail groups are right-aligned, for example "fe80::1" puts 0xfe80 in group 0 and 1 in group 7.
  for (std::size_t i = 0; i < tail.size(); ++i) put(8 - tail.size() + i, tail[i]);
  return a;
}

// Returns the first invalid entry found: servers, then resolvers, then direct networks, then the
// tunnel index.
base::Error CheckPolicy(const FilterPolicy& p) {
  auto host = [](const std::string& s) {
    std::string t = base::TrimSpace(s);
    return ParseIPv4(t) || ParseAddress6(t);
  };
  for (const auto& s : p.servers) {
    if (!host(s.address)) return base::Errorf("invalid server address %s", s.address);
    if (s.port == 0) return base::Errorf("invalid server port for %s", s.address);
  }
  for (const auto& d : p.dnsServers) {
    if (!host(d)) return base::Errorf("invalid DNS server %s", d);
  }
  for (const auto& c : p.direct) {
    if (!ParseCIDR(base::TrimSpace(c))) return base::Errorf("invalid direct network %s", c);
  }
  // A named tunnel needs an index, because the filters match it by index only.
  if (!p.tunnelIfName.empty() && p.tunnelIfIndex == 0) return base::Errorf("tunnel %s has no index", p.tunnelIfName);
  return {};
}

std::vector<Filter> PolicyFilters(const FilterPolicy& p, const std::vector<OnLinkNet>& onLink) {
  std::vector<Filter> out;
  // Each layer receives a full copy of its family's ladder.
  for (Layer layer : {Layer::AuthConnectV4, Layer::AuthRecvAcceptV4}) family(out, layer, false, p, onLink);
  for (Layer layer : {Layer::AuthConnectV6, Layer::AuthRecvAcceptV6}) family(out, layer, true, p, onLink);
  return out;
}

}  // namespace netcfg::wfp
