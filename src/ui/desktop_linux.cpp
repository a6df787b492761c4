#include "base/i18n.h"
#include "ui/desktop.h"

namespace ui::desktop {

bool HasElevation() { return false; }
std::string StartupCaption() { return base::S("Start with the desktop", "登录桌面时启动"); }
std::string StartupDescription() {
  return base::S("Open the client after you sign in to the desktop", "登录桌面后自动打开客户端");
}
// The package manager installs updates, so the program never replaces itself.
std::string UpdatesElsewhere() {
  return base::S("Updates come with your system's package manager", "更新随系统的软件包管理器提供");
}

}  // namespace ui::desktop
