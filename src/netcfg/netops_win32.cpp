// Windows, the product: `route` and `netsh` started hidden by full path,
// IP Helper for the forwarding table and adapters, rundll32 with cmroute.dll
// for bulk routes, IP_UNICAST_IF for sockets.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <mutex>

#include "applog/applog.h"
#include "base/format.h"
#include "base/text.h"
#include "native/platform.h"
#include "netcfg/cmroute_stage.h"
#include "netcfg/commands.h"
#include "netcfg/killswitch.h"
#include "netcfg/sized_read.h"
#include "netcfg/netcfg.h"
#include "netcfg/netops.h"
#include "sys/path.h"
#include "sys/sys.h"
#include "sys/win32_text.h"

#ifndef IP_UNICAST_IF
#define IP_UNICAST_IF 31
#endif

namespace netcfg {

namespace {

// Upper bound, in milliseconds, for each `route` or `netsh` run started through run();
// RunBulkRoutes takes its timeout from the caller instead.
constexpr int kToolTimeoutMs = 30000;
// How many times ReadForwardTable may ask GetIpForwardTable again when the table outgrows the
// buffer between the size query and the read.
constexpr int kForwardTableAttempts = 5;
// Error text shared by RunBulkRoutes and BulkSupport when resolveRundll32 yields an empty path.
const char kNoRundll32[] = "找不到 SysWOW64\\rundll32.exe（x86 cmroute 需要 WoW64）";

// The system's own copy first: the plain search path also looks in the
// current folder, where anyone could leave a "route.exe" for an elevated
// client to start.
std::string findTool(const std::string& name) {
  // MAX_PATH wide characters for both the system directory and the SearchPathW result.
  wchar_t buf[MAX_PATH];
  UINT len = GetSystemDirectoryW(buf, MAX_PATH);
  // A zero length means the call failed, and a length of MAX_PATH or more means the buffer was too
  // small, so the system copy is only tried when the directory fits.
  if (len > 0 && len < MAX_PATH) {
    std::wstring p = std::wstring(buf, len) + L"\\" + sys::Wide(name) + L".exe";
    if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) return sys::Narrow(p);
  }
  // Fallback when the system directory has no such tool. When even the search fails, the bare name
  // plus ".exe" is returned and left for the process launcher to resolve.
  DWORD n = SearchPathW(nullptr, sys::Wide(name).c_str(), L".exe", MAX_PATH, buf, nullptr);
  if (n == 0 || n >= MAX_PATH) return name + ".exe";
  return sys::Narrow(std::wstring_view(buf, n));
}

// route and netsh write in the console's OEM code page (936 on Chinese
// systems), not UTF-8.
base::Result<sys::ProcessResult> run(const Command& c, int timeoutMs = kToolTimeoutMs) {
  // A failed start comes back unchanged; only a result that exists has its output converted.
  auto r = sys::RunProcess(findTool(c.program), c.args, timeoutMs);
  if (r) r->output = sys::OemToUtf8(r->output);
  return r;
}

// Folder of the running executable, or an empty string when its path cannot be read.
// resolveCmrouteDLL searches from here.
std::string exeDir() {
  auto exe = sys::ExecutablePath();
  return exe ? sys::DirOf(*exe) : std::string();
}

// GetAdaptersAddresses with a growing buffer.
base::Result<std::vector<unsigned char>> adapterBuffer() {
  // ReadSized gets the buffer size through `size` and calls again when the result equals the
  // overflow code. The function returns the buffer only on NO_ERROR.
  SizedRead read = ReadSized(
      [](void* buf, unsigned long* size) {
        ULONG n = *size;
        ULONG r = GetAdaptersAddresses(AF_UNSPEC, 0x10, nullptr, static_cast<IP_ADAPTER_ADDRESSES*>(buf), &n);
        *size = n;
        return static_cast<std::uint32_t>(r);
      },
      NO_ERROR, ERROR_BUFFER_OVERFLOW, 3, 15000);
  if (read.code == NO_ERROR) return std::move(read.buf);
  // Still too small after the retries ReadSized allows, which is reported apart from other
  // failures.
  if (read.code == ERROR_BUFFER_OVERFLOW) return base::Error::New("GetAdaptersAddresses buffer overflow");
  return base::Errorf("GetAdaptersAddresses: %d", static_cast<int>(read.code));
}

// Text form of an IPv4 or IPv6 address; any other family yields an empty string.
std::string sockaddrText(const SOCKADDR* sa) {
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    // s_addr is in network order, so it is flipped before formatting.
    return FormatIPv4(NetToHost(in->sin_addr.s_addr));
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    const unsigned char* b = in6->sin6_addr.s6_addr;
    bool mapped = true;
    for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
    if (mapped && b[10] == 0xff && b[11] == 0xff) return base::Sprintf("::ffff:%d.%d.%d.%d", b[12], b[13], b[14], b[15]);
    std::string out;
    // All eight groups are written in lowercase hex, with no leading zeros and no "::" shortening.
    // For example, fe80::1 comes out as fe80:0:0:0:0:0:0:1.
    for (int i = 0; i < 16; i += 2) out += base::Sprintf(i ? ":%x" : "%x", (b[i] << 8) | b[i + 1]);
    return out;
  }
  return {};
}

