// The elevated client and a machine folder someone else made first: nothing
// of the runtime or the routing script lands in it.
#include <windows.h>

#include <gtest/gtest.h>

#include "applog/applog.h"
#include "native/bootstrap.h"
#include "support/foreign_folder_win32.h"
#include "sys/win32_text.h"
#include "unit/native/runtime_fixture.h"
#include "vpn/helpers.h"

namespace {
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

TEST(RuntimeTrustWin32, ForeignMachineFolderIsMovedAsideBeforeTheRuntimeIsCopied) {
  testsupport::KeepCwd keep;
  testsupport::TempDir tmp;
  applog::testing::ResolveAgain(tmp.path(), tmp.path());
  auto layout = testsupport::WindowsLayout(tmp);
  // The parent folder has to exist before MakeForeignFolder can create the machine folder and its
  // app folder inside it.
  ASSERT_TRUE(CreateDirectoryW(sys::Wide(tmp / "ProgramData").c_str(), nullptr));
  ASSERT_TRUE(testsupport::MakeForeignFolder(layout.machineDir));
  ASSERT_TRUE(testsupport::MakeForeignFolder(layout.asciiDir));
  // The app folder is seeded with an extra DLL and a wrong wintun.dll, to show that none of its
  // old contents survive the copy.
  WriteFile(sys::JoinPath(layout.asciiDir, "version.dll"), "planted");
  WriteFile(sys::JoinPath(layout.asciiDir, "wintun.dll"), "EVIL");
  for (const char* f : {"libopenconnect.dll", "wintun.dll", "oc_progress_bridge.dll", "vpnc-script-win-hostroute.js"})
    WriteFile(tmp / (std::string("prog\\native\\") + f), f);
  WriteFile(tmp / "prog\\marlo.exe", "exe");

  testsupport::StartLog starts;
  // The starter only records the relaunch, so nothing is actually started.
  native::Runtime rt{layout, tmp / "prog\\marlo.exe", {}, starts.starter()};
  native::Relaunch r = native::RelaunchFromAsciiIfNeeded(rt);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_TRUE(r.relaunched);
  // The planted DLL has left the app folder, and wintun.dll now holds the text of the copy from
  // prog\native.
  EXPECT_FALSE(Exists(sys::JoinPath(layout.asciiDir, "version.dll")));
  EXPECT_EQ(ReadFile(sys::JoinPath(layout.asciiDir, "wintun.dll")), "wintun.dll");

  std::string log = ReadFile(applog::Path());
  std::string line = "[WARN] folder " + layout.machineDir + " was not protected (";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The search starts at the warning line, so the match belongs to that same warning.
  std::size_t at = log.find("; moved aside to " + layout.machineDir + ".untrusted-", log.find(line));
  ASSERT_NE(at, std::string::npos) << log;
  // Skips the 17 characters of "; moved aside to ", so the position now points at the start of the
  // folder name.
  at += 17;
  // The log ends its lines with a carriage return, which marks where the folder name ends.
  std::string aside = log.substr(at, log.find('\r', at) - at);
  // The moved-aside folder still holds the planted file, which shows the whole foreign folder was
  // renamed and not emptied.
  EXPECT_EQ(ReadFile(aside + "\\app\\version.dll"), "planted");
}

TEST(RuntimeTrustWin32, RoutingScriptIsNeverStagedThroughAJunction) {
  testsupport::TempDir tmp;
  applog::testing::ResolveAgain(tmp.path(), tmp.path());
  std::string target = tmp / "elsewhere";
  ASSERT_TRUE(CreateDirectoryW(sys::Wide(target).c_str(), nullptr));
  std::string staging = tmp / "NimbarClient";
  // The staging folder is a junction to the other folder; where the file system cannot make one,
  // the test is skipped.
  if (!testsupport::MakeJunction(staging, target)) GTEST_SKIP() << "no junctions on this file system";
  WriteFile(tmp / ("native\\" + vpn::RoutingScriptName()), "script");

  // The script is staged from the native folder into the staging path, which is a link.
  auto staged = vpn::ensureAsciiVpncScriptIn(tmp / "native", staging);
  ASSERT_TRUE(staged) << staged.error().Text();
  EXPECT_EQ(ReadFile(*staged), "script");
  // Nothing was written through the link into its target, while the returned path still holds the
  // script's contents.
  EXPECT_FALSE(Exists(sys::JoinPath(target, vpn::RoutingScriptName())));
  std::string log = ReadFile(applog::Path());
  EXPECT_NE(log.find("[WARN] folder " + staging + " was not protected (it is a link (junction or symbolic link))"),
            std::string::npos)
      << log;
}

}  // namespace
