/*
 * Opens the clipboard for owner, replaces its contents with the text and closes it, sleeping
 * between failed opens.
 */
#include "ui/clipboard.h"

namespace ui {

bool copyTextToClipboard(layer::Layer& l, base::Clock& clock, layer::Handle owner, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  constexpr int kAttempts = 8;
  for (int i = 0; i < kAttempts; ++i) {
    if (l.openClipboard(owner)) {
      l.emptyClipboard();
      bool ok = l.setClipboardText(text);
      // Closes before returning, so a failed set still releases the clipboard.
      l.closeClipboard();
      return ok;
    }
    clock.Sleep(base::Millis(30 + 20 * i));
  }
  return false;
}

}  // namespace ui