class WinNetOps final : public NetOps {
 public:
  base::Result<sys::ProcessResult> Route(const RouteOp& op) override {
    // The destination must parse as IPv4. The gateway may be empty, but if present it must parse
    // too.
    if (!ParseIPv4(op.dest) || (!op.gw.empty() && !ParseIPv4(op.gw))) return base::Error::New("invalid route");
    return run(WinRouteCommand(op));
  }
  base::Result<sys::ProcessResult> SetMtu(std::uint32_t ifIdx, int mtu) override { return run(WinMtuCommand(ifIdx, mtu)); }
  // netsh writes both into the adapter's stored settings, which outlive the
  // process on an adapter that does (TAP): journaled, and given back to DHCP.
  base::Result<sys::ProcessResult> SetAddress(const std::string& n, const std::string& a, const std::string& m) override {
    if (!PlainInterfaceName(n) || !ParseIPv4(a) || !ParseIPv4(m)) return base::Error::New("invalid address");
    // The adapter is journaled before netsh runs, so an interrupted change still leaves an entry
    // for UndoPlatformChange.
    remember(addressIfs_, addressEntry(n));
    return run(WinAddressCommand(n, a, m));
  }
  base::Result<sys::ProcessResult> SetDns(const std::string& n, const std::string& s, int pos) override {
    if (!PlainInterfaceName(n) || !ParseIPv4(s)) return base::Error::New("invalid DNS server");
    remember(dnsIfs_, dnsEntry(n));
    return run(WinDnsCommand(n, s, pos));
  }

  base::Result<std::vector<DefaultRouteLine>> DefaultRouteListing() override {
    auto r = run(WinRoutePrintCommand());
    if (!r) return r.error();
    auto table = ReadForwardTable();
    std::vector<DefaultRouteLine> out;
    // Entries without a match in the forwarding table keep index 0, and so do all entries when the
    // table could not be read.
    for (const auto& l : ParseRoutePrint(r->output)) {
      // The listing names the interface by address; the forwarding table
      // gives the index of the default route through that gateway.
      std::uint32_t idx = 0;
      if (table) {
        // Forwarding table rows hold addresses in network order, so the parsed gateway is
        // converted to compare. A row matches only if it is a default route, with both destination
        // and mask 0.
        std::uint32_t gw = HostToNet(*ParseIPv4(l.gateway));
        for (const auto& row : *table) {
          if (row.ForwardDest == 0 && row.ForwardMask == 0 && row.ForwardNextHop == gw) {
            idx = row.ForwardIfIndex;
            break;
          }
        }
      }
      out.push_back({l.gateway, idx});
    }
    return out;
  }

  base::Result<sys::ProcessResult> RunBulkRoutes(const std::string& op, const std::vector<std::string>& cidrs,
                                                 const std::string& gateway, int timeoutMs) override {
    // Fails before anything is staged if the DLL cannot be found next to the executable.
    auto dll = resolveCmrouteDLL(exeDir());
    if (!dll) return dll.error();
    // StageBulkRoutes writes the route list into a working folder for cmroute and yields that
    // folder's path.
    auto work = StageBulkRoutes(*dll, native::kMachineDir, CmrouteRoutesFile(op, cidrs, gateway));
    if (!work) return work.error();
    auto root = sys::Getenv("SystemRoot");
    std::string rundll32 = resolveRundll32(root ? *root : "");
    if (rundll32.empty()) return base::Error::New(kNoRundll32);
    const std::string& dir = *work;
    auto c = CmrouteCommand(rundll32, dir);
    // The folder is passed as the working directory. This call starts the program by the path it
    // is given, without findTool, and returns its output without the OEM conversion that run()
    // applies.
    return sys::RunProcess(c.program, c.args, timeoutMs, dir);
  }

