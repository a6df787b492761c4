// The packet filter's cost in split mode: rendering the policy with the
// whole mainland list, and installing it (one nftables transaction) and
// replacing it, against installing the global-mode policy in the same run.
// Needs root in a network namespace of the caller's (bench/vpn_lab.sh).
//   nft_filter_bench ROUTE_LIST [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "netcfg/netops.h"
#include "netcfg/nft_rules.h"

namespace {

double millisOf(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROUTE_LIST [RUNS]\n", argv[0]);
    return 2;
  }
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  netcfg::FilterPolicy global{"tun0", 0, {{"198.18.3.1", 443}}, {"198.18.4.53"}, {}, false};
  netcfg::FilterPolicy split = global;
  std::ifstream in(argv[1]);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') split.direct.push_back(line);
  netcfg::NetOps& ops = netcfg::SystemNetOps();
  std::vector<double> render, installGlobal, installSplit;
  for (int i = 0; i < runs; ++i) {
    render.push_back(millisOf([&] { (void)netcfg::RenderNftScript(split, {}); }));
    installGlobal.push_back(millisOf([&] {
      if (base::Error err = ops.ApplyFilter(global)) std::fprintf(stderr, "global: %s\n", err.Text().c_str());
    }));
    ops.RemoveFilter();
    installSplit.push_back(millisOf([&] {
      if (base::Error err = ops.ApplyFilter(split)) std::fprintf(stderr, "split: %s\n", err.Text().c_str());
    }));
    ops.RemoveFilter();
  }
  std::printf("split-mode filter with %zu prefixes: render %.1f ms, install %.1f ms (global-mode filter %.1f ms; "
              "ratio %.1f), medians of %d\n",
              split.direct.size(), median(render), median(installSplit), median(installGlobal),
              median(installSplit) / median(installGlobal), runs);
  return 0;
}
