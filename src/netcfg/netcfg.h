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
#include "netcfg/netops.h"

namespace netcfg {

// The tunnel's IP configuration as the VPN library reports it.
struct IPInfo {
  bool ok = false;  // false: the library has no address yet
  std::string address;
  std::string netmask = "255.255.255.255";
  std::vector<std::string> dns;  // at most three, no empty entries
  int mtu = 0;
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
  explicit Manager(NetOps& ops, base::Clock& clock = base::SystemClock());

  base::Error Apply(TunnelSource& tunnel, const std::string& ifName, bool split,
                    const std::vector<std::string>& chinaCIDRs, std::uint32_t ifIndex,
                    const std::string& physicalGateway);
  base::Result<int> SyncMtu(TunnelSource& tunnel);
  void Restore();
  void RestoreKeepingChina();
  // While the tunnel is down, blocks outgoing IPv4 except to the gateway,
  // loopback and the local link. Restore, RestoreKeepingChina and a later
  // Apply (once its half routes are in place) take the block away.
  base::Error BlockOutsideTunnel(const std::string& gatewayIPv4);
  bool Blocking() const;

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

  NetOps& ops_;
  base::Clock& clock_;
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
  std::atomic<bool> blocking_{false};
};

// Physical egress, host routes and socket protection (stateless).
base::Result<Egress> DetectPhysicalEgress(NetOps& ops, std::uint32_t excludeIfIndex);
std::string detectDefaultGateway(NetOps& ops, std::uint32_t excludeIfIndex);
std::optional<std::uint32_t> primaryIPv4OnInterface(NetOps& ops, std::uint32_t ifIdx);
base::Error ApplyHostRoute32(NetOps& ops, const std::string& peer, const std::string& gateway);
void DeleteHostRoute32(NetOps& ops, const std::string& peer);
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