  // Runs the same two lookups as RunBulkRoutes without staging anything. The second value holds
  // the reason whenever support is missing.
  std::pair<bool, std::string> BulkSupport() override {
    auto dll = resolveCmrouteDLL(exeDir());
    if (!dll) return {false, dll.error().Text()};
    auto root = sys::Getenv("SystemRoot");
    if (resolveRundll32(root ? *root : "").empty()) return {false, kNoRundll32};
    return {true, "ok"};
  }

  base::Result<std::vector<mibIPForwardRow>> ReadForwardTable() override {
    // Routes added between the size query and the read (a bulk run adds
    // thousands) make the table outgrow its buffer: ask again a few times.
    SizedRead read = ReadSized(
        [](void* buf, unsigned long* size) {
          ULONG n = *size;
          DWORD r = GetIpForwardTable(static_cast<MIB_IPFORWARDTABLE*>(buf), &n, FALSE);
          *size = n;
          return static_cast<std::uint32_t>(r);
        },
        NO_ERROR, ERROR_INSUFFICIENT_BUFFER, kForwardTableAttempts);
    std::vector<mibIPForwardRow> rows;
    // An empty forwarding table is a success with no rows, not an error.
    if (read.code == ERROR_NO_DATA) return rows;
    if (read.code != NO_ERROR) return base::Errorf("GetIpForwardTable: %d", static_cast<int>(read.code));
    std::vector<unsigned char>& buf = read.buf;
    // A buffer too short to hold even the entry count yields no rows.
    if (buf.size() < sizeof(DWORD)) return rows;
    auto* t = reinterpret_cast<MIB_IPFORWARDTABLE*>(buf.data());
    // Row capacity of the returned buffer. Copying stops there even if dwNumEntries claims more: a
    // buffer with room for 3 rows and a count of 5 gives 3 rows.
    std::size_t room = (buf.size() - offsetof(MIB_IPFORWARDTABLE, table)) / sizeof(MIB_IPFORWARDROW);
    for (DWORD i = 0; i < t->dwNumEntries && i < room; ++i) {
      const MIB_IPFORWARDROW& w = t->table[i];
      mibIPForwardRow row;
      row.ForwardDest = w.dwForwardDest;
      row.ForwardMask = w.dwForwardMask;
      row.ForwardPolicy = w.dwForwardPolicy;
      row.ForwardNextHop = w.dwForwardNextHop;
      row.ForwardIfIndex = w.dwForwardIfIndex;
      row.ForwardType = w.dwForwardType;
      row.ForwardProto = w.dwForwardProto;
      row.ForwardAge = w.dwForwardAge;
      row.ForwardNextHopAS = w.dwForwardNextHopAS;
      row.ForwardMetric1 = w.dwForwardMetric1;
      row.ForwardMetric2 = w.dwForwardMetric2;
      row.ForwardMetric3 = w.dwForwardMetric3;
      row.ForwardMetric4 = w.dwForwardMetric4;
      row.ForwardMetric5 = w.dwForwardMetric5;
      rows.push_back(row);
    }
    return rows;
  }

  // Rebuilds the native row field by field from a row as ReadForwardTable returned it. The result
  // is the raw Win32 code, NO_ERROR on success.
  std::uint32_t DeleteForwardRow(const mibIPForwardRow& row) override {
    MIB_IPFORWARDROW w{};
    w.dwForwardDest = row.ForwardDest;
    w.dwForwardMask = row.ForwardMask;
    w.dwForwardPolicy = row.ForwardPolicy;
    w.dwForwardNextHop = row.ForwardNextHop;
    w.dwForwardIfIndex = row.ForwardIfIndex;
    w.dwForwardType = row.ForwardType;
    w.dwForwardProto = row.ForwardProto;
    w.dwForwardAge = row.ForwardAge;
    w.dwForwardNextHopAS = row.ForwardNextHopAS;
    w.dwForwardMetric1 = row.ForwardMetric1;
    w.dwForwardMetric2 = row.ForwardMetric2;
    w.dwForwardMetric3 = row.ForwardMetric3;
    w.dwForwardMetric4 = row.ForwardMetric4;
    w.dwForwardMetric5 = row.ForwardMetric5;
    return DeleteIpForwardEntry(&w);
  }

