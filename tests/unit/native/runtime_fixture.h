#pragma once
// A program folder and a machine folder in a temporary directory, with the
// Windows layout of native files, so both platforms test the same rules.

#include <string>
#include <vector>

#include "native/bootstrap.h"
#include "support/temp_dir.h"
#include "sys/sys.h"

namespace testsupport {

inline native::RuntimeLayout WindowsLayout(const TempDir& tmp) {
  return {
      tmp / "ProgramData/NimbarClient",
      sys::JoinPath(tmp / "ProgramData/NimbarClient", "app"),
      "wintun.dll",
      {"libopenconnect-5.dll", "libopenconnect.dll"},
      {"libopenconnect.dll", "wintun.dll", "oc_progress_bridge.dll", "vpnc-script-win-hostroute.js"},
      "未找到 libopenconnect/wintun（请将 DLL 与 exe 放在同一目录）",
  };
}

// Records the relaunch instead of starting anything.
struct StartLog {
  std::vector<std::string> exe, dir;
  std::vector<std::vector<std::string>> args;
  native::Starter starter() {
    return [this](const std::string& e, const std::string& d, const std::vector<std::string>& a) {
      exe.push_back(e);
      dir.push_back(d);
      args.push_back(a);
      return base::Error();
    };
  }
};

// Keeps the process's current directory across a test that changes it.
class KeepCwd {
 public:
  KeepCwd() : dir_(sys::CurrentDir()) {}
  ~KeepCwd() { sys::SetCurrentDir(dir_); }

 private:
  std::string dir_;
};

}  // namespace testsupport
