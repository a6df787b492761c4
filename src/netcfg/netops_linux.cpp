// Linux: `ip route` for single routes, netlink (libnl-route-3) for the
// forwarding table, one `ip -batch` run for bulk routes, SO_BINDTOIFINDEX for
// sockets. The tun outlives a session here, so the address, MTU and DNS set
// on it are recorded and put back by RestoreInterfaceState.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <nftables/libnftables.h>
#include <netlink/netlink.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "applog/applog.h"
#include "base/format.h"
#include "base/text.h"
#include "netcfg/commands.h"
#include "netcfg/netops.h"
#include "netcfg/nft_rules.h"

#ifndef SO_BINDTOIFINDEX
// Fallback for C library headers that lack the option; SetUnicastInterface passes it to setsockopt
// to tie a socket to one interface by index.
#define SO_BINDTOIFINDEX 62
#endif

namespace netcfg {

namespace {

// Time limit of 30 seconds for each single tool run: run(), every resolvectl call and
// revertResolved.
constexpr int kToolTimeoutMs = 30000;
// The kill switch's routes: unreachable 0.0.0.0/1 and 128.0.0.0/1 behind
// the half routes (which use metric 1 or none), so that a new tunnel's half
// routes take over before the block is lifted, and more specific routes (the
// gateway's /32, the local link) stay reachable.
constexpr std::uint32_t kBlockMetric = 32000;
constexpr const char* kBlockPrefixes[] = {"0.0.0.0", "128.0.0.0"};
// IPv6 in two halves as well, so that the fe80::/64 and on-link routes
// (more specific) still reach the local link, and ::1 stays local.
constexpr const char* kBlockPrefixes6[] = {"::", "8000::"};
// Lower than kBlockMetric, so for the same ::/1 or 8000::/1 prefix the kernel prefers the tunnel's
// unicast route over the unreachable one.
constexpr std::uint32_t kTunnel6Metric = 1;

// The kernel offers this file only when IPv6 is enabled; without it, BlockIPv6 answers success at
// once and UnblockIPv6 does nothing.
bool haveIPv6() { return ::access("/proc/net/if_inet6", F_OK) == 0; }

// Changes are recorded before they are made and marked undone once reverted, so that
// UndoPlatformChange in a later run only sees what a dead process left standing.
void journalRecord(const JournalEntry& e) { ChangeJournal().Record(e); }
void journalUndone(const JournalEntry& e) { ChangeJournal().Undone(e); }

// Answers the first executable found, or empty. Example: "ip" present as /usr/sbin/ip is found
// there before any folder of the caller's PATH is tried.
std::string findTool(const std::string& name) {
  // System folders first: this runs as root, and PATH is the caller's.
  std::string path = "/usr/sbin:/sbin:/usr/bin:/bin";
  if (const char* env = std::getenv("PATH")) path += ":" + std::string(env);
  // Empty segments (a "::" or a trailing colon in PATH) are skipped, so no "/name" at the
  // filesystem root is ever tried.
  for (const auto& dir : base::Split(path, ":")) {
    if (dir.empty()) continue;
    std::string p = dir + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

// Empty for index 0 and for an index no interface has; Route and SetMtu take empty as "not given"
// or as an error.
std::string indexToName(std::uint32_t idx) {
  char buf[IF_NAMESIZE + 1] = {};
  if (idx == 0 || !::if_indextoname(idx, buf)) return {};
  return buf;
}

// ok tells whether the file opened; a missing file gives ok false and empty text. Binary mode
// keeps the bytes exact, because callers compare them with resolvWritten_.
std::string readFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// False when writing or flushing failed; truncating keeps the same inode, which a rename would
// replace.
bool writeInPlace(const std::string& path, const std::string& data) {
  // In place, not by rename: the file may be a bind mount (ip netns exec).
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out.flush());
}

int prefixOfMask(const std::string& mask) {
  auto m = ParseIPv4(mask);
  if (!m) return -1;
  return __builtin_popcount(*m);
}

// Owns one netlink route socket for the span of a single call; get() is null when allocation or
// connect failed, and every user checks it before going on.
class NlSock {
 public:
  NlSock() : sk_(nl_socket_alloc()) {
    if (sk_ && nl_connect(sk_, NETLINK_ROUTE) != 0) {
      nl_socket_free(sk_);
      sk_ = nullptr;
    }
  }
  ~NlSock() {
    if (sk_) nl_socket_free(sk_);
  }
  nl_sock* get() const { return sk_; }

 private:
  nl_sock* sk_;
};

class LinuxNetOps final : public NetOps {
 public:
  // Both addresses are checked before anything runs; an ifIdx that names no interface is an error,
  // not a route without a device.
  base::Result<sys::ProcessResult> Route(const RouteOp& op) override {
    if (!ParseIPv4(op.dest) || (!op.gw.empty() && !ParseIPv4(op.gw))) return base::Error::New("invalid route");
    std::string dev = indexToName(op.ifIdx);
    if (op.ifIdx != 0 && dev.empty()) return base::Errorf("no interface #%d", op.ifIdx);
    bool onLink = false;
    if (!op.gw.empty()) {
      // A next hop that is this machine's own address means "onto that
      // interface": an on-link route on Linux.
      std::string owner = ownerOfAddress(op.gw);
      if (!owner.empty()) {
        onLink = true;
        if (dev.empty()) dev = owner;
      }
    }
    return run(LinuxRouteCommand(op, dev, onLink));
  }

  // Only the first change per device saves the MTU from sysfs and journals it. Example: tun0 at
  // 1500 set to 1400 and then 1380 keeps 1500 in savedMtu_, which is what RestoreInterfaceState
  // puts back.
  base::Result<sys::ProcessResult> SetMtu(std::uint32_t ifIdx, int mtu) override {
    std::string dev = indexToName(ifIdx);
    if (dev.empty()) return base::Errorf("no interface #%d", ifIdx);
    {
      std::lock_guard lock(mu_);
      if (!savedMtu_.count(dev)) {
        bool ok = false;
        std::string cur = base::TrimSpace(readFile("/sys/class/net/" + dev + "/mtu", &ok));
        // An unreadable or empty sysfs value leaves nothing saved; the MTU is still set, and the
        // restore leaves it.
        if (ok && !cur.empty()) {
          savedMtu_[dev] = std::atoi(cur.c_str());
          journalRecord(mtuEntry(dev, savedMtu_[dev]));
        }
      }
    }
    return run(LinuxMtuCommand(dev, mtu));
  }

  base::Result<sys::ProcessResult> SetAddress(const std::string& ifName, const std::string& addr,
                                              const std::string& mask) override {
    int prefix = prefixOfMask(mask);
    if (!PlainInterfaceName(ifName) || !ParseIPv4(addr) || prefix < 0) return base::Error::New("invalid address");
    std::string cidr = base::Sprintf("%s/%d", addr, prefix);
    // Already there (the VPN library's script may have set it): nothing to
    // add, and nothing for the restore to take away.
    if (hasAddress(ifName, *ParseIPv4(addr), prefix)) return sys::ProcessResult{0, "", false};
    // mu_ covers only the add and its record; hasAddress reads the live interface list without it.
    std::lock_guard lock(mu_);
    return addAddress(ifName, cidr);
  }

  // Position 1 or lower starts a new server list, 2 and 3 append, and each call pushes the whole
  // list so far. Example: A at 1 sets [A]; B at 2 then sets [A, B].
  base::Result<sys::ProcessResult> SetDns(const std::string& ifName, const std::string& server,
                                          int position) override {
    if (!PlainInterfaceName(ifName) || !ParseIPv4(server)) return base::Error::New("invalid DNS server");
    std::lock_guard lock(mu_);
    if (position <= 1) dnsServers_.clear();
    dnsServers_.push_back(server);
    // resolved's varlink socket present and resolvectl found: configure resolved. Otherwise
    // resolv.conf is written directly.
    if (::access("/run/systemd/resolve/io.systemd.Resolve", F_OK) == 0) {
      std::string tool = findTool("resolvectl");
      if (!tool.empty()) return setResolved(tool, ifName);
    }
    return setResolvConf();
  }

  // Built from ReadForwardTable; only type 4 rows (with a gateway) count, so an on-link default
  // route is not listed.
  base::Result<std::vector<DefaultRouteLine>> DefaultRouteListing() override {
    auto table = ReadForwardTable();
    if (!table) return table.error();
    std::vector<const mibIPForwardRow*> defaults;
    for (const auto& r : *table) {
      if (r.ForwardDest == 0 && r.ForwardMask == 0 && r.ForwardType == 4) defaults.push_back(&r);
    }
    // The kernel prefers the lowest metric; list in that order.
    std::stable_sort(defaults.begin(), defaults.end(),
                     [](auto* a, auto* b) { return a->ForwardMetric1 < b->ForwardMetric1; });
    std::vector<DefaultRouteLine> out;
    // The row keeps the next hop in network order; it is turned to host order before formatting.
    for (auto* r : defaults) out.push_back({FormatIPv4(NetToHost(r->ForwardNextHop)), r->ForwardIfIndex});
    return out;
  }

  // Writes the list as one ip batch file in a private folder; -force keeps ip going past lines
  // that fail, so one existing or missing route does not stop the rest. The folder is removed
  // whatever the outcome.
  base::Result<sys::ProcessResult> RunBulkRoutes(const std::string& op, const std::vector<std::string>& cidrs,
                                                 const std::string& gateway, int timeoutMs) override {
    std::string gw = base::TrimSpace(gateway);
    // An empty gateway passes through to IpBatchFile; only a non-empty one must parse.
    if (!gw.empty() && !ParseIPv4(gw)) return base::Error::New("invalid gateway");
    std::string ip = findTool("ip");
    if (ip.empty()) return base::Error::New("找不到 ip 命令");
    // A private folder: this runs as root, so no predictable name in /tmp.
    std::string tmpl = (std::filesystem::temp_directory_path() / "marlo-cmroute.XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside tmpl itself, so tmpl then names the folder it created.
    if (!::mkdtemp(tmpl.data())) return base::Error::New("cannot create the batch folder");
    std::string file = tmpl + "/routes.batch";
    // Starts as an error, so a failed write answers it without running ip.
    base::Result<sys::ProcessResult> r = base::Error::New("cannot write the batch file");
    if (writeInPlace(file, IpBatchFile(op, cidrs, gw))) {
      r = sys::RunProcess(ip, {"-force", "-batch", file}, timeoutMs, tmpl);
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return r;
  }

  // Only the presence of ip is checked.
  std::pair<bool, std::string> BulkSupport() override {
    if (findTool("ip").empty()) return {false, "找不到 ip 命令"};
    return {true, "ok"};
  }

  // Dumps the IPv4 routes through netlink and keeps main-table unicast routes only, so the block's
  // unreachable routes never appear as rows. Multipath routes are reduced to their first next hop;
  // addresses stay in network order.
  base::Result<std::vector<mibIPForwardRow>> ReadForwardTable() override {
    NlSock sk;
    if (!sk.get()) return base::Error::New("netlink: cannot connect");
    nl_cache* cache = nullptr;
    int err = rtnl_route_alloc_cache(sk.get(), AF_INET, 0, &cache);
    if (err < 0) return base::Errorf("netlink: %s", nl_geterror(err));
    std::map<std::uint32_t, std::uint32_t> local = firstIPv4PerInterface();
    std::vector<mibIPForwardRow> rows;
    for (nl_object* o = nl_cache_get_first(cache); o; o = nl_cache_get_next(o)) {
      auto* route = reinterpret_cast<rtnl_route*>(o);
      if (rtnl_route_get_table(route) != RT_TABLE_MAIN || rtnl_route_get_type(route) != RTN_UNICAST) continue;
      mibIPForwardRow row;
      nl_addr* dst = rtnl_route_get_dst(route);
      // A route without destination is a default route: dest 0, prefix 0.
      int prefix = dst ? static_cast<int>(nl_addr_get_prefixlen(dst)) : 0;
      if (dst && nl_addr_get_len(dst) == 4) __builtin_memcpy(&row.ForwardDest, nl_addr_get_binary_addr(dst), 4);
      row.ForwardMask = HostToNet(PrefixMaskHost(prefix));
      row.ForwardPolicy = rtnl_route_get_tos(route);
      row.ForwardProto = rtnl_route_get_protocol(route);
      row.ForwardMetric1 = rtnl_route_get_priority(route);
      if (rtnl_route_get_nnexthops(route) > 0) {
        rtnl_nexthop* nh = rtnl_route_nexthop_n(route, 0);
        row.ForwardIfIndex = static_cast<std::uint32_t>(rtnl_route_nh_get_ifindex(nh));
        nl_addr* gw = rtnl_route_nh_get_gateway(nh);
        if (gw && nl_addr_get_len(gw) == 4) __builtin_memcpy(&row.ForwardNextHop, nl_addr_get_binary_addr(gw), 4);
      }
      // Gateway present: indirect (type 4). Otherwise on-link (type 3), with the interface's first
      // IPv4 as next hop; an interface without IPv4 leaves it 0.
      if (row.ForwardNextHop) {
        row.ForwardType = 4;  // indirect
      } else {
        // On-link: Windows shows the interface's own address as next hop,
        // so the same records (a half route "via" the tunnel address) match.
        row.ForwardType = 3;
        auto it = local.find(row.ForwardIfIndex);
        if (it != local.end()) row.ForwardNextHop = HostToNet(it->second);
      }
      rows.push_back(row);
    }
    nl_cache_free(cache);
    return rows;
  }

  // Rebuilds the kernel route from a row as ReadForwardTable made it and deletes it. Answers 1
  // without a socket, else the netlink error code made positive, 0 on success.
  std::uint32_t DeleteForwardRow(const mibIPForwardRow& row) override {
    NlSock sk;
    if (!sk.get()) return 1;
    rtnl_route* route = rtnl_route_alloc();
    nl_addr* dst = nl_addr_build(AF_INET, &row.ForwardDest, 4);
    // Prefix from the number of set mask bits, mirroring ReadForwardTable's mask from prefix.
    nl_addr_set_prefixlen(dst, static_cast<unsigned>(__builtin_popcount(row.ForwardMask)));
    rtnl_route_set_family(route, AF_INET);
    rtnl_route_set_table(route, RT_TABLE_MAIN);
    rtnl_route_set_dst(route, dst);
    rtnl_route_set_tos(route, static_cast<std::uint8_t>(row.ForwardPolicy));
    // libnl defaults to "static"; the kernel matches on the protocol given.
    rtnl_route_set_protocol(route, static_cast<std::uint8_t>(row.ForwardProto));
    rtnl_route_set_priority(route, row.ForwardMetric1);
    // Any scope: the row names the route by destination, metric and next hop.
    rtnl_route_set_scope(route, RT_SCOPE_NOWHERE);
    rtnl_nexthop* nh = rtnl_route_nh_alloc();
    rtnl_route_nh_set_ifindex(nh, static_cast<int>(row.ForwardIfIndex));
    // For an on-link row the next hop is the interface's own address that ReadForwardTable filled
    // in; the kernel route has no gateway, so none is given.
    if (row.ForwardType != 3 && row.ForwardNextHop) {
      nl_addr* gw = nl_addr_build(AF_INET, &row.ForwardNextHop, 4);
      rtnl_route_nh_set_gateway(nh, gw);
      nl_addr_put(gw);
    }
    rtnl_route_add_nexthop(route, nh);
    int err = rtnl_route_delete(sk.get(), route, 0);
    nl_addr_put(dst);
    rtnl_route_put(route);
    // libnl reports failure as a negative code; negating it keeps the "0 on success" contract with
    // a nonzero value.
    return err < 0 ? static_cast<std::uint32_t>(-err) : 0;
  }

  // First name matching without regard to case; 0 when none matches or the list cannot be read.
  std::uint32_t InterfaceIndexByName(const std::string& name) override {
    std::uint32_t found = 0;
    if (auto* list = ::if_nameindex()) {
      for (auto* p = list; p->if_index != 0 && p->if_name; ++p) {
        if (base::EqualFold(p->if_name, name)) {
          found = p->if_index;
          break;
        }
      }
      ::if_freenameindex(list);
    }
    return found;
  }

  // Linux has no separate friendly name or description, so the kernel name fills both.
  base::Result<std::vector<AdapterInfo>> ListAdapters() override {
    auto* list = ::if_nameindex();
    if (!list) return base::Errorf("if_nameindex: %d", errno);
    std::vector<AdapterInfo> out;
    for (auto* p = list; p->if_index != 0 && p->if_name; ++p) out.push_back({p->if_name, p->if_name, p->if_index});
    ::if_freenameindex(list);
    return out;
  }

  // Each entry is matched through its name's index. Example: an interface with two IPv4 addresses
  // and one fe80 address gives three strings; link-layer entries are skipped.
  base::Result<std::vector<std::string>> InterfaceAddresses(std::uint32_t ifIdx) override {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return base::Errorf("getifaddrs: %d", errno);
    std::vector<std::string> out;
    for (ifaddrs* a = all; a; a = a->ifa_next) {
      if (!a->ifa_addr || !a->ifa_name || ::if_nametoindex(a->ifa_name) != ifIdx) continue;
      char buf[INET6_ADDRSTRLEN] = {};
      if (a->ifa_addr->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
      } else if (a->ifa_addr->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf, sizeof buf);
      } else {
        continue;
      }
      out.emplace_back(buf);
    }
    ::freeifaddrs(all);
    return out;
  }

  // Addresses come off newest first. An MTU is reset only where the device still exists, yet its
  // entry is marked undone either way. Every record is cleared, so a second call does nothing.
  void RestoreInterfaceState() override {
    std::lock_guard lock(mu_);
    for (auto it = addedAddrs_.rbegin(); it != addedAddrs_.rend(); ++it) {
      (void)run({"ip", {"addr", "del", it->second, "dev", it->first}});
      journalUndone(addrEntry(it->first, it->second));
    }
    addedAddrs_.clear();
    for (const auto& [dev, mtu] : savedMtu_) {
      if (::if_nametoindex(dev.c_str()) != 0) (void)run(LinuxMtuCommand(dev, mtu));
      journalUndone(mtuEntry(dev, mtu));
    }
    savedMtu_.clear();
    if (!dnsLink_.empty()) {
      revertResolved(dnsLink_);
      journalUndone({"resolved", {dnsLink_}});
      dnsLink_.clear();
    }
    // restoreResolvConf writes the original back only over this process's own text.
    if (resolvSaved_) {
      restoreResolvConf(resolvOriginal_, resolvWritten_);
      journalUndone(resolvEntry());
      resolvSaved_ = false;
      resolvOriginal_.clear();
      resolvWritten_.clear();
    }
    dnsServers_.clear();
  }

  // The gateway is not used here: its /32 host route is more specific than either /1 and stays
  // reachable. NLE_EXIST counts as success, so asking again is harmless; a failure on the first
  // half returns before the second.
  base::Error BlockOutside(const std::string&) override {
    NlSock sk;
    if (!sk.get()) return base::Error::New("netlink: cannot connect");
    for (const char* dest : kBlockPrefixes) {
      rtnl_route* route = blockRoute(dest);
      int err = rtnl_route_add(sk.get(), route, NLM_F_EXCL);
      rtnl_route_put(route);
      if (err < 0 && err != -NLE_EXIST) return base::Errorf("netlink: unreachable %s/1: %s", dest, nl_geterror(err));
    }
    return {};
  }

  // The block's metric 32000 loses to the half routes of the same prefix, so it can stand while
  // they are live.
  bool BlockStandsBehindTunnel() override { return true; }

  // Deletes routes matching blockRoute's exact type, metric and protocol, ignoring errors; routes
  // left by an earlier run go the same way.
  void Unblock() override {
    NlSock sk;
    if (!sk.get()) return;
    for (const char* dest : kBlockPrefixes) {
      rtnl_route* route = blockRoute(dest);
      (void)rtnl_route_delete(sk.get(), route, 0);
      rtnl_route_put(route);
    }
  }

  // The refusal goes in first; then no tunnel address or index 0 drops the tunnel routes, a new
  // tunnel index drops the old one's, and the address is added only when absent, recorded by
  // addAddress so RestoreInterfaceState removes it.
  base::Error BlockIPv6(const IPv6Policy& policy) override {
    if (!haveIPv6()) return {};  // nothing can leave by IPv6
    NlSock sk;
    if (!sk.get()) return base::Error::New("netlink: cannot connect");
    // mu_ guards tunnel6If_ and the addedAddrs_ that addAddress appends to.
    std::lock_guard lock(mu_);
    // The refusal first, so that changing the policy leaves no gap.
    for (const char* dest : kBlockPrefixes6) {
      rtnl_route* route = route6(dest, RTN_UNREACHABLE, kBlockMetric, 0);
      int err = rtnl_route_add(sk.get(), route, NLM_F_EXCL);
      rtnl_route_put(route);
      if (err < 0 && err != -NLE_EXIST) return base::Errorf("netlink: unreachable %s/1: %s", dest, nl_geterror(err));
    }
    if (policy.tunnelAddress.empty() || policy.tunnelIfIndex == 0) {
      dropTunnel6Routes(sk.get());
      return {};
    }
    // An invalid policy returns here with the refusal already in place and the earlier tunnel
    // routes untouched.
    if (!ParseIPv6CIDR(policy.tunnelAddress) || !PlainInterfaceName(policy.tunnelIfName)) {
      return base::Errorf("invalid tunnel IPv6 %s", policy.tunnelAddress);
    }
    if (tunnel6If_ != policy.tunnelIfIndex) dropTunnel6Routes(sk.get());
    if (!hasAddress6(policy.tunnelIfName, policy.tunnelAddress)) {
      auto r = addAddress(policy.tunnelIfName, policy.tunnelAddress);
      if (!r || r->exitCode != 0) return base::Errorf("ip -6 addr add %s: %s", policy.tunnelAddress,
                                                       r ? base::TrimSpace(r->output) : r.error().Text());
    }
    for (const char* dest : kBlockPrefixes6) {
      rtnl_route* route = route6(dest, RTN_UNICAST, kTunnel6Metric, policy.tunnelIfIndex);
      int err = rtnl_route_add(sk.get(), route, NLM_F_EXCL);
      rtnl_route_put(route);
      if (err < 0 && err != -NLE_EXIST) return base::Errorf("netlink: %s/1 dev #%d: %s", dest, policy.tunnelIfIndex,
                                                            nl_geterror(err));
    }
    // Set only once both routes are in; an earlier error return leaves the previous value.
    tunnel6If_ = policy.tunnelIfIndex;
    return {};
  }

  // Tunnel routes go before the refusal; without IPv6 or a socket nothing is done.
  void UnblockIPv6() override {
    if (!haveIPv6()) return;
    NlSock sk;
    if (!sk.get()) return;
    std::lock_guard lock(mu_);
    dropTunnel6Routes(sk.get());
    for (const char* dest : kBlockPrefixes6) {
      rtnl_route* route = route6(dest, RTN_UNREACHABLE, kBlockMetric, 0);
      (void)rtnl_route_delete(sk.get(), route, 0);
      rtnl_route_put(route);
    }
  }

  // resolved's routing domain and the resolv.conf file do this here.
  base::Error RestrictDns(std::uint32_t, const std::vector<std::string>&) override { return {}; }
  // RestrictDns installs nothing here, so there is nothing to lift.
  void LiftDnsRestriction() override {}

  // The on-link networks are read at every call, so a newly joined network's local link is in the
  // rendered script.
  base::Error ApplyFilter(const FilterPolicy& policy) override {
    return runNft(RenderNftScript(policy, onLinkNets()));
  }

  // Acts only while this process wrote resolv.conf. Example: another program writes text T; T
  // becomes the original the restore gives back, the new entry is journaled before the old is
  // marked undone, and our text is written again.
  bool ReassertDns() override {
    std::lock_guard lock(mu_);
    if (!resolvSaved_ || dnsServers_.empty()) return false;
    bool ok = false;
    std::string now = readFile("/etc/resolv.conf", &ok);
    if (!ok || now == resolvWritten_) return false;
    // The other program's text is what the system wants once we are gone.
    JournalEntry previous = resolvEntry();
    resolvOriginal_ = now;
    journalRecord(resolvEntry());
    journalUndone(previous);
    return writeInPlace("/etc/resolv.conf", resolvWritten_);
  }

  // A failed removal is only logged.
  void RemoveFilter() override {
    if (base::Error err = runNft(RenderNftRemoval())) applog::Warn("packet filter not removed: " + err.Text());
  }

  // Handles the four kinds this file journals; f gives empty text for a missing field. A known
  // kind answers true even when its interface is gone and nothing ran.
  bool UndoPlatformChange(const JournalEntry& e) override {
    auto f = [&](std::size_t i) { return i < e.fields.size() ? e.fields[i] : std::string(); };
    if (e.kind == "addr") {
      if (PlainInterfaceName(f(0)) && ::if_nametoindex(f(0).c_str()) != 0) {
        (void)run({"ip", {"addr", "del", f(1), "dev", f(0)}});
      }
    } else if (e.kind == "mtu") {
      // atoi gives 0 for bad text, and any value under 68, the IPv4 minimum MTU, is ignored.
      int mtu = std::atoi(f(1).c_str());
      if (PlainInterfaceName(f(0)) && mtu >= 68 && ::if_nametoindex(f(0).c_str()) != 0) {
        (void)run(LinuxMtuCommand(f(0), mtu));
      }
    } else if (e.kind == "resolved") {
      if (PlainInterfaceName(f(0)) && ::if_nametoindex(f(0).c_str()) != 0) revertResolved(f(0));
    } else if (e.kind == "resolv") {
      restoreResolvConf(f(0), f(1));
    } else {
      return false;
    }
    return true;
  }

  // The option ties the socket to the interface by index; false when the kernel refuses it.
  bool SetUnicastInterface(SocketHandle s, std::uint32_t ifIdx) override {
    int v = static_cast<int>(ifIdx);
    return ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_BINDTOIFINDEX, &v, sizeof v) == 0;
  }

  // addr arrives in host order; the port stays 0, so the kernel picks one.
  bool BindIPv4(SocketHandle s, std::uint32_t addr) override {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    return ::bind(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }

  // Reads the name as IPv4 and turns port and address to host order.
  std::optional<std::pair<std::uint16_t, std::uint32_t>> SocketName(SocketHandle s) override {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return std::nullopt;
    return std::make_pair(ntohs(sa.sin_port), ntohl(sa.sin_addr.s_addr));
  }

 private:
  // The program is looked up through findTool at each run; not found is an error, not a process
  // result.
  base::Result<sys::ProcessResult> run(const Command& c) {
    std::string exe = findTool(c.program);
    if (exe.empty()) return base::Errorf("%s: not found", c.program);
    return sys::RunProcess(exe, c.args, kToolTimeoutMs);
  }

  // One transaction through libnftables: the script either applies whole
  // or not at all.
  static base::Error runNft(const std::string& script) {
    // The static mutex serializes every nftables transaction in the process.
    static std::mutex nftMu;
    std::lock_guard lock(nftMu);
    nft_ctx* ctx = ::nft_ctx_new(NFT_CTX_DEFAULT);
    if (!ctx) return base::Error::New("nftables: no context");
    ::nft_ctx_buffer_output(ctx);
    ::nft_ctx_buffer_error(ctx);
    int rc = ::nft_run_cmd_from_buffer(ctx, script.c_str());
    // The error text is copied before the context is freed; it is cut to 400 characters.
    std::string err = base::TrimSpace(::nft_ctx_get_error_buffer(ctx) ? ::nft_ctx_get_error_buffer(ctx) : "");
    ::nft_ctx_free(ctx);
    if (rc != 0) return base::Errorf("nftables: %s", err.empty() ? std::string("refused") : err.substr(0, 400));
    return {};
  }

  // The on-link networks of every interface that is up, both families.
  static std::vector<OnLinkNet> onLinkNets() {
    std::vector<OnLinkNet> out;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return out;
    for (ifaddrs* a = all; a; a = a->ifa_next) {
      if (!a->ifa_addr || !a->ifa_netmask || !a->ifa_name || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK))
        continue;
      char buf[INET6_ADDRSTRLEN] = {};
      if (a->ifa_addr->sa_family == AF_INET) {
        std::uint32_t addr = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        std::uint32_t mask = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        out.push_back({a->ifa_name, FormatIPv4(addr & mask), __builtin_popcount(mask), false});
      } else if (a->ifa_addr->sa_family == AF_INET6) {
        in6_addr net = reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr;
        const in6_addr& mask = reinterpret_cast<sockaddr_in6*>(a->ifa_netmask)->sin6_addr;
        int prefix = 0;
        // IPv6 masks are applied byte by byte while the bits are counted; fe80::1 with a /64 mask
        // gives fe80:: and 64.
        for (int i = 0; i < 16; ++i) {
          net.s6_addr[i] &= mask.s6_addr[i];
          prefix += __builtin_popcount(mask.s6_addr[i]);
        }
        ::inet_ntop(AF_INET6, &net, buf, sizeof buf);
        out.push_back({a->ifa_name, buf, prefix, true});
      }
    }
    ::freeifaddrs(all);
    return out;
  }

  // Field order matters: UndoPlatformChange reads the device first, then the address or MTU.
  static JournalEntry addrEntry(const std::string& dev, const std::string& cidr) { return {"addr", {dev, cidr}}; }
  static JournalEntry mtuEntry(const std::string& dev, int mtu) { return {"mtu", {dev, std::to_string(mtu)}}; }
  // Holds both the original text and ours, so that a later undo can tell whether the file is still
  // ours.
  JournalEntry resolvEntry() const { return {"resolv", {resolvOriginal_, resolvWritten_}}; }

  // Caller holds mu_. The entry is journaled before the run and marked undone when ip fails or
  // times out; only success lands in addedAddrs_.
  base::Result<sys::ProcessResult> addAddress(const std::string& dev, const std::string& cidr) {
    journalRecord(addrEntry(dev, cidr));
    std::vector<std::string> args{"addr", "add", cidr, "dev", dev};
    // A tunnel address needs no duplicate detection, and would be unusable
    // while it runs.
    if (cidr.find(':') != std::string::npos) args.push_back("nodad");
    auto r = run({"ip", args});
    if (r && r->exitCode == 0 && !r->timedOut) {
      addedAddrs_.push_back({dev, cidr});
    } else {
      journalUndone(addrEntry(dev, cidr));
    }
    return r;
  }

  // resolved: the tunnel's servers, the routing domain "~." (every name)
  // and the default route, so no other link is asked while it stands.
  base::Result<sys::ProcessResult> setResolved(const std::string& tool, const std::string& ifName) {
    // A journal entry only when the link changes; dnsLink_ names what RestoreInterfaceState
    // reverts.
    if (dnsLink_ != ifName) journalRecord({"resolved", {ifName}});
    dnsLink_ = ifName;
    std::vector<std::string> args{"dns", ifName};
    args.insert(args.end(), dnsServers_.begin(), dnsServers_.end());
    auto r = sys::RunProcess(tool, args, kToolTimeoutMs);
    // The first failing step is answered; the default-route step's result is ignored.
    if (!r || r->exitCode != 0) return r;
    auto domain = sys::RunProcess(tool, {"domain", ifName, "~."}, kToolTimeoutMs);
    if (!domain || domain->exitCode != 0) return domain;
    // Older resolved versions lack the switch; "~." alone routes every name.
    (void)sys::RunProcess(tool, {"default-route", ifName, "true"}, kToolTimeoutMs);
    return r;
  }

  static void revertResolved(const std::string& link) {
    std::string tool = findTool("resolvectl");
    if (!tool.empty()) (void)sys::RunProcess(tool, {"revert", link}, kToolTimeoutMs);
  }

  // The original is read only on the session's first call, so a second call with more servers
  // never saves our own text as original.
  base::Result<sys::ProcessResult> setResolvConf() {
    if (!resolvSaved_) {
      bool ok = false;
      resolvOriginal_ = readFile("/etc/resolv.conf", &ok);
      if (!ok) return base::Error::New("cannot read /etc/resolv.conf");
    }
    std::string content = "# written by the VPN client; restored when the tunnel ends\n";
    for (const auto& s : dnsServers_) content += "nameserver " + s + "\n";
    JournalEntry previous = resolvEntry();
    bool hadPrevious = resolvSaved_;
    resolvWritten_ = content;
    resolvSaved_ = true;
    journalRecord(resolvEntry());
    // Example: first call writes A; second writes A and B, records (original, A+B) and marks
    // (original, A) undone.
    if (hadPrevious && !(previous == resolvEntry())) journalUndone(previous);
    if (!writeInPlace("/etc/resolv.conf", content)) return base::Error::New("cannot write /etc/resolv.conf");
    return sys::ProcessResult{0, "", false};
  }

  // Puts the original back only over our own text: a file that another
  // program wrote since is theirs now.
  static void restoreResolvConf(const std::string& original, const std::string& written) {
    // Unreadable or already the original: nothing. Still our text: original back. Anything else: a
    // warning, and the file stays.
    bool ok = false;
    std::string now = readFile("/etc/resolv.conf", &ok);
    if (!ok || now == original) return;
    if (now != written) {
      applog::Warn("/etc/resolv.conf was replaced by another program while connected; left as it is");
      return;
    }
    writeInPlace("/etc/resolv.conf", original);
  }

  // The tunnel's IPv6 half routes; they go with the tunnel device anyway.
  void dropTunnel6Routes(nl_sock* sk) {
    // No tunnel routes recorded, nothing to delete.
    if (tunnel6If_ == 0) return;
    for (const char* dest : kBlockPrefixes6) {
      rtnl_route* route = route6(dest, RTN_UNICAST, kTunnel6Metric, tunnel6If_);
      (void)rtnl_route_delete(sk, route, 0);
      rtnl_route_put(route);
    }
    tunnel6If_ = 0;
  }

  // Builds ::/1 or 8000::/1 with type, metric and protocol fixed so add and delete name the same
  // route; ifIdx 0 gives no next hop, as the unreachable ones need.
  static rtnl_route* route6(const char* dest, std::uint8_t type, std::uint32_t metric, std::uint32_t ifIdx) {
    unsigned char addr[16] = {};
    ::inet_pton(AF_INET6, dest, addr);
    rtnl_route* route = rtnl_route_alloc();
    nl_addr* dst = nl_addr_build(AF_INET6, addr, 16);
    nl_addr_set_prefixlen(dst, 1);
    rtnl_route_set_family(route, AF_INET6);
    rtnl_route_set_table(route, RT_TABLE_MAIN);
    rtnl_route_set_type(route, type);
    rtnl_route_set_dst(route, dst);
    rtnl_route_set_priority(route, metric);
    rtnl_route_set_protocol(route, RTPROT_STATIC);
    rtnl_route_set_scope(route, RT_SCOPE_UNIVERSE);
    if (ifIdx != 0) {
      rtnl_nexthop* nh = rtnl_route_nh_alloc();
      rtnl_route_nh_set_ifindex(nh, static_cast<int>(ifIdx));
      rtnl_route_add_nexthop(route, nh);
    }
    nl_addr_put(dst);
    return route;
  }

  // Compares the address bytes only; the prefix after the slash is ignored.
  static bool hasAddress6(const std::string& dev, const std::string& cidr) {
    std::string addr = cidr.substr(0, cidr.find('/'));
    unsigned char want[16] = {};
    if (::inet_pton(AF_INET6, addr.c_str(), want) != 1) return false;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return false;
    bool found = false;
    for (ifaddrs* a = all; a && !found; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6 || !a->ifa_name || dev != a->ifa_name) continue;
      found = std::memcmp(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, want, 16) == 0;
    }
    ::freeifaddrs(all);
    return found;
  }

  // Names exactly one blocking route (type, table, prefix, metric), so a
  // plain route of the same prefix is never taken for it.
  static rtnl_route* blockRoute(const char* dest) {
    // Only called with kBlockPrefixes, which always parse.
    std::uint32_t addr = HostToNet(*ParseIPv4(dest));
    rtnl_route* route = rtnl_route_alloc();
    nl_addr* dst = nl_addr_build(AF_INET, &addr, 4);
    nl_addr_set_prefixlen(dst, 1);
    rtnl_route_set_family(route, AF_INET);
    rtnl_route_set_table(route, RT_TABLE_MAIN);
    rtnl_route_set_type(route, RTN_UNREACHABLE);
    rtnl_route_set_dst(route, dst);
    rtnl_route_set_priority(route, kBlockMetric);
    rtnl_route_set_protocol(route, RTPROT_STATIC);
    rtnl_route_set_scope(route, RT_SCOPE_UNIVERSE);
    nl_addr_put(dst);
    return route;
  }

  // Address and prefix must both match; an entry without netmask counts as prefix 0.
  static bool hasAddress(const std::string& dev, std::uint32_t addr, int prefix) {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return false;
    bool found = false;
    for (ifaddrs* a = all; a && !found; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name || dev != a->ifa_name) continue;
      std::uint32_t mask = a->ifa_netmask ? ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr) : 0;
      found = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr) == addr &&
              __builtin_popcount(mask) == prefix;
    }
    ::freeifaddrs(all);
    return found;
  }

  // emplace keeps the first IPv4 per interface index; later addresses are ignored.
  static std::map<std::uint32_t, std::uint32_t> firstIPv4PerInterface() {
    std::map<std::uint32_t, std::uint32_t> out;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return out;
    for (ifaddrs* a = all; a; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
      out.emplace(::if_nametoindex(a->ifa_name), ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
    }
    ::freeifaddrs(all);
    return out;
  }

  // The interface that has addr as one of its own addresses.
  std::string ownerOfAddress(const std::string& addr) {
    // First interface holding addr, or empty when none does or addr does not parse.
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return {};
    std::string owner;
    auto want = ParseIPv4(addr);
    for (ifaddrs* a = all; a && want; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
      if (ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr) == *want) {
        owner = a->ifa_name;
        break;
      }
    }
    ::freeifaddrs(all);
    return owner;
  }

  // Guards the records below in SetMtu, SetAddress, SetDns, RestoreInterfaceState, BlockIPv6,
  // UnblockIPv6 and ReassertDns.
  std::mutex mu_;
  // In the order added; RestoreInterfaceState walks them in reverse.
  std::vector<std::pair<std::string, std::string>> addedAddrs_;  // device, address/prefix
  // The MTU each device had before its first change, by device name.
  std::map<std::string, int> savedMtu_;
  // The current server list in position order, resent whole at each SetDns.
  std::vector<std::string> dnsServers_;
  // The link resolved was configured on; empty while resolved is not in use.
  std::string dnsLink_;
  // True from the first resolv.conf write until the restore puts it back.
  bool resolvSaved_ = false;
  std::string resolvOriginal_;
  std::string resolvWritten_;
  std::uint32_t tunnel6If_ = 0;  // where the tunnel's IPv6 half routes point
};

}  // namespace

// One instance, created on first call, so its records persist between sessions of the process.
NetOps& SystemNetOps() {
  static LinuxNetOps ops;
  return ops;
}

}  // namespace netcfg
