#pragma once
// The packet filter's policy (filter_policy.h) as filtering-platform data:
// both families, the ALE connect and accept layers, one set. The Guard
// (killswitch.h) installs it; killswitch_win32.cpp turns it into Fwpm*
// calls, so what is let through is checked on every platform.
//
// Inbound: the accept layers get the same set, so a local service answers
// the tunnel, loopback and the local link only; a connection from anywhere
// else outside the tunnel is refused.

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "netcfg/filter_policy.h"
#include "netcfg/killswitch.h"

namespace netcfg::wfp {

// An IPv6 address in text (hex groups, one "::", no zone, no dotted tail).
std::optional<Address6> ParseAddress6(std::string_view s);

// Every address of a policy is one the platform can filter on; the error
// names the first that is not.
base::Error CheckPolicy(const FilterPolicy& policy);

// The whole set for a checked policy, by falling weight in each layer:
// loopback and the VPN servers; DHCP and DHCPv6; port 53 to the tunnel's
// resolvers through the tunnel (any resolver there when it names none);
// port 53 blocked elsewhere; the tunnel; the local link (the on-link
// networks, IPv6 link-local and link multicast); the direct networks;
// the rest blocked. onLink is what FilterOnLinkNets kept.
std::vector<Filter> PolicyFilters(const FilterPolicy& policy, const std::vector<OnLinkNet>& onLink);

}  // namespace netcfg::wfp
