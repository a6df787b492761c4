#pragma once
// Elevation helpers: creating the tunnel adapter needs administrator rights.

#include <string>
#include <vector>

namespace admin {

bool IsAdmin();
// Starts the program again elevated with these arguments; true when the
// launch was accepted. Never ends the current process.
bool RestartAsAdministrator(const std::vector<std::string>& args);
std::string RequiredMessage();

}  // namespace admin
