#pragma once
// The Settings tab's controls and the start-up entry's value.

#include <array>
#include <string>
#include <vector>

#include "config/config.h"
#include "ui/connect_form.h"

namespace ui {

inline constexpr int idSetTitle = 2701;
inline constexpr int idSetSubtitle = 2702;
inline constexpr int idStartOnBoot = 2703;
inline constexpr int idAutoConnect = 2704;
inline constexpr int idNotifications = 2705;
inline constexpr int idIgnoreCert = 2706;
inline constexpr int idKillSwitch = 2707;
inline constexpr int idSupport = 2708;
inline constexpr int idHelp = 2709;
inline constexpr int idDevices = 2710;
inline constexpr int idCheckUpdate = 2711;
inline constexpr int idSetMessage = 2712;

// The five switches in row order.
inline constexpr std::array<int, 5> kSwitchIds{idStartOnBoot, idAutoConnect, idNotifications, idIgnoreCert,
                                               idKillSwitch};

// The Settings tab's controls in creation order, texts in the current language.
std::vector<FormControl> settingsControls();

// The switches' settings in row order, as pointers into c.
std::array<bool*, 5> switchFields(config::Config& c);

// The name of the start-up entry and what it holds for an executable.
inline constexpr char kRunValueName[] = "NimbarClient";
std::string runValueFor(const std::string& exePath);

// The portal's pages behind Support and Help.
std::string supportURL(const std::string& portalBase);
std::string helpURL(const std::string& portalBase);

// The log-off question of the Devices button for a device name.
std::string devicesQuestion(const std::string& deviceName);

}  // namespace ui
