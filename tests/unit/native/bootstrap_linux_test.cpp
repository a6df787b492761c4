/*
 * Runs the relaunch as root against a Windows-shaped layout, where the ASCII runtime folder
 * already exists with loose rights and extra files. RelaunchFromAsciiIfNeeded must empty it, copy
 * the program's native files in again in full, and leave the folder at mode 0755.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "native/bootstrap.h"
#include "unit/native/runtime_fixture.h"

namespace {
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A runtime folder whose rights we did not set keeps nothing it holds.
TEST(Relaunch, WeakAsciiDirectoryIsEmptiedAndRefilledInFull) {
  // Only root can have EnsureSecureDir make root the folder's owner, so the test is skipped for
  // other users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the folder as root";
  testsupport::TempDir tmp;
  auto layout = testsupport::WindowsLayout(tmp);
  WriteFile(tmp / "prog/marlo.exe", "exe");
  WriteFile(tmp / "prog/native/wintun.dll", "real");
  WriteFile(tmp / "prog/native/oc_progress_bridge.dll", "bridge");
  // The folder is created first and then opened to everyone with 0777, which gives it rights the
  // relaunch did not set.
  ASSERT_FALSE(sys::EnsureSecureDir(layout.asciiDir).err);
  ::chmod(layout.asciiDir.c_str(), 0777);
  // Planted: a DLL the program would load, and a same-size newer "wintun".
  WriteFile(sys::JoinPath(layout.asciiDir, "version.dll"), "evil");
  // The fake wintun has the same size as the real one and is newer, so a check by size and age
  // alone would keep it; expecting "real" shows the folder was refilled in full.
  WriteFile(sys::JoinPath(layout.asciiDir, "wintun.dll"), "EVIL");

  testsupport::StartLog log;
  // log.starter() records the start instead of running a process.
  native::Runtime rt{layout, tmp / "prog/marlo.exe", {}, log.starter()};
  native::Relaunch r = native::RelaunchFromAsciiIfNeeded(rt);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_TRUE(r.relaunched);
  EXPECT_FALSE(Exists(sys::JoinPath(layout.asciiDir, "version.dll")));
  EXPECT_EQ(ReadFile(sys::JoinPath(layout.asciiDir, "wintun.dll")), "real");
  EXPECT_EQ(ReadFile(sys::JoinPath(layout.asciiDir, "oc_progress_bridge.dll")), "bridge");
  struct stat st {};
  ASSERT_EQ(::stat(layout.asciiDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace
