// The Win32 backend's 96-DPI units on screens of other DPIs: rounding that
// never clips (a measured text or a frame covers its pixels) and fonts
// sized per screen.
#include <gtest/gtest.h>

#include "ui/layer/win32/internal_win32.h"

namespace {

using namespace ui::layer;
using namespace ui::layer::win32;

TEST(UiWin32Dpi, UnitsRoundSoThatNothingIsClipped) {
  for (int dpi : {96, 120, 144, 168, 192, 240}) {
    SCOPED_TRACE(dpi);
    // A box laid out by a measured extent gets at least the pixels measured.
    for (int px : {0, 1, 2, 7, 17, 33, 563, 1000}) EXPECT_GE(Px(DipUp(px, dpi), dpi), px) << px;
    // A frame's outer rectangle, taken to 96 DPI and back, holds the pixels
    // it had: the client area asked for is never cut by a pixel.
    for (RECT r : {RECT{-8, -31, 854, 809}, RECT{-3, -3, 783, 648}, RECT{-1, -27, 1, 1}}) {
      RECT back = Px(DipOut(r, dpi), dpi);
      EXPECT_LE(back.left, r.left);
      EXPECT_LE(back.top, r.top);
      EXPECT_GE(back.right, r.right);
      EXPECT_GE(back.bottom, r.bottom);
    }
  }
}

TEST(UiWin32Dpi, AFontIsMadeAgainAtEachScreensSize) {
  FontTable fonts;
  int sys = Dpi::System();
  Font f = fonts.make(-13, 600, "Tahoma");
  ASSERT_NE(f, 0u);
  auto height = [](HFONT h) {
    LOGFONTW lf{};
    return GetObjectW(h, sizeof lf, &lf) ? lf.lfHeight : 0;
  };
  EXPECT_EQ(fonts.at(f, sys), reinterpret_cast<HFONT>(f));
  EXPECT_EQ(height(fonts.at(f, sys)), Px(-13, sys));
  int other = sys == 144 ? 192 : 144;
  HFONT big = fonts.at(f, other);
  EXPECT_EQ(height(big), Px(-13, other));
  EXPECT_EQ(fonts.at(f, other), big) << "made once per DPI";
  // A control's font follows its window to another screen and back.
  EXPECT_EQ(fonts.resize(reinterpret_cast<HFONT>(f), sys, other), big);
  EXPECT_EQ(fonts.resize(big, other, sys), reinterpret_cast<HFONT>(f));
  // A font the table did not make is left as it is.
  auto stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  EXPECT_EQ(fonts.at(reinterpret_cast<Font>(stock), other), stock);
  EXPECT_EQ(fonts.resize(stock, sys, other), stock);
  DeleteObject(reinterpret_cast<HFONT>(f));  // the caller's, as every made font
}

}  // namespace
