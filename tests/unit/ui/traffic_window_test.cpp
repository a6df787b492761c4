// The traffic window in the shell: its controls and texts in both
// languages, the reports of a real monitor (fake counters, fake time)
// reaching it while a real session runs over the scripted library, hiding
// and reopening, a language switch and the end with the main window.
#include <gtest/gtest.h>

#include "fakes/fake_if_counters.h"
#include "tab_fixture.h"
#include "ui/traffic_window.h"
#include "vpn/traffic.h"

namespace {

using namespace ui;
using layer::Color;
using layer::Handle;
using layer::Rect;

class UiTrafficWindow : public uitest::TabFixture {
 protected:
  UiTrafficWindow() { traffic = &monitor; }

  Handle win() { return app->trafficWindow()->window(); }
  Handle control(int id) { return layer.findControl(win(), id); }
  std::string textOf(int id) { return layer.text(control(id)); }
  void open() {
    app->onCommand(idTrafficButton);
    layer.pump();
    ASSERT_NE(win(), 0u);
  }
  // Traffic on the tunnel for one sampling period.
  void flow(std::uint64_t rx, std::uint64_t tx) {
    counters.Add(session->TunInterfaceIndex(), rx, tx, 10, 10);
    advance(vpn::TrafficMonitor::kTick);
  }

  fakes::FakeIfCounters counters;
  vpn::TrafficMonitor monitor{[]() -> base::Result<std::string> { return base::Error::New("no history here"); },
                              counters, time, time};
};

TEST_F(UiTrafficWindow, OpensCentredWithItsControlsInBothLanguages) {
  struct Want {
    int id;
    Rect rect;
    const char *en, *zh;
  } want[] = {
      {2329, Rect::At(480, 8, 28, 28), "\u00d7", "\u00d7"},
      {2330, Rect::At(16, 56, 488, 18), "", ""},  // the session line, checked on its own
      {2331, Rect::At(48, 312, 152, 16), "Now", "当前"},
      {2332, Rect::At(200, 312, 152, 16), "Avg", "平均"},
      {2333, Rect::At(352, 312, 152, 16), "Max", "最大"},
      {2322, Rect::At(16, 330, 32, 18), "In", "In"},
      {2335, Rect::At(48, 330, 152, 18), "0 bps", "0 bps"},
      {2336, Rect::At(200, 330, 152, 18), "0 bps", "0 bps"},
      {2337, Rect::At(352, 330, 152, 18), "0 bps", "0 bps"},
      {2323, Rect::At(16, 350, 32, 18), "Out", "Out"},
      {2338, Rect::At(48, 350, 152, 18), "0 bps", "0 bps"},
      {2501, Rect::At(200, 350, 152, 18), "0 bps", "0 bps"},
      {2502, Rect::At(352, 350, 152, 18), "0 bps", "0 bps"},
      {2325, Rect::At(16, 374, 488, 16), "Total 0 B", "总流量 0 B"},
  };
  desk.stored = {};  // no node known, no session
  desk.stored.Language = "en-US";
  start();
  for (bool english : {true, false}) {
    SCOPED_TRACE(english);
    if (!english) {
      // A window made afresh in the other language.
      app->setUILanguage(false);
      layer.destroyWindow(win());
      EXPECT_EQ(app->panelTraf, 0u);
    }
    open();
    EXPECT_EQ(app->panelTraf, win());
    const auto* n = layer.node(win());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->kind, layer::WindowKind::ToolPopup);
    EXPECT_EQ(n->className, "NimbarClientWin7Traffic");
    EXPECT_EQ(n->parent, app->hwnd);
    EXPECT_EQ(layer.text(win()), english ? "Traffic" : "流量");
    EXPECT_EQ(layer.clientSize(win()), (layer::Size{520, 430}));
    Rect main = layer.screenRect(app->hwnd), r = layer.screenRect(win());
    auto centred = [](int from, int size, int inner) {
      int v = from + (size - inner) / 2;
      return v < 0 ? 40 : v;
    };
    EXPECT_EQ(r.left, centred(main.left, main.width(), 520));
    EXPECT_EQ(r.top, centred(main.top, main.height(), 430));

    for (const auto& w : want) {
      SCOPED_TRACE(w.id);
      Handle c = control(w.id);
      ASSERT_NE(c, 0u);
      EXPECT_EQ(layer.node(c)->rect, w.rect);
      EXPECT_TRUE(layer.node(c)->themeDisabled);
      if (w.id != 2330) {
        EXPECT_EQ(layer.text(c), english ? w.en : w.zh);
      }
    }
    EXPECT_EQ(textOf(2330), english ? "\u2014 \u00b7 Global \u00b7 00:00:00" : "\u2014 \u00b7 全局模式 \u00b7 00:00:00");
    Handle chart = control(idTrafficChart);
    ASSERT_NE(chart, 0u);
    EXPECT_EQ(layer.node(chart)->className, "NimbarClientWin7TrafficChart");
    EXPECT_EQ(layer.node(chart)->rect, Rect::At(16, 80, 488, 220));

    // The band: header colour, the title centred in white.
    auto painted = layer.paint(win());
    const auto* band = painted.findText(english ? "This session" : "本次连接流量");
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->rect, (Rect{16, 0, 504, 44}));
    EXPECT_EQ(band->color, (Color{255, 255, 255}));
    EXPECT_EQ(band->flags, layer::kTextCenter | layer::kTextVCenter | layer::kTextSingleLine);
    EXPECT_EQ(band->font, app->fonts.bold);
    ASSERT_GE(painted.ops.size(), 2u);
    EXPECT_EQ(painted.ops[0].rect, (Rect{0, 0, 520, 430}));
    EXPECT_EQ(painted.ops[0].color, kColorBg);
    EXPECT_EQ(painted.ops[1].rect, (Rect{0, 0, 520, 44}));
    EXPECT_EQ(painted.ops[1].color, kColorHeader);
  }

  // The main window's end takes the traffic window with it.
  layer.destroyWindow(app->hwnd);
  EXPECT_EQ(win(), 0u);
  EXPECT_EQ(app->panelTraf, 0u);
}

