// Mainland-direct routes: one bulk run writes or removes the whole list, a
// per-route fallback adds, the forwarding table removes, and a sample of the
// table tells whether a removal worked.
#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "applog/applog.h"
#include "base/format.h"
#include "base/text.h"
#include "netcfg/cmroute_stage.h"
#include "netcfg/commands.h"
#include "native/platform.h"
#include "netcfg/netcfg.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace netcfg {

namespace {

// How many entries of the list are checked against the forwarding table; the callers treat more
// than 2 found as routes still in place.
constexpr int kSamples = 24;

// Packs destination and mask into one set key, destination in the high half; both sides of a
// lookup must pass the same byte order.
std::uint64_t routeKey(std::uint32_t destNet, std::uint32_t maskNet) {
  return (std::uint64_t(destNet) << 32) | maskNet;
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool isFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

// Gateway first, then every CIDR in order: the same list and gateway always build an equal entry,
// so Record and Undone refer to the same one.
JournalEntry bulkEntry(const std::vector<std::string>& cidrs, const std::string& gw) {
  JournalEntry e{"bulk", {gw}};
  e.fields.insert(e.fields.end(), cidrs.begin(), cidrs.end());
  return e;
}

// The native subfolder is preferred over the executable's own folder; neither holding the file is
// an error.
base::Result<std::string> resolveCmrouteDLL(const std::string& exeDir) {
  auto dir = sys::FsPath(exeDir);
  for (auto p : {dir / "native" / "cmroute.dll", dir / "cmroute.dll"}) {
    if (isFile(p)) return sys::Utf8Path(p);
  }
  return base::Error::New("cmroute.dll 未找到（应与程序同目录或 native\\）");
}

// An empty root gives an empty path; SysWOW64 is tried before System32, and an empty string means
// neither has rundll32.exe.
std::string resolveRundll32(const std::string& systemRoot) {
  if (systemRoot.empty()) return {};
  auto root = sys::FsPath(systemRoot);
  for (auto p : {root / "SysWOW64" / "rundll32.exe", root / "System32" / "rundll32.exe"}) {
    if (isFile(p)) return sys::Utf8Path(p);
  }
  return {};
}

base::Result<std::string> StageBulkRoutes(const std::string& dll, const std::string& machineDir,
                                          const std::string& routesText) {
  // Both folders are verified before anything is written into them, so a failure leaves no staged
  // files.
  if (base::Error err = native::SecureFolder(machineDir)) return err;
  std::string work = sys::JoinPath(machineDir, "cmroute");
  if (base::Error err = native::SecureFolder(work)) return err;
  std::ifstream in(sys::FsPath(dll), std::ios::binary);
  if (!in) return base::Errorf("copy cmroute.dll: cannot read %s", dll);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Errorf("copy cmroute.dll: cannot read %s", dll);
  if (base::Error err = sys::WriteFreshFile(sys::JoinPath(work, "cmroute.dll"), data))
    return base::Errorf("copy cmroute.dll: %v", err);
  if (base::Error err = sys::WriteFreshFile(sys::JoinPath(work, "routes.txt"), routesText))
    return base::Errorf("write routes.txt: %v", err);
  return work;
}

std::pair<bool, std::string> Support(NetOps& ops) { return ops.BulkSupport(); }

// An empty list succeeds without running anything; a delete gets 20 s and an add 60 s, and a tool
// error, a timeout and a nonzero exit each come back as an error.
base::Error Manager::runCmroute(const std::string& op, const std::vector<std::string>& cidrs,
                                const std::string& gw) {
  if (cidrs.empty()) return {};
  int timeoutMs = base::EqualFold(op, "delete") ? 20000 : 60000;
  auto r = ops_.RunBulkRoutes(op, cidrs, gw, timeoutMs);
  if (!r) return r.error();
  if (r->timedOut) return base::Errorf("cmroute %s 超时", op);
  if (r->exitCode != 0) return base::Errorf("cmroute %s: exit status %d", op, r->exitCode);
  return {};
}

// Adds each route one at a time; an unparsable gateway adds none. It succeeds only when more than
// 2 routes went in, so 2 of 5000 returns "仅成功 2 条".
base::Error Manager::applyChinaRoutesNetsh(const std::vector<std::string>& cidrs, const std::string& gw) {
  std::string g = base::TrimSpace(gw);
  int ok = 0;
  if (ParseIPv4(g)) {
    for (const auto& e : cidrs) {
      auto c = ParseCIDR(e);
      if (!c) continue;
      auto r = ops_.Route(RouteOp{true, c->address, c->prefix, g, 0, 5});
      if (r && !r->timedOut && r->exitCode == 0) ++ok;
    }
  }
  if (ok > 2) return {};
  return base::Errorf("仅成功 %d 条", ok);
}

// Collects the table rows whose next hop is the gateway, then checks up to n entries spread evenly
// over the list. With 5000 entries and n = 24 the step is 208, visiting indexes 0, 208 … 4784.
// With 10 entries the step is 1 and all 10 are checked. A bad gateway, an empty list, n <= 0 or an
// unreadable or empty table all give 0.
int Manager::countChinaSample(const std::vector<std::string>& cidrs, const std::string& gw, int n) {
  auto g = ParseIPv4(base::TrimSpace(gw));
  if (!g || cidrs.empty() || n <= 0) return 0;
  auto table = readIPForwardTable();
  if (!table || table->empty()) return 0;
  std::unordered_set<std::uint64_t> present;
  for (const auto& row : *table) {
    if (row.ForwardNextHop == HostToNet(*g)) present.insert(routeKey(row.ForwardDest, row.ForwardMask));
  }
  std::size_t step = std::max<std::size_t>(1, cidrs.size() / static_cast<std::size_t>(n));
  int found = 0;
  for (std::size_t i = 0, visited = 0; i < cidrs.size() && visited < static_cast<std::size_t>(n); i += step, ++visited) {
    auto c = ParseCIDR(cidrs[i]);
    if (!c) continue;
    // An entry that does not parse still uses up one of the n visits without being counted.
    if (present.count(routeKey(HostToNet(c->addr), HostToNet(PrefixMaskHost(c->prefix))))) ++found;
  }
  return found;
}

// Deletes every forwarding row that has this gateway as next hop and whose destination and mask
// appear in the list, and counts the deletions that return 0; a bad gateway or an unreadable table
// gives 0.
int Manager::deleteChinaRoutesIPHelper(const std::vector<std::string>& cidrs, const std::string& gw) {
  auto g = ParseIPv4(base::TrimSpace(gw));
  if (!g) return 0;
  auto table = readIPForwardTable();
  if (!table) return 0;
  std::unordered_set<std::uint64_t> keys;
  keys.reserve(cidrs.size() * 2);
  for (const auto& e : cidrs) {
    if (auto c = ParseCIDR(e)) keys.insert(routeKey(HostToNet(c->addr), HostToNet(PrefixMaskHost(c->prefix))));
  }
  int n = 0;
  for (const auto& row : *table) {
    if (row.ForwardNextHop != HostToNet(*g) || !keys.count(routeKey(row.ForwardDest, row.ForwardMask))) continue;
    // The row is copied because the table is read through a const reference.
    mibIPForwardRow copy = row;
    if (ops_.DeleteForwardRow(copy) == 0) ++n;
  }
  return n;
}

// The list and gateway are copied under the lock, so the long tool runs below do not hold it.
base::Error Manager::writeChinaRoutes() {
  std::vector<std::string> cidrs;
  std::string gw;
  {
    std::lock_guard lock(restoreMu);
    cidrs = chinaCIDRs_;
    gw = chinaGateway_;
  }
  // One entry for the whole batch, written once.
  journal_.Record(bulkEntry(cidrs, gw));
  (void)runCmroute("delete", cidrs, gw);
  if (countChinaSample(cidrs, gw, kSamples) > 2) deleteChinaRoutesIPHelper(cidrs, gw);
  log("Info", base::Sprintf("写入大陆直连路由 → %s（共 %d 条）", gw, cidrs.size()));
  bool viaCmroute = true;
  // If cmroute fails, netsh adds the routes one by one; when both fail the error carries both
  // causes and the applied flags stay unchanged.
  if (auto err = runCmroute("add", cidrs, gw)) {
    log("Warning", "cmroute 失败，回退 netsh: " + err.Text());
    if (auto err2 = applyChinaRoutesNetsh(cidrs, gw)) return base::Errorf("大陆路由写入失败: %v / %v", err, err2);
    viaCmroute = false;
  }
  std::lock_guard lock(restoreMu);
  chinaViaCmroute_ = viaCmroute;
  chinaApplied_ = true;
  return {};
}

// Takes no lock itself; purgeRecordedChinaRoutes calls it with restoreMu held. It returns early
// only when nothing was applied and the list is empty.
void Manager::purgeChinaDirectRoutes() {
  if (!chinaApplied_ && chinaCIDRs_.empty()) return;
  std::string gw = base::TrimSpace(chinaGateway_);
  if (!chinaCIDRs_.empty() && !gw.empty()) {
    log("Info", base::Sprintf("正在删除大陆直连路由 %d 条（网关 %s）…", chinaCIDRs_.size(), gw));
    auto err = runCmroute("delete", chinaCIDRs_, gw);
    int remaining = countChinaSample(chinaCIDRs_, gw, kSamples);
    if (err) log("Warning", "cmroute 删除失败: " + err.Text());
    // A failed bulk delete, or more than 2 of 24 samples still present, brings in IP Helper
    // deletion and a fresh sample.
    if (err || remaining > 2) {
      if (remaining > 2) log("Warning", base::Sprintf("cmroute 后抽检仍有残留 %d/24，回退 IP Helper", remaining));
      int n = deleteChinaRoutesIPHelper(chinaCIDRs_, gw);
      if (n > 0) log("Info", base::Sprintf("IP Helper 已删除大陆路由 %d 条", n));
      remaining = countChinaSample(chinaCIDRs_, gw, kSamples);
    }
    if (remaining > 2) {
      log("Warning", base::Sprintf("大陆直连路由可能仍有残留（抽检 %d/24），下次连接前会再清一次", remaining));
    } else {
      log("Info", base::Sprintf("大陆直连路由已清理（抽检残留 %d/24）", remaining));
    }
  }
  // The journal entry and state are cleared even when leftovers remain or the gateway is blank and
  // nothing was deleted.
  journal_.Undone(bulkEntry(chinaCIDRs_, chinaGateway_));
  chinaApplied_ = false;
  chinaViaCmroute_ = false;
  chinaGateway_.clear();
  chinaCIDRs_.clear();
}

// Loads the given list and gateway as applied, then purges them; restoreMu stays held for the
// whole purge.
void Manager::purgeRecordedChinaRoutes(const std::vector<std::string>& cidrs, const std::string& gw) {
  std::lock_guard lock(restoreMu);
  chinaCIDRs_ = cidrs;
  chinaGateway_ = gw;
  chinaApplied_ = true;
  purgeChinaDirectRoutes();
}

}  // namespace netcfg
