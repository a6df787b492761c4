// An hour of the traffic window open over a full 4-hour history, against the
// sampler alone in the same run: the monitor reports every 2 s (fake time,
// so the hour passes at once), the report goes into the window on the
// headless layer, and every window it invalidated is painted once, as the
// system would before the next report. Goal: the hour with the window costs
// no more than the sampler's hour plus one chart paint per report, and no
// report causes more than one paint.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "fakes/fake_if_counters.h"
#include "fakes/fake_time.h"
#include "ui/layer/headless/headless_layer.h"
#include "ui/traffic_window.h"
#include "vpn/traffic.h"

#include "ratio_reporter.h"

namespace {

constexpr std::uint32_t kIf = 3;
constexpr int kReportsPerHour = 3600 / 2;

// A monitor of a busy interface whose history is full; onReport gets
// every snapshot on the calling thread.
struct Sampler {
  Sampler() {
    mon = std::make_unique<vpn::TrafficMonitor>(
        []() -> base::Result<std::string> { return base::Error::New("no history file in the bench"); }, counters, ft,
        ft);
    mon->SetOnSample([this](vpn::TrafficSnapshot s) {
      if (onReport) onReport(std::move(s));
    });
    mon->SetTransport([] { return std::string("UDP"); });
    mon->Start(kIf);
    ft.RunReady();
    for (std::size_t i = 0; i < vpn::TrafficMonitor::kMaxPoints; ++i) tick();
  }
  ~Sampler() { mon.reset(); }
  void tick() {
    counters.Add(kIf, 1'250'000, 250'000, 900, 400);
    ft.Advance(base::Millis(2000));
  }

  fakes::FakeTime ft;
  fakes::FakeIfCounters counters;
  std::function<void(vpn::TrafficSnapshot)> onReport;
  std::unique_ptr<vpn::TrafficMonitor> mon;
};

// The traffic window open over a main window on the headless layer.
struct OpenWindow {
  explicit OpenWindow(Sampler& s) : layer(s.ft, s.ft) {
    fonts = ui::CreateFonts(layer);
    layer.registerClass(ui::layer::WindowClass{"BenchMain", std::nullopt, 0});
    ui::layer::WindowDesc desc;
    desc.kind = ui::layer::WindowKind::Frame;
    desc.className = "BenchMain";
    desc.rect = ui::layer::Rect::At(0, 0, 580, 560);
    main = *layer.createWindow(desc, &mainEvents);
    window = std::make_unique<ui::TrafficWindow>(layer, fonts, nullptr, nullptr);
    window->open(main);
  }
  // What the system does before the next report: each invalidated window
  // painted once.
  int paintInvalidated() {
    std::set<ui::layer::Handle> due;
    for (const auto& [w, area] : layer.invalidations()) due.insert(w);
    layer.clearInvalidations();
    for (auto w : due) benchmark::DoNotOptimize(layer.paint(w).ops.size());
    return static_cast<int>(due.size());
  }

  ui::layer::headless::HeadlessLayer layer;
  ui::Fonts fonts;
  ui::layer::WindowEvents mainEvents;
  ui::layer::Handle main = 0;
  std::unique_ptr<ui::TrafficWindow> window;
};

void BM_HourSamplerAlone(benchmark::State& state) {
  Sampler s;
  vpn::TrafficSnapshot last;
  s.onReport = [&](vpn::TrafficSnapshot snap) { last = std::move(snap); };
  for (auto _ : state) {
    for (int i = 0; i < kReportsPerHour; ++i) s.tick();
  }
  benchmark::DoNotOptimize(last.InSamples.data());
}
BENCHMARK(BM_HourSamplerAlone)->Unit(benchmark::kMillisecond);

void BM_HourWithWindowOpen(benchmark::State& state) {
  Sampler s;
  OpenWindow w(s);
  s.onReport = [&](vpn::TrafficSnapshot snap) { w.window->showReport(std::move(snap), "Tokyo \u00b7 Global \u00b7 01:00:00"); };
  w.paintInvalidated();
  long long paints = 0, hours = 0;
  for (auto _ : state) {
    for (int i = 0; i < kReportsPerHour; ++i) {
      s.tick();
      paints += w.paintInvalidated();
    }
    ++hours;
  }
  state.counters["paints_per_report"] = static_cast<double>(paints) / static_cast<double>(hours * kReportsPerHour);
  if (!w.layer.violations().empty()) state.SkipWithError("the window was touched off the UI thread");
}
BENCHMARK(BM_HourWithWindowOpen)->Unit(benchmark::kMillisecond);

// One paint of the chart over the full history: the allowance per report.
void BM_OneChartPaint(benchmark::State& state) {
  Sampler s;
  OpenWindow w(s);
  vpn::TrafficSnapshot last;
  s.onReport = [&](vpn::TrafficSnapshot snap) { last = std::move(snap); };
  s.tick();
  w.window->showReport(last, "");
  for (auto _ : state) benchmark::DoNotOptimize(w.layer.paint(w.window->chart().window()).ops.size());
}
BENCHMARK(BM_OneChartPaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // CPU time: the goal is about the CPU an open window costs, and the
  // machine may be busy with other work.
  auto& ns = reporter.cpuNs;
  double alone = ns["BM_HourSamplerAlone"], open = ns["BM_HourWithWindowOpen"], paint = ns["BM_OneChartPaint"];
  if (alone > 0 && open > 0 && paint > 0) {
    double allowance = alone + kReportsPerHour * paint;
    std::printf("\nCPU for an hour of reports: sampler alone %.1f ms, with the window open %.1f ms\n", alone / 1e6,
                open / 1e6);
    std::printf("allowance (sampler + %d chart paints of %.1f us): %.1f ms\n", kReportsPerHour, paint / 1e3,
                allowance / 1e6);
    std::printf("ratio %.2f (goal <= 1.0)\n", open / allowance);
  }
  benchmark::Shutdown();
  return 0;
}
