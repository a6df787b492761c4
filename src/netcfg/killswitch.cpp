/*
 * Turns the wanted filtering policy into a flat filter list and keeps the engine's installed set
 * in step with it. Guard's public calls each edit the wanted policy through change, which under
 * mu_ runs installLocked to render it and hand it to the Engine as a dynamic session or a
 * persistent set. syncWatch then watches local addresses while the IPv4 block or packet filter is
 * wanted, and each address change calls Refresh.
 */
#include "netcfg/killswitch.h"

#include <algorithm>

#include "applog/applog.h"
#include "base/format.h"
#include "netcfg/commands.h"
#include "netcfg/wfp_filters.h"

namespace netcfg::wfp {

namespace {

constexpr std::uint32_t kTcp = 6;
constexpr std::uint32_t kUdp = 17;
// Paired with prefix length 10 this is fe80::/10.
constexpr Address6 kLinkLocal = {0xfe, 0x80};

Condition remote(std::uint32_t network, int prefix) {
  return {Field::RemoteAddress, network, PrefixMaskHost(prefix)};
}

// Matches UDP or TCP to remote port 53: one field's conditions match any value, while different
// fields must all match.
const std::vector<Condition> kDnsPorts = {{Field::Protocol, kUdp}, {Field::Protocol, kTcp}, {Field::RemotePort, 53}};
const Condition kLoopback{Field::LoopbackFlag, 1};

// Hex groups with the longest run of zero groups (two or more) as "::".
std::string formatIPv6(const Address6& a) {
  // Only a run strictly longer than 1 can win, so a lone zero group stays "0" and the first of
  // equal runs is kept. fe80:0:0:0:0:0:0:1 has a run at group 1 of length 6, giving "fe80::1"; all
  // zeros gives "::".
  int best = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[2 * j] == 0 && a[2 * j + 1] == 0) ++j;
    if (j - i > bestLen) best = i, bestLen = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ":";
    out += base::Sprintf("%x", (a[2 * i] << 8) | a[2 * i + 1]);
  }
  return out;
}

std::string describe(const Condition& c) {
  switch (c.field) {
    case Field::RemoteAddress:
      return base::Sprintf("remote=%s/%d", FormatIPv4(c.value), __builtin_popcount(c.mask));
    case Field::RemoteAddress6:
      return base::Sprintf("remote=%s/%d", formatIPv6(c.address6), c.value);
    case Field::RemotePort:
      return base::Sprintf("rport=%d", c.value);
    case Field::LocalPort:
      return base::Sprintf("lport=%d", c.value);
    case Field::Protocol:
      return c.value == kTcp ? "proto=tcp" : c.value == kUdp ? "proto=udp" : base::Sprintf("proto=%d", c.value);
    case Field::LoopbackFlag:
      return "loopback";
    case Field::LocalInterface:
      return base::Sprintf("if=%d", c.value);
  }
  return "?";
}

const char* layerName(Layer l) {
  switch (l) {
    case Layer::AuthConnectV4: return "connect";
    case Layer::AuthRecvAcceptV4: return "accept";
    case Layer::AuthConnectV6: return "connect6";
    case Layer::AuthRecvAcceptV6: return "accept6";
  }
  return "?";
}

// The dns block at 12 outranks the local-link permit at 11, so a resolver on a local subnet is
// refused port 53. The gateway, at 15, is reached on any port.
void killSwitch4(std::vector<Filter>& out, Layer layer, std::uint32_t gateway, const std::vector<Subnet>& localSubnets) {
  out.push_back({"gateway", layer, Action::Permit, 15, {remote(gateway, 32)}});
  out.push_back({"loopback", layer, Action::Permit, 14, {kLoopback}});
  out.push_back({"dhcp", layer, Action::Permit, 13,
                 {{Field::Protocol, kUdp}, {Field::LocalPort, 68}, {Field::RemotePort, 67}}});
  // A resolver on the local link would forward the names outside the tunnel.
  out.push_back({"dns", layer, Action::Block, 12, kDnsPorts});
  if (!localSubnets.empty()) {
    Filter local{"local link", layer, Action::Permit, 11, {}};
    for (const auto& s : localSubnets) local.conditions.push_back(remote(s.network, s.prefix));
    out.push_back(std::move(local));
  }
  out.push_back({"everything else", layer, Action::Block, 0, {}});
}

