// The executable the user started, as a relaunched runtime copy and an
// elevated restart learn it: from the command line each start passes on,
// never from the environment (an elevated start does not carry it).
#include <gtest/gtest.h>

#include "native/bootstrap.h"
#include "support/temp_dir.h"
#include "sys/cmdline.h"
#include "sys/path.h"
#include "sys/sys.h"
#include "unit/native/runtime_fixture.h"

namespace {

using testsupport::StartLog;
using testsupport::TempDir;
using testsupport::WriteFile;

void layOutNativeFiles(const std::string& dir) {
  for (const char* f : {"libopenconnect.dll", "wintun.dll", "oc_progress_bridge.dll", "vpnc-script-win-hostroute.js"})
    WriteFile(sys::JoinPath(dir, f), f);
}

// The arguments as the started program reads them back from its command line.
std::vector<std::string> throughCommandLine(const std::vector<std::string>& args) {
  return sys::SplitCommandLine(sys::JoinCommandLine(args));
}

TEST(InstalledExecutable, TheSwitchReplacesAnEarlierOneAndNamesAFileThatExists) {
  EXPECT_EQ(native::WithInstalledExe({"-x", "-installed-exe", "old", "y"}, "C:\\新 目录\\marlo.exe"),
            (std::vector<std::string>{"-x", "y", "-installed-exe", "C:\\新 目录\\marlo.exe"}));
  EXPECT_EQ(native::WithInstalledExe({"-installed-exe"}, "a"), (std::vector<std::string>{"-installed-exe", "a"}));

  TempDir tmp;
  std::string installed = tmp / "Program Files/澜桥 NIMBAR/marlo.exe";
  WriteFile(installed, "MZ");
  native::Runtime rt{testsupport::WindowsLayout(tmp), tmp / "ProgramData/NimbarClient/app/marlo.exe", {}, nullptr};
  rt.args = throughCommandLine(native::WithInstalledExe({}, installed));
  EXPECT_EQ(native::InstalledExecutablePath(rt).value(), installed);
  rt.args = native::WithInstalledExe({}, tmp / "gone/marlo.exe");  // uninstalled meanwhile
  EXPECT_EQ(native::InstalledExecutablePath(rt).value(), rt.exePath);
  rt.args = {"-installed-exe"};
  EXPECT_EQ(native::InstalledExecutablePath(rt).value(), rt.exePath);
}

// The whole way: an unelevated start in a folder that needs the runtime
// copy asks for the elevated restart; the elevated instance builds the copy
// and relaunches it; the copy, asked to restart elevated again, still
// names the installed program. No step passes anything through the
// environment.
TEST(InstalledExecutable, TheInstalledPathSurvivesTheElevatedRestartAndTheRelaunch) {
  testsupport::KeepCwd keep;
  TempDir tmp;
  std::string prog = tmp / "程序 目录";
  std::string installed = sys::JoinPath(prog, "marlo.exe");
  layOutNativeFiles(prog);
  WriteFile(installed, "exe");
  auto layout = testsupport::WindowsLayout(tmp);

  native::Runtime user{layout, installed, {}, nullptr};
  std::vector<std::string> restart = throughCommandLine(native::ElevatedRestartArgs(user));

  StartLog log;
  native::Runtime elevated{layout, installed, restart, log.starter()};
  native::Relaunch r = native::RelaunchFromAsciiIfNeeded(elevated);
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_TRUE(r.relaunched);
  ASSERT_EQ(log.args.size(), 1u);

  native::Runtime copy{layout, log.exe[0], throughCommandLine(log.args[0]), nullptr};
  ASSERT_NE(copy.exePath, installed);
  EXPECT_EQ(native::InstalledExecutablePath(copy).value(), installed);

  native::Runtime copyElevated{layout, copy.exePath, throughCommandLine(native::ElevatedRestartArgs(copy)), nullptr};
  EXPECT_EQ(native::InstalledExecutablePath(copyElevated).value(), installed);
  // A relaunch by an instance that was itself started from the program
  // folder names that folder's program too.
  native::Runtime plain{layout, installed, {"-x"}, log.starter()};
  ASSERT_TRUE(native::RelaunchFromAsciiIfNeeded(plain).relaunched);
  EXPECT_EQ(log.args.back(), (std::vector<std::string>{"-x", "-installed-exe", installed}));
}

}  // namespace
