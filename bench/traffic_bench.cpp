// Cost of the traffic monitor's work every 2 seconds with a full 4-hour
// history, against the least a report must do (copying both rate series),
// measured in the same run. The sample runs for hours, so it must stay far
// below a millisecond.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_if_counters.h"
#include "fakes/fake_time.h"
#include "vpn/traffic.h"

#include "ratio_reporter.h"

namespace {

constexpr std::uint32_t kIf = 3;

// A monitor measuring a busy interface, its history full.
struct FullMonitor {
  explicit FullMonitor(std::string path) : path(std::move(path)) {
    mon = std::make_unique<vpn::TrafficMonitor>(
        [this]() -> base::Result<std::string> {
          if (this->path.empty()) return base::Error::New("no file");
          return this->path;
        },
        counters, ft, ft);
    mon->SetOnSample([this](vpn::TrafficSnapshot s) { benchmark::DoNotOptimize(last = std::move(s)); });
    mon->SetTransport([] { return std::string("UDP"); });
    mon->Start(kIf);
    ft.RunReady();
    std::string keep = std::move(this->path);
    this->path.clear();  // no file writes while filling
    for (std::size_t i = 0; i < vpn::TrafficMonitor::kMaxPoints; ++i) Tick();
    this->path = std::move(keep);
  }
  ~FullMonitor() { mon.reset(); }
  void Tick() {
    counters.Add(kIf, 1'250'000, 250'000, 900, 400);
    ft.Advance(base::Millis(2000));
  }

  std::string path;
  fakes::FakeTime ft;
  fakes::FakeIfCounters counters;
  vpn::TrafficSnapshot last;
  std::unique_ptr<vpn::TrafficMonitor> mon;
};

void BM_Baseline_CopyBothSeries(benchmark::State& state) {
  std::vector<double> in(vpn::TrafficMonitor::kMaxPoints, 5e6), out(vpn::TrafficMonitor::kMaxPoints, 1e6);
  for (auto _ : state) {
    std::vector<double> a(in), b(out);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_Baseline_CopyBothSeries);

// One tick: counters, rates, a history point, a snapshot with both series,
// the report; the file is not due.
void BM_SampleWithFullHistory(benchmark::State& state) {
  FullMonitor m("");
  for (auto _ : state) m.Tick();
  if (m.last.InSamples.size() != vpn::TrafficMonitor::kMaxPoints) state.SkipWithError("history not full");
}
BENCHMARK(BM_SampleWithFullHistory);

// Stop without a file: a snapshot of the full history for its report, plus
// the file record it builds before finding there is no path.
void BM_StopReportWithFullHistory(benchmark::State& state) {
  FullMonitor m("");
  for (auto _ : state) m.mon->Stop();
}
BENCHMARK(BM_StopReportWithFullHistory);

// Writing the full history (7200 points), due at most every 15 s.
void BM_PersistFullHistory(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("marlo-traffic-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    FullMonitor m((dir / "traffic-history.json").string());
    for (auto _ : state) m.mon->Close();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_PersistFullHistory);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& ns = reporter.ns;
  double base = ns["BM_Baseline_CopyBothSeries"];
  if (base <= 0) return 0;
  std::printf("\nagainst copying both 7200-point series (%.1f us):\n", base / 1e3);
  for (const char* name : {"BM_SampleWithFullHistory", "BM_StopReportWithFullHistory", "BM_PersistFullHistory"}) {
    if (ns.count(name)) std::printf("  %-28s %9.1f us  x%.1f\n", name, ns[name] / 1e3, ns[name] / base);
  }
  if (ns.count("BM_SampleWithFullHistory") && ns.count("BM_PersistFullHistory")) {
    // A file write falls on every 8th tick at most (15 s at 2 s spacing).
    double perTick = ns["BM_SampleWithFullHistory"] + ns["BM_PersistFullHistory"] / 8;
    std::printf("  per tick, file writes spread: %.1f us (%.2f%% of a millisecond)\n", perTick / 1e3,
                perTick / 1e6 * 100);
  }
  benchmark::Shutdown();
  return 0;
}
