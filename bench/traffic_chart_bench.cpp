// Painting the traffic chart with a full 4-hour history (7,200 points each
// way) on the headless canvas, against the least any paint of that history
// must do: one pass over both series to find the scale. Both are measured
// in the same run; the chart paints at most once per 2-second report.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ui/layer/headless/recording_canvas.h"
#include "ui/traffic_chart.h"

#include "ratio_reporter.h"

namespace {

// A busy afternoon: a slow wave with bursts, never negative.
std::vector<double> history(double base, int phase) {
  std::vector<double> v(7200);
  for (std::size_t i = 0; i < v.size(); ++i) {
    double wave = base * (1.5 + std::sin(static_cast<double>(i + phase) / 300.0));
    v[i] = (i + phase) % 997 == 0 ? wave * 20 : wave;
  }
  return v;
}

ui::layer::headless::FontInfo font(ui::layer::Font) { return {}; }

void BM_ScaleScan(benchmark::State& state) {
  auto in = history(2e6, 0), out = history(4e5, 311);
  for (auto _ : state) {
    double top = 1;
    for (double x : in) top = std::max(top, x);
    for (double x : out) top = std::max(top, x);
    benchmark::DoNotOptimize(top);
  }
}
BENCHMARK(BM_ScaleScan);

void BM_PaintFullHistory(benchmark::State& state) {
  ui::TrafficChart chart;
  chart.setSamples(history(2e6, 0), history(4e5, 311));
  for (auto _ : state) {
    ui::layer::headless::RecordingCanvas canvas(font);
    chart.paint(canvas, {488, 220}, 7);
    benchmark::DoNotOptimize(canvas.ops.data());
  }
}
BENCHMARK(BM_PaintFullHistory)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double base = reporter.ns["BM_ScaleScan"], paint = reporter.ns["BM_PaintFullHistory"];
  if (base > 0 && paint > 0) {
    std::printf("\npaint with a full 4-hour history: %.3f ms (goal < 2 ms), x%.1f the scale scan (%.1f us)\n",
                paint / 1e6, paint / base, base / 1e3);
  }
  benchmark::Shutdown();
  return 0;
}
