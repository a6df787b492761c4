#pragma once
// The one seam through which netcfg reaches the operating system: the route
// and interface tools, the IPv4 forwarding table, the interface list, the
// bulk route runner and socket options. The product's implementation is
// netops_win32.cpp, the Linux one netops_linux.cpp, and tests use
// tests/fakes/fake_netops.h. Everything above it (Manager, mainland routes,
// egress) is portable.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "netcfg/filter_policy.h"
#include "netcfg/journal.h"
#include "sys/sys.h"

namespace netcfg {

// One row of the IPv4 forwarding table (MIB_IPFORWARDROW); addresses and
// masks in network byte order.
struct mibIPForwardRow {
  std::uint32_t ForwardDest = 0;
  std::uint32_t ForwardMask = 0;
  std::uint32_t ForwardPolicy = 0;
  std::uint32_t ForwardNextHop = 0;
  std::uint32_t ForwardIfIndex = 0;
  std::uint32_t ForwardType = 0;
  std::uint32_t ForwardProto = 0;
  std::uint32_t ForwardAge = 0;
  std::uint32_t ForwardNextHopAS = 0;
  std::uint32_t ForwardMetric1 = 0;
  std::uint32_t ForwardMetric2 = 0;
  std::uint32_t ForwardMetric3 = 0;
  std::uint32_t ForwardMetric4 = 0;
  std::uint32_t ForwardMetric5 = 0;
};

// One run of the route tool. Windows: `route add|delete DEST mask MASK [GW]
// [metric M] [if N]`; Linux: the same change through `ip route`.
struct RouteOp {
  bool add = true;
  std::string dest;        // dotted IPv4
  int prefix = 32;
  std::string gw;          // empty: not given
  std::uint32_t ifIdx = 0; // 0: not given
  int metric = 0;          // 0: not given
};

// One row of the default-route listing, in listing order.
struct DefaultRouteLine {
  std::string gateway;          // as the listing shows it
  std::uint32_t ifIndex = 0;    // 0: could not be determined
};

// An adapter as the adapter list describes it.
struct AdapterInfo {
  std::string friendlyName;
  std::string description;
  std::uint32_t ifIndex = 0;
};

// What BlockIPv6 lets through besides loopback and the local link.
struct IPv6Policy {
  std::uint32_t tunnelIfIndex = 0;
  std::string tunnelIfName;
  std::string tunnelAddress;  // "fd00::2/64"; empty: the tunnel has none, so refuse all
  bool operator==(const IPv6Policy&) const = default;
};

// A socket handle of the platform (SOCKET on Windows, an fd on Linux).
using SocketHandle = std::uintptr_t;
constexpr SocketHandle kInvalidSocket = ~SocketHandle(0);

class NetOps {
 public:
  virtual ~NetOps() = default;

  // Tools. Each answers the combined output and exit status; the error is
  // for a tool that could not be started.
  virtual base::Result<sys::ProcessResult> Route(const RouteOp& op) = 0;
  virtual base::Result<sys::ProcessResult> SetMtu(std::uint32_t ifIdx, int mtu) = 0;
  virtual base::Result<sys::ProcessResult> SetAddress(const std::string& ifName, const std::string& addr,
                                                      const std::string& mask) = 0;
  // position 1 sets the first server; 2 and 3 add further ones.
  virtual base::Result<sys::ProcessResult> SetDns(const std::string& ifName, const std::string& server,
                                                  int position) = 0;
  // The default routes (0.0.0.0/0) with a gateway address, in listing order.
  virtual base::Result<std::vector<DefaultRouteLine>> DefaultRouteListing() = 0;

  // Bulk route runner: the whole list added ("add") or deleted ("delete")
  // in one run, killed after timeoutMs.
  virtual base::Result<sys::ProcessResult> RunBulkRoutes(const std::string& op,
                                                         const std::vector<std::string>& cidrs,
                                                         const std::string& gateway, int timeoutMs) = 0;
  // Whether the bulk runner can be used; the text says why not.
  virtual std::pair<bool, std::string> BulkSupport() = 0;

  // Forwarding table.
  virtual base::Result<std::vector<mibIPForwardRow>> ReadForwardTable() = 0;
  // 0 on success (the system's result code otherwise).
  virtual std::uint32_t DeleteForwardRow(const mibIPForwardRow& row) = 0;

