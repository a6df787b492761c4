// The UDP (DTLS) path: keep the library's UDP traffic off the tunnel with a
// host route and socket binding, and watch whether DTLS is up.
#include "applog/applog.h"
#include "base/format.h"
#include "base/text.h"
#include "vpn/helpers.h"
#include "vpn/session.h"

namespace vpn {
namespace {

// The highest byte comes first, so 0xC0A80001 becomes 192.168.0.1.
std::string dotted(std::uint32_t hostOrder) {
  return base::Sprintf("%d.%d.%d.%d", hostOrder >> 24, (hostOrder >> 16) & 255, (hostOrder >> 8) & 255,
                       hostOrder & 255);
}

// The dotted form of an IPv4 literal (also IPv4-mapped IPv6); "" otherwise.
std::string ipv4Literal(const std::string& text) {
  std::string t = text;
  if (base::ToLower(t).rfind("::ffff:", 0) == 0) t = t.substr(7);
  std::vector<std::string> parts = base::Split(t, ".");
  if (parts.size() != 4) return {};
  std::uint32_t v = 0;
  for (const auto& p : parts) {
    if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos) return {};
    int n = std::stoi(p);
    if (n > 255) return {};
    v = (v << 8) | static_cast<std::uint32_t>(n);
  }
  return dotted(v);
}

}  // namespace

// The scheme and any path or query are stripped; when splitHostPort fails, the whole remaining
// authority is returned as the host.
std::string hostOfURL(const std::string& text) {
  std::string rest = text;
  if (auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of("/?"));
  std::string host, port;
  if (splitHostPort(rest, &host, &port)) return host;
  return rest;
}

// The port the connect URL names; 443 when it names none.
std::uint16_t portOfURL(const std::string& text) {
  std::string rest = text;
  if (auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of("/?"));
  std::string host, port;
  // For example, "host:8443" gives 8443, while "host:0", "host:99999", no port at all, or a
  // non-digit port give 443.
  if (!splitHostPort(rest, &host, &port) || port.empty() || port.size() > 5) return 443;
  int n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return 443;
    n = n * 10 + (c - '0');
  }
  return n > 0 && n < 65536 ? static_cast<std::uint16_t>(n) : 443;
}

// The library's gateway is tried first, then the configured gateway, then the server URL's host.
// The first candidate that gives an IPv4 address wins. A literal skips the lookup, and a lookup
// uses its first result.
std::string Session::resolvePeerIPv4(const std::string& libraryGateway, const Options& opt) {
  auto resolve = [this](const std::string& host) -> std::string {
    if (std::string lit = ipv4Literal(host); !lit.empty()) return lit;
    std::vector<std::string> found = env_.lookupIPv4(host);
    return found.empty() ? std::string() : found.front();
  };
  for (const std::string& raw : {libraryGateway, opt.GatewayAddress}) {
    std::string t = base::TrimSpace(raw);
    if (t.empty()) continue;
    // The scheme goes first: its colon is not a port separator.
    if (base::ToLower(t).rfind("https://", 0) == 0) t = t.substr(8);
    else if (base::ToLower(t).rfind("http://", 0) == 0) t = t.substr(7);
    // The path is cut off before splitting, so a port followed by a path still separates.
    t = t.substr(0, t.find('/'));
    std::string host, port;
    if (splitHostPort(t, &host, &port)) t = host;
    if (std::string ip = resolve(t); !ip.empty()) return ip;
  }
  std::string server = base::TrimSpace(opt.ServerURL);
  if (!server.empty()) {
    // A bare server name gets a scheme, so that hostOfURL strips the right prefix.
    if (!base::Contains(server, "://")) server = "https://" + server;
    if (std::string ip = resolve(hostOfURL(server)); !ip.empty()) return ip;
  }
  return {};
}

// The detected egress is stored under mu for onProtectSocket, and the peer is stored on the
// attempt. The packet filter learns the server endpoint, and a /32 route through the physical
// gateway is added only when both the peer and the gateway are known. The protect handler is
// registered last, once the egress has been cached.
void Session::prepareDtlsEgress(const AttemptPtr& a, const Options& opt) {
  netcfg::Egress detected;
  bool haveEgress = false;
  auto e = netcfg::DetectPhysicalEgress(net_, 0);
  if (!e) {
    log("Warning", "无法缓存物理默认网关，protect_socket 可能无效: " + e.error().Text());
  } else {
    detected = *e;
    haveEgress = true;
    {
      std::lock_guard lock(mu);
      egress = detected;
    }
    log("Info", base::Sprintf("物理出口已缓存: 接口 #%d，网关 %s，本地 %s", detected.IfIndex, detected.Gateway,
                              detected.LocalIP ? dotted(*detected.LocalIP) : std::string("0.0.0.0")));
  }
  std::string libGateway = lib_.GetIPInfo(a->vpninfo).gateway;
  std::string peer = resolvePeerIPv4(libGateway, opt);
  {
    std::lock_guard lock(mu);
    a->peer = peer;
  }
  // The packet filter lets the server through outside the tunnel.
  std::string url = buildConnectURL(opt.ServerURL, opt.GatewayAddress);
  // This runs even when peer is empty, so the filter always gets the current server setting.
  netcfg_->SetServer(peer, portOfURL(url));
  netcfg_->SetKillSwitch(opt.KillSwitch, url);
  if (peer.empty()) {
    log("Warning", "无法解析 VPN 公网端点，DTLS 主机路由可能缺失");
  } else if (haveEgress && !detected.Gateway.empty()) {
    if (base::Error err = netcfg::ApplyHostRoute32(net_, peer, detected.Gateway))
      log("Warning", "服务器 /32 主机路由失败: " + err.Text());
    else
      log("Info", base::Sprintf("已添加服务器主机路由 %s/32（供 DTLS UDP 直连）", peer));
  } else {
    log("Warning", "无物理网关，跳过服务器 /32");
  }
  registerProtectSocket(a);
}