// No catch-all block, so only port 53 is restricted; with no servers, only loopback reaches it.
void dnsOnly4(std::vector<Filter>& out, Layer layer, const std::vector<std::uint32_t>& servers) {
  out.push_back({"loopback", layer, Action::Permit, 14, {kLoopback}});
  if (!servers.empty()) {
    Filter permit{"dns servers", layer, Action::Permit, 13, {}};
    for (std::uint32_t s : servers) permit.conditions.push_back(remote(s, 32));
    permit.conditions.insert(permit.conditions.end(), kDnsPorts.begin(), kDnsPorts.end());
    out.push_back(std::move(permit));
  }
  out.push_back({"dns", layer, Action::Block, 12, kDnsPorts});
}

// Without a rule this runs only to block DNS and adds no catch-all, so other IPv6 passes. With a
// rule, the dns block at 12 outranks the tunnel permit at 11.
void ipv6Filters(std::vector<Filter>& out, Layer layer, const std::optional<IPv6Rule>& rule, bool blockDns) {
  out.push_back({"loopback", layer, Action::Permit, 14, {kLoopback}});
  if (rule) {
    out.push_back({"dhcp6", layer, Action::Permit, 13,
                   {{Field::Protocol, kUdp}, {Field::LocalPort, 546}, {Field::RemotePort, 547}}});
  }
  // Routers announce link-local resolvers, which forward outside the tunnel.
  if (blockDns) out.push_back({"dns", layer, Action::Block, 12, kDnsPorts});
  if (!rule) return;
  Condition linkLocal{Field::RemoteAddress6, 10};
  linkLocal.address6 = kLinkLocal;
  out.push_back({"link-local", layer, Action::Permit, 11, {linkLocal}});
  if (rule->tunnelIfIndex != 0) {
    out.push_back({"tunnel", layer, Action::Permit, 11, {{Field::LocalInterface, rule->tunnelIfIndex}}});
  }
  out.push_back({"everything else", layer, Action::Block, 0, {}});
}

