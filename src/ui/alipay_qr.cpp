/*
 * Shows an order's payment text as a QR symbol in a small popup with a caption. show encodes the
 * text into a module grid held in modules_, then either repaints an open window or creates a new
 * one centred over the owner. onPaint draws the grid through paintQr, which sizes the cells with
 * placeQr. The window handle is read and written under the mutex passed in, while modules_ is used
 * without it. A close by the user runs onUserClose_ before tearing down, but close() itself does
 * not run it.
 */
#include "ui/alipay_qr.h"

#include <algorithm>

#include "applog/applog.h"
#include "base/i18n.h"
#include "ui/account_form.h"
#include "ui/theme.h"

namespace ui {

using layer::Rect;

namespace {
constexpr char kQrClass[] = "NimbarClientWin7AlipayQr";
constexpr int kLabelBand = 36;
constexpr int kSymbolArea = 220;
constexpr layer::Color kWhite{255, 255, 255};
constexpr layer::Color kBlack{0, 0, 0};

std::string qrTitle() { return base::S("Pay with Alipay", "支付宝扫码付款"); }
std::string qrLabel() { return base::S("Scan with Alipay", "请使用支付宝扫码付款"); }
}  // namespace

QrPlacement placeQr(int n, layer::Size client) {
  if (n <= 0) return {};
  QrPlacement p;
  // Cells take the integer share of 220 pixels, at least 1. For n = 25, the cell is 8 and the side
  // 200; in a client 300 high, half = (300 - 200 - 36) / 2 = 32, so top = 68.
  p.cell = std::max(1, kSymbolArea / n);
  int side = n * p.cell;
  int half = (client.cy - side - kLabelBand) / 2;
  // If the symbol and the band do not fit, the symbol starts right under the band instead of
  // overlapping it.
  p.top = half < 0 ? kLabelBand : kLabelBand + half;
  p.left = (client.cx - side) / 2;
  return p;
}

void paintQr(layer::Canvas& c, const QrModules& modules, layer::Size client) {
  c.fill(Rect{0, 0, client.cx, client.cy}, kWhite);
  int n = static_cast<int>(modules.size());
  if (n == 0) return;
  QrPlacement p = placeQr(n, client);
  for (int i = 0; i < n; ++i) {
    const auto& row = modules[static_cast<std::size_t>(i)];
    for (int j = 0; j < static_cast<int>(row.size()); ++j) {
      // Rows are walked by their own length, and only set modules are painted black over the white
      // fill.
      if (!row[static_cast<std::size_t>(j)]) continue;
      c.fill(Rect{p.left + j * p.cell, p.top + i * p.cell, p.left + (j + 1) * p.cell, p.top + (i + 1) * p.cell}, kBlack);
    }
  }
}

AlipayQrWindow::AlipayQrWindow(layer::Layer& l, std::mutex& mu, std::function<void()> onUserClose)
    : l_(l), mu_(mu), onUserClose_(std::move(onUserClose)) {}

AlipayQrWindow::~AlipayQrWindow() = default;

layer::Handle AlipayQrWindow::window() const {
  std::lock_guard lock(mu_);
  return hwnd_;
}

void AlipayQrWindow::setWindow(layer::Handle w) {
  std::lock_guard lock(mu_);
  hwnd_ = w;
}

base::Error AlipayQrWindow::show(layer::Handle owner, layer::Font font, const std::string& text) {
  auto encoded = EncodeQr(text);
  // A failed encoding returns before any window is touched, and the old grid stays.
  if (!encoded) return encoded.error();
  modules_ = std::move(*encoded);
  // Class registration is tried once per object. A failure is only logged, and createWindow below
  // then reports its own error.
  if (!classTried_) {
    classTried_ = true;
    if (auto err = l_.registerClass(layer::WindowClass{kQrClass, kWhite, 0})) {
      applog::Warnf("RegisterClassEx alipay qr: %v", err.Text());
    }
  }
  // An open window is reused: it is repainted with the new grid and brought to the front.
  if (layer::Handle w = window()) {
    l_.invalidate(w, std::nullopt, true);
    l_.show(w, layer::ShowCommand::Show);
    l_.setForeground(w);
    return {};
  }
  layer::WindowDesc desc;
  desc.kind = layer::WindowKind::Popup;
  desc.className = kQrClass;
  desc.title = qrTitle();
  desc.parent = owner;
  desc.rect = layer::CentredOver(l_, owner, kWidth, kHeight);
  desc.visible = true;
  auto w = l_.createWindow(desc, this);
  if (!w) {
    // On failure the grid is dropped, so no stale symbol remains.
    modules_.clear();
    return w.error();
  }
  setWindow(*w);
  l_.createControl(*w, layer::ControlDesc{layer::ControlClass::Static, qrLabel(), Rect::At(20, 8, 260, 22), idQrLabel,
                                          font, layer::kAlignCenter});
  return {};
}

void AlipayQrWindow::close() {
  layer::Handle w = window();
  if (!w) return;
  // The handle is cleared before destroying, so onDestroy finds no match and the object already
  // counts as closed.
  setWindow(0);
  modules_.clear();
  l_.destroyWindow(w);
}

void AlipayQrWindow::relocalize() {
  layer::Handle w = window();
  if (!w) return;
  l_.setText(w, qrTitle());
  if (layer::Handle label = l_.findControl(w, idQrLabel)) l_.setText(label, qrLabel());
}

bool AlipayQrWindow::onPaint(layer::Handle w, layer::Canvas& c) {
  paintQr(c, modules_, l_.clientSize(w));
  return true;
}

bool AlipayQrWindow::onEraseBackground(layer::Handle w, layer::Canvas& c) {
  layer::Size sz = l_.clientSize(w);
  c.fill(Rect{0, 0, sz.cx, sz.cy}, kWhite);
  return true;
}

// The label sits on the window's white, in the shell's text colour.
std::optional<layer::ControlColors> AlipayQrWindow::onControlColor(layer::Handle, layer::Handle, layer::ColorQuery) {
  return layer::ControlColors{kColorText, kWhite};
}

bool AlipayQrWindow::onClose(layer::Handle w) {
  // onUserClose_ runs before close, while the window still exists.
  if (onUserClose_) onUserClose_();
  close();
  (void)w;
  return true;
}

void AlipayQrWindow::onCommand(layer::Handle w, int id, int) {
  if (id == layer::kCommandCancel) onClose(w);
}

void AlipayQrWindow::onDestroy(layer::Handle w) {
  std::lock_guard lock(mu_);
  // Only the tracked window resets the state, so the destroy of a window that was already closed
  // or replaced changes nothing.
  if (hwnd_ == w) {
    hwnd_ = 0;
    modules_.clear();
  }
}

}  // namespace ui
