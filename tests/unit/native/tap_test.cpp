/*
 * Tests how the tunnel backend is chosen, with every system effect supplied as a table of
 * callbacks. PrepareTunBackend reads the MARLO_FORCE_TAP and MARLO_FORCE_WINTUN variables and the
 * probe result, returning either a backend with a detail text and an optional undo for the wintun
 * quarantine, or an error that keeps the probe error. The fixture resets both variables and points
 * the log at a temporary folder, so each case can read its own log. The remaining tests cover what
 * counts as a true variable, which adapter descriptions count as TAP, renaming wintun.dll and
 * back, and the install hint in both languages.
 */
#include <gtest/gtest.h>

#include "applog/applog.h"
#include "base/i18n.h"
#include "native/tap.h"
#include "support/temp_dir.h"
#include "sys/sys.h"

namespace {
using testsupport::Exists;
using testsupport::TempDir;
using testsupport::WriteFile;

// Stands in for the system in PrepareTunBackend and counts each probe, quarantine and restore, so
// a case can tell which steps ran.
struct FakeSystem {
  base::Error probeErr;
  bool tap = false;
  bool quarantineFails = false;
  int probes = 0, quarantines = 0, restores = 0;

  // The callbacks run in this order: probe, TAP present, a check that always answers true (the log
  // shows it as win7=true), quarantine, and hint.
  native::TunDecisionOps ops() {
    return {
        [this](const std::string&) { ++probes; return probeErr; },
        [this] { return tap; },
        [] { return true; },
        [this](const std::string&) -> base::Result<std::function<void()>> {
          ++quarantines;
          if (quarantineFails) return base::Error::New("access denied");
          return std::function<void()>([this] { ++restores; });
        },
        [](const std::string&) { return std::string("HINT"); },
    };
  }
};

class TunDecision : public ::testing::Test {
 protected:
  void SetUp() override {
    applog::testing::ResolveAgain(tmp_.path(), tmp_.path());
    // Both variables are cleared before and after each test, so neither the outer environment nor
    // an earlier case can force a backend.
    sys::Unsetenv("MARLO_FORCE_TAP");
    sys::Unsetenv("MARLO_FORCE_WINTUN");
  }
  void TearDown() override {
    sys::Unsetenv("MARLO_FORCE_TAP");
    sys::Unsetenv("MARLO_FORCE_WINTUN");
  }
  std::string log() { return testsupport::ReadFile(tmp_ / "NimbarClient.log"); }
  TempDir tmp_;
};

TEST_F(TunDecision, TheFourRowsOfTheTable) {
  {  // forced TAP: no probe, TAP whatever the driver says
    FakeSystem f;
    // Padding and upper case still count as true, so TAP is forced.
    sys::Setenv("MARLO_FORCE_TAP", "  YES ");
    auto r = native::PrepareTunBackend("dir", f.ops());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Backend, native::BackendTAP);
    EXPECT_EQ(r->Detail, "使用 TAP-Windows（已隔离 wintun.dll）");
    EXPECT_EQ(f.probes, 0);
    // Forcing TAP quarantines wintun.dll, and the returned undo calls the fake's restore exactly
    // once.
    ASSERT_TRUE(r->RestoreWintun);
    r->RestoreWintun();
    EXPECT_EQ(f.restores, 1);
    sys::Unsetenv("MARLO_FORCE_TAP");
  }
  {  // probe passes
    FakeSystem f;
    f.tap = true;
    auto r = native::PrepareTunBackend("dir", f.ops());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Backend, native::BackendWintun);
    EXPECT_EQ(r->Detail, "Wintun 子进程探测通过，使用 Wintun");
    // When Wintun is used, nothing is quarantined and no undo is returned.
    EXPECT_FALSE(r->RestoreWintun);
    EXPECT_EQ(f.quarantines, 0);
  }
  {  // probe fails, TAP present
    FakeSystem f;
    f.probeErr = base::Error::New("probe failed");
    f.tap = true;
    auto r = native::PrepareTunBackend("dir", f.ops());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Backend, native::BackendTAP);
    EXPECT_EQ(r->Detail, "Wintun 探测失败，回退 TAP-Windows");
    EXPECT_TRUE(r->RestoreWintun);
  }
  {  // probe fails, no TAP: the composed error keeps the probe error
    FakeSystem f;
    f.probeErr = base::Error::New("probe failed");
    auto r = native::PrepareTunBackend("dir", f.ops());
    ASSERT_FALSE(r);
    // The error text is built as the probe error, a blank line, then the hint.
    EXPECT_EQ(r.error().Text(), "probe failed\n\nHINT");
    // Because the probe error stays identifiable inside the composed error, callers can match it
    // with base::Is.
    EXPECT_TRUE(base::Is(r.error(), f.probeErr));
  }
}

TEST_F(TunDecision, QuarantineFailuresAndTheLogLine) {
  FakeSystem f;
  f.probeErr = base::Error::New("probe failed");
  f.tap = true;
  f.quarantineFails = true;
  // If TAP is present but quarantine fails, the result is the same error as when no TAP exists.
  EXPECT_EQ(native::PrepareTunBackend("dir", f.ops()).error().Text(), "probe failed\n\nHINT");

  sys::Setenv("MARLO_FORCE_TAP", "1");
  sys::Setenv("MARLO_FORCE_WINTUN", "true");
  // With both variables set, TAP wins; the quarantine failure is logged as a warning, yet the
  // backend is still returned, only without an undo.
  auto forced = native::PrepareTunBackend("dir", f.ops());
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->Backend, native::BackendTAP);
  EXPECT_FALSE(forced->RestoreWintun);
  std::string text = log();
  EXPECT_NE(text.find("tun prep: win7=true tap=true forceWintun=true forceTAP=true"), std::string::npos) << text;
  EXPECT_NE(text.find("[WARN] quarantine wintun for TAP path: access denied"), std::string::npos);
}

