// The Windows packet filter through the seam the route manager uses, on
// whatever fwpuclnt.dll the process loads (tests/windows/wfp_wine.sh gives
// it the stand-in engine). One step per run, so a run can end the way a
// crash does:
//   connect            the connected policy (not persistent) goes on, the
//                      engine holds it in a dynamic session, and comes off
//   hold DIR           with the change journal in DIR, the kill switch's
//                      hold goes on persistent, and the process dies at once
//   recover DIR        the next start's recovery of DIR's journals
//   split FILE         the connected policy with FILE's direct networks,
//                      persistent, then removed
// Prints what it checked; exit 1 with the reason when a check fails.
#include <winsock2.h>
#include <windows.h>
#include <fwpmu.h>

#include <cstdio>
#include <string>
#include <vector>

#include "netcfg/filter_policy.h"
#include "netcfg/journal.h"
#include "netcfg/netops.h"
#include "split/chnroutes.h"

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "wfp_filter_check: %s\n", why.c_str());
  return 1;
}

// Filters the engine holds now: all of them, and those kept persistent.
struct Held {
  int all = 0, persistent = 0;
};
Held held() {
  Held h;
  HANDLE engine = nullptr, e = nullptr;
  FWPM_SESSION0 session{};
  if (FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &engine)) return {-1, -1};
  if (FwpmFilterCreateEnumHandle0(engine, nullptr, &e) == 0) {
    for (;;) {
      FWPM_FILTER0** page = nullptr;
      UINT32 n = 0;
      if (FwpmFilterEnum0(engine, e, 100, &page, &n)) break;
      for (UINT32 i = 0; i < n; ++i) {
        ++h.all;
        h.persistent += (page[i]->flags & 1) != 0;
      }
      FwpmFreeMemory0(reinterpret_cast<void**>(&page));
      if (n < 100) break;
    }
    FwpmFilterDestroyEnumHandle0(engine, e);
  }
  FwpmEngineClose0(engine);
  return h;
}

// Loopback stands in for the tunnel: it always has an index and a LUID.
netcfg::FilterPolicy connected() {
  netcfg::FilterPolicy p;
  p.tunnelIfName = "loopback";
  p.tunnelIfIndex = 1;
  p.servers = {{"198.18.3.1", 443}, {"2001:db8::5", 443}};
  p.dnsServers = {"10.0.0.53"};
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  auto& ops = netcfg::SystemNetOps();
  if (mode == "connect" && argc == 2) {
    if (base::Error err = ops.ApplyFilter(connected())) return fail("connected: " + err.Text());
    Held on = held();
    std::printf("connected: %d filters, %d persistent\n", on.all, on.persistent);
    if (on.all == 0 || on.persistent != 0) return fail("the connected set is not in a dynamic session");
    ops.RemoveFilter();
    Held off = held();
    if (off.all != 0) return fail("filters left after RemoveFilter: " + std::to_string(off.all));
    return 0;
  }
  if (mode == "hold" && argc == 3) {
    if (base::Error err = netcfg::ChangeJournal().Open(argv[2])) return fail("journal: " + err.Text());
    netcfg::FilterPolicy hold = connected();
    hold.tunnelIfName.clear();
    hold.tunnelIfIndex = 0;
    hold.persistent = true;
    if (base::Error err = ops.ApplyFilter(hold)) return fail("hold: " + err.Text());
    Held on = held();
    std::printf("hold: %d filters, %d persistent\n", on.all, on.persistent);
    if (on.all == 0 || on.persistent != on.all) return fail("the hold is not persistent");
    std::fflush(stdout);
    // As a crash would: nothing is undone, nothing closed.
    TerminateProcess(GetCurrentProcess(), 3);
  }
  if (mode == "recover" && argc == 3) {
    auto r = netcfg::RecoverLeftovers(argv[2], ops);
    std::printf("recovered: %d\n", r.restored);
    for (const auto& n : r.notes) std::printf("note: %s\n", n.c_str());
    Held after = held();
    if (after.all != 0) return fail("filters left after the recovery: " + std::to_string(after.all));
    return 0;
  }
  if (mode == "split" && argc == 3) {
    auto cidrs = split::LoadCIDRs(argv[2]);
    if (!cidrs) return fail("route list: " + cidrs.error().Text());
    netcfg::FilterPolicy p = connected();
    p.direct = *cidrs;
    p.persistent = true;
    if (base::Error err = ops.ApplyFilter(p)) return fail("split: " + err.Text());
    Held on = held();
    std::printf("split: %zu networks, %d filters, %d persistent\n", cidrs->size(), on.all, on.persistent);
    ops.RemoveFilter();
    if (held().all != 0) return fail("filters left after RemoveFilter");
    return 0;
  }
  return fail("usage: wfp_filter_check connect | hold DIR | recover DIR | split FILE");
}