TEST_F(UiTrafficWindow, ColoursDragAndClosing) {
  start();
  open();
  struct {
    int id;
    Color text, background;
  } want[] = {
      {2322, {143, 188, 63}, kColorBg},   {2323, {106, 110, 181}, kColorBg}, {2325, {100, 115, 139}, kColorBg},
      {2330, {100, 115, 139}, kColorBg},  {2331, {100, 115, 139}, kColorBg}, {2333, {100, 115, 139}, kColorBg},
      {2329, {255, 255, 255}, kColorHeader}, {2335, kColorText, kColorBg},   {2502, kColorText, kColorBg},
  };
  for (const auto& w : want) {
    auto c = layer.controlColor(control(w.id), w.id == 2329 ? layer::ColorQuery::Button : layer::ColorQuery::Static);
    ASSERT_TRUE(c) << w.id;
    EXPECT_EQ(c->text, w.text) << w.id;
    EXPECT_EQ(c->background, w.background) << w.id;
  }
  EXPECT_TRUE(layer.captionHit(win(), {10, 10}));
  EXPECT_TRUE(layer.captionHit(win(), {479, 43}));
  EXPECT_FALSE(layer.captionHit(win(), {480, 10}));  // the close button
  EXPECT_FALSE(layer.captionHit(win(), {10, 44}));

  // Alt+F4 and the "×" hide it; opening again shows the same window.
  Handle first = win();
  layer.close(first);
  EXPECT_TRUE(layer.isWindow(first));
  EXPECT_FALSE(layer.isVisible(first));
  open();
  EXPECT_EQ(win(), first);
  EXPECT_TRUE(layer.isVisible(first));
  layer.click(control(idTrafficClose));
  EXPECT_FALSE(layer.isVisible(first));
  open();
  EXPECT_TRUE(layer.isVisible(first));
  EXPECT_EQ(layer.foreground(), first);
}

