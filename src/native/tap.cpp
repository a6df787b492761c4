/*
 * Chooses the Windows tunnel backend. Wintun is used when a child-process probe passes.
 * TAP-Windows is used when forced by the environment, or as a fallback when the probe fails and
 * TAP is installed. Picking TAP renames wintun.dll in the runtime folder and beside the
 * executable, and hands back a closure that renames it back. The decision steps come in through
 * TunDecisionOps, so the probe, TAP check, quarantine and hint can be replaced. The hint is built
 * in both languages.
 */
#include "native/tap.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
#include "build_settings.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace native {
namespace fs = std::filesystem;

namespace {
constexpr char kWintun[] = "wintun.dll";
constexpr char kWintunDisabled[] = "wintun.dll.disabled";
}  // namespace

// Kernel tun and TAP have their own names; every other value is reported as Wintun.
std::string BackendText(TunBackend b) {
  if (b == BackendKernelTun) return "tun";
  return b == BackendTAP ? "TAP-Windows" : "Wintun";
}

// True only for OS version 6.1.
bool IsWindows7() {
  sys::OsVersionInfo v = sys::OsVersion();
  return v.major == 6 && v.minor == 1;
}

// Trimmed and lower-cased, then only "1", "true" or "yes" count; e.g. " TRUE " is true, and unset
// or "on" is false.
bool envTruthy(const std::string& name) {
  auto v = sys::Getenv(name);
  if (!v) return false;
  std::string t = base::ToLower(base::TrimSpace(*v));
  return t == "1" || t == "true" || t == "yes";
}

// "tap-windows" or "tap-win" match alone; a plain "tap" matches only with the second keyword the
// code checks also present.
bool isTapDescription(const std::string& driverDesc) {
  std::string d = base::ToLower(driverDesc);
  return base::Contains(d, "tap-windows") || base::Contains(d, "tap-win") ||
         (base::Contains(d, "tap") && base::Contains(d, "openvpn"));
}

// The lambda picks the one-argument TapInstallHint, which fills in the build's download host.
TunDecisionOps SystemTunDecisionOps() {
  return {ProbeWintunInChild, HasTapWindows, IsWindows7, QuarantineWintun,
          [](const std::string& dir) { return TapInstallHint(dir); }};
}

// A fixed backend, when FixedTunBackend gives one, skips the environment, probe and quarantine.
base::Result<TunPrepareResult> PrepareTunBackend(const std::string& dir) {
  if (auto fixed = FixedTunBackend()) return *fixed;
  return PrepareTunBackend(dir, SystemTunDecisionOps());
}

base::Result<TunPrepareResult> PrepareTunBackend(const std::string& dir, const TunDecisionOps& ops) {
  bool forceWintun = envTruthy("MARLO_FORCE_WINTUN");
  bool forceTAP = envTruthy("MARLO_FORCE_TAP");
  bool tap = ops.hasTap();
  applog::Infof("tun prep: win7=%v tap=%v forceWintun=%v forceTAP=%v", ops.isWindows7(), tap, forceWintun, forceTAP);

  // A forced TAP goes ahead even if quarantine fails; it then has no restore closure.
  if (forceTAP) {
    TunPrepareResult r;
    r.Backend = BackendTAP;
    auto restore = ops.quarantine(dir);
    if (!restore) applog::Warnf("quarantine wintun for TAP path: %v", restore.error());
    else r.RestoreWintun = *restore;
    r.Detail = "使用 TAP-Windows（已隔离 wintun.dll）";
    applog::Info(r.Detail);
    return r;
  }

  // A passing probe leaves Backend at its default and quarantines nothing.
  base::Error probeErr = ops.probe(dir);
  if (!probeErr) {
    TunPrepareResult r;
    r.Detail = "Wintun 子进程探测通过，使用 Wintun";
    applog::Info(r.Detail);
    return r;
  }
  applog::Warn("wintun smoke failed: " + probeErr.Text());
  // The probe error and install hint, separated by a blank line; returned when TAP is absent or
  // quarantine fails.
  base::Error composed = base::Errorf("%w\n\n%s", probeErr, ops.installHint(dir));
  if (!tap) return composed;
  auto restore = ops.quarantine(dir);
  if (!restore) return composed;
  TunPrepareResult r;
  r.Backend = BackendTAP;
  r.RestoreWintun = *restore;
  r.Detail = "Wintun 探测失败，回退 TAP-Windows";
  applog::Info(r.Detail);
  return r;
}

// Runs this executable with -wintun-smoke, hidden, in dir. A failure to start and a nonzero exit
// code both become errors.
base::Error ProbeWintunInChild(const std::string& dir) {
  auto exe = sys::ExecutablePath();
  if (!exe) return exe.error();
  applog::Info("wintun smoke: starting child process");
  auto code = sys::RunHiddenAndWait(*exe, {"-wintun-smoke"}, dir);
  if (!code) return base::Errorf("启动 wintun 探测进程失败: %w", code.error());
  applog::Infof("wintun smoke: child exit=%d", *code);
  if (*code != 0)
    return base::Errorf("wintun 子进程探测失败 (exit=%d)：本机加载/创建 Wintun 适配器不安全或不被支持", *code);
  return {};
}

