// The traffic chart's drawing, recorded: scale, grid, series shapes, labels
// and legend for the histories a user meets.
#include "ui/traffic_chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "ui/layer/headless/recording_canvas.h"

namespace {

using ui::layer::Color;
using ui::layer::Point;
using ui::layer::Rect;
using ui::layer::headless::DrawOp;
using ui::layer::headless::RecordingCanvas;

constexpr int kW = 488, kH = 220;  // the chart's size in the traffic window
constexpr int kPw = kW - 54, kPh = kH - 38, kMid = kPh / 2 + 10;

ui::layer::headless::FontInfo anyFont(ui::layer::Font) { return {}; }

std::vector<const DrawOp*> ofKind(const RecordingCanvas& c, DrawOp::Kind k) {
  std::vector<const DrawOp*> out;
  for (const auto& op : c.ops) {
    if (op.kind == k) out.push_back(&op);
  }
  return out;
}

RecordingCanvas paintWith(const std::vector<double>& in, const std::vector<double>& out) {
  ui::TrafficChart chart;
  chart.setSamples(in, out);
  RecordingCanvas c(anyFont);
  chart.paint(c, {kW, kH}, 7);
  return c;
}

// The frame every chart has, whatever its data: background, grid, scale
// labels and legend, with the scale label given.
void expectFrame(const RecordingCanvas& c, const std::string& scale) {
  ASSERT_FALSE(c.ops.empty());
  EXPECT_EQ(c.ops[0].kind, DrawOp::Kind::Fill);
  EXPECT_EQ(c.ops[0].rect, (Rect{0, 0, kW, kH}));
  EXPECT_EQ(c.ops[0].color, (Color{5, 5, 5}));

  auto lines = ofKind(c, DrawOp::Kind::Line);
  ASSERT_EQ(lines.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    int y = 10 + kPh * i / 4;
    EXPECT_EQ(lines[i]->points, (std::vector<Point>{{44, y}, {kW - 10, y}})) << i;
    EXPECT_EQ(lines[i]->color, (Color{74, 74, 74}));
    EXPECT_EQ(lines[i]->width, 1);
  }

  struct {
    const char* text;
    Point at;
  } labels[] = {{scale.c_str(), {4, 10}}, {"0", {4, kPh / 2 + 2}}, {scale.c_str(), {4, kH - 42}},
                {"下行", {56, kH - 20}}, {"上行", {112, kH - 20}}};
  auto texts = ofKind(c, DrawOp::Kind::Text);
  ASSERT_EQ(texts.size(), std::size(labels));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i]->text, labels[i].text);
    EXPECT_EQ((Point{texts[i]->rect.left, texts[i]->rect.top}), labels[i].at) << labels[i].text;
    EXPECT_EQ(texts[i]->color, (Color{211, 211, 211}));
    EXPECT_EQ(texts[i]->font, 7u);
  }

  auto fills = ofKind(c, DrawOp::Kind::Fill);
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[1]->rect, (Rect{44, kH - 18, 52, kH - 10}));
  EXPECT_EQ(fills[1]->color, ui::kChartIncoming);
  EXPECT_EQ(fills[2]->rect, (Rect{100, kH - 18, 108, kH - 10}));
  EXPECT_EQ(fills[2]->color, ui::kChartOutgoing);
}

TEST(UiTrafficChart, RatesAreLabelledInDecimalUnitsChosenAfterRounding) {
  struct {
    double x;
    const char* want;
  } cases[] = {{-5, "0"},          {0, "0"},           {1.1, "1"},          {999.4, "999"},
               {999.6, "1k"},      {1000, "1k"},       {12600, "13k"},      {999499, "999k"},
               {999999, "1.0M"},   {2580245.8, "2.6M"}, {999949999, "999.9M"}, {999999999, "1.0G"},
               {1e9, "1.0G"},      {1.5e12, "1500.0G"}};
  for (const auto& c : cases) EXPECT_EQ(ui::formatChartBits(c.x), c.want) << c.x;
}

TEST(UiTrafficChart, AnEmptyOrOnePointHistoryDrawsTheFrameWithoutSeries) {
  for (std::size_t n : {0u, 1u}) {
    SCOPED_TRACE(n);
    auto c = paintWith(std::vector<double>(n, 5000.0), std::vector<double>(n, 0.0));
    EXPECT_TRUE(ofKind(c, DrawOp::Kind::Polygon).empty());
    // One point still sets the scale: 5000 × 1.1.
    expectFrame(c, n == 0 ? "1" : "6k");
  }
}

// The outline of a series as drawn: the zero line's ends and one point per
// sample, as the chart's geometry places them.
std::vector<Point> samplePoints(const std::vector<double>& v, double top, int sign) {
  std::vector<Point> pts{{44, kMid}};
  const double half = kPh / 2.0;
  for (std::size_t k = 0; k < v.size(); ++k) {
    int x = 44 + static_cast<int>(static_cast<double>(kPw) * static_cast<double>(k) / static_cast<double>(v.size() - 1));
    pts.push_back({x, kMid - sign * static_cast<int>(std::min(half, v[k] / top * half))});
  }
  pts.push_back({44 + kPw, kMid});
  return pts;
}

