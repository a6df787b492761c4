/*
 * Reports whether the process already has administrator rights, relaunches the running executable
 * elevated with given arguments, and gives the message shown when those rights are missing.
 */
#include "admin/admin.h"

#include "base/i18n.h"
#include "sys/cmdline.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace admin {

bool IsAdmin() { return sys::IsUserAdmin(); }

bool RestartAsAdministrator(const std::vector<std::string>& args) {
  auto exe = sys::ExecutablePath();
  if (!exe) return false;
  // The elevated copy starts in the executable's own folder, with the arguments joined back into
  // one command line.
  return sys::ShellRunAs(*exe, sys::JoinCommandLine(args), sys::DirOf(*exe));
}

std::string RequiredMessage() {
  return base::S("Creating the VPN adapter needs administrator rights. Run this app as administrator.",
                 "创建 VPN 虚拟网卡需要管理员权限，请以管理员身份运行本程序。");
}

}  // namespace admin
