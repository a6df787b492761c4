// Physical egress, the gateway's host route, and binding the library's UDP
// socket to the physical interface.
#include <map>
#include <mutex>

#include "applog/applog.h"
#include "base/format.h"
#include "base/text.h"
#include "netcfg/commands.h"
#include "netcfg/netcfg.h"

namespace netcfg {

namespace {

// The winning default route: the first listed one with a gateway address,
// not on the excluded interface (and, when asked, with a known index).
std::optional<DefaultRouteLine> pickDefault(NetOps& ops, std::uint32_t exclude, bool needIndex, base::Error* err) {
  auto listing = ops.DefaultRouteListing();
  if (!listing) {
    if (err) *err = listing.error();
    return std::nullopt;
  }
  for (const auto& line : *listing) {
    if (base::EqualFold(line.gateway, "On-link") || !ParseIPv4(line.gateway)) continue;
    if (needIndex && line.ifIndex == 0) continue;
    if (line.ifIndex == exclude && (needIndex || exclude != 0)) continue;
    return line;
  }
  return std::nullopt;
}


}  // namespace

base::Result<Egress> DetectPhysicalEgress(NetOps& ops, std::uint32_t excludeIfIndex) {
  base::Error err;
  auto line = pickDefault(ops, excludeIfIndex, true, &err);
  if (err) return err;
  if (!line) return base::Error::New("无法解析物理默认网关");
  return Egress{line->ifIndex, line->gateway, primaryIPv4OnInterface(ops, line->ifIndex)};
}

std::string detectDefaultGateway(NetOps& ops, std::uint32_t excludeIfIndex) {
  auto line = pickDefault(ops, excludeIfIndex, false, nullptr);
  return line ? line->gateway : std::string();
}

std::optional<std::uint32_t> primaryIPv4OnInterface(NetOps& ops, std::uint32_t ifIdx) {
  auto addrs = ops.InterfaceAddresses(ifIdx);
  if (!addrs) return std::nullopt;
  for (const auto& a : *addrs) {
    std::string s = a;
    // An IPv4 address stored in IPv4-mapped form counts as IPv4.
    if (base::ToLower(s).rfind("::ffff:", 0) == 0) s = s.substr(7);
    auto v = ParseIPv4(s);
    if (!v || (*v >> 24) == 127) continue;
    return v;
  }
  return std::nullopt;
}

namespace {
// Host routes this process added: peer -> next hop.
std::mutex g_hostMu;
std::map<std::string, std::string> g_hostRoutes;

// The next hop of a /32 to peer in the forwarding table, if there is one.
std::optional<std::string> existingHostRoute(NetOps& ops, std::uint32_t peer) {
  auto table = ops.ReadForwardTable();
  if (!table) return std::nullopt;
  for (const auto& r : *table) {
    if (NetToHost(r.ForwardDest) == peer && r.ForwardMask == 0xffffffffu) return FormatIPv4(NetToHost(r.ForwardNextHop));
  }
  return std::nullopt;
}
}  // namespace

namespace {
// Adds ours via g; the caller holds g_hostMu and has removed an older one.
base::Error addOwnHostRoute(NetOps& ops, const std::string& p, const std::string& g) {
  ChangeJournal().Record({"host", {p, g}});
  auto r = ops.Route(RouteOp{true, p, 32, g, 0, 0});
  bool ok = r && !r->timedOut && r->exitCode == 0;
  if (ok || (r && base::ContainsFold(r->output, "exists"))) {
    g_hostRoutes[p] = g;
    return {};
  }
  ChangeJournal().Undone({"host", {p, g}});
  return base::Errorf("添加 %s/32 via %s 失败: %s", p, g, r ? base::TrimSpace(r->output) : r.error().Text());
}

void dropOwnHostRoute(NetOps& ops, std::map<std::string, std::string>::iterator own) {
  (void)ops.Route(RouteOp{false, own->first, 32, own->second, 0, 0});
  ChangeJournal().Undone({"host", {own->first, own->second}});
  g_hostRoutes.erase(own);
}
}  // namespace

base::Error ApplyHostRoute32(NetOps& ops, const std::string& peer, const std::string& gateway) {
  std::string p = base::TrimSpace(peer), g = base::TrimSpace(gateway);
  auto peerAddr = ParseIPv4(p);
  if (!peerAddr || !ParseIPv4(g)) return base::Errorf("非法主机路由 peer=%s gw=%s", p, g);
  std::lock_guard lock(g_hostMu);
  auto own = g_hostRoutes.find(p);
  if (own != g_hostRoutes.end() && own->second == g) return {};
  if (own == g_hostRoutes.end()) {
    // Someone else's route to the server is theirs: used, never replaced.
    if (auto there = existingHostRoute(ops, *peerAddr)) {
      applog::Infof("a route to %s/32 via %s was already there; it stays", p, *there);
      return {};
    }
  } else {
    // Ours, through an earlier gateway: replaced by the current one.
    dropOwnHostRoute(ops, own);
  }
  return addOwnHostRoute(ops, p, g);
}

bool EnsureHostRoute32(NetOps& ops, const std::string& peer, const std::string& gateway) {
  std::string p = base::TrimSpace(peer), g = base::TrimSpace(gateway);
  auto peerAddr = ParseIPv4(p);
  if (!peerAddr || !ParseIPv4(g)) return false;
  std::lock_guard lock(g_hostMu);
  auto own = g_hostRoutes.find(p);
  auto there = existingHostRoute(ops, *peerAddr);
  if (own != g_hostRoutes.end()) {
    if (own->second == g && there == g) return false;
    // Gone with the link, or through a gateway that is no longer ours.
    dropOwnHostRoute(ops, own);
  } else if (there) {
    return false;
  }
  return !addOwnHostRoute(ops, p, g);
}

void DeleteHostRoute32(NetOps& ops, const std::string& peer) {
  std::string p = base::TrimSpace(peer);
  std::lock_guard lock(g_hostMu);
  auto own = g_hostRoutes.find(p);
  if (own == g_hostRoutes.end()) return;
  (void)ops.Route(RouteOp{false, p, 32, own->second, 0, 0});
  ChangeJournal().Undone({"host", {p, own->second}});
  g_hostRoutes.erase(own);
}

void AdoptHostRoute32(NetOps& ops, const std::string& peer, const std::string& gateway) {
  std::string p = base::TrimSpace(peer), g = base::TrimSpace(gateway);
  auto peerAddr = ParseIPv4(p);
  if (!peerAddr || !ParseIPv4(g)) return;
  std::lock_guard lock(g_hostMu);
  ChangeJournal().Record({"host", {p, g}});
  g_hostRoutes[p] = g;
  if (!existingHostRoute(ops, *peerAddr)) (void)ops.Route(RouteOp{true, p, 32, g, 0, 0});
}

std::string OwnHostRouteGateway(const std::string& peer) {
  std::lock_guard lock(g_hostMu);
  auto own = g_hostRoutes.find(base::TrimSpace(peer));
  return own == g_hostRoutes.end() ? std::string() : own->second;
}

bool socketAlreadyBound(NetOps& ops, SocketHandle s) {
  auto name = ops.SocketName(s);
  return name && (name->first != 0 || name->second != 0);
}

bool trySetIPUnicastIf(NetOps& ops, SocketHandle s, std::uint32_t ifIdx) { return ops.SetUnicastInterface(s, ifIdx); }

bool tryBindAny(NetOps& ops, SocketHandle s) {
  if (socketAlreadyBound(ops, s)) return true;
  return ops.BindIPv4(s, 0);
}

bool tryBindLocal(NetOps& ops, SocketHandle s, std::optional<std::uint32_t> addr) {
  if (socketAlreadyBound(ops, s)) return true;
  if (!addr) return false;
  return ops.BindIPv4(s, *addr);
}

bool ProtectSocket(NetOps& ops, SocketHandle s, const Egress& egress) {
  if (s == 0 || s == kInvalidSocket || egress.IfIndex == 0) return false;
  if (trySetIPUnicastIf(ops, s, egress.IfIndex) && tryBindAny(ops, s)) return true;
  if (egress.LocalIP && tryBindLocal(ops, s, egress.LocalIP)) return true;
  return false;
}

}  // namespace netcfg
