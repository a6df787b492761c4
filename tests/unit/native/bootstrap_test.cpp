/*
 * Tests the native bootstrap, which finds libopenconnect and wintun, and the relaunch, which
 * copies the program into an ASCII-only runtime directory and starts it from there. Most tests
 * build a Windows-like layout under a temporary folder and write short files under the expected
 * names. Each passes a Runtime holding the layout, the executable path, the arguments and a
 * starter. StartLog's starter only records starts, while one test uses the real startProcess with
 * this test binary as the child. KeepCwd restores the working directory that Bootstrap changes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/text.h"
#include "native/bootstrap.h"
#include "support/temp_dir.h"
#include "sys/path.h"
#include "unit/native/runtime_fixture.h"

namespace {
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Each file holds its own name, so a copy can be traced back to its source.
void putNativeFiles(const std::string& dir) {
  for (const char* f : {"libopenconnect.dll", "wintun.dll", "oc_progress_bridge.dll", "vpnc-script-win-hostroute.js"})
    WriteFile(sys::JoinPath(dir, f), f);
}

// The expected results skip names ending in ".partial" or ".log" in any case, and names containing
// "ndp48". Lookalikes such as "partial.txt", "login.js" and "ndp4.exe" are kept.
TEST(CopyFilter, SkipsUnfinishedDownloadsAndTheDotNetInstaller) {
  struct Case {
    const char* name;
    bool skipped;
  } cases[] = {
      {"update.exe.partial", true}, {"X.PARTIAL", true},        {"NDP48-x86-x64-AllOS-ENU.exe", true},
      {"setup-ndp48.exe", true},    {"partial.txt", false},     {"wintun.dll", false},
      {"ndp4.exe", false},          {"libopenconnect.dll", false}, {"NimbarClient.log", true},
      {"old.LOG", true},            {"login.js", false},
  };
  for (const auto& c : cases) EXPECT_EQ(native::skippedByCopyFilter(c.name), c.skipped) << c.name;
}

// The subfolder and the ".partial" file stay behind, so only plain files that pass the filter are
// copied.
TEST(SyncDir, CopiesFilesOnlyAndSkipsUnchangedOnes) {
  TempDir tmp;
  std::string src = tmp / "src", dst = tmp / "dst";
  WriteFile(sys::JoinPath(src, "a.dll"), "aaaa");
  WriteFile(sys::JoinPath(src, "b.js"), "bb");
  WriteFile(sys::JoinPath(src, "big.exe.partial"), "x");
  WriteFile(sys::JoinPath(src, "sub/inner.txt"), "x");
  std::filesystem::create_directories(sys::FsPath(dst));

  ASSERT_FALSE(native::syncDir(src, dst));
  EXPECT_EQ(ReadFile(sys::JoinPath(dst, "a.dll")), "aaaa");
  EXPECT_EQ(ReadFile(sys::JoinPath(dst, "b.js")), "bb");
  EXPECT_FALSE(Exists(sys::JoinPath(dst, "big.exe.partial")));
  EXPECT_FALSE(Exists(sys::JoinPath(dst, "sub")));

  // Same size and a target not older than the source: left alone.
  WriteFile(sys::JoinPath(dst, "a.dll"), "AAAA");
  ASSERT_FALSE(native::syncDir(src, dst));
  EXPECT_EQ(ReadFile(sys::JoinPath(dst, "a.dll")), "AAAA");
  // Unless every file must be copied.
  ASSERT_FALSE(native::syncDir(src, dst, /*copyAll=*/true));
  EXPECT_EQ(ReadFile(sys::JoinPath(dst, "a.dll")), "aaaa");

  // A changed size is copied.
  WriteFile(sys::JoinPath(src, "b.js"), "bbb");
  ASSERT_FALSE(native::syncDir(src, dst));
  EXPECT_EQ(ReadFile(sys::JoinPath(dst, "b.js")), "bbb");
}

// The destination's parent does not exist, so the first copy fails and the error text begins with
// a fixed prefix naming a.dll.
TEST(SyncDir, FirstFailureNamesTheFile) {
  TempDir tmp;
  WriteFile(tmp / "src/a.dll", "a");
  base::Error err = native::syncDir(tmp / "src", tmp / "missing/dst");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("复制 a.dll 失败: ", 0), 0u) << err.Text();
}

