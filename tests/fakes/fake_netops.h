/*
 * Stands in for netcfg::NetOps by keeping the system's state in public fields that tests seed and
 * inspect. Route changes are rendered as the Windows route command, logged in commands, and
 * answered by the next scripted Answer for that exact line. When that answer applies and exits
 * zero, they edit table as the real tool would. Bulk runs edit table through their own answer
 * queue, and the other tool calls are only logged and answered. Blocks, policies and socket calls
 * set fields that tests read back. No member takes a lock.
 */
#pragma once
// An in-memory NetOps: a forwarding table that the route tool, the bulk
// runner and row deletions really change, every tool run recorded as the
// Windows command line it stands for, and scripted answers for any line.

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "netcfg/commands.h"
#include "netcfg/netops.h"
#include "sys/cmdline.h"

namespace fakes {

class FakeNetOps final : public netcfg::NetOps {
 public:
  // A default Answer is what an unscripted line gets: exit 0, no output, no timeout, and the
  // change reaches the table.
  struct Answer {
    int exitCode = 0;
    std::string output;
    bool timedOut = false;
    // With applies false, Route and RunBulkRoutes still return the scripted exit code but leave
    // table untouched, so a tool can report success without any effect.
    bool applies = true;  // whether the change still reaches the table
  };

  // Every tool run, as "program arg arg ..." (Windows quoting).
  std::vector<std::string> commands;
  // Rows hold addresses and masks in network byte order, as Row builds them; tests read and seed
  // this directly.
  std::vector<netcfg::mibIPForwardRow> table;
  std::map<std::string, std::uint32_t> interfaces;  // the system interface list
  std::vector<netcfg::AdapterInfo> adapters;
  bool adaptersFail = false;
  std::map<std::uint32_t, std::vector<std::string>> addresses;
  std::string routePrint;          // output of `route print 0.0.0.0`
  bool routePrintFails = false;
  bool tableFails = false;
  std::vector<std::string> bulkRuns;  // "op count gw"
  // An empty queue means each further bulk run succeeds and applies.
  std::deque<Answer> bulkAnswers;     // consumed one per run; empty: success
  // Returned unchanged by BulkSupport.
  std::pair<bool, std::string> support{true, "ok"};
  int restoreStateCalls = 0;
  int deleteRowCalls = 0;
  bool deleteRowWorks = true;
  int interfaceLookups = 0;
  // For example, 2 makes the first two lookups return 0 and the third search interfaces.
  std::uint32_t interfaceAppearsAfter = 0;  // lookups before interfaces are visible

  // The kill switch's block as the system holds it: the gateway it lets
  // through, or empty. Asks show in commands as "(block) GW" / "(unblock)".
  std::string blockedFor;
  // On failure the block attempt is still logged in commands, but blockedFor keeps its earlier
  // value.
  bool blockFails = false;

  // Sockets.
  bool unicastIfWorks = true;
  // Every SetUnicastInterface attempt, including failing ones.
  std::vector<std::pair<std::uintptr_t, std::uint32_t>> unicastCalls;
  // Every BindIPv4 attempt; only successful ones also land in bound.
  std::vector<std::pair<std::uintptr_t, std::uint32_t>> binds;
  std::map<std::uintptr_t, std::pair<std::uint16_t, std::uint32_t>> bound;
  bool bindWorks = true;

  // Called with every tool line before it runs, and with "(row) DEST/N" for
  // each row deletion (tests block, interleave or record order here).
  std::function<void(const std::string&)> onCommand;

  // Scripted answer for one exact command line; used once per entry.
  void Script(const std::string& line, Answer a) { scripted_[line].push_back(std::move(a)); }

  // The joined text is also the key for Script and the argument to onCommand, so a scripted line
  // must match this quoting exactly.
  static std::string Line(const netcfg::Command& c) {
    std::vector<std::string> all{c.program};
    all.insert(all.end(), c.args.begin(), c.args.end());
    return sys::JoinCommandLine(all);
  }