// Like the other callbacks, the library hands back the attempt.
void Session::protectEntry(void* priv, int fd) { static_cast<Attempt*>(priv)->session.onProtectSocket(fd); }

void Session::registerProtectSocket(const AttemptPtr& a) {
  // Without a library context, no handler is registered and DTLS sockets stay unbound.
  if (!a->vpninfo) return;
  lib_.SetProtectSocketHandler(a->vpninfo, protectEntry);
  log("Info", "已注册 protect_socket（DTLS UDP 绑定物理网卡）");
}

void Session::onProtectSocket(int fd) {
  netcfg::Egress e;
  {
    std::lock_guard lock(mu);
    // A copy is taken so that ProtectSocket runs without holding mu.
    e = egress;
  }
  // An IfIndex of 0 is treated as no egress cached, as happens when detection failed earlier.
  if (e.IfIndex == 0) {
    log("Warning", base::Sprintf("protect_socket(fd=%d) 跳过：物理出口未缓存", fd));
    return;
  }
  if (!netcfg::ProtectSocket(net_, static_cast<netcfg::SocketHandle>(fd), e))
    log("Warning", base::Sprintf("protect_socket(fd=%d) 失败 if=#%d", fd, e.IfIndex));
}

// The MTU is synced now and again after kMtuFollowUp. The delayed task holds only a weak_ptr, so
// it never keeps an ended attempt alive.
void Session::syncMtuAfterDtls(const AttemptPtr& a) {
  if (auto r = netcfg_->SyncMtu(*a); !r) log("Warning", "同步 TUN MTU 失败: " + r.error().Text());
  later(kMtuFollowUp, [this, w = std::weak_ptr<Attempt>(a)] {
    // The follow-up holds the context only while it works, and only while
    // its connection still counts.
    AttemptPtr held = w.lock();
    if (!held || !live(held.get())) return;
    if (auto r = netcfg_->SyncMtu(*held); !r) log("Warning", "延迟同步 TUN MTU 失败: " + r.error().Text());
  });
}

void Session::startDtlsWatch(const AttemptPtr& a) {
  // Every watch starts as TCP, and only a poll that sees a DTLS cipher switches it to UDP.
  setTransportFor(a->epoch, a.get(), "TCP");
  // One poll a second, each scheduling the next, while the connection counts.
  later(kDtlsPoll, [this, w = std::weak_ptr<Attempt>(a)] { dtlsPoll(w, 0); });
}

// A non-empty cipher resets misses; three empty polls in a row while on UDP fall back to TCP. For
// example, UDP followed by empty, empty, empty switches on the third poll. The strong reference is
// dropped at the end of the block, so the next poll keeps only the weak one, and the chain stops
// once the attempt is gone or no longer live.
void Session::dtlsPoll(std::weak_ptr<Attempt> w, int misses) {
  {
    AttemptPtr a = w.lock();
    if (!a || !live(a.get())) return;
    std::string cipher = lib_.GetDtlsCipher(a->vpninfo);
    if (!cipher.empty()) {
      misses = 0;
      // The MTU is synced only on the switch to UDP, not on every poll with a cipher.
      if (Transport() != "UDP") {
        setTransportFor(a->epoch, a.get(), "UDP");
        log("Info", "DTLS 已启用：" + cipher);
        syncMtuAfterDtls(a);
      }
    } else if (++misses >= 3 && Transport() == "UDP") {
      setTransportFor(a->epoch, a.get(), "TCP");
      log("Warning", "DTLS 已断开或未就绪，数据通道回退 TCP/CSTP");
    }
  }
  later(kDtlsPoll, [this, w, misses] { dtlsPoll(w, misses); });
}

void Session::setTransport(const std::string& t) {
  // publishMu is held through both the change and the callback, so OnTransport sees changes in the
  // order they were made; mu is released before the callback runs.
  std::lock_guard order(publishMu);
  {
    std::lock_guard lock(mu);
    if (transport == t) return;
    transport = t;
  }
  if (OnTransport) OnTransport(t);
}

void Session::setTransportFor(std::int64_t e, const Attempt* a, const std::string& t) {
  std::lock_guard order(publishMu);
  {
    std::lock_guard lock(mu);
    // A stale caller is dropped: a different epoch, an attempt that is no longer current (a null
    // attempt skips this check), or no change at all.
    if (e != epoch || (a && current.get() != a) || transport == t) return;
    transport = t;
  }
  if (OnTransport) OnTransport(t);
}

std::string Session::Transport() {
  std::lock_guard lock(mu);
  // Both an empty value and the dash are reported as the dash.
  return transport.empty() || transport == "—" ? "—" : transport;
}

}  // namespace vpn
