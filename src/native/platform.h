#pragma once
// Where the native runtime lives on each platform.

#include <string>
#include <vector>

#include "base/error.h"

namespace native {

#ifdef _WIN32
inline constexpr char kMachineDir[] = "C:\\ProgramData\\NimbarClient";
inline constexpr char kAsciiRuntimeDir[] = "C:\\ProgramData\\NimbarClient\\app";
#else
inline constexpr char kMachineDir[] = "/var/lib/NimbarClient";
inline constexpr char kAsciiRuntimeDir[] = "/var/lib/NimbarClient/app";
#endif

// The native files a runtime directory must hold.
struct RuntimeLayout {
  std::string machineDir;
  std::string asciiDir;
  // Its presence beside the executable (in an ASCII path) makes a relaunch
  // unnecessary; it also marks a directory as a native directory.
  std::string anchor;
  // Accepted names of the VPN library, the shipped alias first and the name
  // the loader wants last; empty where the system provides the library.
  std::vector<std::string> libraryNames;
  std::vector<std::string> required;
  std::string notFoundText;
};

const RuntimeLayout& PlatformLayout();

// Makes dir a verified protected folder, logging what had to be moved aside.
// Elevated code loads what is put there, so nothing goes into a folder that
// is not verified.
base::Error SecureFolder(const std::string& dir);

}  // namespace native
