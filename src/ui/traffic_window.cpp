/*
 * Builds and drives a tool popup that shows the session line, the traffic chart, six rate labels
 * and the session's byte total. open creates the window on its first call and lays out the
 * controls through build; later calls only show it and bring it to the front. showReport always
 * passes the samples to the chart, then rewrites only the labels whose values differ from the
 * shown_ cache; a false shown_.fresh forces a full rewrite after open or relocalize. Each event
 * handler first checks that the handle is hwnd_. Close only hides the window, while destroy clears
 * hwnd_ and calls gone_.
 */
#include "ui/traffic_window.h"

#include "base/i18n.h"

namespace ui {

using layer::ControlClass;
using layer::ControlDesc;
using layer::Rect;

namespace {

constexpr layer::Color kDimText{100, 115, 139};
constexpr layer::Color kWhite{255, 255, 255};
// Left edge of the close button, which build places here; onCaptionHit also uses it as the right
// end of the draggable band, so the button never becomes a drag area.
constexpr int kCloseLeft = 480;

std::string title() { return base::S("Traffic", "流量"); }
std::string bandTitle() { return base::S("This session", "本次连接流量"); }
std::string totalText(std::int64_t bytes) { return base::S("Total ", "总流量 ") + vpn::FormatBytes(bytes); }

}  // namespace

TrafficWindow::TrafficWindow(layer::Layer& l, const Fonts& fonts, std::function<void(int)> command,
                             std::function<void()> gone)
    : l_(l), fonts_(fonts), command_(std::move(command)), gone_(std::move(gone)) {}

// On later calls the existing window is only shown and raised, and owner is ignored, so the window
// stays where the user left it.
bool TrafficWindow::open(layer::Handle owner) {
  if (hwnd_) {
    l_.show(hwnd_, layer::ShowCommand::Show);
    l_.setForeground(hwnd_);
    return true;
  }
  // A class left from an earlier window is already there; that is fine.
  l_.registerClass(layer::WindowClass{kTrafficWindowClass, kColorBg, 0});
  layer::WindowDesc desc;
  desc.kind = layer::WindowKind::ToolPopup;
  desc.className = kTrafficWindowClass;
  desc.title = title();
  desc.parent = owner;
  desc.rect = layer::CentredOver(l_, owner, kTrafficClient.cx, kTrafficClient.cy);
  desc.visible = true;
  auto w = l_.createWindow(desc, this);
  if (!w) return false;
  hwnd_ = *w;
  // The new controls hold placeholder texts such as "0 bps" and a zero total, not the cached
  // values, so the next report must write every label.
  shown_.fresh = false;
  // build runs after hwnd_ is set, because every control is created as a child of hwnd_.
  build();
  return true;
}

void TrafficWindow::build() {
  // Each control is created with its visual theme turned off, and the control id is the later
  // lookup key for setText and onControlColor.
  auto add = [&](ControlClass cls, const std::string& text, Rect r, int id, layer::Font font) {
    layer::Handle c = l_.createControl(hwnd_, ControlDesc{cls, text, r, id, font, 0});
    l_.disableTheme(c);
  };
  add(ControlClass::Button, "\u00d7", Rect::At(kCloseLeft, 8, 28, 28), idTrafficClose, fonts_.header);
  add(ControlClass::Static, "\u2014 \u00b7 \u2014 \u00b7 00:00:00", Rect::At(16, 56, 488, 18), idTrafficSession,
      fonts_.small);
  // The chart fills y 80 to 300, between the session line (56 to 74) and the column heads at 312.
  chart_.create(l_, hwnd_, Rect::At(16, 80, 488, 220), fonts_.small);
  add(ControlClass::Static, base::S("Now", "当前"), Rect::At(48, 312, 152, 16), idTrafficHeadNow, fonts_.small);
  add(ControlClass::Static, base::S("Avg", "平均"), Rect::At(200, 312, 152, 16), idTrafficHeadAvg, fonts_.small);
  add(ControlClass::Static, base::S("Max", "最大"), Rect::At(352, 312, 152, 16), idTrafficHeadMax, fonts_.small);
  add(ControlClass::Static, "In", Rect::At(16, 330, 32, 18), idTrafficRowIn, fonts_.bold);
  const int inIds[] = {idTrafficInNow, idTrafficInAvg, idTrafficInMax};
  const int outIds[] = {idTrafficOutNow, idTrafficOutAvg, idTrafficOutMax};
  // There are three columns, each 152 wide, starting at x 48, 200 and 352; the last ends at 504,
  // which is 16 + 488 and matches the chart's right edge.
  const int xs[] = {48, 200, 352};
  for (int i = 0; i < 3; ++i) add(ControlClass::Static, "0 bps", Rect::At(xs[i], 330, 152, 18), inIds[i], fonts_.small);
  add(ControlClass::Static, "Out", Rect::At(16, 350, 32, 18), idTrafficRowOut, fonts_.bold);
  for (int i = 0; i < 3; ++i) add(ControlClass::Static, "0 bps", Rect::At(xs[i], 350, 152, 18), outIds[i], fonts_.small);
  add(ControlClass::Static, totalText(0), Rect::At(16, 374, 488, 16), idTrafficTotal, fonts_.small);
}

void TrafficWindow::hide() {
  if (hwnd_) l_.show(hwnd_, layer::ShowCommand::Hide);
}

// This does nothing while the window does not exist or when no control has the id.
void TrafficWindow::setText(int id, const std::string& s) {
  if (!hwnd_) return;
  if (layer::Handle c = l_.findControl(hwnd_, id)) l_.setText(c, s);
}

// The line is cached so that showReport can skip it when it has not changed.
void TrafficWindow::setSessionLine(const std::string& line) {
  shown_.session = line;
  setText(idTrafficSession, line);
}

void TrafficWindow::showReport(vpn::TrafficSnapshot snap, const std::string& sessionLine) {
  // The samples are handed over before the hwnd_ check, so history keeps growing while the window
  // is closed; snap is taken by value so its vectors can be moved.
  chart_.setSamples(std::move(snap.InSamples), std::move(snap.OutSamples));
  if (!hwnd_) return;
  // A label is formatted and set only when its value moved: each text set
  // makes the system repaint the label.
  if (!shown_.fresh || sessionLine != shown_.session) setSessionLine(sessionLine);
  // rates, ids and shown_.rates share one order, so index i ties each value to its label and its
  // cache slot.
  const double rates[] = {snap.InCurrent, snap.InAvg, snap.InMax, snap.OutCurrent, snap.OutAvg, snap.OutMax};
  const int ids[] = {idTrafficInNow, idTrafficInAvg, idTrafficInMax, idTrafficOutNow, idTrafficOutAvg, idTrafficOutMax};
  for (std::size_t i = 0; i < std::size(rates); ++i) {
    // If InMax stays at 1.5e6 across reports, its label is left untouched until the value moves or
    // fresh is cleared.
    if (shown_.fresh && rates[i] == shown_.rates[i]) continue;
    shown_.rates[i] = rates[i];
    setText(ids[i], vpn::FormatBitRate(rates[i]));
  }
  if (!shown_.fresh || snap.SessionBytes != shown_.sessionBytes) setText(idTrafficTotal, totalText(snap.SessionBytes));
  shown_.sessionBytes = snap.SessionBytes;
  shown_.session = sessionLine;
  shown_.fresh = true;
}

void TrafficWindow::relocalize() {
  // This also makes the next report rewrite the rate labels and the session line, not only the
  // total.
  shown_.fresh = false;  // the total's words change with the language
  if (!hwnd_) return;
  l_.setText(hwnd_, title());
  setText(idTrafficHeadNow, base::S("Now", "当前"));
  setText(idTrafficHeadAvg, base::S("Avg", "平均"));
  setText(idTrafficHeadMax, base::S("Max", "最大"));
  // The whole window is invalidated with erasing, so the band title is repainted in the new
  // language.
  l_.invalidate(hwnd_, std::nullopt, true);
}

// The band spans the given width, and its title is centred in the range from x 16 to 520.
void TrafficWindow::paintBand(layer::Canvas& c, int width) {
  c.fill(Rect{0, 0, width, kTrafficBandHeight}, kColorHeader);
  c.text(bandTitle(), Rect{16, 0, 504, kTrafficBandHeight},
         layer::kTextCenter | layer::kTextVCenter | layer::kTextSingleLine, fonts_.bold, kWhite);
}

// Paint uses the fixed client width, while erase measures the actual client size.
bool TrafficWindow::onPaint(layer::Handle w, layer::Canvas& c) {
  if (w != hwnd_) return false;
  paintBand(c, kTrafficClient.cx);
  return true;
}

bool TrafficWindow::onEraseBackground(layer::Handle w, layer::Canvas& c) {
  if (w != hwnd_) return false;
  layer::Size sz = l_.clientSize(w);
  c.fill(Rect{0, 0, sz.cx, sz.cy}, kColorBg);
  paintBand(c, sz.cx);
  return true;
}

// Each is() check calls findControl again. The close button gets white on the header colour, the
// In and Out row labels get the chart colours, the total, session and head labels are dimmed, and
// every other control, such as the rate values, gets the normal text colour.
std::optional<layer::ControlColors> TrafficWindow::onControlColor(layer::Handle w, layer::Handle control,
                                                                  layer::ColorQuery) {
  if (w != hwnd_) return std::nullopt;
  auto is = [&](int id) { return control == l_.findControl(hwnd_, id); };
  if (is(idTrafficClose)) return layer::ControlColors{kWhite, kColorHeader};
  if (is(idTrafficRowIn)) return layer::ControlColors{kChartIncoming, kColorBg};
  if (is(idTrafficRowOut)) return layer::ControlColors{kChartOutgoing, kColorBg};
  for (int id : {idTrafficTotal, idTrafficSession, idTrafficHeadNow, idTrafficHeadAvg, idTrafficHeadMax}) {
    if (is(id)) return layer::ControlColors{kDimText, kColorBg};
  }
  return layer::ControlColors{kColorText, kColorBg};
}

void TrafficWindow::onCommand(layer::Handle, int id, int) {
  // Only cancel is handled here; the close button's id goes to command_ together with every other
  // command.
  if (id == layer::kCommandCancel) return hide();  // Esc
  if (command_) command_(id);
}

// Alt+F4 and the system menu only hide it: the data and the place stay.
bool TrafficWindow::onClose(layer::Handle w) {
  if (w != hwnd_) return false;
  hide();
  return true;
}

void TrafficWindow::onDestroy(layer::Handle w) {
  if (w != hwnd_) return;
  // Clearing hwnd_ makes the next open build a fresh window, and it makes every handler ignore the
  // dead handle.
  hwnd_ = 0;
  if (gone_) gone_();
}

// The band drags the window; the close button stays a button.
bool TrafficWindow::onCaptionHit(layer::Handle w, layer::Point p) {
  // For example, (100, 20) is in the band and left of 480, so it drags the window; (490, 20)
  // returns false, so the button receives the click.
  return w == hwnd_ && p.y >= 0 && p.y < kTrafficBandHeight && p.x < kCloseLeft;
}

}  // namespace ui
