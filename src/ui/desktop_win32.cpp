#include "base/i18n.h"
#include "ui/desktop.h"

namespace ui::desktop {

bool HasElevation() { return true; }
std::string StartupCaption() { return base::S("Start with Windows", "开机启动"); }
std::string StartupDescription() {
  return base::S("Open the client after you sign in to Windows", "登录 Windows 后自动打开客户端");
}
std::string UpdatesElsewhere() { return {}; }

}  // namespace ui::desktop
