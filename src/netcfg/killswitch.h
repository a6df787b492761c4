#pragma once
// The kill switch's filter set for the Windows filtering platform, as plain
// data: which outbound and inbound IPv4 connections are let through while
// the tunnel is down. killswitch_win32.cpp only turns it into Fwpm* calls,
// so the set itself is checked on every platform.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace netcfg::wfp {

// ALE layers: new outbound connections (and first datagrams), and accepted
// inbound ones, whose replies would otherwise leave outside the tunnel.
enum class Layer { AuthConnectV4, AuthRecvAcceptV4 };
enum class Action { Permit, Block };
enum class Field { RemoteAddress, RemotePort, LocalPort, Protocol, LoopbackFlag };

// Conditions on the same field match any of their values; different fields
// must all match (the platform's own rule).
struct Condition {
  Field field;
  std::uint32_t value = 0;  // address (host order), port, protocol number
  std::uint32_t mask = 0;   // address mask (host order) for RemoteAddress
  bool operator==(const Condition&) const = default;
};

struct Filter {
  std::string name;
  Layer layer;
  Action action;
  std::uint8_t weight;  // higher is looked at first within our sublayer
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

// The whole set, for both layers: permit the gateway, loopback and DHCP;
// block DNS to anything but loopback (a resolver on the local link forwards
// the names outside the tunnel); permit the local subnets; block the rest.
std::vector<Filter> KillSwitchFilters(std::uint32_t gateway, const std::vector<Subnet>& localSubnets);

// Windows (killswitch_win32.cpp): the set in a dynamic filtering session
// of its own, for the gateway and the local subnets of the moment. Asking
// again for the same gateway keeps it; another gateway gets a new session
// before the old one closes. Unblock closes it, which removes every filter.
base::Error Block(const std::string& gatewayIPv4);
void Unblock();

// One line per filter, for logs and tests:
// "connect permit w15 gateway: remote=198.18.3.1/32".
std::string Describe(const Filter& f);

}  // namespace netcfg::wfp