  // An empty gw gives next hop 0, and the prefix is turned into a mask and converted to network
  // order like the address.
  static netcfg::mibIPForwardRow Row(const std::string& dest, int prefix, const std::string& gw, std::uint32_t ifIdx,
                                     std::uint32_t metric = 1) {
    netcfg::mibIPForwardRow r;
    r.ForwardDest = netcfg::HostToNet(*netcfg::ParseIPv4(dest));
    r.ForwardMask = netcfg::HostToNet(netcfg::PrefixMaskHost(prefix));
    r.ForwardNextHop = gw.empty() ? 0 : netcfg::HostToNet(*netcfg::ParseIPv4(gw));
    r.ForwardIfIndex = ifIdx;
    r.ForwardMetric1 = metric;
    return r;
  }

  // Counts rows by destination and mask only, so rows with other gateways, interfaces or metrics
  // all count.
  std::size_t Count(const std::string& dest, int prefix) const {
    auto want = Row(dest, prefix, "", 0);
    return std::count_if(table.begin(), table.end(), [&](const auto& r) {
      return r.ForwardDest == want.ForwardDest && r.ForwardMask == want.ForwardMask;
    });
  }

  // onCommand runs before the line is logged, so a test that holds the call there sees commands
  // without it.
  base::Result<sys::ProcessResult> Route(const netcfg::RouteOp& op) override {
    auto line = Line(netcfg::WinRouteCommand(op));
    if (onCommand) onCommand(line);
    commands.push_back(line);
    Answer a = next(line);
    // The table changes only when the answer both applies and exits 0; any scripted failure leaves
    // it as is.
    if (a.applies && a.exitCode == 0) {
      if (op.add) {
        // A route added without an interface gets defaultIf.
        auto row = Row(op.dest, op.prefix, op.gw, op.ifIdx ? op.ifIdx : defaultIf, op.metric);
        // A duplicate is judged by destination, mask and gateway, ignoring interface and metric;
        // it returns the tool's own failure in place of the scripted answer.
        if (exists(row)) return sys::ProcessResult{1, "The route addition failed: The object already exists.\r\n", false};
        table.push_back(row);
      } else {
        // An empty gw or an ifIdx of 0 widens the match, so one delete can remove several rows.
        auto want = Row(op.dest, op.prefix, op.gw, op.ifIdx);
        auto before = table.size();
        std::erase_if(table, [&](const auto& r) {
          return r.ForwardDest == want.ForwardDest && r.ForwardMask == want.ForwardMask &&
                 (op.gw.empty() || r.ForwardNextHop == want.ForwardNextHop) &&
                 (op.ifIdx == 0 || r.ForwardIfIndex == op.ifIdx);
        });
        // Nothing removed also overrides the scripted answer with exit 1.
        if (before == table.size()) return sys::ProcessResult{1, "The route deletion failed: Element not found.\r\n", false};
      }
    }
    return sys::ProcessResult{a.exitCode, a.output, a.timedOut};
  }

  base::Result<sys::ProcessResult> SetMtu(std::uint32_t ifIdx, int mtu) override {
    return tool(netcfg::WinMtuCommand(ifIdx, mtu));
  }
  base::Result<sys::ProcessResult> SetAddress(const std::string& n, const std::string& a, const std::string& m) override {
    return tool(netcfg::WinAddressCommand(n, a, m));
  }
  base::Result<sys::ProcessResult> SetDns(const std::string& n, const std::string& s, int pos) override {
    return tool(netcfg::WinDnsCommand(n, s, pos));
  }

  // Logged straight to commands without calling onCommand, and answered from routePrint, not from
  // the script.
  base::Result<std::vector<netcfg::DefaultRouteLine>> DefaultRouteListing() override {
    commands.push_back(Line(netcfg::WinRoutePrintCommand()));
    if (routePrintFails) return base::Error::New("route: cannot start");
    // Index of each line from the table, as the Windows seam does.
    std::vector<netcfg::DefaultRouteLine> out;
    for (const auto& l : netcfg::ParseRoutePrint(routePrint)) {
      std::uint32_t idx = 0;
      for (const auto& r : table) {
        // Each parsed line takes the interface of the first default row (destination and mask 0)
        // whose next hop is its gateway, or 0 when there is none.
        if (r.ForwardDest == 0 && r.ForwardMask == 0 && r.ForwardNextHop == netcfg::HostToNet(*netcfg::ParseIPv4(l.gateway))) {
          idx = r.ForwardIfIndex;
          break;
        }
      }
      out.push_back({l.gateway, idx});
    }
    return out;
  }

