// Fitting the main window to the work area and scrolling the host.
#include <gtest/gtest.h>

#include "fakes/fake_time.h"
#include "ui/ids.h"
#include "ui/layer/headless/headless_layer.h"
#include "ui/scrolling.h"

namespace {

using ui::layer::Rect;
using ui::layer::ScrollInfo;
using ui::layer::ScrollRequest;
using ui::layer::Size;
using ui::layer::headless::HeadlessLayer;

// The control page's content is 516 high: on an 800-high work area it fits with no bar, while on a
// 500-high one the client drops to 468 and a bar appears.
TEST(UiScrolling, TheWindowFitsTheWorkAreaAndCountsTheScrollBar) {
  fakes::FakeTime time;
  HeadlessLayer layer(time, time);

  layer.setWorkArea(Rect{0, 0, 1280, 800});
  auto f = ui::fitFrame(layer, ui::pageContentHeight(ui::pageControl, 0));
  EXPECT_FALSE(f.vscroll);
  EXPECT_EQ(f.client, (Size{564, 516}));
  EXPECT_EQ(f.window.width(), 564 + 2 * HeadlessLayer::kBorder);
  EXPECT_EQ(f.window.left, (1280 - f.window.width()) / 2);

  layer.setWorkArea(Rect{0, 0, 1280, 500});
  f = ui::fitFrame(layer, 516);
  EXPECT_TRUE(f.vscroll);
  EXPECT_EQ(f.client, (Size{564, 468}));
  // The frame is widened by the scroll bar, so the content keeps its 564 pixels.
  EXPECT_EQ(f.window.width(), 564 + 2 * HeadlessLayer::kBorder + HeadlessLayer::kScrollBar);
  EXPECT_EQ(f.window.top, 0) << "never above the work area";
  // With scroll position 0 the range runs from 0 to 515 (content height minus one) and the page is
  // the 468-pixel client height.
  auto s = ui::syncScrollFor(516, Size{564, 468}, 0);
  EXPECT_EQ(s.info, (ScrollInfo{0, 515, 468, 0, 0}));
  EXPECT_TRUE(s.showBar);

  // Narrow and low screens: at least 480 wide and 360 high.
  layer.setWorkArea(Rect{100, 50, 400, 300});
  f = ui::fitFrame(layer, 516);
  EXPECT_EQ(f.client, (Size{480, 360}));
  EXPECT_EQ(f.window.left, 100);
  EXPECT_EQ(f.window.top, 50);

  // The login page's height depends on its second argument: 300 gives 412 and 540 gives 592.
  EXPECT_EQ(ui::pageContentHeight(ui::pageLogin, 300), 412);
  EXPECT_EQ(ui::pageContentHeight(ui::pageLogin, 540), 592);
}

TEST(UiScrolling, WheelBarAndClamping) {
  ScrollInfo si{0, 515, 468, 0, 30};
  // One notch is 120 units and moves 48 pixels, up for positive values; 60 is half a notch and
  // moves nothing, and -240 is two notches down, so 100 + 96 = 196.
  EXPECT_EQ(ui::wheelTarget(100, 120), 52) << "one notch forward moves up by 48";
  EXPECT_EQ(ui::wheelTarget(100, 60), 100) << "less than a notch does nothing";
  EXPECT_EQ(ui::wheelTarget(100, -240), 196);
  EXPECT_EQ(ui::clampScrollPos(si, -10), 0);
  // The largest position is 515 - 468 + 1 = 48.
  EXPECT_EQ(ui::clampScrollPos(si, 100), 48) << "never beyond max - page + 1";

  struct Case {
    ScrollRequest r;
    int want;
  } cases[] = {{ScrollRequest::LineUp, 8},        {ScrollRequest::LineDown, 72},  {ScrollRequest::PageUp, 40 - 468},
               {ScrollRequest::PageDown, 508},    {ScrollRequest::ThumbTrack, 30}, {ScrollRequest::Top, 0},
               {ScrollRequest::Bottom, 48},       {ScrollRequest::Other, 40}};
  // From position 40, a line is 32 pixels (40 - 32 = 8, 40 + 32 = 72) and a page is 468. These
  // targets come back unclamped, except Bottom (48) and ThumbTrack, which takes the info's last
  // field (30).
  for (const auto& c : cases) EXPECT_EQ(ui::scrollRequestTarget(si, c.r, 40), c.want) << static_cast<int>(c.r);

  // A 600-high client holds all 516 pixels, so the passed position 30 is dropped.
  auto s = ui::syncScrollFor(516, Size{564, 600}, 30);
  EXPECT_EQ(s.pos, 0) << "everything fits";
  EXPECT_FALSE(s.showBar);
  s = ui::syncScrollFor(516, Size{564, 468}, 30);
  // The host keeps the full content height and moves up by the position, so its top sits at -30.
  EXPECT_EQ(s.host, Rect::At(0, -30, 564, 516));
}

}  // namespace