// A polygon that draws the same pixels as the full outline: its points are
// points of the outline in their order, and in every pixel column it keeps
// the first, the last, the highest and the lowest point.
void expectSameOutline(const std::vector<Point>& drawn, const std::vector<Point>& full) {
  std::size_t j = 0;
  for (const Point& p : drawn) {
    while (j < full.size() && !(full[j] == p)) ++j;
    ASSERT_LT(j, full.size()) << "a point off the outline or out of order: " << p.x << "," << p.y;
    ++j;
  }
  struct Column {
    Point first, last;
    int hi = 1 << 30, lo = -(1 << 30);
  };
  auto columns = [](const std::vector<Point>& pts) {
    std::map<int, Column> m;
    for (const Point& p : pts) {
      auto [it, fresh] = m.try_emplace(p.x);
      if (fresh) it->second.first = p;
      it->second.last = p;
      it->second.hi = std::min(it->second.hi, p.y);
      it->second.lo = std::max(it->second.lo, p.y);
    }
    return m;
  };
  auto want = columns(full), got = columns(drawn);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [x, w] : want) {
    const Column& g = got[x];
    EXPECT_EQ(g.first, w.first) << x;
    EXPECT_EQ(g.last, w.last) << x;
    EXPECT_EQ(g.hi, w.hi) << x;
    EXPECT_EQ(g.lo, w.lo) << x;
  }
}

TEST(UiTrafficChart, TheWholeHistoryIsSqueezedInAndScaledByItsLargestSample) {
  std::vector<double> in(7200), out(7200);
  for (std::size_t k = 0; k < in.size(); ++k) {
    in[k] = 1e6 + 9e5 * std::sin(static_cast<double>(k) / 7.0);  // busier than a column shows
    out[k] = k % 500 < 250 ? 3e5 : 0;
  }
  in[0] = 2345678;  // the oldest point sets the scale
  auto c = paintWith(in, out);
  expectFrame(c, "2.6M");

  auto polys = ofKind(c, DrawOp::Kind::Polygon);
  ASSERT_EQ(polys.size(), 2u);
  const double top = 2345678 * 1.1;
  const auto& pts = polys[0]->points;
  EXPECT_EQ(pts.front(), (Point{44, kMid}));
  EXPECT_EQ(pts[1], (Point{44, kMid - 82}));  // trunc(2345678 / 2580245.8 × 91)
  EXPECT_EQ(pts.back(), (Point{44 + kPw, kMid}));
  EXPECT_LE(pts.size(), 4u * (kPw + 1) + 2);  // 4 hours squeezed into 434 columns
  expectSameOutline(pts, samplePoints(in, top, 1));
  expectSameOutline(polys[1]->points, samplePoints(out, top, -1));
  EXPECT_EQ(polys[0]->color, ui::kChartIncoming);
  EXPECT_EQ(polys[0]->fill, ui::kChartIncoming);
  EXPECT_EQ(polys[1]->color, ui::kChartOutgoing);
  EXPECT_EQ(polys[1]->fill, ui::kChartOutgoing);

  // The outgoing side hangs below the line, and only there.
  for (const Point& p : polys[1]->points) ASSERT_GE(p.y, kMid);
}

TEST(UiTrafficChart, ASpikeReachesTheEdgeAndTheRestScalesToIt) {
  std::vector<double> in(100, 1e6), out(100, 5e5);
  in[50] = 1e8;   // a spike: the scale is 110M
  out[70] = 2e8;  // the larger one, on the outgoing side: 220M
  auto c = paintWith(in, out);
  expectFrame(c, "220.0M");
  auto polys = ofKind(c, DrawOp::Kind::Polygon);
  ASSERT_EQ(polys.size(), 2u);
  ASSERT_EQ(polys[0]->points.size(), 102u);  // fewer samples than columns: every one is a point
  const double half = kPh / 2.0;
  EXPECT_EQ(polys[0]->points[51], (Point{44 + kPw * 50 / 99, kMid - static_cast<int>(1e8 / 2.2e8 * half)}));
  EXPECT_EQ(polys[0]->points[1].y, kMid);  // 1M of 220M: under a pixel
  // Outgoing hangs below the line; its peak is the scale's top / 1.1.
  EXPECT_EQ(polys[1]->points[71], (Point{44 + kPw * 70 / 99, kMid + static_cast<int>(2e8 / 2.2e8 * half)}));
}

TEST(UiTrafficChart, AGapOfZeroPointsDropsToTheLine) {
  std::vector<double> in(10, 8000.0), out(10, 4000.0);
  for (int k = 3; k < 7; ++k) in[k] = out[k] = 0;  // a sleeping computer
  auto c = paintWith(in, out);
  expectFrame(c, "9k");
  auto polys = ofKind(c, DrawOp::Kind::Polygon);
  ASSERT_EQ(polys.size(), 2u);
  const int inOffset = static_cast<int>(8000 / 8800.0 * (kPh / 2.0));
  const int outOffset = static_cast<int>(4000 / 8800.0 * (kPh / 2.0));
  for (int k = 0; k < 10; ++k) {
    bool gap = k >= 3 && k < 7;
    EXPECT_EQ(polys[0]->points[k + 1].y, gap ? kMid : kMid - inOffset) << k;
    EXPECT_EQ(polys[1]->points[k + 1].y, gap ? kMid : kMid + outOffset) << k;
    EXPECT_EQ(polys[0]->points[k + 1].x, 44 + kPw * k / 9) << k;
  }
}

TEST(UiTrafficChart, TinyAreasDrawLess) {
  ui::TrafficChart chart;
  chart.setSamples({1, 2}, {1, 2});
  RecordingCanvas tiny(anyFont);
  chart.paint(tiny, {7, 100}, 7);
  EXPECT_TRUE(tiny.ops.empty());
  RecordingCanvas narrow(anyFont);
  chart.paint(narrow, {63, 100}, 7);  // a plot 9 pixels wide
  ASSERT_EQ(narrow.ops.size(), 1u);   // the background only
  RecordingCanvas low(anyFont);
  chart.paint(low, {200, 47}, 7);
  ASSERT_EQ(low.ops.size(), 1u);
}

}  // namespace