TEST_F(UiTrafficWindow, ReportsOfTheMonitorFollowTheSession) {
  start();
  open();
  clickAndSettle(idConnectButton);
  ASSERT_EQ(session->State(), vpn::StateConnected);
  ASSERT_NE(session->TunInterfaceIndex(), 0u);
  flow(0, 0);            // the first sample after the start only takes the base
  flow(250000, 125000);  // 1 Mbit/s in, 0.5 Mbit/s out over 2 s
  flow(500000, 0);

  EXPECT_EQ(textOf(idTrafficInNow), "2.00 Mbps");
  EXPECT_EQ(textOf(idTrafficInMax), "2.00 Mbps");
  EXPECT_EQ(textOf(idTrafficOutNow), "0 bps");
  EXPECT_EQ(textOf(idTrafficOutMax), "500.0 kbps");
  EXPECT_EQ(textOf(idTrafficTotal), "总流量 854.5 KB");  // 875,000 bytes
  const std::string node = uitest::kTokyo.Label(false);
  EXPECT_EQ(textOf(idTrafficSession), node + " \u00b7 全局模式 \u00b7 00:00:06");
  advance(base::Millis(1000));  // the duration tick moves the session line too
  EXPECT_EQ(textOf(idTrafficSession), node + " \u00b7 全局模式 \u00b7 00:00:07");

  // The chart holds its own copy of the history and draws it.
  const auto& in = app->trafficWindow()->chart().inSamples();
  ASSERT_GE(in.size(), 3u);
  EXPECT_EQ(in.back(), 2e6);
  auto painted = layer.paint(control(idTrafficChart));
  EXPECT_NE(painted.findText("2.2M"), nullptr);
  int polygons = 0;
  for (const auto& op : painted.ops) polygons += op.kind == layer::headless::DrawOp::Kind::Polygon;
  EXPECT_EQ(polygons, 2);

  // Reports reach a hidden window too, and it shows them when opened.
  layer.close(win());
  flow(0, 1000000);
  open();
  EXPECT_EQ(textOf(idTrafficOutNow), "4.00 Mbps");

  // After a disconnect the rates drop to 0; the totals of the session stay.
  clickAndSettle(idConnectButton);
  ASSERT_EQ(session->State(), vpn::StateDisconnected);
  EXPECT_EQ(textOf(idTrafficInNow), "0 bps");
  EXPECT_EQ(textOf(idTrafficTotal), "总流量 1.79 MB");
  EXPECT_EQ(textOf(idTrafficSession), node + " \u00b7 全局模式 \u00b7 00:00:00");
  std::size_t before = app->trafficWindow()->chart().inSamples().size();
  advance(vpn::TrafficMonitor::kTick);
  EXPECT_EQ(app->trafficWindow()->chart().inSamples().size(), before + 1);  // zero points go on
  EXPECT_EQ(app->trafficWindow()->chart().outSamples().back(), 0);
  EXPECT_EQ(textOf(idTrafficOutNow), "0 bps");
}

TEST_F(UiTrafficWindow, ALanguageSwitchRelabelsTheOpenWindow) {
  start();
  open();
  app->setUILanguage(true);
  layer.pump();
  EXPECT_EQ(layer.text(win()), "Traffic");
  EXPECT_EQ(textOf(idTrafficHeadNow), "Now");
  EXPECT_EQ(textOf(idTrafficHeadAvg), "Avg");
  EXPECT_EQ(textOf(idTrafficHeadMax), "Max");
  EXPECT_EQ(textOf(idTrafficTotal), "Total 0 B");
  EXPECT_EQ(textOf(idTrafficSession), uitest::kTokyo.Label(true) + " \u00b7 Global \u00b7 00:00:00");
  EXPECT_NE(layer.paint(win()).findText("This session"), nullptr);
  bool repainted = false;
  for (const auto& [w, area] : layer.invalidations()) repainted |= w == win();
  EXPECT_TRUE(repainted);
}

}  // namespace
