#include "ui/traffic_chart.h"

#include <algorithm>
#include <cstdlib>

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

// A long history puts many samples into one pixel column. Between its first
// and its last point the outline only runs up and down that column, so the
// first, the highest, the lowest and the last point (in their order) draw
// the same pixels, fill included: the fill depends on the column's ends.
// A point's distance from the zero line only grows with its rate, so the
// column's extremes are its largest and smallest rates: positions are worked
// out for the kept points alone, and a long history costs one light pass.
template <class HeightOf>
void appendColumn(std::vector<Point>& pts, const double* v, std::size_t from, std::size_t end, int x,
                  const HeightOf& yOf) {
  if (end - from <= 4) {
    for (std::size_t k = from; k < end; ++k) pts.push_back(Point{x, yOf(v[k])});
    return;
  }
  std::size_t most = from, least = from;
  double top = v[from], bottom = v[from];
  for (std::size_t k = from + 1; k < end; ++k) {
    const double x = v[k];
    if (x > top) {
      top = x;
      most = k;
    }
    if (x < bottom) {
      bottom = x;
      least = k;
    }
  }
  const std::size_t keep[4] = {from, std::min(most, least), std::max(most, least), end - 1};
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0 && keep[i] == keep[i - 1]) continue;
    pts.push_back(Point{x, yOf(v[keep[i]])});
  }
}
}  // namespace

std::string formatChartBits(double x) {
  if (x < 0) x = 0;
  struct Unit {
    double scale;
    const char* format;
  };
  static constexpr Unit kUnits[] = {{1, "%.0f"}, {1e3, "%.0fk"}, {1e6, "%.1fM"}, {1e9, "%.1fG"}};
  // A value that rounds to 1000 of one unit reads as 1 of the next.
  for (const Unit& u : kUnits) {
    if (u.scale != 1e9 && x >= u.scale * 1000) continue;
    std::string s = base::Sprintf(u.format, x / u.scale);
    if (u.scale == 1e9 || std::strtod(s.c_str(), nullptr) < 1000) return s;
  }
  return {};
}

bool TrafficChart::create(layer::Layer& l, layer::Handle parent, const Rect& r, layer::Font font) {
  l_ = &l;
  font_ = font;
  // A class left from an earlier chart is already there; that is fine.
  l.registerClass(layer::WindowClass{kTrafficChartClass, std::nullopt, 0});
  layer::WindowDesc desc;
  desc.kind = layer::WindowKind::Child;
  desc.className = kTrafficChartClass;
  desc.parent = parent;
  desc.rect = r;
  desc.visible = true;
  desc.id = idTrafficChart;
  auto w = l.createWindow(desc, this);
  if (!w) return false;
  hwnd_ = *w;
  return true;
}

void TrafficChart::setSamples(std::vector<double> in, std::vector<double> out) {
  in_ = std::move(in);
  out_ = std::move(out);
  if (hwnd_) l_->invalidate(hwnd_, std::nullopt, true);
}

bool TrafficChart::onPaint(layer::Handle w, layer::Canvas& c) {
  if (w != hwnd_) return false;
  paint(c, l_->clientSize(w), font_);
  return true;
}

void TrafficChart::onDestroy(layer::Handle w) {
  if (w == hwnd_) hwnd_ = 0;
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
    auto yOf = [&](double v) {
      return mid - sign * static_cast<int>(std::min(half, v / top * half));
    };
    std::vector<Point> pts;
    pts.reserve(std::min<std::size_t>(n, 4 * static_cast<std::size_t>(pw + 1)) + 2);
    pts.push_back(Point{kLeft, mid});
    // Sample k lies in column pw·k/(n−1), rounded down: integers give the
    // same columns as the exact quotient, whose fraction is never closer
    // than 1/(n−1) to the next whole number.
    const std::size_t last = n - 1, width = static_cast<std::size_t>(pw);
    for (std::size_t k = 0; k < n;) {
      const std::size_t column = width * k / last;
      const std::size_t end = std::min(n, ((column + 1) * last + width - 1) / width);
      appendColumn(pts, samples.data(), k, end, kLeft + static_cast<int>(column), yOf);
      k = end;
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
