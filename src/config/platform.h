#pragma once
// The store's operating-system seam (store_linux.cpp, store_win32.cpp).

#include <string>

#include "base/error.h"

namespace config::platform {

// The system's per-user cache directory, empty when it cannot be told.
std::string UserCacheDir();
base::Error MakePrivateDirs(const std::string& dir);
// Protects bytes for the current user.
base::Result<std::string> Protect(const std::string& plain);
// The bytes again; empty when they cannot be recovered.
std::string Unprotect(const std::string& blob);

}  // namespace config::platform
