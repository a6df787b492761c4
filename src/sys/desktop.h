#pragma once
// The per-user desktop session: the entry that starts a program when the
// user signs in, and the computer's host name.
//
// Windows keeps the entry as a REG_SZ value under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run; Linux as
// an XDG autostart file, $XDG_CONFIG_HOME/autostart/<name>.desktop (or
// ~/.config/autostart), whose Exec line holds the command.

#include <optional>
#include <string>

#include "base/error.h"

namespace sys {

// Writes the entry `name` with the command line `command`.
base::Error SetAutostart(const std::string& name, const std::string& command);
// Removes the entry; a missing one is not an error.
base::Error RemoveAutostart(const std::string& name);
// The entry's command line, when there is one.
std::optional<std::string> ReadAutostart(const std::string& name);

std::optional<std::string> HostName();

}  // namespace sys
