#pragma once
// The store's operating-system seam (store_linux.cpp, store_win32.cpp).

#include <string>

#include "base/error.h"

namespace config::platform {

// The system's per-user cache, settings and state directories, empty when
// they cannot be told (Windows: all three are the local application data).
std::string UserCacheDir();
std::string UserConfigDir();
std::string UserStateDir();
base::Error MakePrivateDirs(const std::string& dir);
// Protects bytes for the current user.
base::Result<std::string> Protect(const std::string& plain);
// The bytes again; empty when they cannot be recovered.
std::string Unprotect(const std::string& blob);

}  // namespace config::platform
