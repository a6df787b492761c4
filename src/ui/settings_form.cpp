/*
 * Lays out the Settings tab as data. It starts with a title and subtitle, then gives each row of
 * the row table a caption, a description and a check box, and ends with the support, help, devices
 * and update buttons and a message line. The certificate row is left out when the desktop does not
 * offer the override, and the rows after it move up by one row's height. It also builds the
 * switches' config fields, the start-up entry's quoted value, the portal page URLs and the
 * two-language devices question.
 */
#include "ui/settings_form.h"

#include "base/i18n.h"
#include "ui/desktop.h"

namespace ui {

using layer::ControlClass;
using layer::Rect;

namespace {

// A switch row: captions and descriptions in both languages, the description control's id, the
// check box id and the caption's top y.
struct Row {
  const char *captionEn, *captionZh, *descEn, *descZh;
  int descId, checkId, y;
};

// The first row's texts come from the desktop (startupRow).
const Row kRows[] = {
    {"", "", "", "", 2713, idStartOnBoot, 78},
    {"Connect on launch", "启动后自动连接", "After login, connect to the last node", "登录成功并拉取节点后自动连接上次节点",
     2714, idAutoConnect, 126},
    {"Notifications", "系统通知", "Tray alerts for connected, disconnected, and expiry",
     "已连接、断开、即将到期时弹出托盘通知", 2715, idNotifications, 174},
    {"Ignore certificate errors", "忽略证书检测", "Only if outdated root certificates block the connection",
     "仅当设备无法更新根证书导致连接失败时开启", 2716, idIgnoreCert, 222},
    {"Kill Switch", "Kill Switch", "Do not restore routes after a drop, to avoid leaks",
     "VPN 异常断开时不恢复系统路由，防止流量泄漏", 2717, idKillSwitch, 270},
};

}  // namespace

std::vector<FormControl> settingsControls() {
  using base::S;
  std::vector<FormControl> out{
      {idSetTitle, ControlClass::Static, 0, S("Settings", "设置"), Rect::At(40, 22, 300, 22), FontRole::Bold},
      {idSetSubtitle, ControlClass::Static, 0, S("Startup, notifications, and security", "启动、通知与安全"),
       Rect::At(40, 46, 360, 18), FontRole::Small},
  };
  int shift = 0;  // rows below a left-out one move up into its place
  for (const Row& r : kRows) {
    if (r.checkId == idIgnoreCert && !desktop::OffersCertificateOverride()) {
      // The row pitch, 126 − 78 = 48, so the Kill Switch row moves from 270 to 222.
      shift = kRows[1].y - kRows[0].y;
      continue;
    }
    bool startup = r.checkId == idStartOnBoot;
    int y = r.y - shift;
    // Captions get id 0; descriptions and check boxes take the row's ids.
    out.push_back({0, ControlClass::Static, 0, startup ? desktop::StartupCaption() : S(r.captionEn, r.captionZh),
                   Rect::At(40, y, 300, 18), FontRole::UI});
    out.push_back({r.descId, ControlClass::Static, 0,
                   startup ? desktop::StartupDescription() : S(r.descEn, r.descZh), Rect::At(40, y + 20, 360, 16),
                   FontRole::Small});
    out.push_back({r.checkId, ControlClass::CheckBox, layer::kTabStop, "", Rect::At(480, y + 6, 40, 22), FontRole::UI});
  }
  out.push_back({idSupport, ControlClass::Button, layer::kTabStop, S("Support", "客服"), Rect::At(40, 322, 148, 28),
                 FontRole::UI});
  out.push_back({idHelp, ControlClass::Button, layer::kTabStop, S("Help", "帮助"), Rect::At(198, 322, 148, 28),
                 FontRole::UI});
  out.push_back({idDevices, ControlClass::Button, layer::kTabStop, S("Devices", "设备管理"), Rect::At(356, 322, 168, 28),
                 FontRole::UI});
  out.push_back({idCheckUpdate, ControlClass::Button, layer::kTabStop, S("Check for updates", "检查更新"),
                 Rect::At(40, 356, 484, 28), FontRole::UI});
  out.push_back({idSetMessage, ControlClass::Static, 0, "", Rect::At(40, 388, 484, 18), FontRole::Small});
  return out;
}

// Same order as kSwitchIds, which the tab's load and save loops index in step.
std::array<bool*, 5> switchFields(config::Config& c) {
  return {&c.StartOnBoot, &c.AutoConnectOnLaunch, &c.NotificationsEnabled, &c.IgnoreCertificateErrors,
          &c.KillSwitchEnabled};
}

// Quoted, so a path with spaces stays one token in the start-up entry.
std::string runValueFor(const std::string& exePath) { return "\"" + exePath + "\""; }

std::string supportURL(const std::string& portalBase) { return portalBase + "/index/service"; }
std::string helpURL(const std::string& portalBase) { return portalBase + "/index/help-windows?download_type=2"; }

// Both language variants take the device name at their single %s.
std::string devicesQuestion(const std::string& deviceName) {
  return base::Sf(
      "This device: %s\r\n\r\nPersonal plans have a limited number of concurrent sessions. The website does not list "
      "devices; this shows this PC.\r\nYou can force other clients on this account offline (including stale "
      "sessions).\r\n\r\nThis logs off other online clients. The website cannot target a specific device. Continue?",
      "当前设备：%s\r\n\r\n个人版同时在线数有限。网站不提供设备列表，此处展示本机。\r\n可强制下线同账号其他客户端（含异常离线未"
      "释放的会话）。\r\n\r\n将强制下线同账号其他在线客户端。网站不提供设备列表，无法指定某一台。是否继续？",
      deviceName);
}

}  // namespace ui
