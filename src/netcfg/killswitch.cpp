#include "netcfg/killswitch.h"

#include <algorithm>

#include "base/format.h"
#include "netcfg/commands.h"

namespace netcfg::wfp {

namespace {

constexpr std::uint32_t kTcp = 6;
constexpr std::uint32_t kUdp = 17;

Condition remote(std::uint32_t network, int prefix) {
  return {Field::RemoteAddress, network, PrefixMaskHost(prefix)};
}

std::string describe(const Condition& c) {
  switch (c.field) {
    case Field::RemoteAddress:
      return base::Sprintf("remote=%s/%d", FormatIPv4(c.value), __builtin_popcount(c.mask));
    case Field::RemotePort:
      return base::Sprintf("rport=%d", c.value);
    case Field::LocalPort:
      return base::Sprintf("lport=%d", c.value);
    case Field::Protocol:
      return c.value == kTcp ? "proto=tcp" : c.value == kUdp ? "proto=udp" : base::Sprintf("proto=%d", c.value);
    case Field::LoopbackFlag:
      return "loopback";
  }
  return "?";
}

}  // namespace

std::vector<Subnet> LocalSubnets(const std::vector<LocalAddress>& addresses) {
  std::vector<Subnet> out;
  for (const auto& a : addresses) {
    if (!a.up || a.loopback || a.prefix < 8 || a.prefix > 32) continue;
    Subnet s{a.address & PrefixMaskHost(a.prefix), a.prefix};
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

std::vector<Filter> KillSwitchFilters(std::uint32_t gateway, const std::vector<Subnet>& localSubnets) {
  std::vector<Filter> out;
  for (Layer layer : {Layer::AuthConnectV4, Layer::AuthRecvAcceptV4}) {
    out.push_back({"gateway", layer, Action::Permit, 15, {remote(gateway, 32)}});
    out.push_back({"loopback", layer, Action::Permit, 14, {{Field::LoopbackFlag, 1, 0}}});
    out.push_back({"dhcp", layer, Action::Permit, 13,
                   {{Field::Protocol, kUdp, 0}, {Field::LocalPort, 68, 0}, {Field::RemotePort, 67, 0}}});
    out.push_back({"dns", layer, Action::Block, 12,
                   {{Field::Protocol, kUdp, 0}, {Field::Protocol, kTcp, 0}, {Field::RemotePort, 53, 0}}});
    if (!localSubnets.empty()) {
      Filter local{"local link", layer, Action::Permit, 11, {}};
      for (const auto& s : localSubnets) local.conditions.push_back(remote(s.network, s.prefix));
      out.push_back(std::move(local));
    }
    out.push_back({"everything else", layer, Action::Block, 0, {}});
  }
  return out;
}

std::string Describe(const Filter& f) {
  std::string out = base::Sprintf("%s %s w%d %s:", f.layer == Layer::AuthConnectV4 ? "connect" : "accept",
                                  f.action == Action::Permit ? "permit" : "block", static_cast<int>(f.weight), f.name);
  for (const auto& c : f.conditions) out += " " + describe(c);
  return out;
}

}  // namespace netcfg::wfp