  // Interfaces.
  // The system interface list, name compared ignoring case; 0 when absent.
  virtual std::uint32_t InterfaceIndexByName(const std::string& name) = 0;
  virtual base::Result<std::vector<AdapterInfo>> ListAdapters() = 0;
  // The interface's addresses (IPv4 and IPv6 as text) in the system's order.
  virtual base::Result<std::vector<std::string>> InterfaceAddresses(std::uint32_t ifIdx) = 0;

  // Undoes the interface changes that the platform cannot leave to the
  // adapter's removal (Linux: the address, MTU and DNS set on a tun that
  // outlives the session). Windows: nothing to do.
  virtual void RestoreInterfaceState() = 0;

  // The kill switch's block for the time the tunnel is down: outgoing IPv4
  // is refused except to the gateway, loopback and the local link. Asking
  // again is harmless; another gateway replaces the block without a gap.
  // Linux: unreachable routes behind the tunnel's half routes (the /32 to
  // the gateway stays more specific). Windows: filtering-platform filters
  // of a dynamic session, which also end with the process.
  virtual base::Error BlockOutside(const std::string& gatewayIPv4) = 0;
  // Lifts the block, including one that an earlier run left behind where
  // the platform keeps it past the process (Linux routes).
  virtual void Unblock() = 0;
  // Whether the block can be in place while the tunnel's half routes are
  // live without taking their traffic (Linux: unreachable routes of a
  // worse metric). Windows filters would also block the tunnel itself.
  virtual bool BlockStandsBehindTunnel() = 0;

  // IPv6 while a session is up and while the kill switch blocks: refused at
  // once (not dropped) everywhere but loopback and fe80::/10, so programs
  // fall back to IPv4 without waiting. With a tunnel address, IPv6 goes
  // into the tunnel instead and the refusal stands behind it. Asking again
  // replaces the policy without a gap. Linux: unreachable ::/1 and 8000::/1
  // (and the tunnel's address and routes); Windows: block filters in the
  // kill switch's dynamic filtering session. A system without IPv6 has
  // nothing to refuse and answers success.
  virtual base::Error BlockIPv6(const IPv6Policy& policy) = 0;
  virtual void UnblockIPv6() = 0;
  // Name resolution only through the tunnel's resolvers while connected.
  // Windows: port 53 (UDP and TCP) permitted only to these servers and
  // loopback, blocked elsewhere. Linux: nothing here; SetDns makes the
  // tunnel the resolver's only route.
  virtual base::Error RestrictDns(std::uint32_t tunnelIfIndex, const std::vector<std::string>& servers) = 0;
  virtual void LiftDnsRestriction() = 0;

  // The packet filter (filter_policy.h): the whole policy installed as one
  // set, replacing the one in force without a gap (the on-link networks are
  // read afresh each time). Linux: the nftables table "marlo"; Windows:
  // filters of the client's own provider and sublayer, persistent when the
  // policy asks. A system without a filter answers an error.
  virtual base::Error ApplyFilter(const FilterPolicy& policy) = 0;
  // Removes the client's filter, also one that an earlier run left behind.
  virtual void RemoveFilter() = 0;
  // Puts the tunnel's DNS back where another program replaced it since
  // (Linux: a rewritten resolv.conf, whose new text is then what a restore
  // gives back); true when it did.
  virtual bool ReassertDns() { return false; }

  // Undoes one change of a kind only this platform records in the change
  // journal (see journal.h), left by a process that died. False for a kind
  // it does not know.
  virtual bool UndoPlatformChange(const JournalEntry& entry) = 0;

  // Sockets.
  virtual bool SetUnicastInterface(SocketHandle s, std::uint32_t ifIdx) = 0;
  // addr in host byte order.
  virtual bool BindIPv4(SocketHandle s, std::uint32_t addr) = 0;
  // Port and address (host order) of a bound socket; nothing on failure.
  virtual std::optional<std::pair<std::uint16_t, std::uint32_t>> SocketName(SocketHandle s) = 0;
};

// The running system's implementation.
NetOps& SystemNetOps();

}  // namespace netcfg
