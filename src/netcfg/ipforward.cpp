// The forwarding-table side of the route manager: reading the table and
// deleting the rows that match a route, whoever added them.
#include "base/text.h"
#include "netcfg/commands.h"
#include "netcfg/netcfg.h"

namespace netcfg {

base::Result<std::vector<mibIPForwardRow>> Manager::readIPForwardTable() { return ops_.ReadForwardTable(); }

int Manager::deleteForwardMatches(const std::string& dest, int prefix, const std::string& gw, std::uint32_t ifIdx) {
  auto d = ParseIPv4(dest);
  if (!d) return 0;
  std::uint32_t wantDest = HostToNet(*d), wantMask = HostToNet(PrefixMaskHost(prefix));
  auto g = ParseIPv4(base::TrimSpace(gw));
  auto table = readIPForwardTable();
  if (!table) return 0;
  int n = 0;
  for (const auto& row : *table) {
    if (row.ForwardDest != wantDest || row.ForwardMask != wantMask) continue;
    if (ifIdx != 0 && row.ForwardIfIndex != ifIdx) continue;
    if (g && row.ForwardNextHop != HostToNet(*g)) continue;
    mibIPForwardRow copy = row;
    if (ops_.DeleteForwardRow(copy) == 0) ++n;
  }
  return n;
}

int Manager::forceDeleteHalfRoutes(std::uint32_t ifIdx) {
  return deleteForwardMatches("0.0.0.0", 1, "", ifIdx) + deleteForwardMatches("128.0.0.0", 1, "", ifIdx);
}

}  // namespace netcfg
