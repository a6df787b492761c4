#pragma once
// The notification-area icon: its tip follows the session state, a left
// click shows the window, a right click opens the two-item menu, and the
// close button hides the window into it.

#include <string>
#include <string_view>
#include <vector>

#include "ui/layer/layer.h"
#include "vpn/session.h"

namespace ui {

std::string trayBrand();
// The tip for a state, or the brand and detail when the detail is not
// blank and shorter than 40 bytes.
std::string trayTipText(vpn::State state, std::string_view detail);
std::vector<layer::MenuItem> trayMenuItems();

enum class TrayAction { None, ShowWindow, ShowMenu };
TrayAction trayActionFor(layer::TrayEvent e);

class Tray {
 public:
  Tray(layer::Layer& l, layer::Handle window, layer::Icon icon) : l_(l), window_(window), icon_(icon) {}

  // Adds the icon, or changes it once added; a failed add is tried again next time.
  void addTray(std::string_view tip);
  void updateTrayTip(vpn::State state, std::string_view detail);
  // Shows a balloon (and the bare brand as tip) when notifications are on.
  void balloon(std::string_view title, std::string_view text, bool notificationsEnabled);
  void removeTray();
  void showTrayMenu();
  // The close button: keep (or add) the icon, then hide the window and tell
  // the user. False, with the window left alone, when there is no icon.
  bool hideToTray(bool connected, bool notificationsEnabled);
  bool added() const { return trayAdded_; }

 private:
  layer::TrayIcon data(std::string_view tip) const;

  layer::Layer& l_;
  layer::Handle window_;
  layer::Icon icon_;
  bool trayAdded_ = false;
};

}  // namespace ui
