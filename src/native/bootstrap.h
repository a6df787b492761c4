#pragma once
// Finding and preparing the directory of native files, relaunching from an
// ASCII-only copy where the tunnel driver needs one, and the crash guard.

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "native/platform.h"

namespace native {

using Starter = std::function<base::Error(const std::string& exe, const std::string& dir,
                                          const std::vector<std::string>& args)>;

// What the bootstrap works on: the running process by default; tests point
// it at temporary folders and a recording starter.
struct Runtime {
  RuntimeLayout layout;
  std::string exePath;
  std::vector<std::string> args;
  Starter start;
  // Only an elevated process builds and fills the runtime copy.
  bool elevated = true;
};
Runtime ProcessRuntime();

struct Relaunch {
  bool relaunched = false;
  base::Error err;
};
Relaunch RelaunchFromAsciiIfNeeded();
// The executable the user started, which the start-up entry names so that
// a later update (installed there) is what starts at the next sign-in. A
// relaunched runtime copy and an elevated restart learn it from this
// switch, which each relaunch passes on (the elevated start carries no
// environment): "-installed-exe <path>".
inline constexpr char kInstalledExeSwitch[] = "-installed-exe";
// args with the switch naming exe, in place of any earlier one.
std::vector<std::string> WithInstalledExe(std::vector<std::string> args, const std::string& exe);
// That executable: the one the arguments name while it exists, else the
// running one.
base::Result<std::string> InstalledExecutablePath();
base::Result<std::string> InstalledExecutablePath(const Runtime& rt);
// The arguments of an elevated restart of this process.
std::vector<std::string> ElevatedRestartArgs();
std::vector<std::string> ElevatedRestartArgs(const Runtime& rt);
Relaunch RelaunchFromAsciiIfNeeded(const Runtime& rt);

base::Result<std::string> SyncRuntimeToAscii();
base::Result<std::string> SyncRuntimeToAscii(const Runtime& rt);

base::Result<std::string> Bootstrap();
base::Result<std::string> Bootstrap(const Runtime& rt);

struct WintunReady {
  std::string info;
  base::Error err;
};
WintunReady EnsureWintunReady(const std::string& dir);
WintunReady EnsureWintunReady(const std::string& dir, const RuntimeLayout& layout);

// Copies source's files (not sub-folders) into target. With copyAll every
// file is copied; otherwise unchanged ones are skipped.
base::Error syncDir(const std::string& source, const std::string& target, bool copyAll = false);
base::Error copyFileIfNewer(const std::string& source, const std::string& target);
base::Error copyFile(const std::string& source, const std::string& target);
base::Error startProcess(const std::string& exe, const std::string& dir, const std::vector<std::string>& args);
bool fileExists(const std::string& path);
bool isASCII(const std::string& s);
// True when syncDir leaves the file out: unfinished downloads and the
// bundled .NET installer.
bool skippedByCopyFilter(const std::string& name);

}  // namespace native
