#include "ui/traffic_chart.h"

#include <algorithm>

#include "base/format.h"

namespace ui {

using layer::Point;
using layer::Rect;

namespace {
constexpr layer::Color kChartBackground{5, 5, 5};
constexpr layer::Color kChartGrid{74, 74, 74};
constexpr layer::Color kChartLabel{211, 211, 211};
constexpr int kLeft = 44;
constexpr int kTop = 10;
constexpr unsigned kLabelFlags = layer::kTextLeft | layer::kTextSingleLine;
}  // namespace

std::string formatChartBits(double x) {
  if (x < 0) x = 0;
  if (x >= 1e9) return base::Sprintf("%.1fG", x / 1e9);
  if (x >= 1e6) return base::Sprintf("%.1fM", x / 1e6);
  if (x >= 1e3) return base::Sprintf("%.0fk", x / 1e3);
  return base::Sprintf("%.0f", x);
}

void TrafficChart::setSamples(const std::vector<double>& in, const std::vector<double>& out) {
  in_ = in;
  out_ = out;
}

void TrafficChart::paint(layer::Canvas& c, layer::Size client, layer::Font font) const {
  const int w = client.cx, h = client.cy;
  if (w <= 7 || h <= 7) return;
  c.fill(Rect{0, 0, w, h}, kChartBackground);
  const int pw = w - 54, ph = h - 38;
  if (pw <= 9 || ph <= 9) return;

  for (int i = 0; i <= 4; ++i) {
    int y = kTop + ph * i / 4;
    c.line(Point{kLeft, y}, Point{w - 10, y}, kChartGrid, 1);
  }
  const int mid = ph / 2 + kTop;

  // The scale follows the largest sample of the whole history.
  double top = 1;
  for (double v : in_) top = std::max(top, v);
  for (double v : out_) top = std::max(top, v);
  top *= 1.1;
  const double half = ph / 2.0;

  auto series = [&](const std::vector<double>& samples, int sign, layer::Color color) {
    const std::size_t n = samples.size();
    if (n < 2) return;
    std::vector<Point> pts;
    pts.reserve(n + 2);
    pts.push_back(Point{kLeft, mid});
    for (std::size_t k = 0; k < n; ++k) {
      int x = kLeft + static_cast<int>(static_cast<double>(pw) * static_cast<double>(k) / static_cast<double>(n - 1));
      int offset = static_cast<int>(std::min(half, samples[k] / top * half));
      pts.push_back(Point{x, mid - sign * offset});
    }
    pts.push_back(Point{kLeft + pw, mid});
    c.polygon(pts, color, color);
  };
  series(in_, 1, kChartIncoming);
  series(out_, -1, kChartOutgoing);

  // Labels are placed by their top-left corner.
  auto label = [&](const std::string& s, int x, int y) {
    layer::Size sz = c.measure(s, font, kLabelFlags);
    c.text(s, Rect{x, y, x + sz.cx, y + sz.cy}, kLabelFlags, font, kChartLabel);
  };
  label(formatChartBits(top), 4, 10);
  label("0", 4, ph / 2 + 2);
  label(formatChartBits(top), 4, h - 42);

  c.fill(Rect{44, h - 18, 52, h - 10}, kChartIncoming);
  label("下行", 56, h - 20);
  c.fill(Rect{100, h - 18, 108, h - 10}, kChartOutgoing);
  label("上行", 112, h - 20);
}

}  // namespace ui