// What a policy renders: the packet filter's alone while it is asked for.
Policy rendered(const Policy& p) {
  if (!p.filter) return p;
  Policy only;
  only.filter = p.filter;
  return only;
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

std::vector<Filter> Filters(const Policy& p, const std::vector<Subnet>& localSubnets) {
  std::vector<Filter> out;
  for (Layer layer : {Layer::AuthConnectV4, Layer::AuthRecvAcceptV4}) {
    // When both are set, only the kill switch set is built, which already blocks port 53 except to
    // loopback; each IPv4 layer gets its own copy.
    if (p.blockIPv4Gateway) {
      killSwitch4(out, layer, *p.blockIPv4Gateway, localSubnets);
    } else if (p.dnsServers) {
      dnsOnly4(out, layer, *p.dnsServers);
    }
  }
  // The IPv6 layers are filled whenever DNS is restricted, so IPv6 resolvers are blocked too.
  bool blockDns6 = p.blockIPv4Gateway || p.dnsServers;
  if (p.ipv6 || blockDns6) {
    for (Layer layer : {Layer::AuthConnectV6, Layer::AuthRecvAcceptV6}) ipv6Filters(out, layer, p.ipv6, blockDns6);
  }
  return out;
}

std::string Describe(const Filter& f) {
  std::string out = base::Sprintf("%s %s w%d %s:", layerName(f.layer), f.action == Action::Permit ? "permit" : "block",
                                  static_cast<int>(f.weight), f.name);
  for (const auto& c : f.conditions) out += " " + describe(c);
  return out;
}

base::Error Guard::BlockIPv4(std::uint32_t gateway) {
  return change([&](Policy& p) { p.blockIPv4Gateway = gateway; }, true);
}

base::Error Guard::BlockIPv6(const IPv6Rule& rule) {
  return change([&](Policy& p) { p.ipv6 = rule; }, true);
}

base::Error Guard::RestrictDns(const std::vector<std::uint32_t>& servers) {
  return change([&](Policy& p) { p.dnsServers = servers; }, true);
}

void Guard::UnblockIPv4() {
  (void)change([](Policy& p) { p.blockIPv4Gateway.reset(); }, false);
}

void Guard::UnblockIPv6() {
  (void)change([](Policy& p) { p.ipv6.reset(); }, false);
}

void Guard::LiftDns() {
  (void)change([](Policy& p) { p.dnsServers.reset(); }, false);
}

base::Error Guard::Apply(const FilterPolicy& policy) {
  if (base::Error err = CheckPolicy(policy)) return err;
  return change(
      [&](Policy& p) {
        p.filter = policy;
        // Flags persistent_ so that installLocked treats an earlier run's persistent set as stale
        // and clears it.
        if (!policy.persistent && !leftoversChecked_) persistent_ = true;
      },
      true);
}

void Guard::Remove() {
  (void)change(
      [this](Policy& p) {
        p.filter.reset();
        // This makes installLocked clear the persistent set even if this run never installed one.
        persistent_ = true;
      },
      false);
}

base::Error Guard::ClearLeftovers() {
  return change(
      [this](Policy& p) {
        if (!p.filter || !p.filter->persistent) persistent_ = true;
      },
      false);
}

void Guard::Refresh() {
  std::lock_guard lock(mu_);
  // Only the IPv4 block and the filter policy depend on the local link; when nothing differs,
  // installLocked makes no engine call.
  if (!wanted_.blockIPv4Gateway && !wanted_.filter) return;
  if (base::Error err = installLocked()) applog::Warn("filters not rebuilt for the new local addresses: " + err.Text());
}

Policy Guard::Wanted() const {
  std::lock_guard lock(mu_);
  return wanted_;
}

bool Guard::InForce() const {
  std::lock_guard lock(mu_);
  return rendered(wanted_) == installed_ && !stalePersistentLocked();
}

bool Guard::PersistentInForce() const {
  std::lock_guard lock(mu_);
  return persistent_;
}

bool Guard::stalePersistentLocked() const {
  return persistent_ && !(wanted_.filter && wanted_.filter->persistent);
}

// syncWatch runs after mu_ is released, because stopping the watch waits for a running Refresh,
// which itself takes mu_.
base::Error Guard::change(const std::function<void(Policy&)>& edit, bool revertOnFailure) {
  base::Error err;
  {
    std::lock_guard lock(mu_);
    Policy before = wanted_;
    bool persistentBefore = persistent_;
    edit(wanted_);
    err = installLocked();
    if (err && revertOnFailure) {
      // Nothing was changed on the engine.
      wanted_ = before;
      persistent_ = persistentBefore;
    } else if (err) {
      applog::Warn("filters not loosened, the stricter set stays: " + err.Text());
    }
  }
  syncWatch();
  return err;
}

base::Error Guard::installLocked() {
  // Reading the local link each time also catches a change that no
  // notification reported.
  std::vector<Subnet> subnets;
  std::vector<OnLinkNet> onLink;
  if (wanted_.filter) {
    onLink = FilterOnLinkNets(engine_.OnLinkNets(), wanted_.filter->tunnelIfName);
  } else if (wanted_.blockIPv4Gateway) {
    subnets = LocalSubnets(engine_.LocalAddresses());
  }
  bool stale = stalePersistentLocked();
  Policy want = rendered(wanted_);
  // The set in force stays only if both the rendered policy and the link data it was built from
  // are unchanged.
  bool same = want == installed_ && subnets == subnets_ && onLink == onLink_;
  if (same && !stale) return {};
  bool persistent = wanted_.filter && wanted_.filter->persistent;
  std::vector<Filter> set = wanted_.filter ? PolicyFilters(*wanted_.filter, onLink) : Filters(wanted_, subnets);
  // While a set is being filled, it never blocks more than it should.
  std::stable_partition(set.begin(), set.end(), [](const Filter& f) { return f.action == Action::Permit; });
  if (persistent) {
    // One transaction replaces the persistent set in force; a dynamic one
    // goes only once the new set stands.
    if (base::Error err = engine_.SetPersistent(set)) return err;
    persistent_ = true;
    if (session_) engine_.Close(*session_);
    session_.reset();
  } else if (set.empty()) {
    if (session_) engine_.Close(*session_);
    session_.reset();
  } else if (!same || !session_) {
    auto opened = engine_.Open(set);
    if (!opened) return opened.error();
    // The new set is complete before the old one goes: no gap.
    if (session_) engine_.Close(*session_);
    session_ = *opened;
  }
  // These move on only after the engine accepted the set; an early error return leaves them alone,
  // so InForce reports false.
  installed_ = std::move(want);
  subnets_ = std::move(subnets);
  onLink_ = std::move(onLink);
  if (stale) {
    // Standing beside the new set it only blocks more (the tunnel too):
    // tried again with every later change or refresh.
    if (base::Error err = engine_.SetPersistent({})) {
      applog::Warn("persistent filters not removed, they still block: " + err.Text());
    } else {
      persistent_ = false;
      leftoversChecked_ = true;
    }
  }
  return {};
}

void Guard::syncWatch() {
  // watchMu_ keeps WatchAddresses calls in the order their states were read; mu_ is held only
  // while reading.
  std::lock_guard watch(watchMu_);
  bool on;
  {
    std::lock_guard lock(mu_);
    on = wanted_.blockIPv4Gateway || wanted_.filter;
  }
  engine_.WatchAddresses(on, [this] { Refresh(); });
}

}  // namespace netcfg::wfp
