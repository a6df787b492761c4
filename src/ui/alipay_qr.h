#pragma once
// The Alipay payment window: the order's payment text as a QR code below a
// one-line label. The window and its module matrix belong to the UI thread;
// the handle is also read by the payment poll, so it is kept under the
// shell's lock.

#include <functional>
#include <mutex>
#include <string>

#include "base/error.h"
#include "ui/layer/layer.h"
#include "ui/qr_code.h"

namespace ui {

// Where the symbol goes in a client area: module size, left and top edge.
struct QrPlacement {
  int cell = 0, left = 0, top = 0;
};
// n modules a side in a client area of this size, below a 36-pixel label band.
QrPlacement placeQr(int n, layer::Size client);
// Draws the symbol on a white client area.
void paintQr(layer::Canvas& c, const QrModules& modules, layer::Size client);

class AlipayQrWindow final : public layer::WindowEvents {
 public:
  static constexpr int kWidth = 300, kHeight = 340;

  // mu is the shell's lock; onUserClose runs when the user closes the
  // window with its close box, before it is destroyed.
  AlipayQrWindow(layer::Layer& l, std::mutex& mu, std::function<void()> onUserClose);
  ~AlipayQrWindow() override;

  // Encodes text and shows it, creating the window centred over owner when
  // there is none; nothing is shown when the text cannot be encoded.
  base::Error show(layer::Handle owner, layer::Font font, const std::string& text);
  void close();
  void relocalize();
  // The window while it exists, else 0 (any thread).
  layer::Handle window() const;
  // The same, for a caller that holds the shell's lock.
  layer::Handle windowLocked() const { return hwnd_; }
  const QrModules& modules() const { return modules_; }

  bool onPaint(layer::Handle w, layer::Canvas& c) override;
  bool onEraseBackground(layer::Handle w, layer::Canvas& c) override;
  std::optional<layer::ControlColors> onControlColor(layer::Handle w, layer::Handle control,
                                                     layer::ColorQuery q) override;
  bool onClose(layer::Handle w) override;
  // Esc closes it like the close box.
  void onCommand(layer::Handle w, int id, int code) override;
  void onDestroy(layer::Handle w) override;

 private:
  void setWindow(layer::Handle w);

  layer::Layer& l_;
  std::mutex& mu_;
  std::function<void()> onUserClose_;
  layer::Handle hwnd_ = 0;  // guarded by mu_
  QrModules modules_;
  bool classTried_ = false;
};

}  // namespace ui
