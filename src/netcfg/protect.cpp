// Physical egress, the gateway's host route, and binding the library's UDP
// socket to the physical interface.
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

base::Error ApplyHostRoute32(NetOps& ops, const std::string& peer, const std::string& gateway) {
  std::string p = base::TrimSpace(peer), g = base::TrimSpace(gateway);
  if (!ParseIPv4(p) || !ParseIPv4(g)) return base::Errorf("非法主机路由 peer=%s gw=%s", p, g);
  ChangeJournal().Record({"host", {p}});
  (void)ops.Route(RouteOp{false, p, 32, "", 0, 0});
  auto r = ops.Route(RouteOp{true, p, 32, g, 0, 0});
  if (r && !r->timedOut && r->exitCode == 0) return {};
  if (r && base::ContainsFold(r->output, "exists")) return {};
  return base::Errorf("添加 %s/32 via %s 失败: %s", p, g, r ? base::TrimSpace(r->output) : r.error().Text());
}

void DeleteHostRoute32(NetOps& ops, const std::string& peer) {
  std::string p = base::TrimSpace(peer);
  if (!ParseIPv4(p)) return;
  (void)ops.Route(RouteOp{false, p, 32, "", 0, 0});
  ChangeJournal().Undone({"host", {p}});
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
