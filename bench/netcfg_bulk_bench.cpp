// The whole mainland list written and removed by the bulk runner (one
// `ip -batch` run) against the per-route fallback (one `ip route` process
// per entry), side by side in one run. Needs root: the program moves itself
// into a private network namespace first, so no other table is touched.
//   build/linux/bench/netcfg_bulk_bench [--benchmark_filter=...]
#include <sched.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "netcfg/netcfg.h"
#include "split/chnroutes.h"

namespace {

const char kGateway[] = "198.18.1.1";
std::vector<std::string> list;
std::map<std::string, double> seconds;  // last measured time per case

void sh(const std::vector<std::string>& args) {
  auto r = sys::RunProcess(::access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip", args, 30000);
  if (!r || r->exitCode != 0) std::fprintf(stderr, "ip failed: %s\n", r ? r->output.c_str() : r.error().Text().c_str());
}

template <typename F>
double timed(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Bulk(benchmark::State& state) {
  netcfg::Manager mgr(netcfg::SystemNetOps());
  double add = 0, del = 0;
  for (auto _ : state) {
    add = timed([&] { (void)mgr.runCmroute("add", list, kGateway); });
    del = timed([&] { (void)mgr.runCmroute("delete", list, kGateway); });
    state.SetIterationTime(add + del);
  }
  seconds["bulk add"] = add;
  seconds["bulk delete"] = del;
  state.counters["add_s"] = add;
  state.counters["delete_s"] = del;
}

void BM_PerRoute(benchmark::State& state) {
  netcfg::Manager mgr(netcfg::SystemNetOps());
  auto& ops = netcfg::SystemNetOps();
  double add = 0, del = 0;
  for (auto _ : state) {
    add = timed([&] { (void)mgr.applyChinaRoutesNetsh(list, kGateway); });
    del = timed([&] {
      for (const auto& e : list) {
        auto slash = e.find('/');
        (void)ops.Route(netcfg::RouteOp{false, e.substr(0, slash), std::stoi(e.substr(slash + 1)), kGateway, 0, 0});
      }
    });
    state.SetIterationTime(add + del);
  }
  seconds["per-route add"] = add;
  seconds["per-route delete"] = del;
  state.counters["add_s"] = add;
  state.counters["delete_s"] = del;
}

BENCHMARK(BM_Bulk)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerRoute)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "needs root (a private network namespace)\n");
    return 77;
  }
  // A private uplink: a veth pair inside this namespace, the gateway on-link.
  sh({"link", "set", "lo", "up"});
  sh({"link", "add", "up0", "type", "veth", "peer", "name", "up1"});
  sh({"addr", "add", "198.18.1.2/24", "dev", "up0"});
  sh({"link", "set", "up0", "up"});
  sh({"link", "set", "up1", "up"});
  std::string data = std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "chnroutes-v4";
  auto r = split::LoadCIDRs(data);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  list = *r;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%zu routes\n", list.size());
  for (const char* op : {"add", "delete"}) {
    double bulk = seconds[std::string("bulk ") + op], per = seconds[std::string("per-route ") + op];
    if (bulk > 0 && per > 0) std::printf("%-6s bulk %.3f s  per-route %.3f s  ratio %.1fx\n", op, bulk, per, per / bulk);
  }
  return 0;
}