TEST(TapRules, EnvTruthyAndDriverDescriptions) {
  struct {
    const char* value;
    bool truthy;
  } env[] = {{"1", true}, {" YES ", true}, {"True", true}, {"2", false}, {"no", false}, {"", false}};
  for (const auto& c : env) {
    sys::Setenv("MARLO_TEST_TRUTHY", c.value);
    EXPECT_EQ(native::envTruthy("MARLO_TEST_TRUTHY"), c.truthy) << c.value;
  }
  sys::Unsetenv("MARLO_TEST_TRUTHY");
  // An unset variable counts as false.
  EXPECT_FALSE(native::envTruthy("MARLO_TEST_TRUTHY"));

  EXPECT_TRUE(native::isTapDescription("TAP-Windows Adapter V9"));
  EXPECT_TRUE(native::isTapDescription("TAP-Win32 Adapter OAS"));
  EXPECT_TRUE(native::isTapDescription("OpenVPN TAP adapter"));
  // Containing the word Tap is not enough; this controller description is not matched as TAP.
  EXPECT_FALSE(native::isTapDescription("Intel(R) Tap Controller"));
  EXPECT_FALSE(native::isTapDescription("Wintun Userspace Tunnel"));
}

TEST(Quarantine, RenamesOnceAndRestoresInReverse) {
  TempDir tmp;
  applog::testing::ResolveAgain(tmp.path(), tmp.path());
  std::string a = tmp / "native", b = tmp / "prog";
  WriteFile(sys::JoinPath(a, "wintun.dll"), "a");
  WriteFile(sys::JoinPath(a, "wintun.dll.disabled"), "stale");
  WriteFile(sys::JoinPath(b, "wintun.dll"), "b");
  // The empty entry is skipped and the repeated folder is renamed only once; the stale
  // wintun.dll.disabled is overwritten with the current file.
  auto restore = native::QuarantineWintunIn({a, "", a, b});
  ASSERT_TRUE(restore);
  EXPECT_FALSE(Exists(sys::JoinPath(a, "wintun.dll")));
  EXPECT_EQ(testsupport::ReadFile(sys::JoinPath(a, "wintun.dll.disabled")), "a");
  EXPECT_FALSE(Exists(sys::JoinPath(b, "wintun.dll")));
  (*restore)();
  EXPECT_EQ(testsupport::ReadFile(sys::JoinPath(a, "wintun.dll")), "a");
  EXPECT_EQ(testsupport::ReadFile(sys::JoinPath(b, "wintun.dll")), "b");
  std::string log = testsupport::ReadFile(tmp / "NimbarClient.log");
  // Equal first and last positions mean the quarantine line for folder a was logged at most once,
  // despite the duplicate entry.
  EXPECT_EQ(log.find("quarantined wintun.dll → wintun.dll.disabled under " + a),
            log.rfind("quarantined wintun.dll → wintun.dll.disabled under " + a));
}

TEST(TapInstallHint, NamesTheBundledInstallerOrTheDownloadInBothLanguages) {
  TempDir tmp;
  std::string dir = tmp / "app";
  std::filesystem::create_directories(sys::FsPath(dir));
  // The language switch is global, so each hint is built right after it is set.
  base::SetEnglish(true);
  // With no extras folder, the hint gives a download address built from the given host.
  std::string en = native::TapInstallHint(dir, "dl.example");
  EXPECT_EQ(en,
            "Win7/Win8 needs one of the following to create the VPN adapter:\n"
            "1) Recommended: install TAP-Windows (OpenVPN adapter)\n"
            "   Download (Win7 x64):\n"
            "   https://dl.example/downloads/releases/tap-windows-9.24.2-I601-Win7.exe\n"
            "   Or use the TAP component from an OpenVPN 2.4/2.5 installer.\n"
            "2) Or install Win7 SHA-256 driver signing support, then use Wintun\n"
            "   Microsoft KB3033929 (x64) and similar updates, then keep wintun.dll and retry.\n"
            "Log: " + sys::JoinPath(dir, "NimbarClient.log"));

  // A real installer and a .exe.txt file are both present; the hint names only the .exe, matched
  // regardless of the name's letter case.
  WriteFile(sys::JoinPath(dir, "extras/TAP-Windows-9.24.2.exe"), "x");
  WriteFile(sys::JoinPath(dir, "extras/tap-windows-9.9.exe.txt"), "x");
  base::SetEnglish(false);
  std::string zh = native::TapInstallHint(dir, "dl.example");
  EXPECT_EQ(zh,
            "Win7/Win8 创建虚拟网卡需要以下之一：\n"
            "1) 推荐：安装 TAP-Windows（OpenVPN 虚拟网卡）\n"
            "   安装包已随附：\n   " + sys::JoinPath(sys::JoinPath(dir, "extras"), "TAP-Windows-9.24.2.exe") +
            "\n   请右键「以管理员身份运行」该安装包，完成后重新连接。\n"
            "2) 或者：安装 Win7 SHA-256 驱动签名支持后再用 Wintun\n"
            "   Microsoft KB3033929（x64）等安全更新，然后保留 wintun.dll 重试。\n"
            "日志：" + sys::JoinPath(dir, "NimbarClient.log"));
}

}  // namespace