// The files are found beside the executable, in its native subfolder, or in a native folder next
// to the program folder. The returned path is that folder, and it also becomes the current
// directory.
TEST(Bootstrap, FindsTheNativeDirectoryInItsThreePlaces) {
  testsupport::KeepCwd keep;
  for (const char* where : {"prog", "prog/native", "native"}) {
    TempDir tmp;
    putNativeFiles(tmp / where);
    native::Runtime rt{testsupport::WindowsLayout(tmp), tmp / "prog/marlo.exe", {}, nullptr};
    WriteFile(rt.exePath, "exe");
    auto dir = native::Bootstrap(rt);
    ASSERT_TRUE(dir) << where << ": " << dir.error().Text();
    EXPECT_TRUE(std::filesystem::equivalent(sys::FsPath(*dir), sys::FsPath(tmp / where))) << *dir;
    EXPECT_TRUE(std::filesystem::equivalent(sys::FsPath(sys::CurrentDir()), sys::FsPath(*dir)));
  }
}

// With nothing present there is one fixed message. With both libraries but no bridge, the exact
// text names only the bridge and the absolute, normalized folder, so the script file is not part
// of this check.
TEST(Bootstrap, MissingFilesAreNamedVerbatim) {
  testsupport::KeepCwd keep;
  TempDir tmp;
  native::Runtime rt{testsupport::WindowsLayout(tmp), tmp / "prog/marlo.exe", {}, nullptr};
  WriteFile(rt.exePath, "exe");

  auto none = native::Bootstrap(rt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "未找到 libopenconnect/wintun（请将 DLL 与 exe 放在同一目录）");

  WriteFile(tmp / "prog/wintun.dll", "w");
  WriteFile(tmp / "prog/libopenconnect.dll", "l");
  auto missing = native::Bootstrap(rt);
  ASSERT_FALSE(missing);
  std::string dir = sys::Utf8Path(std::filesystem::absolute(sys::FsPath(tmp / "prog")).lexically_normal());
  EXPECT_EQ(missing.error().Text(), "缺少原生文件: oc_progress_bridge.dll\n目录: " + dir);
}

// Only libopenconnect-5.dll is present, and Bootstrap must leave a libopenconnect.dll with the
// same contents beside it.
TEST(Bootstrap, ShippedLibraryAliasBecomesTheLoaderName) {
  testsupport::KeepCwd keep;
  TempDir tmp;
  putNativeFiles(tmp / "prog");
  std::filesystem::remove(sys::FsPath(tmp / "prog/libopenconnect.dll"));
  WriteFile(tmp / "prog/libopenconnect-5.dll", "the library");
  native::Runtime rt{testsupport::WindowsLayout(tmp), tmp / "prog/marlo.exe", {}, nullptr};
  WriteFile(rt.exePath, "exe");
  ASSERT_TRUE(native::Bootstrap(rt));
  EXPECT_EQ(ReadFile(tmp / "prog/libopenconnect.dll"), "the library");
}

// The program folder has a non-ASCII name with a space. The relaunch must start the copy exactly
// once, from asciiDir and with asciiDir as its working directory, passing the original arguments
// followed by "-installed-exe" and the original path. The ".partial" file stays behind, while the
// data subfolder is copied with its contents.
TEST(Relaunch, ChineseProgramDirectoryIsCopiedAndStartedFromTheAsciiDirectory) {
  testsupport::KeepCwd keep;
  TempDir tmp;
  std::string prog = tmp / "澜桥 程序";
  putNativeFiles(prog);
  WriteFile(sys::JoinPath(prog, "marlo.exe"), "exe");
  WriteFile(sys::JoinPath(prog, "update.exe.partial"), "half");
  WriteFile(sys::JoinPath(prog, "data/chnroutes-v4"), "1.0.1.0/24\n");
  testsupport::StartLog log;
  native::Runtime rt{testsupport::WindowsLayout(tmp), sys::JoinPath(prog, "marlo.exe"), {"-x", "a b"}, log.starter()};

  native::Relaunch r = native::RelaunchFromAsciiIfNeeded(rt);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_TRUE(r.relaunched);
  const std::string& app = rt.layout.asciiDir;
  ASSERT_EQ(log.exe.size(), 1u);
  EXPECT_EQ(log.exe[0], sys::JoinPath(app, "marlo.exe"));
  EXPECT_EQ(log.dir[0], app);
  EXPECT_EQ(log.args[0], (std::vector<std::string>{"-x", "a b", "-installed-exe", sys::JoinPath(prog, "marlo.exe")}));
  EXPECT_TRUE(Exists(sys::JoinPath(app, "wintun.dll")));
  EXPECT_FALSE(Exists(sys::JoinPath(app, "update.exe.partial")));
  EXPECT_EQ(ReadFile(sys::JoinPath(app, "data/chnroutes-v4")), "1.0.1.0/24\n");

  // The copy finds itself in the ASCII directory and does not go again.
  rt.exePath = sys::JoinPath(app, "marlo.exe");
  native::Relaunch again = native::RelaunchFromAsciiIfNeeded(rt);
  EXPECT_FALSE(again.err);
  EXPECT_FALSE(again.relaunched);
  EXPECT_EQ(log.exe.size(), 1u);
}

