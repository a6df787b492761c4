// Painting the traffic chart through the real Win32 layer (GDI under Wine)
// with a full 4-hour history, against painting the same control with an
// empty history (background, grid, labels and legend only), interleaved in
// one run. Each paint is a synchronous WM_PAINT of the chart control.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ui/layer/win32/layer_win32.h"
#include "ui/traffic_chart.h"

namespace {

constexpr int kRounds = 21;
constexpr int kPaintsPerRound = 50;

std::vector<double> history(double base, int phase) {
  std::vector<double> v(7200);
  for (std::size_t i = 0; i < v.size(); ++i) {
    double wave = base * (1.5 + std::sin(static_cast<double>(i + phase) / 300.0));
    v[i] = (i + phase) % 997 == 0 ? wave * 20 : wave;
  }
  return v;
}

double nowMs() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

// Milliseconds per paint of the chart, as the median over rounds.
double perPaint(HWND chart) {
  double t0 = nowMs();
  for (int i = 0; i < kPaintsPerRound; ++i) {
    RedrawWindow(chart, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    GdiFlush();
  }
  return (nowMs() - t0) / kPaintsPerRound;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Host final : ui::layer::WindowEvents {};

}  // namespace

int main() {
  auto layer = ui::layer::win32::NewWin32Layer();
  layer->registerClass(ui::layer::WindowClass{"MarloChartBenchHost", ui::layer::Color{244, 248, 252}, 0});
  ui::layer::WindowDesc desc;
  desc.kind = ui::layer::WindowKind::ToolPopup;
  desc.className = "MarloChartBenchHost";
  desc.title = "chart bench";
  desc.rect = ui::layer::Rect::At(100, 100, 520, 430);
  desc.visible = true;
  Host host;
  auto w = layer->createWindow(desc, &host);
  if (!w) {
    std::fprintf(stderr, "window: %s\n", w.error().Text().c_str());
    return 1;
  }
  ui::TrafficChart chart;
  if (!chart.create(*layer, *w, ui::layer::Rect::At(16, 80, 488, 220), layer->createFont(-11, 400, "Segoe UI"))) {
    std::fprintf(stderr, "chart control refused\n");
    return 1;
  }
  HWND hwnd = reinterpret_cast<HWND>(chart.window());
  auto in = history(2e6, 0), out = history(4e5, 311);

  std::vector<double> empty, full;
  chart.setSamples(in, out);
  perPaint(hwnd);  // warm-up: fonts and brushes made once
  for (int r = 0; r < kRounds; ++r) {
    chart.setSamples({}, {});
    empty.push_back(perPaint(hwnd));
    chart.setSamples(in, out);
    full.push_back(perPaint(hwnd));
  }
  double e = median(empty), f = median(full);
  std::printf("chart paint under GDI, %d rounds of %d paints:\n", kRounds, kPaintsPerRound);
  std::printf("  empty history (frame only): %.3f ms per paint\n", e);
  std::printf("  full 4-hour history:        %.3f ms per paint (goal < 10 ms), x%.1f the frame\n", f,
              e > 0 ? f / e : 0.0);
  layer->destroyWindow(*w);
  return 0;
}
