// The desktop window on Linux: the shell on the GTK layer, run as the user.
// Its session is the service's, reached through the socket; the window
// never changes the network itself and never needs root.
#include "marlo/shell.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include "applog/applog.h"
#include "base/i18n.h"
#include "build_settings.h"
#include "native/crashguard.h"
#include "portal/portal.h"
#include "service/remote_session.h"
#include "sys/sys.h"
#include "ui/app.h"
#include "ui/header.h"
#include "ui/layer/gtk/layer_gtk.h"

namespace marlo {

int runDesktop() {
  if (::geteuid() == 0) {
    base::SetEnglish(!portal::systemPrefersChinese());
    sys::PrintErr(base::S("marlo: start the window as your user (a member of the group marlo), not as root",
                          "marlo: 请以普通用户（marlo 组成员）打开窗口，不要用 root"));
    return 2;
  }
  applog::Init();
  applog::Infof("starting pid=%d ver=%s log=%s (desktop window)", sys::ProcessId(), build::kVersion, applog::Path());
  native::InstallCrashGuard();
  g_set_prgname("marlo");
  if (!gtk_init_check(nullptr, nullptr)) {
    sys::PrintErr(base::S("marlo: no desktop to show the window on (DISPLAY or WAYLAND_DISPLAY)",
                          "marlo: 没有可显示窗口的桌面（DISPLAY 或 WAYLAND_DISPLAY）"));
    return 1;
  }
  ui::SetShellVersion(build::kVersion);
  // Both live as long as the process: late events and posts may reach them.
  static auto* session = new service::RemoteSession();
  static std::unique_ptr<ui::layer::Layer> layer = ui::layer::gtk::NewGtkLayer();
  // The session starts following the service once the window's hooks are in.
  base::Error err = ui::Run(session, *layer, nullptr, session);
  if (err) {
    applog::Error("ui: " + err.Text());
    sys::PrintErr("marlo: " + err.Text());
    return 1;
  }
  applog::Info("ui exited normally");
  return 0;
}

// The in-process session is never the window's on Linux.
base::Error runShell(vpn::Session&, bool* sessionReleased) {
  *sessionReleased = true;
  int code = runDesktop();
  return code == 0 ? base::Error{} : base::Error::New("the desktop window ended with an error");
}

}  // namespace marlo