// The source's log is not copied, and a log written later in the copy survives a second sync.
TEST(Relaunch, TheCopysOwnLogIsNeverOverwritten) {
  testsupport::KeepCwd keep;
  TempDir tmp;
  putNativeFiles(tmp / "prog/native");
  WriteFile(tmp / "prog/marlo.exe", "exe");
  WriteFile(tmp / "prog/NimbarClient.log", "the launcher's lines\r\n");
  native::Runtime rt{testsupport::WindowsLayout(tmp), tmp / "prog/marlo.exe", {}, nullptr};
  auto dir = native::SyncRuntimeToAscii(rt);
  ASSERT_TRUE(dir) << dir.error().Text();
  std::string copyLog = sys::JoinPath(*dir, "NimbarClient.log");
  EXPECT_FALSE(Exists(copyLog));
  WriteFile(copyLog, "the copy's history\r\n");
  ASSERT_TRUE(native::SyncRuntimeToAscii(rt));
  EXPECT_EQ(ReadFile(copyLog), "the copy's history\r\n");
}

TEST(Relaunch, WithoutElevationNothingIsBuilt) {
  TempDir tmp;
  putNativeFiles(tmp / "prog/native");
  WriteFile(tmp / "prog/marlo.exe", "exe");
  testsupport::StartLog log;
  native::Runtime rt{testsupport::WindowsLayout(tmp), tmp / "prog/marlo.exe", {}, log.starter()};
  // Without elevation the relaunch must fail before anything is created: the machine directory is
  // never made and nothing is started.
  rt.elevated = false;
  native::Relaunch r = native::RelaunchFromAsciiIfNeeded(rt);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text().rfind("创建 ASCII 运行目录失败: not elevated", 0), 0u) << r.err.Text();
  EXPECT_TRUE(log.exe.empty());
  EXPECT_FALSE(Exists(rt.layout.machineDir));
}

// The program already sits in an ASCII path with wintun beside it, so no relaunch happens and
// asciiDir is never created.
TEST(Relaunch, AsciiDirectoryWithWintunStaysPut) {
  TempDir tmp;
  putNativeFiles(tmp / "prog");
  WriteFile(tmp / "prog/marlo.exe", "exe");
  testsupport::StartLog log;
  native::Runtime rt{testsupport::WindowsLayout(tmp), tmp / "prog/marlo.exe", {}, log.starter()};
  native::Relaunch r = native::RelaunchFromAsciiIfNeeded(rt);
  EXPECT_FALSE(r.err);
  EXPECT_FALSE(r.relaunched);
  EXPECT_TRUE(log.exe.empty());
  EXPECT_FALSE(Exists(rt.layout.asciiDir));
}

// The files come from prog/native, yet each one must land directly in asciiDir next to the copied
// executable.
TEST(Relaunch, NativeSubfolderIsFlattenedBesideTheCopiedExecutable) {
  TempDir tmp;
  putNativeFiles(tmp / "prog/native");
  WriteFile(tmp / "prog/marlo.exe", "exe");
  testsupport::StartLog log;
  native::Runtime rt{testsupport::WindowsLayout(tmp), tmp / "prog/marlo.exe", {}, log.starter()};
  native::Relaunch r = native::RelaunchFromAsciiIfNeeded(rt);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_TRUE(r.relaunched);
  for (const char* f : {"marlo.exe", "wintun.dll", "libopenconnect.dll", "oc_progress_bridge.dll"})
    EXPECT_TRUE(Exists(sys::JoinPath(rt.layout.asciiDir, f))) << f;
}

