#pragma once
// What differs between the desktops the shell runs on: whether the window
// itself needs administrator rights, what starting with the system is
// called, and whether the program updates itself. Both descriptions are
// plain data, so either can be tested on any platform.

#include <string>

namespace ui::desktop {

struct Facts {
  // Connecting needs the window elevated (Windows); on Linux the service
  // holds the rights, and no administrator text or question appears.
  bool elevation = true;
  // The program checks for and installs its updates (Windows); on Linux
  // the package manager brings them.
  bool selfUpdate = true;
  // The user may accept a certificate that failed verification (Windows);
  // the Linux service never skips verification, so the switch is not shown.
  bool certificateOverride = true;
  // The start-up switch's caption and description, and what is said
  // instead of an update check, made in the UI language when asked.
  std::string (*startupCaption)() = nullptr;
  std::string (*startupDescription)() = nullptr;
  std::string (*updatesElsewhere)() = nullptr;
};

Facts Windows();
Facts Linux();
// The platform's own (desktop_win32.cpp, desktop_linux.cpp).
Facts Platform();

// The desktop the shell runs on: the platform's unless Use chose another.
const Facts& Current();
// For tests: the shell behaves as on that desktop from now on.
void Use(const Facts& f);

bool HasElevation();
bool OffersCertificateOverride();
std::string StartupCaption();
std::string StartupDescription();
// Empty where the program updates itself; otherwise where updates come from.
std::string UpdatesElsewhere();

}  // namespace ui::desktop
