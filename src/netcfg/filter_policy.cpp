#include "netcfg/filter_policy.h"

#include <algorithm>

#include "base/text.h"

namespace netcfg {

std::vector<OnLinkNet> FilterOnLinkNets(const std::vector<OnLinkNet>& all, const std::string& tunnelIfName) {
  std::vector<OnLinkNet> out;
  for (const auto& n : all) {
    if (!tunnelIfName.empty() && n.interfaceName == tunnelIfName) continue;
    if (n.ipv6) {
      // fe80::/10 has a rule of its own; a short prefix would be most of
      // the internet.
      if (n.prefix < 16 || n.prefix > 128 || base::ToLower(n.network).rfind("fe8", 0) == 0) continue;
    } else if (n.prefix < 8 || n.prefix > 32 || n.network.rfind("127.", 0) == 0) {
      continue;
    }
    auto same = [&](const OnLinkNet& o) { return o.network == n.network && o.prefix == n.prefix; };
    if (std::none_of(out.begin(), out.end(), same)) out.push_back(n);
  }
  return out;
}

}  // namespace netcfg
