#pragma once
// Points the per-user data locations (Linux: the XDG cache, settings, state
// and data folders, the first three at one folder as on Windows;
// Windows: LOCALAPPDATA) at a fresh temporary folder for one test.

#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace testsupport {

class DataDirScope {
 public:
  DataDirScope() {
    for (const char* n : kVars) saved_[index(n)] = sys::Getenv(n);
    sys::Setenv("XDG_CACHE_HOME", tmp_ / "cache");
    sys::Setenv("XDG_CONFIG_HOME", tmp_ / "cache");
    sys::Setenv("XDG_STATE_HOME", tmp_ / "cache");
    sys::Setenv("XDG_DATA_HOME", tmp_ / "data");
    sys::Setenv("LOCALAPPDATA", tmp_ / "cache");
  }
  ~DataDirScope() {
    for (const char* n : kVars) {
      auto& v = saved_[index(n)];
      if (v) sys::Setenv(n, *v);
      else sys::Unsetenv(n);
    }
  }
  // The NimbarClient folder the store uses.
  std::string AppDir() const { return sys::JoinPath(tmp_ / "cache", "NimbarClient"); }
  std::string KeyPath() const { return sys::JoinPath(tmp_ / "data", "NimbarClient/key"); }
  const TempDir& tmp() const { return tmp_; }

 private:
  static constexpr const char* kVars[5] = {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME",
                                           "LOCALAPPDATA"};
  static int index(const char* n) {
    for (int i = 0; i < 5; ++i) if (std::string(kVars[i]) == n) return i;
    return 0;
  }
  TempDir tmp_;
  std::optional<std::string> saved_[5];
};

}  // namespace testsupport
