#pragma once
// The packet filter's policy rendered as one nftables script that replaces
// the client's table in a single transaction: no moment without a filter,
// and nothing of another program's tables touched. Portable text, so what
// is let through is checked as data.

#include <string>
#include <vector>

#include "netcfg/filter_policy.h"

namespace netcfg {

inline constexpr const char* kNftTable = "marlo";

// The script for `nft -f` (or libnftables): creates the table if missing,
// deletes it and builds it anew, all in one transaction. Values that do
// not parse (addresses, networks, the interface name) are left out.
std::string RenderNftScript(const FilterPolicy& policy, const std::vector<OnLinkNet>& onLink);
// Removes the table; harmless when it is absent.
std::string RenderNftRemoval();

}  // namespace netcfg