  // Bulk runs bypass commands, onCommand and the script; bulkRuns gets "op count gw timeout".
  base::Result<sys::ProcessResult> RunBulkRoutes(const std::string& op, const std::vector<std::string>& cidrs,
                                                 const std::string& gw, int timeoutMs) override {
    bulkRuns.push_back(op + " " + std::to_string(cidrs.size()) + " " + gw + " " + std::to_string(timeoutMs));
    Answer a;
    if (!bulkAnswers.empty()) {
      a = bulkAnswers.front();
      bulkAnswers.pop_front();
    }
    if (a.applies) {
      for (const auto& e : cidrs) {
        auto c = netcfg::ParseCIDR(e);
        // Entries that fail to parse are skipped without changing the run's result.
        if (!c) continue;
        auto row = Row(c->address, c->prefix, gw, defaultIf);
        // Removing any row with the same destination, mask and gateway first makes "add" replace
        // rather than duplicate, and any other op just deletes.
        std::erase_if(table, [&](const auto& r) {
          return r.ForwardDest == row.ForwardDest && r.ForwardMask == row.ForwardMask && r.ForwardNextHop == row.ForwardNextHop;
        });
        if (op == "add") table.push_back(row);
      }
    }
    return sys::ProcessResult{a.exitCode, a.output, a.timedOut};
  }

  std::pair<bool, std::string> BulkSupport() override { return support; }

  // Hands back a copy, so the caller's edits do not reach table.
  base::Result<std::vector<netcfg::mibIPForwardRow>> ReadForwardTable() override {
    if (tableFails) return base::Error::New("GetIpForwardTable: 5");
    return table;
  }

  // The count rises even when deletion is switched off or nothing matches.
  std::uint32_t DeleteForwardRow(const netcfg::mibIPForwardRow& row) override {
    ++deleteRowCalls;
    if (onCommand) {
      onCommand("(row) " + netcfg::FormatIPv4(netcfg::NetToHost(row.ForwardDest)) + "/" +
                std::to_string(__builtin_popcount(row.ForwardMask)));
    }
    if (!deleteRowWorks) return 5;  // ERROR_ACCESS_DENIED
    // Requires destination, mask, next hop and interface all to match, and erases only the first
    // such row.
    auto it = std::find_if(table.begin(), table.end(), [&](const auto& r) { return same(r, row); });
    if (it == table.end()) return 1168;  // ERROR_NOT_FOUND
    table.erase(it);
    return 0;
  }

  std::uint32_t InterfaceIndexByName(const std::string& name) override {
    // The counter rises on every call, so interfaceAppearsAfter counts all lookups made so far,
    // not only failed ones.
    if (++interfaceLookups <= static_cast<int>(interfaceAppearsAfter)) return 0;
    for (const auto& [n, idx] : interfaces) {
      // Names compare case-insensitively; the first match in name order wins, and none gives 0.
      if (base::EqualFold(n, name)) return idx;
    }
    return 0;
  }

  base::Result<std::vector<netcfg::AdapterInfo>> ListAdapters() override {
    if (adaptersFail) return base::Error::New("GetAdaptersAddresses: 8");
    return adapters;
  }

  base::Result<std::vector<std::string>> InterfaceAddresses(std::uint32_t ifIdx) override {
    auto it = addresses.find(ifIdx);
    // An index with no entry is an error, while an entry with an empty list gives an empty result.
    if (it == addresses.end()) return base::Error::New("no such interface");
    return it->second;
  }

  void RestoreInterfaceState() override { ++restoreStateCalls; }

  // Logged before the failure check, so a failed block still shows as "(block) GW".
  base::Error BlockOutside(const std::string& gw) override {
    record("(block) " + gw);
    if (blockFails) return base::Error::New("FwpmFilterAdd0: 0x80320009");
    blockedFor = gw;
    return {};
  }
  void Unblock() override {
    record("(unblock)");
    blockedFor.clear();
  }
  bool blockStandsBehind = true;
  bool BlockStandsBehindTunnel() override { return blockStandsBehind; }

