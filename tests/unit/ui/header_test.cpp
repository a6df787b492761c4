// The header band: texts, colours, hit areas of the painted links, and the
// tab buttons along the bottom of the control page.
#include <gtest/gtest.h>

#include "ui/header.h"
#include "ui/ids.h"
#include "ui/tabs.h"
#include "unit/ui/shell_fixture.h"

namespace {

using ui::headerHit;
using ui::layer::Point;
using ui::layer::Rect;
using ui::layer::headless::DrawOp;
using ui::layer::headless::RecordingCanvas;

class UiHeader : public uitest::ShellFixture {
 protected:
  // Clears the version a test set, so the next test starts with none; the brand test expects
  // shellVersion() to read "dev" in that state.
  void TearDown() override {
    ui::SetShellVersion("");
    uitest::ShellFixture::TearDown();
  }
  std::vector<headerHit> paint(bool controlPage, bool englishChoice, RecordingCanvas& c) {
    // The second field is the admin flag, which adds the "(Admin)" suffix in paintHeaderBrand; the
    // third picks which language link is lit.
    ui::HeaderView v{controlPage, false, englishChoice, fonts};
    return ui::paintHeaderBand(c, v);
  }
  RecordingCanvas canvas() {
    // Text is measured through the fixture layer's font info, so the widths and positions asserted
    // below follow that layer's metric.
    return RecordingCanvas([this](ui::layer::Font f) { return layer.fontInfo(f); });
  }
};

TEST_F(UiHeader, LinksAreLaidOutFromTheRightAndHitFourPixelsBeyondTheirText) {
  ui::SetShellVersion("2.3.12");
  base::SetEnglish(true);
  auto c = canvas();
  auto hits = paint(true, true, c);

  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].id, ui::idSignOut);
  EXPECT_EQ(hits[1].id, ui::idLogs);
  EXPECT_EQ(hits[2].id, ui::idLangEnglish);
  EXPECT_EQ(hits[3].id, ui::idLangChinese);
  const char* texts[] = {"Sign out", "Logs", "EN", "中文"};
  for (int i = 0; i < 4; ++i) {
    const DrawOp* op = c.findText(texts[i]);
    ASSERT_NE(op, nullptr) << texts[i];
    // Each hit area is the text's span widened by 4 on both sides, over the fixed band rows 12 to
    // 40.
    EXPECT_EQ(hits[i].rect, (Rect{op->rect.left - 4, 12, op->rect.right + 4, 40})) << texts[i];
    // Left edge in, right edge out; y from 12 up to but not including 40.
    int y = 20;
    EXPECT_EQ(ui::headerHitAt(hits, Point{op->rect.left - 4, y}), hits[i].id) << texts[i];
    EXPECT_NE(ui::headerHitAt(hits, Point{op->rect.right + 4, y}), hits[i].id) << texts[i];
    EXPECT_EQ(ui::headerHitAt(hits, Point{op->rect.left, 12}), hits[i].id);
    // Row 40 and row 11 miss, so the area is half-open: top and left inside, bottom and right
    // outside.
    EXPECT_EQ(ui::headerHitAt(hits, Point{op->rect.left, 40}), 0);
    EXPECT_EQ(ui::headerHitAt(hits, Point{op->rect.left, 11}), 0);
  }
  // Links are laid out leftwards from 548, which is the band width of 564 less a 16-pixel margin;
  // Logs is 14 further left, the language pair 16, and the version 14.
  EXPECT_EQ(c.findText("Sign out")->rect.right, 548);
  EXPECT_EQ(c.findText("Logs")->rect.right, c.findText("Sign out")->rect.left - 14);
  EXPECT_EQ(c.findText("EN")->rect.right, c.findText("Logs")->rect.left - 16);
  const DrawOp* dot = c.findText("\u00B7");
  ASSERT_NE(dot, nullptr);
  EXPECT_EQ(dot->rect.right, c.findText("EN")->rect.left - 6);
  // The middle dot is measured narrower than 16 and widened, which keeps the 6-pixel gaps on both
  // sides of it stable.
  EXPECT_EQ(dot->rect.width(), 16) << "a measure below 16 counts as 16";
  EXPECT_EQ(c.findText("中文")->rect.right, dot->rect.left - 6);
  EXPECT_EQ(c.findText("v2.3.12")->rect.right, c.findText("中文")->rect.left - 14);

  // The chosen language's link is lit.
  EXPECT_EQ(c.findText("EN")->color, ui::kColorHeaderBright);
  EXPECT_EQ(c.findText("中文")->color, ui::kColorHeaderDim);
  EXPECT_EQ(c.findText("Sign out")->color, ui::kColorHeaderDim);
  // The band is filled before anything is drawn on it.
  EXPECT_EQ(c.ops.front().kind, DrawOp::Kind::Fill);
  EXPECT_EQ(c.ops.front().rect, (Rect{0, 0, 564, 52}));
  EXPECT_EQ(c.ops.front().color, ui::kColorHeader);
}

