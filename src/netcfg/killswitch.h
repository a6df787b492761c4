#pragma once
// The Windows filtering platform's rules as plain data: the kill switch's
// IPv4 block, the IPv6 refusal and the DNS restriction, composed into one
// filter set, or the whole packet filter policy (wfp_filters.h), which
// takes their place while it is asked for. killswitch_win32.cpp only turns
// a set into Fwpm* calls, so what is let through is checked on every
// platform.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "netcfg/filter_policy.h"

namespace netcfg::wfp {

// ALE layers: new outbound connections (and first datagrams), and accepted
// inbound ones, whose replies would otherwise leave outside the tunnel.
enum class Layer { AuthConnectV4, AuthRecvAcceptV4, AuthConnectV6, AuthRecvAcceptV6 };
enum class Action { Permit, Block };
enum class Field { RemoteAddress, RemoteAddress6, RemotePort, LocalPort, Protocol, LoopbackFlag, LocalInterface };

using Address6 = std::array<std::uint8_t, 16>;

// Conditions on the same field match any of their values; different fields
// must all match (the platform's own rule).
struct Condition {
  Field field;
  // IPv4 address (host order), port, protocol number, interface index; the
  // prefix length of an IPv6 address.
  std::uint32_t value = 0;
  std::uint32_t mask = 0;  // IPv4 address mask (host order)
  Address6 address6{};     // RemoteAddress6
  bool operator==(const Condition&) const = default;
};

struct Filter {
  std::string name;
  Layer layer;
  Action action;
  std::uint8_t weight;  // 0..15, higher is looked at first within our sublayer
  std::vector<Condition> conditions;
};

// An IPv4 address of a local interface with its on-link prefix.
struct LocalAddress {
  std::uint32_t address = 0;  // host order
  int prefix = 0;
  bool up = false;
  bool loopback = false;
};

struct Subnet {
  std::uint32_t network = 0;  // host order
  int prefix = 0;
  bool operator==(const Subnet&) const = default;
};

// The networks of the local link: the on-link prefixes of interfaces that
// are up, without loopback, duplicates, or anything wider than a /8 (no
// link spans more; a wider prefix would let most of the internet through).
std::vector<Subnet> LocalSubnets(const std::vector<LocalAddress>& addresses);

struct IPv6Rule {
  std::uint32_t tunnelIfIndex = 0;  // 0: the tunnel carries no IPv6
  bool operator==(const IPv6Rule&) const = default;
};

// What is in force; each part absent is not filtered at all.
struct Policy {
  // The kill switch: IPv4 outside the tunnel blocked but to this gateway
  // (host order), loopback, DHCP and the local subnets.
  std::optional<std::uint32_t> blockIPv4Gateway;
  // IPv6 refused but loopback, fe80::/10, DHCPv6 and the tunnel.
  std::optional<IPv6Rule> ipv6;
  // Port 53 only to these IPv4 servers (host order) and loopback.
  std::optional<std::vector<std::uint32_t>> dnsServers;
  // The packet filter's whole policy: while set, it alone is rendered (it
  // covers what the parts above ask for), so one set is ever in force.
  std::optional<FilterPolicy> filter;
  bool empty() const { return !blockIPv4Gateway && !ipv6 && !dnsServers && !filter; }
  bool operator==(const Policy&) const = default;
};

// The whole set for a policy, on the layers each part needs. The IPv4 block
// is the kill switch's set as it always was: gateway, loopback and DHCP
// permitted, DNS blocked but to loopback, the local subnets permitted, the
// rest blocked. The tunnel's DNS servers are not let through while it
// holds: with the tunnel down they would be reached outside it.
std::vector<Filter> Filters(const Policy& policy, const std::vector<Subnet>& localSubnets);

// The policy in force on a filtering engine: every change builds the whole
// new set before the old one goes (no gap), and an empty policy removes the
// last. A set is either dynamic (a session of its own, gone with its handle
// or the process) or persistent (our own provider and sublayer, kept
// across a crash and a reboot until removed); while one replaces the
// other both stand for a moment, which only blocks more. Portable, so its
// order and failure rules are checked with a fake engine.
class Guard {
 public:
  using Session = std::uintptr_t;
  class Engine {
   public:
    virtual ~Engine() = default;
    // A session holding exactly these filters, permits first; all or nothing.
    virtual base::Result<Session> Open(const std::vector<Filter>& filters) = 0;
    virtual void Close(Session s) = 0;
    // Every filter of our persistent provider replaced by these in one
    // transaction, permits first; none removes them all, with the provider
    // and its sublayer. All or nothing.
    virtual base::Error SetPersistent(const std::vector<Filter>& filters) = 0;
    virtual std::vector<LocalAddress> LocalAddresses() = 0;
    // The on-link networks of the interfaces that are up, both families.
    virtual std::vector<OnLinkNet> OnLinkNets() = 0;
    // Calls `changed` whenever a local address changes, until asked to
    // stop; idempotent. Stopping waits for a call in progress.
    virtual void WatchAddresses(bool on, std::function<void()> changed) = 0;
  };

  explicit Guard(Engine& engine) : engine_(engine) {}

  // Tightening: on failure the old set stays and so does the old policy.
  base::Error BlockIPv4(std::uint32_t gateway);
  base::Error BlockIPv6(const IPv6Rule& rule);
  base::Error RestrictDns(const std::vector<std::uint32_t>& servers);
  // Loosening: the caller's state moves on regardless, so the policy does
  // too; should the new set fail, the stricter old one stays in force
  // until a later change or refresh succeeds.
  void UnblockIPv4();
  void UnblockIPv6();
  void LiftDns();
  // The packet filter's policy in place of the set in force (tightening
  // rules: a policy that cannot be installed leaves the old one). The
  // first one that is not persistent also takes away what an earlier run
  // left persistent.
  base::Error Apply(const FilterPolicy& policy);
  // The policy goes, and every persistent filter with it, ours or an
  // earlier run's (loosening rules).
  void Remove();
  // An earlier run's persistent filters go, unless this run's policy is
  // persistent (it replaced them when installed).
  base::Error ClearLeftovers();
  // The local addresses changed: a new set when the local link differs.
  void Refresh();

  Policy Wanted() const;
  bool InForce() const;  // the wanted policy is what is installed
  // Persistent filters of ours may be in force (installed, or left by an
  // earlier run and not yet removed).
  bool PersistentInForce() const;

 private:
  base::Error change(const std::function<void(Policy&)>& edit, bool revertOnFailure);
  base::Error installLocked();
  bool stalePersistentLocked() const;
  void syncWatch();

  Engine& engine_;
  std::mutex watchMu_;  // orders WatchAddresses calls; taken before mu_
  mutable std::mutex mu_;
  Policy wanted_;
  Policy installed_;
  std::vector<Subnet> subnets_;  // those of the installed set
  std::vector<OnLinkNet> onLink_;  // those of the installed filter policy
  std::optional<Session> session_;
  // A persistent set may be in force: ours, or an earlier run's that
  // Apply, Remove or ClearLeftovers was asked to take away.
  bool persistent_ = false;
  bool leftoversChecked_ = false;
};

// The process's guard on the system's filtering platform (Windows only).
Guard& SystemGuard();

// One line per filter, for logs and tests:
// "connect permit w15 gateway: remote=198.18.3.1/32".
std::string Describe(const Filter& f);

}  // namespace netcfg::wfp
