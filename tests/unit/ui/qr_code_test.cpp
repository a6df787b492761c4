// The QR encoder behind the payment window: level M exactly, the quiet
// zone, the failure for a text no symbol holds, and where the window puts
// the symbol.
#include <gtest/gtest.h>

#include <string>

#include "base/i18n.h"
#include "ui/alipay_qr.h"
#include "ui/qr_code.h"

namespace {

using namespace ui;

TEST(UiQrCode, SymbolsCarryAFourModuleQuietZoneAndStayAtLevelM) {
  struct {
    std::size_t length;
    std::size_t side;  // modules with the quiet zone
  } cases[] = {
      {14, 21 + 8},    // version 1 holds 14 bytes at M
      {15, 25 + 8},    // one more needs version 2
      {37, 29 + 8},    // version 3
      {2331, 177 + 8}, // the most that version 40 holds at M
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'a');
    auto m = EncodeQr(text);
    ASSERT_TRUE(m) << m.error().Text();
    ASSERT_EQ(m->size(), c.side);
    for (const auto& row : *m) ASSERT_EQ(row.size(), c.side);
    for (std::size_t i = 0; i < c.side; ++i) {
      for (std::size_t k = 0; k < static_cast<std::size_t>(kQrQuietZone); ++k) {
        EXPECT_FALSE((*m)[k][i]);
        EXPECT_FALSE((*m)[c.side - 1 - k][i]);
        EXPECT_FALSE((*m)[i][k]);
        EXPECT_FALSE((*m)[i][c.side - 1 - k]);
      }
    }
    // The finder pattern's corner is dark right inside the quiet zone.
    EXPECT_TRUE((*m)[kQrQuietZone][kQrQuietZone]);
  }
}

TEST(UiQrCode, AZeroByteInsideThePaymentTextIsEncodedWithTheRest) {
  using namespace std::string_literals;
  // 15 bytes need version 2; only the 7 before the zero would fit version 1.
  auto whole = EncodeQr("abcdefg\0hijklmn"s);
  ASSERT_TRUE(whole) << whole.error().Text();
  EXPECT_EQ(whole->size(), 25u + 8u);
  // What follows the zero changes the symbol.
  EXPECT_NE(*EncodeQr("ab\0cd"s), *EncodeQr("ab\0xy"s));
}

TEST(UiQrCode, ATextNoSymbolHoldsFailsInTheUiLanguage) {
  bool was = base::englishUI();
  std::string text(2332, 'a');
  base::SetEnglish(true);
  auto m = EncodeQr(text);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Text(), "the payment text is too long for a QR code");
  base::SetEnglish(false);
  EXPECT_EQ(EncodeQr(text).error().Text(), "支付内容过长，无法生成二维码");
  base::SetEnglish(was);
}

TEST(UiQrCode, TheSymbolIsCentredBelowTheLabelBand) {
  // 37 modules: 5-pixel cells, 185 pixels square.
  QrPlacement p = placeQr(37, layer::Size{284, 301});
  EXPECT_EQ(p.cell, 5);
  EXPECT_EQ(p.left, (284 - 185) / 2);
  EXPECT_EQ(p.top, 36 + (301 - 185 - 36) / 2);
  // Version 40: one pixel per module; a client too low keeps the top at the band.
  QrPlacement big = placeQr(185, layer::Size{284, 150});
  EXPECT_EQ(big.cell, 1);
  EXPECT_EQ(big.top, 36);
  EXPECT_EQ(placeQr(0, layer::Size{284, 301}).cell, 0);
}

}  // namespace
