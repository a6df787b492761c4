// The windowed client on Windows: the desktop shell on the Win32 window layer.
#include "marlo/shell.h"

#include "ui/app.h"
#include "ui/layer/win32/layer_win32.h"

namespace marlo {

base::Error runShell(vpn::Session& session, bool* sessionReleased) {
  // The layer outlives the loop: late posts from the session's tasks may
  // still reach it while the process ends.
  static std::unique_ptr<ui::layer::Layer> layer = ui::layer::win32::NewWin32Layer();
  bool inUse = false;
  base::Error err = ui::Run(&session, *layer, &inUse);
  *sessionReleased = !inUse;
  return err;
}

}  // namespace marlo
