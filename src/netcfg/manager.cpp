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

Manager::Manager(NetOps& ops, base::Clock& clock) : ops_(ops), clock_(clock) {}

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
  restore(false);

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
  blocking_.store(false);

  std::vector<std::string> dns;
  for (const auto& d : ip.dns) {
    if (ParseIPv4(base::TrimSpace(d)) && dns.size() < 3) dns.push_back(base::TrimSpace(d));
  }
  if (!dns.empty()) {
    for (std::size_t i = 0; i < dns.size(); ++i) (void)ops_.SetDns(ifName, dns[i], static_cast<int>(i) + 1);
    log("Info", "DNS 已设置: " + base::Join(dns, ", "));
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

void Manager::Restore() {
  restoreFromOutside(true);
  blocking_.store(false);
}
void Manager::RestoreKeepingChina() {
  restoreFromOutside(false);
  blocking_.store(false);
}

void Manager::restore(bool removeChina) {
  std::lock_guard lock(restoreMu);
  for (auto it = addedRoutes_.rbegin(); it != addedRoutes_.rend(); ++it) {
    deleteRoute(it->dest, it->prefix, it->gw, it->ifIdx);
  }
  addedRoutes_.clear();
  if (interfaceIndex_ != 0) {
    int n = forceDeleteHalfRoutes(interfaceIndex_) + deleteForwardMatches("0.0.0.0", 0, "", interfaceIndex_);
    if (n > 0) log("Info", base::Sprintf("已强制清理 TUN 半网段/默认路由 %d 条 (if #%d)", n, interfaceIndex_));
  } else {
    forceDeleteHalfRoutes(0);
  }
  if (removeChina) purgeChinaDirectRoutes();
  if (RestoreIPv4Address) RestoreIPv4Address();
  ops_.RestoreInterfaceState();
  interfaceIndex_ = 0;
  interfaceName_.clear();
}

base::Error Manager::addRoute(const std::string& dest, int prefix, const std::string& gw, std::uint32_t ifIdx) {
  if (!ParseIPv4(dest) || !ParseIPv4(gw)) return base::Errorf("添加路由 %s/%d 失败: %s", dest, prefix, "invalid address");
  RouteOp op{true, dest, prefix, gw, ifIdx, 1};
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

// Placeholder of the block: records the wish only, until the platform
// filters land.
base::Error Manager::BlockOutsideTunnel(const std::string& gatewayIPv4) {
  blocking_.store(true);
  log("Warning", "Kill Switch: blocking IPv4 outside the tunnel except " + gatewayIPv4);
  return {};
}

bool Manager::Blocking() const { return blocking_.load(); }

}  // namespace netcfg
