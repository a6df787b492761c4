// What split mode's packet filter costs on Windows: the connected policy
// with the mainland list (one filter per IPv4 layer whose address
// conditions list every network) against the same policy without it, to
// render, to install, and per loopback TCP connection while it is in force
// against no filter at all. Prints figures and ratios; no pass or fail.
//
// Needs a filtering engine that opens. Under Wine that is the test
// stand-in (Wine's own refuses):
//   cp build/windows/standins/fwpuclnt.dll build/windows/bench/
//   WINEDLLOVERRIDES="fwpuclnt=n" wine64 build/windows/bench/wfp_split_win32_bench.exe data/chnroutes-v4
// There the install figure is the client's own share (the set rendered,
// the platform's structures built, the calls made, a copy kept) and the
// per-connection ratio only shows that the client adds nothing to a
// connection; the engine's own cost of indexing and matching the list is
// measured on Windows only.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "netcfg/filter_policy.h"
#include "netcfg/netops.h"
#include "netcfg/wfp_filters.h"
#include "split/chnroutes.h"

namespace {

using Clock = std::chrono::steady_clock;

// The median of runs, in milliseconds.
double medianMs(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Loopback TCP connections, each accepted and closed.
bool connections(int n) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sa;
  if (bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) || listen(listener, 16) ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len)) {
    closesocket(listener);
    return false;
  }
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ok = connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    SOCKET a = ok ? accept(listener, nullptr, nullptr) : INVALID_SOCKET;
    ok = ok && a != INVALID_SOCKET;
    if (a != INVALID_SOCKET) closesocket(a);
    closesocket(c);
  }
  closesocket(listener);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  auto path = argc > 1 ? base::Result<std::string>(std::string(argv[1])) : split::ResolveDataFile();
  if (!path) return std::fprintf(stderr, "no route list: %s\n", path.error().Text().c_str()), 1;
  auto cidrs = split::LoadCIDRs(*path);
  if (!cidrs) return std::fprintf(stderr, "route list: %s\n", cidrs.error().Text().c_str()), 1;
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);

  netcfg::FilterPolicy global;
  global.tunnelIfName = "loopback";
  global.tunnelIfIndex = 1;
  global.servers = {{"198.18.3.1", 443}};
  global.dnsServers = {"10.0.0.53"};
  netcfg::FilterPolicy splitMode = global;
  splitMode.direct = *cidrs;
  auto& ops = netcfg::SystemNetOps();

  std::size_t conditions = 0;
  double renderGlobal = medianMs(5, [&] { (void)netcfg::wfp::PolicyFilters(global, {}); });
  double renderSplit = medianMs(5, [&] {
    auto set = netcfg::wfp::PolicyFilters(splitMode, {});
    conditions = 0;
    for (const auto& f : set) conditions += f.conditions.size();
  });
  std::printf("networks: %zu; conditions in the split set: %zu\n", cidrs->size(), conditions);
  std::printf("render: global %.3f ms, split %.3f ms (%.1fx)\n", renderGlobal, renderSplit, renderSplit / renderGlobal);

  base::Error failed;
  auto install = [&](const netcfg::FilterPolicy& p) {
    return medianMs(5, [&] {
      if (base::Error err = ops.ApplyFilter(p)) failed = err;
      ops.RemoveFilter();
    });
  };
  double installGlobal = install(global);
  double installSplit = install(splitMode);
  if (failed) return std::fprintf(stderr, "install: %s\n", failed.Text().c_str()), 1;
  std::printf("install and remove: global %.2f ms, split %.2f ms (%.1fx)\n", installGlobal, installSplit,
              installSplit / installGlobal);

  constexpr int kConnections = 300;
  double bare = medianMs(3, [&] { connections(kConnections); });
  if (base::Error err = ops.ApplyFilter(splitMode)) return std::fprintf(stderr, "%s\n", err.Text().c_str()), 1;
  double filtered = medianMs(3, [&] { connections(kConnections); });
  ops.RemoveFilter();
  std::printf("per loopback connection: none %.1f us, split set in force %.1f us (%.2fx)\n",
              bare * 1000 / kConnections, filtered * 1000 / kConnections, filtered / bare);
  WSACleanup();
  return 0;
}