// Candidates are the given folder and the executable's folder, which may be the same.
base::Result<std::function<void()>> QuarantineWintun(const std::string& dir) {
  std::vector<std::string> dirs{dir};
  if (auto exe = sys::ExecutablePath()) dirs.push_back(sys::DirOf(*exe));
  return QuarantineWintunIn(dirs);
}

// Paths are normalised and compared case-insensitively, so one folder named twice is treated once.
// A folder without a wintun.dll file is skipped.
base::Result<std::function<void()>> QuarantineWintunIn(const std::vector<std::string>& candidates) {
  std::vector<std::string> treated, seen;
  for (const auto& raw : candidates) {
    if (raw.empty()) continue;
    std::string d = sys::Utf8Path(sys::FsPath(raw).lexically_normal());
    bool repeat = std::any_of(seen.begin(), seen.end(), [&](const std::string& s) { return base::EqualFold(s, d); });
    if (repeat) continue;
    seen.push_back(d);
    std::error_code ec;
    fs::path live = sys::FsPath(sys::JoinPath(d, kWintun));
    fs::path off = sys::FsPath(sys::JoinPath(d, kWintunDisabled));
    if (!fs::exists(live, ec) || fs::is_directory(live, ec)) continue;
    // An old .disabled copy is removed first, so the rename can take its name.
    fs::remove(off, ec);
    fs::rename(live, off, ec);
    // Stops at the first failed rename; folders renamed before it are not in any returned closure.
    if (ec) return base::Error::New(ec.message());
    applog::Warnf("quarantined wintun.dll → wintun.dll.disabled under %s", d);
    treated.push_back(d);
  }
  // Renames back in reverse order; rename errors are ignored, and each folder is logged as
  // restored.
  return std::function<void()>([treated] {
    for (auto it = treated.rbegin(); it != treated.rend(); ++it) {
      std::error_code ec;
      fs::rename(sys::FsPath(sys::JoinPath(*it, kWintunDisabled)), sys::FsPath(sys::JoinPath(*it, kWintun)), ec);
      applog::Infof("restored wintun.dll under %s", *it);
    }
  });
}

std::string TapInstallHint(const std::string& dir) { return TapInstallHint(dir, build::kTapDownloadHost); }

// Looks for an installer under "extras" in dir, in its parent and in dir/..; the first folder with
// any match wins, and the alphabetically first name is used.
std::string TapInstallHint(const std::string& dir, const std::string& downloadHost) {
  std::string installer;
  fs::path base = sys::FsPath(dir);
  for (const fs::path& extras : {base / "extras", base.parent_path() / "extras", base / ".." / "extras"}) {
    std::error_code ec;
    std::vector<std::string> matches;
    for (auto it = fs::directory_iterator(extras, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = sys::Utf8Path(it->path().filename());
      std::string lower = base::ToLower(name);
      if (lower.rfind("tap-windows", 0) == 0 && lower.ends_with(".exe")) matches.push_back(name);
    }
    if (!matches.empty()) {
      std::sort(matches.begin(), matches.end());
      installer = sys::Utf8Path(extras / sys::FsPath(matches.front()));
      break;
    }
  }
  // Each line comes in both languages through base::S. The installer path is shown when one was
  // found, else a download address built from downloadHost; the log path ends the text.
  std::string t = base::S("Win7/Win8 needs one of the following to create the VPN adapter:\n",
                          "Win7/Win8 创建虚拟网卡需要以下之一：\n");
  t += base::S("1) Recommended: install TAP-Windows (OpenVPN adapter)\n", "1) 推荐：安装 TAP-Windows（OpenVPN 虚拟网卡）\n");
  if (!installer.empty()) {
    t += base::S("   Installer included:\n   ", "   安装包已随附：\n   ");
    t += installer;
    t += base::S("\n   Right-click the installer and Run as administrator, then connect again.\n",
                 "\n   请右键「以管理员身份运行」该安装包，完成后重新连接。\n");
  } else {
    t += base::S("   Download (Win7 x64):\n", "   下载（Win7 x64）：\n");
    t += "   https://" + downloadHost + "/downloads/releases/tap-windows-9.24.2-I601-Win7.exe\n";
    t += base::S("   Or use the TAP component from an OpenVPN 2.4/2.5 installer.\n",
                 "   或使用 OpenVPN 2.4/2.5 安装程序中的 TAP 组件。\n");
  }
  t += base::S("2) Or install Win7 SHA-256 driver signing support, then use Wintun\n",
               "2) 或者：安装 Win7 SHA-256 驱动签名支持后再用 Wintun\n");
  t += base::S("   Microsoft KB3033929 (x64) and similar updates, then keep wintun.dll and retry.\n",
               "   Microsoft KB3033929（x64）等安全更新，然后保留 wintun.dll 重试。\n");
  t += base::S("Log: ", "日志：");
  t += sys::JoinPath(dir, "NimbarClient.log");
  return t;
}

}  // namespace native