  // Looks up the friendly name without regard to case and takes the first match. The result is 0
  // both when no adapter matches and when the adapter listing fails.
  std::uint32_t InterfaceIndexByName(const std::string& name) override {
    auto list = ListAdapters();
    if (!list) return 0;
    for (const auto& a : *list) {
      if (base::EqualFold(a.friendlyName, name)) return a.ifIndex;
    }
    return 0;
  }

  base::Result<std::vector<AdapterInfo>> ListAdapters() override {
    auto buf = adapterBuffer();
    if (!buf) return buf.error();
    std::vector<AdapterInfo> out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf->data()); a; a = a->Next) {
      // Adapters with missing names get empty strings rather than being skipped.
      out.push_back({a->FriendlyName ? sys::Narrow(a->FriendlyName) : "",
                     a->Description ? sys::Narrow(a->Description) : "", a->IfIndex});
    }
    return out;
  }

  base::Result<std::vector<std::string>> InterfaceAddresses(std::uint32_t ifIdx) override {
    auto buf = adapterBuffer();
    if (!buf) return buf.error();
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf->data()); a; a = a->Next) {
      if (a->IfIndex != ifIdx) continue;
      // An adapter with no unicast addresses gives an empty list, while an unknown index is an
      // error.
      std::vector<std::string> out;
      for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
        if (u->Address.lpSockaddr) out.push_back(sockaddrText(u->Address.lpSockaddr));
      }
      return out;
    }
    return base::Error::New("interface not found");
  }

  // A Wintun adapter goes away with the tunnel, settings and all; a TAP
  // adapter stays and keeps what netsh stored.
  void RestoreInterfaceState() override {
    // The lists are moved out under the lock and undone outside it, so the lock is not held while
    // netsh runs. SetDns and SetAddress take the same lock in remember().
    std::vector<JournalEntry> undo;
    {
      std::lock_guard lock(mu_);
      // Reverse order undoes the latest entries first, and DNS entries come before address
      // entries.
      undo.insert(undo.end(), dnsIfs_.rbegin(), dnsIfs_.rend());
      undo.insert(undo.end(), addressIfs_.rbegin(), addressIfs_.rend());
      dnsIfs_.clear();
      addressIfs_.clear();
    }
    for (const auto& e : undo) {
      UndoPlatformChange(e);
      // Each entry is marked undone after its undo runs, even when UndoPlatformChange attempted
      // nothing.
      ChangeJournal().Undone(e);
    }
  }

  // Filters cannot stand behind the tunnel: they would block it too.
  base::Error BlockOutside(const std::string& gatewayIPv4) override {
    auto gw = ParseIPv4(gatewayIPv4);
    if (!gw) return base::Error::New("invalid gateway");
    // The gateway is given as parsed by ParseIPv4.
    return wfp::SystemGuard().BlockIPv4(*gw);
  }
  void Unblock() override { wfp::SystemGuard().UnblockIPv4(); }
  bool BlockStandsBehindTunnel() override { return false; }

  base::Error BlockIPv6(const IPv6Policy& policy) override {
    wfp::IPv6Rule rule;
    if (!policy.tunnelAddress.empty()) {
      // A tunnel address needs both a valid IPv6 CIDR and a nonzero interface index. Without an
      // address, the rule keeps its default tunnel index.
      if (!ParseIPv6CIDR(policy.tunnelAddress) || policy.tunnelIfIndex == 0) {
        return base::Errorf("invalid tunnel IPv6 %s", policy.tunnelAddress);
      }
      rule.tunnelIfIndex = policy.tunnelIfIndex;
    }
    return wfp::SystemGuard().BlockIPv6(rule);
  }
  void UnblockIPv6() override { wfp::SystemGuard().UnblockIPv6(); }

  // The interface index is not used here. The first invalid server aborts the call before the
  // guard is touched.
  base::Error RestrictDns(std::uint32_t, const std::vector<std::string>& servers) override {
    std::vector<std::uint32_t> addrs;
    for (const auto& s : servers) {
      auto a = ParseIPv4(base::TrimSpace(s));
      if (!a) return base::Errorf("invalid DNS server %s", s);
      addrs.push_back(*a);
    }
    return wfp::SystemGuard().RestrictDns(addrs);
  }
  void LiftDnsRestriction() override { wfp::SystemGuard().LiftDns(); }

  // The guard's one set: this policy takes the place of the parts above
  // while it is asked for. A persistent set outlives the process, so it is
  // journaled before it goes in and marked undone once none is left.
  base::Error ApplyFilter(const FilterPolicy& policy) override {
    // Recorded only for a persistent policy, and before Apply, so a crash during Apply still
    // leaves the entry behind.
    if (policy.persistent) ChangeJournal().Record(filtersEntry());
    base::Error err = wfp::SystemGuard().Apply(policy);
    // Runs whether or not Apply failed: the journal entry is cleared whenever no persistent set is
    // left in force.
    settlePersistent();
    return err;
  }
  void RemoveFilter() override {
    wfp::SystemGuard().Remove();
    settlePersistent();
  }

  bool UndoPlatformChange(const JournalEntry& e) override {
    if (e.kind == kFiltersKind) {
      // A process that died with the kill switch holding: its filters kept
      // the machine closed until now.
      if (base::Error err = wfp::SystemGuard().ClearLeftovers()) {
        applog::Warn("persistent filters not removed: " + err.Text());
      }
      return true;
    }
    bool dns = e.kind == kDnsKind;
    // Kinds this class did not write return false; all kinds it handles return true, even when
    // nothing was reverted.
    if (!dns && e.kind != kAddressKind) return false;
    // An entry without fields gives an empty name, and PlainInterfaceName then decides whether
    // anything runs.
    const std::string name = e.fields.empty() ? std::string() : e.fields[0];
    // An adapter that is gone took its settings along.
    if (PlainInterfaceName(name) && InterfaceIndexByName(name) != 0) {
      (void)run(dns ? WinDnsRevertCommand(name) : WinAddressRevertCommand(name));
    }
    return true;
  }

  bool SetUnicastInterface(SocketHandle s, std::uint32_t ifIdx) override {
    // The interface index goes into the option value in network byte order.
    DWORD v = htonl(ifIdx);
    return setsockopt(static_cast<SOCKET>(s), IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&v), sizeof v) == 0;
  }

  // `addr` is taken in host order. Port 0 from the zeroed struct lets the system pick the port.
  bool BindIPv4(SocketHandle s, std::uint32_t addr) override {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    return bind(static_cast<SOCKET>(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  }

  // Reads the socket's address as IPv4 and returns port and address in host order, or nothing when
  // getsockname fails.
  std::optional<std::pair<std::uint16_t, std::uint32_t>> SocketName(SocketHandle s) override {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return std::nullopt;
    return std::make_pair(ntohs(sa.sin_port), ntohl(sa.sin_addr.s_addr));
  }

 private:
  static constexpr const char* kDnsKind = "netsh-dns";
  static constexpr const char* kAddressKind = "netsh-address";
  static constexpr const char* kFiltersKind = "wfp-persistent";
  static JournalEntry filtersEntry() { return {kFiltersKind, {}}; }
  // Asks the guard itself rather than tracking state here, so ApplyFilter and RemoveFilter share
  // one rule for clearing the filters entry.
  void settlePersistent() {
    if (!wfp::SystemGuard().PersistentInForce()) ChangeJournal().Undone(filtersEntry());
  }
  static JournalEntry dnsEntry(const std::string& ifName) { return {kDnsKind, {ifName}}; }
  static JournalEntry addressEntry(const std::string& ifName) { return {kAddressKind, {ifName}}; }

  // Journaled before the change is made; each adapter once.
  void remember(std::vector<JournalEntry>& list, const JournalEntry& e) {
    // The journal gets the entry on every call, but the in-memory list keeps each adapter once.
    // Repeating SetDns on one adapter therefore yields one undo in RestoreInterfaceState.
    ChangeJournal().Record(e);
    std::lock_guard lock(mu_);
    if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
  }

  // Guards dnsIfs_ and addressIfs_ only; the journal and the guard are reached outside it.
  std::mutex mu_;
  // Adapters whose DNS servers netsh changed, in the order they were first changed.
  std::vector<JournalEntry> dnsIfs_;
  // Adapters whose address netsh changed, in the order they were first changed.
  std::vector<JournalEntry> addressIfs_;
};

}  // namespace

NetOps& SystemNetOps() {
  // Function-local static: built on the first call with thread-safe initialization, and then
  // shared by every caller.
  static WinNetOps ops;
  return ops;
}

}  // namespace netcfg
