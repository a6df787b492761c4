#pragma once
// What differs between the desktops the shell runs on: whether the window
// itself needs administrator rights, what starting with the system is
// called, and whether the program updates itself.

#include <string>

namespace ui::desktop {

// True where connecting needs the window elevated (Windows); on Linux the
// service holds the rights, and no administrator text or question appears.
bool HasElevation();

// The start-up switch's caption and description in the UI language.
std::string StartupCaption();
std::string StartupDescription();

// Empty where the program checks for and installs its updates; otherwise
// the text that says where updates come from instead.
std::string UpdatesElsewhere();

}  // namespace ui::desktop
