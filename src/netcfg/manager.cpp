// The route manager: the tunnel's address, MTU, DNS and half routes, and the
// record that lets restore take exactly those away again.
#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "netcfg/commands.h"
#include "netcfg/netcfg.h"

namespace netcfg {

namespace {


// Stands in for the end of an Apply that a Restore cut short.
base::Error abortedError() { return base::Error::New("网络配置已被断开操作中止"); }

std::string trimmedOutput(const base::Result<sys::ProcessResult>& r) {
  return r ? base::TrimSpace(r->output) : r.error().Text();
}

bool succeeded(const base::Result<sys::ProcessResult>& r) { return r && !r->timedOut && r->exitCode == 0; }

}  // namespace

Manager::Manager(NetOps& ops, base::Clock& clock, Journal* journal)
    : ops_(ops), clock_(clock), journal_(*journal) {}

namespace {
JournalEntry routeJournalEntry(const std::string& dest, int prefix, const std::string& gw, std::uint32_t ifIdx) {
  return {"route", {dest, std::to_string(prefix), gw, std::to_string(ifIdx)}};
}
const JournalEntry kBlock4Entry{"block4", {}};
const JournalEntry kBlock6Entry{"block6", {}};
const JournalEntry kFilterEntry{"filter", {}};
}  // namespace

std::uint32_t Manager::InterfaceIndex() const {
  std::lock_guard lock(restoreMu);
  return interfaceIndex_;
}

std::string Manager::InterfaceName() const {
  std::lock_guard lock(restoreMu);
  return interfaceName_;
}

std::vector<routeSpec> Manager::addedRoutesForTest() const {
  std::lock_guard lock(restoreMu);
  return addedRoutes_;
}

void Manager::log(const std::string& level, const std::string& text) {
  if (Log) Log(level, text);
}

base::Error Manager::Apply(TunnelSource& tunnel, const std::string& ifName, bool split,
                           const std::vector<std::string>& chinaCIDRs, std::uint32_t ifIndex,
                           const std::string& physicalGateway) {
  std::lock_guard apply(applyMu_);
  if (aborted()) return abortedError();
  return applyLocked(tunnel, ifName, split, chinaCIDRs, ifIndex, physicalGateway);
}

base::Error Manager::applyLocked(TunnelSource& tunnel, const std::string& ifName, bool split,
                                 const std::vector<std::string>& chinaCIDRs, std::uint32_t ifIndex,
                                 const std::string& physicalGateway) {
  restoreRoutes(false, false);

  IPInfo ip = tunnel.GetIPInfo();
  if (!ip.ok) return base::Error::New("无法读取 OpenConnect IP 配置");
  // Every value below reaches a tool: refuse what is not an address or a name.
  if (!ParseIPv4(ip.address) || !ParseIPv4(ip.netmask)) {
    return base::Errorf("无法读取 OpenConnect IP 配置: %s/%s", ip.address, ip.netmask);
  }
  if (!PlainInterfaceName(ifName)) return base::Errorf("无法解析网卡接口: %s", ifName);

  if (ifIndex == 0) {
    auto idx = waitInterfaceIndex(ifName, base::Millis(15000));
    if (!idx) return idx.error();
    ifIndex = *idx;
  }
  if (aborted()) return abortedError();
  {
    std::lock_guard lock(restoreMu);
    interfaceIndex_ = ifIndex;
    interfaceName_ = ifName;
  }
  log("Info", base::Sprintf("配置网络: 接口 %s (#%d), IP %s", ifName, ifIndex, ip.address));

  int mtu = ip.mtu < 1 ? 1400 : ip.mtu;
  (void)ops_.SetMtu(ifIndex, mtu);

  std::uint32_t bridge = tunnel.AddIPv4Address(ifName, ifIndex, ip.address, ip.netmask);
  if (bridge != 0) {
    auto r = ops_.SetAddress(ifName, ip.address, ip.netmask);
    if (!succeeded(r)) return base::Errorf("设置 TUN IP 失败 (0x%x): %s", bridge, trimmedOutput(r));
  }
  if (aborted()) return abortedError();

  if (split) {
    std::string gw = physicalGateway.empty() ? detectDefaultGateway(ops_, ifIndex) : physicalGateway;
    if (gw.empty()) return base::Error::New("无法解析物理默认网关，智能分流失败");
    {
      std::lock_guard lock(restoreMu);
      chinaCIDRs_ = chinaCIDRs;
      chinaGateway_ = gw;
    }
    if (auto err = writeChinaRoutes()) return err;
  } else {
    std::lock_guard lock(restoreMu);
    purgeChinaDirectRoutes();
  }
  if (aborted()) return abortedError();

  for (const char* half : {"0.0.0.0", "128.0.0.0"}) {
    if (auto err = addRoute(half, 1, ip.address, ifIndex)) return err;
    if (aborted()) return abortedError();
  }
  std::vector<std::string> dns;
  for (const auto& d : ip.dns) {
    if (ParseIPv4(base::TrimSpace(d)) && dns.size() < 3) dns.push_back(base::TrimSpace(d));
  }
  {
    std::lock_guard lock(restoreMu);
    // IPv6 would pass beside the tunnel (the mainland list is IPv4 only,
    // so in split mode too): into the tunnel when it carries IPv6, refused
    // otherwise. Before the IPv4 block goes, so the kill switch never
    // leaves a gap.
    std::string addr6 = base::TrimSpace(ip.address6);
    blockIPv6Locked(IPv6Policy{ifIndex, ifName, ParseIPv6CIDR(addr6) ? addr6 : std::string()});
    // The filter holds where routes do not: another program's more
    // specific route or rule still finds nothing open outside the tunnel.
    FilterPolicy fp;
    fp.tunnelIfName = ifName;
    fp.tunnelIfIndex = ifIndex;
    if (!server_.address.empty()) fp.servers.push_back(server_);
    fp.dnsServers = dns;
    if (split) fp.direct = chinaCIDRs;
    fp.persistent = killSwitch_;
    installFilterLocked(std::move(fp));
    // Only now that the tunnel's routes carry the traffic may the kill
    // switch's block go.
    if (blocking_ || armed_) unblockLocked();
  }
  if (!dns.empty()) {
    for (std::size_t i = 0; i < dns.size(); ++i) (void)ops_.SetDns(ifName, dns[i], static_cast<int>(i) + 1);
    // Only the tunnel's resolvers may be asked: a resolver beside them
    // would see every name, and a poisoned one answers first.
    if (base::Error err = ops_.RestrictDns(ifIndex, dns)) log("Warning", "DNS 限制失败: " + err.Text());
    log("Info", "DNS 已设置: " + base::Join(dns, ", "));
  } else {
    // A tunnel without resolvers of its own: an earlier tunnel's
    // restriction must not outlive it.
    ops_.LiftDnsRestriction();
  }
  log("Info", std::string("网络配置完成: ") + (split ? "智能分流（系统路由）" : "全局模式"));
  return {};
}

base::Result<int> Manager::SyncMtu(TunnelSource& tunnel) {
  std::uint32_t idx = InterfaceIndex();
  if (idx == 0) return base::Error::New("VPN 接口尚未配置");
  IPInfo ip = tunnel.GetIPInfo();
  if (!ip.ok) return base::Error::New("无法读取 OpenConnect MTU");
  if (ip.mtu < 576) return base::Errorf("非法 MTU: %d", ip.mtu);
  auto r = ops_.SetMtu(idx, ip.mtu);
  if (!succeeded(r)) return base::Errorf("设置 MTU=%d 失败: %s", ip.mtu, trimmedOutput(r));
  log("Info", base::Sprintf("已同步 TUN MTU=%d", ip.mtu));
  return ip.mtu;
}

void Manager::restoreFromOutside(bool removeChina) {
  abortApply_.store(true);
  std::lock_guard apply(applyMu_);
  abortApply_.store(false);
  restore(removeChina);
}

void Manager::Restore() { restoreFromOutside(true); }
void Manager::RestoreKeepingChina() { restoreFromOutside(false); }

void Manager::restore(bool removeChina) { restoreRoutes(removeChina, true); }

void Manager::restoreRoutes(bool removeChina, bool liftBlock) {
  std::lock_guard lock(restoreMu);
  for (auto it = addedRoutes_.rbegin(); it != addedRoutes_.rend(); ++it) {
    deleteRoute(it->dest, it->prefix, it->gw, it->ifIdx);
    journal_.Undone(routeJournalEntry(it->dest, it->prefix, it->gw, it->ifIdx));
  }
  addedRoutes_.clear();
  // Only our own tunnel's: another client's interface and routes are its own.
  if (interfaceIndex_ != 0) {
    int n = forceDeleteHalfRoutes(interfaceIndex_) + deleteForwardMatches("0.0.0.0", 0, "", interfaceIndex_);
    if (n > 0) log("Info", base::Sprintf("已强制清理 TUN 半网段/默认路由 %d 条 (if #%d)", n, interfaceIndex_));
  }
  if (removeChina) purgeChinaDirectRoutes();
  // While the block holds, the dead tunnel's DNS servers stay set: with the
  // system's own back, names would be asked of a resolver on the local
  // link, which forwards them outside the tunnel.
  if (liftBlock || !blocking_) {
    if (RestoreIPv4Address) RestoreIPv4Address();
    ops_.RestoreInterfaceState();
    ops_.LiftDnsRestriction();
  }
  interfaceIndex_ = 0;
  interfaceName_.clear();
  // Lifted last, after the routes it stood in for are gone; only what this
  // process put there (an earlier run's is the recovery's).
  if (liftBlock) {
    unblockIPv6Locked();
    unblockLocked();
    removeFilterLocked();
  }
}

base::Error Manager::BlockOutsideTunnel(const std::string& gatewayIPv4) {
  std::string gw = base::TrimSpace(gatewayIPv4);
  if (!ParseIPv4(gw)) return base::Errorf("Kill Switch 阻断失败: 非法网关地址 %s", gw);
  std::lock_guard apply(applyMu_);
  std::lock_guard lock(restoreMu);
  // The block first: the half routes go only once nothing can take their
  // place but the block.
  journal_.Record(kBlock4Entry);
  if (base::Error err = ops_.BlockOutside(gw)) {
    return base::Wrap("Kill Switch 阻断失败", err);
  }
  // The dead tunnel carries no IPv6 either.
  blockIPv6Locked(IPv6Policy{});
  // The filter without the tunnel: only the server, the local link and
  // DHCP, and it outlives the process.
  FilterPolicy fp;
  fp.servers.push_back(server_.address == gw ? server_ : FilterEndpoint{gw, server_.port ? server_.port : std::uint16_t(443)});
  fp.persistent = true;
  installFilterLocked(std::move(fp));
  if (!blocking_ || blockGateway_ != gw) {
    log("Info", base::Sprintf("Kill Switch：已阻断隧道外的 IPv4 流量（仅放行网关 %s、本机回环与本地链路）", gw));
  }
  blocking_ = true;
  blockGateway_ = gw;
  // The half routes point into a dead tunnel; the mainland-direct routes
  // would outrank the block on a routing table, so they go as well and the
  // next Apply writes them again.
  restoreRoutes(true, false);
  return {};
}

base::Error Manager::ArmBlockBehindTunnel(const std::string& gatewayIPv4) {
  std::string gw = base::TrimSpace(gatewayIPv4);
  if (!ParseIPv4(gw)) return base::Errorf("Kill Switch 阻断失败: 非法网关地址 %s", gw);
  if (!ops_.BlockStandsBehindTunnel()) return {};
  std::lock_guard apply(applyMu_);
  std::lock_guard lock(restoreMu);
  journal_.Record(kBlock4Entry);
  if (base::Error err = ops_.BlockOutside(gw)) return base::Wrap("Kill Switch 阻断失败", err);
  armed_ = true;
  return {};
}

bool Manager::Blocking() const {
  std::lock_guard lock(restoreMu);
  return blocking_;
}

void Manager::unblockLocked() {
  if (!blocking_ && !armed_) return;
  ops_.Unblock();
  journal_.Undone(kBlock4Entry);
  armed_ = false;
  if (!blocking_) return;
  blocking_ = false;
  blockGateway_.clear();
  log("Info", "Kill Switch：已解除隧道外流量的阻断");
}

void Manager::blockIPv6Locked(const IPv6Policy& policy) {
  if (ipv6Policy_ == policy) return;
  journal_.Record(kBlock6Entry);
  ipv6Touched_ = true;
  if (base::Error err = ops_.BlockIPv6(policy)) {
    log("Warning", "IPv6 阻断失败: " + err.Text());
    return;
  }
  if (!ipv6Policy_) {
    log("Info", policy.tunnelAddress.empty() ? "IPv6：隧道外的 IPv6 流量已拒绝（仅放行本机回环与本地链路）"
                                             : "IPv6：经隧道 " + policy.tunnelAddress);
  }
  ipv6Policy_ = policy;
}

void Manager::unblockIPv6Locked() {
  if (!ipv6Touched_) return;
  ipv6Touched_ = false;
  ops_.UnblockIPv6();
  journal_.Undone(kBlock6Entry);
  ipv6Policy_.reset();
}

void Manager::SetServer(const std::string& address, std::uint16_t port) {
  std::lock_guard lock(restoreMu);
  server_ = FilterEndpoint{base::TrimSpace(address), port ? port : std::uint16_t(443)};
}

void Manager::SetKillSwitch(bool on, const std::string& node) {
  std::lock_guard lock(restoreMu);
  killSwitch_ = on;
  node_ = node;
}

std::optional<FilterPolicy> Manager::Filter() const {
  std::lock_guard lock(restoreMu);
  return filter_;
}

void Manager::installFilterLocked(FilterPolicy policy) {
  if (filter_ == policy) return;
  journal_.Record(kFilterEntry);
  if (base::Error err = ops_.ApplyFilter(policy)) {
    // The routes and blocks still stand; the log says the filter does not.
    log("Warning", "数据包过滤未生效: " + err.Text());
    if (!filter_) journal_.Undone(kFilterEntry);
    return;
  }
  if (!filter_) log("Info", "数据包过滤已启用：隧道外仅放行服务器、本地链路与 DHCP");
  filter_ = std::move(policy);
  markKillSwitchLocked();
}

// The journal's mark that the block must survive this process: present
// while a persistent filter stands.
void Manager::markKillSwitchLocked() {
  std::optional<JournalEntry> want;
  if (filter_ && filter_->persistent) {
    std::string gw = filter_->servers.empty() ? std::string() : filter_->servers.front().address;
    std::uint16_t port = filter_->servers.empty() ? 443 : filter_->servers.front().port;
    want = JournalEntry{"killswitch", {gw, std::to_string(port), node_}};
  }
  if (want == killSwitchMark_) return;
  if (want) journal_.Record(*want);
  if (killSwitchMark_) journal_.Undone(*killSwitchMark_);
  killSwitchMark_ = want;
}

void Manager::removeFilterLocked() {
  if (!filter_) return;
  ops_.RemoveFilter();
  filter_.reset();
  markKillSwitchLocked();
  journal_.Undone(kFilterEntry);
}

base::Error Manager::AdoptHeldBlock(const HeldBlock& held) {
  std::string gw = base::TrimSpace(held.gateway);
  if (!ParseIPv4(gw)) return base::Errorf("Kill Switch 阻断失败: 非法网关地址 %s", gw);
  {
    std::lock_guard lock(restoreMu);
    server_ = FilterEndpoint{gw, held.port ? held.port : std::uint16_t(443)};
    killSwitch_ = true;
    node_ = held.node;
  }
  for (const auto& e : held.entries) {
    if (e.kind == "host" && e.fields.size() >= 2) AdoptHostRoute32(ops_, e.fields[0], e.fields[1]);
  }
  // The same calls as after a drop: each is harmless where the block still
  // stands, and puts back what a reboot took away.
  return BlockOutsideTunnel(gw);
}

std::vector<std::string> Manager::Reassert() {
  std::unique_lock apply(applyMu_, std::try_to_lock);
  if (!apply.owns_lock()) return {};
  std::lock_guard lock(restoreMu);
  std::vector<std::string> out;
  if (interfaceIndex_ != 0 && !addedRoutes_.empty()) {
    auto table = readIPForwardTable();
    for (const auto& r : addedRoutes_) {
      auto dest = ParseIPv4(r.dest);
      if (!table || !dest) break;
      bool there = std::any_of(table->begin(), table->end(), [&](const mibIPForwardRow& row) {
        return NetToHost(row.ForwardDest) == *dest && row.ForwardMask == HostToNet(PrefixMaskHost(r.prefix)) &&
               (row.ForwardIfIndex == r.ifIdx || NetToHost(row.ForwardNextHop) == ParseIPv4(r.gw).value_or(0));
      });
      if (there) continue;
      auto added = ops_.Route(RouteOp{true, r.dest, r.prefix, r.gw, r.ifIdx, 1});
      if (succeeded(added)) out.push_back(base::Sprintf("%s/%d", r.dest, r.prefix));
    }
  }
  if (ops_.ReassertDns()) out.push_back("DNS");
  if (filter_) {
    if (base::Error err = ops_.ApplyFilter(*filter_)) log("Warning", "数据包过滤未生效: " + err.Text());
  }
  return out;
}

base::Error Manager::addRoute(const std::string& dest, int prefix, const std::string& gw, std::uint32_t ifIdx) {
  if (!ParseIPv4(dest) || !ParseIPv4(gw)) return base::Errorf("添加路由 %s/%d 失败: %s", dest, prefix, "invalid address");
  RouteOp op{true, dest, prefix, gw, ifIdx, 1};
  journal_.Record(routeJournalEntry(dest, prefix, gw, ifIdx));
  auto r = ops_.Route(op);
  if (!succeeded(r) && !(r && base::Contains(r->output, "exists"))) {
    auto second = ops_.Route(RouteOp{true, dest, prefix, gw, 0, 0});
    if (!succeeded(second) && !(second && base::Contains(base::ToLower(second->output), "exists"))) {
      return base::Errorf("添加路由 %s/%d 失败: %s", dest, prefix, trimmedOutput(second));
    }
  }
  {
    std::lock_guard lock(restoreMu);
    addedRoutes_.push_back({dest, prefix, gw, ifIdx});
  }
  log("Info", base::Sprintf("路由 %s/%d → %s (if #%d)", dest, prefix, gw, ifIdx));
  return {};
}

void Manager::deleteRoute(const std::string& dest, int prefix, const std::string& gw, std::uint32_t ifIdx) {
  if (deleteForwardMatches(dest, prefix, gw, ifIdx) > 0) return;
  if (!ParseIPv4(dest)) return;
  std::string g = ParseIPv4(base::TrimSpace(gw)) ? base::TrimSpace(gw) : std::string();
  if (!g.empty()) (void)ops_.Route(RouteOp{false, dest, prefix, g, 0, 0});
  (void)ops_.Route(RouteOp{false, dest, prefix, "", 0, 0});
  if (ifIdx != 0) (void)ops_.Route(RouteOp{false, dest, prefix, "", ifIdx, 0});
}

base::Result<std::uint32_t> Manager::waitInterfaceIndex(const std::string& name, base::Millis timeout) {
  auto deadline = clock_.Now() + timeout;
  while (clock_.Now() < deadline) {
    auto idx = findInterfaceIndex(name);
    if (idx && *idx != 0) return *idx;
    if (aborted()) return abortedError();
    clock_.Sleep(base::Millis(200));
  }
  return base::Errorf("无法解析网卡接口: %s", name);
}

base::Result<std::uint32_t> Manager::findInterfaceIndex(const std::string& name) {
  if (std::uint32_t idx = ops_.InterfaceIndexByName(name)) return idx;
  return findInterfaceIndexByIPHelper(name);
}

base::Result<std::uint32_t> Manager::findInterfaceIndexByIPHelper(const std::string& name) {
  auto list = ops_.ListAdapters();
  if (!list) return list.error();
  std::string want = base::ToLower(name);
  for (const auto& a : *list) {
    if (base::EqualFold(a.friendlyName, name) || base::EqualFold(a.description, name) ||
        base::Contains(base::ToLower(a.friendlyName), want)) {
      return a.ifIndex;
    }
  }
  return base::Error::New("interface not found");
}

}  // namespace netcfg
