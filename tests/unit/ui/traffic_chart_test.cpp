// The traffic chart's drawing, recorded: scale, series shape and labels.
#include "ui/traffic_chart.h"

#include <gtest/gtest.h>

#include "ui/layer/headless/recording_canvas.h"

namespace {

using ui::layer::Point;
using ui::layer::headless::DrawOp;
using ui::layer::headless::RecordingCanvas;

ui::layer::headless::FontInfo anyFont(ui::layer::Font) { return {}; }

std::vector<const DrawOp*> ofKind(const RecordingCanvas& c, DrawOp::Kind k) {
  std::vector<const DrawOp*> out;
  for (const auto& op : c.ops) {
    if (op.kind == k) out.push_back(&op);
  }
  return out;
}

TEST(UiTrafficChart, RatesAreLabelledInDecimalUnits) {
  struct {
    double x;
    const char* want;
  } cases[] = {{-5, "0"}, {0, "0"}, {999.4, "999"}, {1000, "1k"}, {12600, "13k"}, {2580245.8, "2.6M"}, {1e9, "1.0G"}};
  for (const auto& c : cases) EXPECT_EQ(ui::formatChartBits(c.x), c.want) << c.x;
}

TEST(UiTrafficChart, TheWholeHistoryIsSqueezedInAndScaledByItsLargestSample) {
  std::vector<double> in(7200, 1000.0), out(7200, 0.0);
  in[0] = 2345678;  // the oldest point sets the scale
  ui::TrafficChart chart;
  chart.setSamples(in, out);
  RecordingCanvas c(anyFont);
  chart.paint(c, {488, 220}, 7);
  const int pw = 488 - 54, ph = 220 - 38, mid = ph / 2 + 10;

  auto polys = ofKind(c, DrawOp::Kind::Polygon);
  ASSERT_EQ(polys.size(), 2u);
  const auto& pts = polys[0]->points;
  ASSERT_EQ(pts.size(), 7202u);
  EXPECT_EQ(pts.front(), (Point{44, mid}));
  EXPECT_EQ(pts[1], (Point{44, mid - ph / 2 * 2345678 / 2580245}));  // truncated offset of the peak
  EXPECT_EQ(pts[7200].x, 44 + pw);
  EXPECT_EQ(pts.back(), (Point{44 + pw, mid}));
  EXPECT_EQ(polys[0]->color, ui::kChartIncoming);
  EXPECT_EQ(polys[1]->points[1], (Point{44, mid}));  // zero outgoing traffic stays on the line

  auto texts = c.texts();
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[0], "2.6M");
  EXPECT_EQ(texts[1], "0");
  EXPECT_EQ(texts[2], "2.6M");
  EXPECT_EQ(texts[3], "下行");
  EXPECT_EQ(texts[4], "上行");
  EXPECT_EQ(ofKind(c, DrawOp::Kind::Line).size(), 5u);
}

TEST(UiTrafficChart, ShortSeriesAndTinyAreasDrawLess) {
  ui::TrafficChart chart;
  chart.setSamples({0}, {});
  RecordingCanvas c(anyFont);
  chart.paint(c, {488, 220}, 7);
  EXPECT_TRUE(ofKind(c, DrawOp::Kind::Polygon).empty());
  EXPECT_EQ(c.texts()[0], "1");  // no traffic: a scale of 1.1

  RecordingCanvas tiny(anyFont);
  chart.paint(tiny, {7, 100}, 7);
  EXPECT_TRUE(tiny.ops.empty());
  RecordingCanvas narrow(anyFont);
  chart.paint(narrow, {60, 100}, 7);
  ASSERT_EQ(narrow.ops.size(), 1u);  // the background only
}

}  // namespace