TEST_F(UiHeader, TheLoginPageHasOnlyTheLanguageSwitchAndTheVersion) {
  auto c = canvas();
  auto hits = paint(false, false, c);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].id, ui::idLangEnglish);
  EXPECT_EQ(hits[1].id, ui::idLangChinese);
  // Without Sign out and Logs, the first link from the right is EN, so it takes the 548 edge.
  EXPECT_EQ(c.findText("EN")->rect.right, 548);
  EXPECT_EQ(c.findText("中文")->color, ui::kColorHeaderBright);
  EXPECT_EQ(c.findText("返回登录"), nullptr);
  // The label falls back to "vdev" because no version was set.
  EXPECT_NE(c.findText("vdev"), nullptr) << "no version set";
  // The point at x 0 lies left of every link, so no id is hit.
  EXPECT_EQ(ui::headerHitAt(hits, Point{0, 20}), 0);
}

TEST_F(UiHeader, BrandVersionLabelAndTitlesInBothLanguages) {
  EXPECT_EQ(ui::headerBrand(false), "澜桥速联");
  EXPECT_EQ(ui::headerBrand(true), "澜桥速联  （管理员）");
  EXPECT_EQ(ui::windowTitle(ui::pageLogin), "澜桥速联 - 登录");
  EXPECT_EQ(ui::windowTitle(ui::pageControl), "澜桥速联 - 节点连接");
  base::SetEnglish(true);
  EXPECT_EQ(ui::headerBrand(true), "NIMBAR  (Admin)");
  EXPECT_EQ(ui::windowTitle(ui::pageLogin), "NIMBAR - Sign in");
  EXPECT_EQ(ui::windowTitle(ui::pageControl), "NIMBAR - Connect");

  struct Case {
    const char* version;
    const char* label;
  } cases[] = {{"2.3.12", "v2.3.12"}, {"", "vdev"}, {" \t", "vdev"}, {"dev", "vdev"}, {"V1.0", "V1.0"}, {" v 2 ", "v2"}};
  for (const auto& k : cases) EXPECT_EQ(ui::headerVersionLabel(k.version), k.label) << k.version;
  EXPECT_EQ(ui::shellVersion(), "dev");

  auto c = canvas();
  ui::paintHeaderBrand(c, ui::HeaderView{false, true, true, fonts});
  EXPECT_EQ(c.texts().at(0), "NIMBAR  (Admin)");
  EXPECT_EQ(c.ops.at(0).font, fonts.header);
  // The brand line sits at 16,6 to 300,28 in the header font, and the second line directly below
  // it, 28 to 48, in the small font.
  EXPECT_EQ(c.ops.at(0).rect, (Rect{16, 6, 300, 28}));
  EXPECT_EQ(c.ops.at(1).rect, (Rect{16, 28, 300, 48}));
  EXPECT_EQ(c.ops.at(1).font, fonts.small);
}

class UiTabButtons : public uitest::ShellFixture {};

TEST_F(UiTabButtons, TheSelectedTabCarriesTheMarkerInEitherLanguage) {
  ui::createTabButtons(layer, main, fonts);
  for (int id : ui::navCtrls) {
    ui::layer::Handle b = layer.findControl(main, id);
    ASSERT_NE(b, 0u);
    EXPECT_FALSE(layer.isVisible(b)) << "created hidden";
  }
  EXPECT_EQ(layer.node(layer.findControl(main, ui::idTabConnect))->font, fonts.bold);
  EXPECT_EQ(layer.node(layer.findControl(main, ui::idTabAccount))->font, fonts.ui);
  // Tab buttons are laid out 164 wide and 44 high, with Settings at x 372 along the bottom row at
  // y 460.
  EXPECT_EQ(layer.node(layer.findControl(main, ui::idTabSettings))->rect, Rect::At(372, 460, 164, 44));

  auto labels = [&] {
    std::vector<std::string> out;
    for (int id : ui::navCtrls) out.push_back(layer.text(layer.findControl(main, id)));
    return out;
  };
  // Until labelTabButtons runs no tab has the "● " marker, even though Connect was created with
  // the bold font.
  EXPECT_EQ(labels(), (std::vector<std::string>{"连接", "账户", "设置"}));
  ui::labelTabButtons(layer, main, ui::tabAccount);
  EXPECT_EQ(labels(), (std::vector<std::string>{"连接", "● 账户", "设置"}));
  base::SetEnglish(true);
  ui::labelTabButtons(layer, main, ui::tabSettings);
  // The language switch shows only once the labels are set again, and the marker moves to the tab
  // passed in.
  EXPECT_EQ(labels(), (std::vector<std::string>{"Connect", "Account", "● Settings"}));
  ui::showTabButtons(layer, main, true);
  EXPECT_TRUE(layer.isVisible(layer.findControl(main, ui::idTabConnect)));
}

}  // namespace
