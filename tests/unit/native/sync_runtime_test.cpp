// The runtime copy the connect diagnostic makes: the relaunch's copy without
// the relaunch, plus "extras", a disabled wintun.dll, and its own answers.
#include <gtest/gtest.h>

#include "native/bootstrap.h"
#include "support/temp_dir.h"
#include "sys/path.h"
#include "unit/native/runtime_fixture.h"

namespace {
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

bool sameDir(const std::string& a, const std::string& b) {
  return std::filesystem::equivalent(sys::FsPath(a), sys::FsPath(b));
}

TEST(SyncRuntimeToAscii, ChineseProgramDirectoryIsCopiedAndUsedWithoutARestart) {
  testsupport::KeepCwd keep;
  TempDir tmp;
  std::string prog = tmp / "澜桥 程序";
  WriteFile(sys::JoinPath(prog, "marlo.exe"), "exe");
  WriteFile(sys::JoinPath(prog, "update.exe.partial"), "half");
  for (const char* f : {"libopenconnect.dll", "wintun.dll", "oc_progress_bridge.dll"})
    WriteFile(sys::JoinPath(prog, std::string("native/") + f), f);
  WriteFile(sys::JoinPath(prog, "data/chnroutes-v4"), "1.0.1.0/24\n");
  WriteFile(sys::JoinPath(prog, "extras/tap-windows-9.24.2-I601-Win7.exe"), "tap");
  testsupport::StartLog log;
  native::Runtime rt{testsupport::WindowsLayout(tmp), sys::JoinPath(prog, "marlo.exe"), {"-connect-smoke"},
                     log.starter()};
  const std::string& app = rt.layout.asciiDir;

  auto dir = native::SyncRuntimeToAscii(rt);
  ASSERT_TRUE(dir) << dir.error().Text();
  EXPECT_EQ(*dir, app);
  EXPECT_TRUE(sameDir(sys::CurrentDir(), app)) << sys::CurrentDir();
  EXPECT_TRUE(log.exe.empty()) << "the diagnostic must not start a copy";
  // "native" lies flat beside the copied program; data and extras keep their folders.
  for (const char* f : {"marlo.exe", "libopenconnect.dll", "wintun.dll", "oc_progress_bridge.dll"})
    EXPECT_TRUE(Exists(sys::JoinPath(app, f))) << f;
  EXPECT_FALSE(Exists(sys::JoinPath(app, "update.exe.partial")));
  EXPECT_EQ(ReadFile(sys::JoinPath(app, "data/chnroutes-v4")), "1.0.1.0/24\n");
  EXPECT_EQ(ReadFile(sys::JoinPath(app, "extras/tap-windows-9.24.2-I601-Win7.exe")), "tap");

  // Started from the copy itself, it stays there and copies nothing again.
  WriteFile(sys::JoinPath(prog, "later.txt"), "x");
  rt.exePath = sys::JoinPath(app, "marlo.exe");
  auto again = native::SyncRuntimeToAscii(rt);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_TRUE(sameDir(*again, app));
  EXPECT_FALSE(Exists(sys::JoinPath(app, "later.txt")));
}

// An ASCII folder with the anchor beside the program is used as it is.
TEST(SyncRuntimeToAscii, AsciiProgramDirectoryWithWintunIsUsedInPlace) {
  testsupport::KeepCwd keep;
  TempDir tmp;
  WriteFile(tmp / "prog/marlo.exe", "exe");
  WriteFile(tmp / "prog/wintun.dll", "w");
  native::Runtime rt{testsupport::WindowsLayout(tmp), tmp / "prog/marlo.exe", {}, nullptr};
  auto dir = native::SyncRuntimeToAscii(rt);
  ASSERT_TRUE(dir) << dir.error().Text();
  EXPECT_TRUE(sameDir(*dir, tmp / "prog"));
  EXPECT_TRUE(sameDir(sys::CurrentDir(), tmp / "prog"));
  EXPECT_FALSE(Exists(rt.layout.asciiDir));
}

// The TAP path leaves wintun.dll renamed; the copy still counts as complete.
TEST(SyncRuntimeToAscii, DisabledWintunIsAcceptedAndNoWintunIsNot) {
  testsupport::KeepCwd keep;
  TempDir tmp;
  WriteFile(tmp / "prog/marlo.exe", "exe");
  WriteFile(tmp / "prog/native/wintun.dll.disabled", "w");
  native::Runtime rt{testsupport::WindowsLayout(tmp), tmp / "prog/marlo.exe", {}, nullptr};
  auto dir = native::SyncRuntimeToAscii(rt);
  ASSERT_TRUE(dir) << dir.error().Text();
  EXPECT_EQ(*dir, rt.layout.asciiDir);

  TempDir bare;
  WriteFile(bare / "prog/marlo.exe", "exe");
  native::Runtime none{testsupport::WindowsLayout(bare), bare / "prog/marlo.exe", {}, nullptr};
  auto missing = native::SyncRuntimeToAscii(none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "ASCII 目录缺少 wintun.dll");
}

// Unlike the relaunch, the diagnostic passes its failures on unwrapped.
TEST(SyncRuntimeToAscii, FailuresAreReturnedUnwrapped) {
  testsupport::KeepCwd keep;
  TempDir tmp;
  WriteFile(tmp / "prog/marlo.exe", "exe");
  WriteFile(tmp / "prog/wintun.dll.disabled", "w");
  // A file where the machine folder should be: it cannot be created.
  WriteFile(tmp / "ProgramData/NimbarClient", "in the way");
  native::Runtime rt{testsupport::WindowsLayout(tmp), tmp / "prog/marlo.exe", {}, nullptr};
  auto blocked = native::SyncRuntimeToAscii(rt);
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().Text().starts_with("创建 ASCII 运行目录失败")) << blocked.error().Text();
  EXPECT_FALSE(blocked.error().Text().empty());

  // A folder in the place of a file to copy: the copy names that file.
  std::filesystem::remove(sys::FsPath(tmp / "ProgramData/NimbarClient"));
  std::filesystem::create_directories(sys::FsPath(sys::JoinPath(rt.layout.asciiDir, "marlo.exe")));
  auto copy = native::SyncRuntimeToAscii(rt);
  ASSERT_FALSE(copy);
  EXPECT_TRUE(copy.error().Text().starts_with("复制 marlo.exe 失败: ")) << copy.error().Text();
}

}  // namespace
