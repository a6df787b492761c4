#pragma once
// The tunnel's address, MTU, DNS and routes: the route Manager, the
// mainland-direct routes in bulk, and the physical egress with host routes
// and socket protection. All of it runs on NetOps, so the logic is the same
// on every platform.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "netcfg/journal.h"
#include "netcfg/netops.h"

namespace netcfg {

// The tunnel's IP configuration as the VPN library reports it.
struct IPInfo {
  bool ok = false;  // false: the library has no address yet
  std::string address;
  std::string netmask = "255.255.255.255";
  std::vector<std::string> dns;  // at most three, no empty entries
  int mtu = 0;
  std::string address6;  // "2001:db8::2/64"; empty: the tunnel carries no IPv6
};

// What Apply and SyncMtu need of the VPN library's session: its IP
// configuration, and the companion library's address calls.
class TunnelSource {
 public:
  virtual ~TunnelSource() = default;
  virtual IPInfo GetIPInfo() = 0;
  // The bridge's add-address call; 0 is success. A missing bridge answers
  // something else, so the tool fallback runs.
  virtual std::uint32_t AddIPv4Address(const std::string& ifName, std::uint32_t ifIndex,
                                       const std::string& address, const std::string& netmask) = 0;
};

// The bridge's restore of the address state, when the bridge offers it.
using RestoreAddressFn = std::function<void()>;

struct routeSpec {
  std::string dest;
  int prefix = 0;
  std::string gw;
  std::uint32_t ifIdx = 0;
};

struct Egress {
  std::uint32_t IfIndex = 0;
  std::string Gateway;
  std::optional<std::uint32_t> LocalIP;  // host byte order
};

class Manager {
 public:
  // Every change is written to `journal` before it is made (see journal.h).
  explicit Manager(NetOps& ops, base::Clock& clock = base::SystemClock(), Journal* journal = &ChangeJournal());

  base::Error Apply(TunnelSource& tunnel, const std::string& ifName, bool split,
                    const std::vector<std::string>& chinaCIDRs, std::uint32_t ifIndex,
                    const std::string& physicalGateway);
  base::Result<int> SyncMtu(TunnelSource& tunnel);
  // Restore and RestoreKeepingChina also lift the kill switch's block.
  void Restore();
  void RestoreKeepingChina();

  // The kill switch while the tunnel is down: blocks outgoing IPv4 other
  // than to the gateway, loopback and the local link, and all IPv6 but
  // loopback and the local link, then takes away the
  // dead tunnel's half routes and the mainland-direct routes (blocked means
  // blocked, in split mode too). The gateway's /32 is the session's. Asking
  // again is harmless. An Apply lifts the block once its half routes are in
  // place; Restore and RestoreKeepingChina lift it at once.
  base::Error BlockOutsideTunnel(const std::string& gatewayIPv4);
  bool Blocking() const;
  // The kill switch while the tunnel is up: where the platform's block can
  // stand behind the live half routes (Linux), it goes in now, so that the
  // moment the tunnel device disappears nothing leaves outside it. Elsewhere
  // nothing happens until the drop. Lifted like the block itself.
  base::Error ArmBlockBehindTunnel(const std::string& gatewayIPv4);

  // The VPN server this session talks to: the packet filter lets its
  // address and port through outside the tunnel.
  void SetServer(const std::string& address, std::uint16_t port);
  // Whether the kill switch is on for this session, and the node it
  // belongs to: the filter then outlives the process, and the journal says
  // so for the next start.
  void SetKillSwitch(bool on, const std::string& node);
  // Takes over the block that a dead run's kill switch left standing (see
  // RecoverLeftovers): blocking as after a drop, until Restore or an Apply.
  base::Error AdoptHeldBlock(const HeldBlock& held);
  // The policy the packet filter holds now, if any.
  std::optional<FilterPolicy> Filter() const;
  // After the network changed: puts back the tunnel's routes and DNS that
  // another program removed, and installs the filter again (its on-link
  // networks read afresh). Says what it mended; nothing while an Apply runs.
  std::vector<std::string> Reassert();

  std::function<void(const std::string& level, const std::string& text)> Log;
  RestoreAddressFn RestoreIPv4Address;

  std::uint32_t InterfaceIndex() const;
  std::string InterfaceName() const;

  // Internals, reachable for tests.
  void restore(bool removeChina);
  base::Error addRoute(const std::string& dest, int prefix, const std::string& gw, std::uint32_t ifIdx);
  void deleteRoute(const std::string& dest, int prefix, const std::string& gw, std::uint32_t ifIdx);
  base::Result<std::uint32_t> waitInterfaceIndex(const std::string& name, base::Millis timeout);
  base::Result<std::uint32_t> findInterfaceIndex(const std::string& name);
  base::Result<std::uint32_t> findInterfaceIndexByIPHelper(const std::string& name);
  int forceDeleteHalfRoutes(std::uint32_t ifIdx);
  base::Result<std::vector<mibIPForwardRow>> readIPForwardTable();
  int deleteForwardMatches(const std::string& dest, int prefix, const std::string& gw, std::uint32_t ifIdx);
  void purgeChinaDirectRoutes();  // caller holds restoreMu
  // Removes mainland-direct routes that an earlier run recorded.
  void purgeRecordedChinaRoutes(const std::vector<std::string>& cidrs, const std::string& gw);
  base::Error runCmroute(const std::string& op, const std::vector<std::string>& cidrs, const std::string& gw);
  base::Error applyChinaRoutesNetsh(const std::vector<std::string>& cidrs, const std::string& gw);
  int countChinaSample(const std::vector<std::string>& cidrs, const std::string& gw, int n);
  int deleteChinaRoutesIPHelper(const std::vector<std::string>& cidrs, const std::string& gw);

  std::vector<routeSpec> addedRoutesForTest() const;
  bool chinaAppliedForTest() const { return chinaApplied_; }
  bool chinaViaCmrouteForTest() const { return chinaViaCmroute_; }

 private:
  base::Error applyLocked(TunnelSource& tunnel, const std::string& ifName, bool split,
                          const std::vector<std::string>& chinaCIDRs, std::uint32_t ifIndex,
                          const std::string& physicalGateway);
  base::Error writeChinaRoutes();
  bool aborted() const { return abortApply_.load(); }
  void log(const std::string& level, const std::string& text);
  void restoreFromOutside(bool removeChina);
  // The common body of restore; liftBlock false keeps the block and, while
  // it holds, the tunnel's DNS (Apply replaces both later).
  void restoreRoutes(bool removeChina, bool liftBlock);
  void unblockLocked();
  void blockIPv6Locked(const IPv6Policy& policy);
  void unblockIPv6Locked();
  void installFilterLocked(FilterPolicy policy);
  void removeFilterLocked();
  void markKillSwitchLocked();

  NetOps& ops_;
  base::Clock& clock_;
  Journal& journal_;
  // A Restore that arrives while Apply runs asks Apply to stop at its next
  // step and waits for it (applyMu_), then removes everything it recorded.
  std::mutex applyMu_;
  std::atomic<bool> abortApply_{false};

  mutable std::recursive_mutex restoreMu;  // restore, the mainland purge, the records below
  std::uint32_t interfaceIndex_ = 0;
  std::string interfaceName_;
  std::vector<routeSpec> addedRoutes_;
  bool chinaApplied_ = false;
  bool chinaViaCmroute_ = false;
  std::string chinaGateway_;
  std::vector<std::string> chinaCIDRs_;
  bool blocking_ = false;
  bool armed_ = false;  // the block stands behind live half routes
  std::string blockGateway_;
  std::optional<IPv6Policy> ipv6Policy_;  // what BlockIPv6 holds now
  bool ipv6Touched_ = false;               // BlockIPv6 was asked since the last lift
  std::optional<FilterPolicy> filter_;    // what the packet filter holds now
  FilterEndpoint server_;
  bool killSwitch_ = false;
  std::string node_;
  std::optional<JournalEntry> killSwitchMark_;  // recorded while armed or blocking
};

// The journal's entry for a mainland-direct batch.
JournalEntry bulkEntry(const std::vector<std::string>& cidrs, const std::string& gw);

// Physical egress, host routes and socket protection (stateless).
base::Result<Egress> DetectPhysicalEgress(NetOps& ops, std::uint32_t excludeIfIndex);
std::string detectDefaultGateway(NetOps& ops, std::uint32_t excludeIfIndex);
std::optional<std::uint32_t> primaryIPv4OnInterface(NetOps& ops, std::uint32_t ifIdx);
// The host route to the VPN server via the physical gateway. A /32 to the
// server that is already there (the user's, another program's) is left
// alone and used; only a route this process added is ever deleted, and
// only with the next hop it was added with.
base::Error ApplyHostRoute32(NetOps& ops, const std::string& peer, const std::string& gateway);
void DeleteHostRoute32(NetOps& ops, const std::string& peer);
// Puts the host route back via gateway when it is missing or ours goes
// through another gateway (a link that dropped, a new network); true when
// it changed something. A route that is someone else's stays.
bool EnsureHostRoute32(NetOps& ops, const std::string& peer, const std::string& gateway);
// Takes over a host route that a dead run added (and re-adds it if gone).
void AdoptHostRoute32(NetOps& ops, const std::string& peer, const std::string& gateway);
// The next hop of the host route this process added to peer; empty: none.
std::string OwnHostRouteGateway(const std::string& peer);
bool ProtectSocket(NetOps& ops, SocketHandle s, const Egress& egress);
bool trySetIPUnicastIf(NetOps& ops, SocketHandle s, std::uint32_t ifIdx);
bool tryBindAny(NetOps& ops, SocketHandle s);
bool tryBindLocal(NetOps& ops, SocketHandle s, std::optional<std::uint32_t> addr);
bool socketAlreadyBound(NetOps& ops, SocketHandle s);

// Whether the bulk route runner is usable ("ok"), else the reason.
std::pair<bool, std::string> Support(NetOps& ops);

// Where cmroute.dll and rundll32.exe are looked for.
base::Result<std::string> resolveCmrouteDLL(const std::string& exeDir);
std::string resolveRundll32(const std::string& systemRoot);

}  // namespace netcfg