  // IPv6 and DNS policies as the system holds them (not in `commands`).
  std::optional<netcfg::IPv6Policy> ipv6Blocked;
  bool ipv6BlockFails = false;
  base::Error BlockIPv6(const netcfg::IPv6Policy& p) override {
    if (ipv6BlockFails) return base::Error::New("netlink: unreachable ::/1: Operation not supported");
    ipv6Blocked = p;
    return {};
  }
  void UnblockIPv6() override { ipv6Blocked.reset(); }
  std::optional<std::vector<std::string>> dnsRestrictedTo;
  base::Error RestrictDns(std::uint32_t, const std::vector<std::string>& servers) override {
    dnsRestrictedTo = servers;
    return {};
  }
  void LiftDnsRestriction() override { dnsRestrictedTo.reset(); }
  // The packet filter as the system holds it (not in `commands`).
  std::optional<netcfg::FilterPolicy> filter;
  bool filterFails = false;
  base::Error ApplyFilter(const netcfg::FilterPolicy& p) override {
    if (filterFails) return base::Error::New("nft: Operation not supported");
    filter = p;
    return {};
  }
  void RemoveFilter() override { filter.reset(); }
  // Platform journal entries handed back for undoing, in order.
  std::vector<netcfg::JournalEntry> platformUndone;
  // Only kinds starting with "test-" are taken and recorded; any other kind returns false.
  bool UndoPlatformChange(const netcfg::JournalEntry& e) override {
    if (e.kind.rfind("test-", 0) != 0) return false;
    platformUndone.push_back(e);
    return true;
  }

  bool SetUnicastInterface(netcfg::SocketHandle s, std::uint32_t ifIdx) override {
    unicastCalls.emplace_back(s, ifIdx);
    return unicastIfWorks;
  }
  bool BindIPv4(netcfg::SocketHandle s, std::uint32_t addr) override {
    binds.emplace_back(s, addr);
    if (!bindWorks) return false;
    // Every successful bind reports port 50000 with the given address.
    bound[s] = {50000, addr};
    return true;
  }
  std::optional<std::pair<std::uint16_t, std::uint32_t>> SocketName(netcfg::SocketHandle s) override {
    auto it = bound.find(s);
    // An unbound socket reads as port 0 and address 0 rather than as no answer.
    if (it == bound.end()) return std::make_pair(std::uint16_t(0), std::uint32_t(0));
    return it->second;
  }

  // Also the interface of every row that RunBulkRoutes adds.
  std::uint32_t defaultIf = 7;  // interface of routes added without "if"

 private:
  // Unlike exists, this also requires the same interface.
  static bool same(const netcfg::mibIPForwardRow& a, const netcfg::mibIPForwardRow& b) {
    return a.ForwardDest == b.ForwardDest && a.ForwardMask == b.ForwardMask && a.ForwardNextHop == b.ForwardNextHop &&
           a.ForwardIfIndex == b.ForwardIfIndex;
  }
  bool exists(const netcfg::mibIPForwardRow& row) const {
    return std::any_of(table.begin(), table.end(), [&](const auto& r) {
      return r.ForwardDest == row.ForwardDest && r.ForwardMask == row.ForwardMask && r.ForwardNextHop == row.ForwardNextHop;
    });
  }
  // Each line has its own queue, used in order; an unscripted or used-up line gets a default,
  // succeeding Answer.
  Answer next(const std::string& line) {
    auto it = scripted_.find(line);
    if (it == scripted_.end() || it->second.empty()) return {};
    Answer a = it->second.front();
    it->second.pop_front();
    return a;
  }
  void record(const std::string& line) {
    if (onCommand) onCommand(line);
    commands.push_back(line);
  }
  // Logs and answers a tool line without ever touching table.
  base::Result<sys::ProcessResult> tool(const netcfg::Command& c) {
    auto line = Line(c);
    record(line);
    Answer a = next(line);
    return sys::ProcessResult{a.exitCode, a.output, a.timedOut};
  }

  // Filled by Script and drained by next, keyed by the exact joined command line.
  std::map<std::string, std::deque<Answer>> scripted_;
};

}  // namespace fakes
