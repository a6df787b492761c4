/*
 * Builds the two desktop descriptions and keeps the one in force in a lazily filled static.
 * Current fills that static from Platform on its first read, unless Use stored another description
 * first. Every query function reads through Current. The texts are function pointers, so each
 * caption is made in the UI language at the moment it is asked for.
 */
#include "ui/desktop.h"

#include <optional>

#include "base/i18n.h"

namespace ui::desktop {

Facts Windows() {
  Facts f;
  f.startupCaption = [] { return base::S("Start with Windows", "开机启动"); };
  f.startupDescription = [] {
    return base::S("Open the client after you sign in to Windows", "登录 Windows 后自动打开客户端");
  };
  // UpdatesElsewhere never calls this while selfUpdate stays true. A direct call still returns an
  // empty text.
  f.updatesElsewhere = [] { return std::string(); };
  return f;
}

Facts Linux() {
  Facts f;
  f.elevation = false;
  f.selfUpdate = false;
  f.certificateOverride = false;
  f.startupCaption = [] { return base::S("Start with the desktop", "登录桌面时启动"); };
  f.startupDescription = [] {
    return base::S("Open the client after you sign in to the desktop", "登录桌面后自动打开客户端");
  };
  f.updatesElsewhere = [] {
    return base::S("Updates come with your system's package manager", "更新随系统的软件包管理器提供");
  };
  return f;
}

namespace {
// Chosen on the UI thread before the shell starts; read-only afterwards.
std::optional<Facts>& chosen() {
  static std::optional<Facts> f;
  return f;
}
}  // namespace

const Facts& Current() {
  if (!chosen()) chosen() = Platform();
  return *chosen();
}

void Use(const Facts& f) { chosen() = f; }

bool HasElevation() { return Current().elevation; }
bool OffersCertificateOverride() { return Current().certificateOverride; }
std::string StartupCaption() { return Current().startupCaption(); }
std::string StartupDescription() { return Current().startupDescription(); }
std::string UpdatesElsewhere() { return Current().selfUpdate ? std::string() : Current().updatesElsewhere(); }

}  // namespace ui::desktop
