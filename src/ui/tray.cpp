/*
 * Builds the tray's tip text, its menu and its mapping from mouse event to action. A Tray instance
 * tracks whether the icon was added and sends every change through data(), which packs the window,
 * the icon and a tip. Tip updates, balloons and removal do nothing until an add has succeeded.
 * hideToTray adds or refreshes the icon first and hides the window only when the icon exists.
 */
#include "ui/tray.h"

#include "base/i18n.h"
#include "base/text.h"
#include "ui/ids.h"
#include "vpn/failure.h"

namespace ui {

std::string trayBrand() { return base::S("NIMBAR", "澜桥速联"); }

std::string trayTipText(vpn::State state, std::string_view detail) {
  // This is tested before the length rule, because the full not-running text would otherwise be
  // shown or dropped by its size.
  if (detail == vpn::ServiceNotRunningText()) return base::S("NIMBAR - ", "澜桥速联 - ") + vpn::ServiceNotRunningShort();
  // A short, non-blank detail overrides the state; a detail of 40 bytes or more falls through to
  // the state's own tip.
  if (!base::TrimSpace(detail).empty() && detail.size() < 40) return base::S("NIMBAR - ", "澜桥速联 - ") + std::string(detail);
  switch (state) {
    case vpn::StateConnecting:
      return base::S("NIMBAR - Connecting", "澜桥速联 - 连接中");
    case vpn::StateReconnecting:
      return base::S("NIMBAR - Reconnecting", "澜桥速联 - 重连中");
    case vpn::StateConnected:
      return base::S("NIMBAR - Connected", "澜桥速联 - 已连接");
    case vpn::StateError:
      return base::S("NIMBAR - Error", "澜桥速联 - 错误");
    default:
      return base::S("NIMBAR - Disconnected", "澜桥速联 - 已断开");
  }
}

std::vector<layer::MenuItem> trayMenuItems() {
  return {{idTrayShow, base::S("Show window", "显示主窗口")}, {0, ""}, {idTrayExit, base::S("Exit", "退出")}};
}

// Every other tray event maps to None.
TrayAction trayActionFor(layer::TrayEvent e) {
  switch (e) {
    case layer::TrayEvent::LeftUp:
    case layer::TrayEvent::LeftDoubleClick:
      return TrayAction::ShowWindow;
    case layer::TrayEvent::RightUp:
      return TrayAction::ShowMenu;
    default:
      return TrayAction::None;
  }
}

layer::TrayIcon Tray::data(std::string_view tip) const {
  return layer::TrayIcon{window_, icon_, std::string(tip), std::nullopt};
}

void Tray::addTray(std::string_view tip) {
  if (trayAdded_) {
    l_.trayModify(data(tip));
    return;
  }
  // The result of the add is stored, so a failed add leaves trayAdded_ false and the next addTray
  // tries again.
  trayAdded_ = l_.trayAdd(data(tip));
}

void Tray::updateTrayTip(vpn::State state, std::string_view detail) {
  if (!trayAdded_) return;
  l_.trayModify(data(trayTipText(state, detail)));
}

void Tray::balloon(std::string_view title, std::string_view text, bool notificationsEnabled) {
  if (!trayAdded_ || !notificationsEnabled) return;
  // The balloon is sent with the bare brand as tip, replacing any state tip until the next update.
  layer::TrayIcon d = data(trayBrand());
  d.balloon = layer::Balloon{std::string(title), std::string(text), 2500};
  l_.trayModify(d);
}

void Tray::removeTray() {
  if (!trayAdded_) return;
  // The icon is removed by its owning window, and the flag is reset so a later addTray adds it
  // again.
  l_.trayDelete(window_);
  trayAdded_ = false;
}

void Tray::showTrayMenu() { l_.trayMenu(window_, trayMenuItems()); }

bool Tray::hideToTray(bool connected, bool notificationsEnabled) {
  // The tip here depends only on connected, not on the detail rules of trayTipText.
  addTray(connected ? base::S("NIMBAR - Connected", "澜桥速联 - 已连接") : trayBrand());
  if (!trayAdded_) return false;
  l_.show(window_, layer::ShowCommand::Hide);
  balloon(trayBrand(), base::S("Minimized to the notification area", "程序已最小化到系统托盘"), notificationsEnabled);
  return true;
}

}  // namespace ui