// With no wintun.dll anywhere, the exact error is returned and no process starts.
TEST(Relaunch, NoWintunAnywhereIsAnErrorAndNothingStarts) {
  TempDir tmp;
  WriteFile(tmp / "prog/marlo.exe", "exe");
  testsupport::StartLog log;
  native::Runtime rt{testsupport::WindowsLayout(tmp), tmp / "prog/marlo.exe", {}, log.starter()};
  native::Relaunch r = native::RelaunchFromAsciiIfNeeded(rt);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "ASCII 目录缺少 wintun.dll");
  EXPECT_TRUE(log.exe.empty());
}

// The real start: the copy is this test program, which writes the working
// directory and the arguments it received.
TEST(Relaunch, ArgumentsSurviveARealRelaunch) {
  testsupport::KeepCwd keep;
  TempDir tmp;
  std::string prog = tmp / "中文目录";
  std::string exeName = sys::BaseName(testsupport::SelfPath());
  std::filesystem::create_directories(sys::FsPath(prog));
  std::filesystem::copy_file(sys::FsPath(testsupport::SelfPath()), sys::FsPath(sys::JoinPath(prog, exeName)));
  WriteFile(sys::JoinPath(prog, "wintun.dll"), "w");
  std::string report = tmp / "report.txt";
  const std::vector<std::string> args = {"plain", "with space", "say \"hi\"", "C:\\My Files\\", "中文"};
  native::Runtime rt{testsupport::WindowsLayout(tmp), sys::JoinPath(prog, exeName), args, native::startProcess};

  // Set only around the relaunch, so the child inherits it and later tests run without it.
  sys::Setenv("MARLO_TEST_CHILD", "echo:" + report);
  native::Relaunch r = native::RelaunchFromAsciiIfNeeded(rt);
  sys::Unsetenv("MARLO_TEST_CHILD");
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_TRUE(r.relaunched);

  // Waits up to 300 times 100 ms, 30 seconds in all, for the child to write its report.
  for (int i = 0; i < 300 && !Exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(Exists(report)) << "the relaunched copy did not report";
  // The report holds the working directory, then one line per argument, then "-installed-exe" and
  // the original path. Spaces, quotes, a trailing backslash and Chinese text must all arrive
  // unchanged.
  std::vector<std::string> got = base::Split(ReadFile(report), "\n");
  ASSERT_GE(got.size(), 1u + args.size());
  EXPECT_TRUE(std::filesystem::equivalent(sys::FsPath(got[0]), sys::FsPath(rt.layout.asciiDir))) << got[0];
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.begin() + 1 + static_cast<long>(args.size())), args);
  // The copy learns which program the user started from its command line.
  ASSERT_GE(got.size(), 3u + args.size());
  EXPECT_EQ(got[1 + args.size()], "-installed-exe");
  EXPECT_EQ(got[2 + args.size()], rt.exePath);
}

TEST(EnsureWintunReady, ReportsTheDirectoryAndWarnsOnNonAsciiPaths) {
  testsupport::KeepCwd keep;
  TempDir tmp;
  auto layout = testsupport::WindowsLayout(tmp);
  std::string ascii = tmp / "rt", chinese = tmp / "运行";
  WriteFile(sys::JoinPath(ascii, "wintun.dll"), "w");
  WriteFile(sys::JoinPath(chinese, "wintun.dll"), "w");

  // A missing folder is reported with its path.
  auto missing = native::EnsureWintunReady(tmp / "none", layout);
  EXPECT_EQ(missing.err.Text(), "未找到 wintun.dll: " + (tmp / "none"));

  auto ok = native::EnsureWintunReady(ascii, layout);
  EXPECT_FALSE(ok.err);
  // The ascii flag is computed with IsASCII because the temporary folder's own path may not be
  // ASCII.
  EXPECT_EQ(ok.info, "wintun ready dir=" + ascii + " ascii=" + (base::IsASCII(ascii) ? "true" : "false") +
                         " exists=true");

  // A non-ASCII folder still reports ready, but also returns a warning that names asciiDir as the
  // place to start from.
  auto warn = native::EnsureWintunReady(chinese, layout);
  EXPECT_EQ(warn.info, "wintun ready dir=" + chinese + " ascii=false exists=true");
  EXPECT_EQ(warn.err.Text(), "运行目录含非英文路径，Wintun 可能无法加载。请从 " + layout.asciiDir + " 启动");
}

}  // namespace
