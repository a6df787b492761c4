#pragma once
// Starting a downloaded installer elevated, so that it can replace the
// client's files.

#include <string>

#include "base/error.h"

namespace githubrel {

// Starts the installer at path elevated with "/UPDATE=1" in its own folder.
// The file is opened so that no other process can write it, its SHA-256 and
// size are checked again, and it stays so until the setup process has
// started: the file that was verified is the file that runs. Then waits up
// to 8 s for a process of that name.
base::Error LaunchSetup(const std::string& path, const std::string& sha256, std::int64_t size);

// Whether a process with this executable name (any case) runs.
bool ProcessRunning(const std::string& exeName);

}  // namespace githubrel
