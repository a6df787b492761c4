#pragma once
// Elevation helpers: creating the tunnel adapter needs administrator rights.

#include <string>

namespace admin {

bool IsAdmin();
// Starts the program again elevated, without arguments; true when the launch
// was accepted. Never ends the current process.
bool RestartAsAdministrator();
std::string RequiredMessage();

}  // namespace admin
