/*
 * Finds and prepares the folder the native runtime is loaded from. When the program runs from a
 * path that is not ASCII, RelaunchFromAsciiIfNeeded and SyncRuntimeToAscii copy its folder into a
 * verified machine folder. The first then starts the copy, while the second switches the current
 * process into it. Bootstrap searches fixed candidate folders for the anchor file and a library,
 * and EnsureWintunReady checks a given folder. Each entry point has an overload taking a Runtime,
 * so layout, arguments, executable path, starter and elevation can be supplied; the plain overload
 * builds one with ProcessRuntime.
 */
#include "native/bootstrap.h"
#include "native/tap.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "applog/applog.h"
#include "base/format.h"
#include "base/text.h"
#include "sys/cmdline.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace native {
namespace fs = std::filesystem;
namespace {

base::Error fsError(const std::error_code& ec) { return base::Error::New(ec.message()); }

// Purely lexical, with no filesystem access or link resolution: "a/./b/../c" becomes "a/c".
std::string normalized(const std::string& p) {
  return sys::Utf8Path(sys::FsPath(p).lexically_normal());
}

// Trailing separators are dropped, but a lone "/" is kept, and the comparison ignores case. So
// "C:\App\" and "c:\app" count as the same folder.
bool sameDir(const std::string& a, const std::string& b) {
  std::string na = normalized(a), nb = normalized(b);
  while (na.size() > 1 && (na.back() == '/' || na.back() == '\\')) na.pop_back();
  while (nb.size() > 1 && (nb.back() == '/' || nb.back() == '\\')) nb.pop_back();
  return base::EqualFold(na, nb);
}

bool isDir(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(sys::FsPath(p), ec);
}

// The folder becomes both the library search folder and the current folder, so libraries and
// relative paths resolve there.
void setDirs(const std::string& dir) {
  sys::SetDllDir(dir);
  sys::SetCurrentDir(dir);
}

// A path preset in rt takes precedence; otherwise the running executable's own path is used.
base::Result<std::string> exeOf(const Runtime& rt) {
  if (!rt.exePath.empty()) return rt.exePath;
  return sys::ExecutablePath();
}

// The machine folder and the runtime copy inside it. A folder that was not
// protected has been moved aside and made afresh, so what remains in a
// verified folder was put there by elevated code.
base::Error prepareAsciiDir(const RuntimeLayout& layout, bool elevated) {
  // Without elevation the protected folder cannot be filled; the elevated
  // start (the Connect tab offers it) builds it.
  if (!elevated) return base::Error::New("not elevated: the runtime copy is made by an elevated start");
  // The parent is verified before the runtime copy inside it.
  if (base::Error err = SecureFolder(layout.machineDir)) return err;
  return SecureFolder(layout.asciiDir);
}

// A sub-folder of the runtime copy, verified like its parent.
bool subFolder(const std::string& target) { return !SecureFolder(target); }

}  // namespace

// exePath stays empty here, so exeOf asks the system for the executable's path.
Runtime ProcessRuntime() {
  Runtime rt;
  rt.layout = PlatformLayout();
  rt.args = sys::CommandLineArgs();
  rt.start = startProcess;
  rt.elevated = sys::IsUserAdmin();
  return rt;
}

bool isASCII(const std::string& s) { return base::IsASCII(s); }

bool fileExists(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(sys::FsPath(path), ec);
  // False on a status error, on a missing path and on a directory, so a folder named like the
  // anchor does not count.
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// Matching is on the lowercased name: "Setup.PARTIAL" is skipped, and so is any name containing
// "ndp48".
bool skippedByCopyFilter(const std::string& name) {
  std::string lower = base::ToLower(name);
  // Logs are the copy's own history, never the launcher's.
  return lower.ends_with(".partial") || base::Contains(lower, "ndp48") || lower.ends_with(".log");
}

// The whole source is read into memory before the write. The execute bit follows only the owner's
// execute permission, and a failed permission read gives a file without it.
base::Error copyFile(const std::string& source, const std::string& target) {
  std::ifstream in(sys::FsPath(source), std::ios::binary);
  if (!in) return base::Errorf("open %s: cannot read", source);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Errorf("read %s: failed", source);
  // The copied program must still run on Linux: keep an execute bit.
  std::error_code ec;
  auto perms = fs::status(sys::FsPath(source), ec).permissions();
  bool executable = !ec && (perms & fs::perms::owner_exec) != fs::perms::none;
  // A new file every time: an existing one may not be ours to truncate.
  return sys::WriteFreshFile(target, data, executable);
}

// A copy is skipped only when the sizes match and the source is not newer. For example, source 100
// bytes at time 5 and target 100 bytes at time 7 is skipped, while a 99-byte target is copied. Any
// error reading the target's size or time forces the copy.
base::Error copyFileIfNewer(const std::string& source, const std::string& target) {
  std::error_code ec;
  fs::path src = sys::FsPath(source), dst = sys::FsPath(target);
  auto srcSize = fs::file_size(src, ec);
  if (ec) return fsError(ec);
  auto srcTime = fs::last_write_time(src, ec);
  if (ec) return fsError(ec);
  if (fileExists(target)) {
    std::error_code e1, e2;
    auto dstSize = fs::file_size(dst, e1);
    auto dstTime = fs::last_write_time(dst, e2);
    if (!e1 && !e2 && dstSize == srcSize && srcTime <= dstTime) return {};
  }
  return copyFile(source, target);
}

// Only files directly in source are copied; subfolders are skipped. Names are sorted by their
// UTF-8 form so the order is the same every run. The first failing copy stops the loop and names
// that file, leaving earlier files already copied.
base::Error syncDir(const std::string& source, const std::string& target, bool copyAll) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (auto it = fs::directory_iterator(sys::FsPath(source), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code ec2;
    if (it->is_directory(ec2)) continue;
    files.push_back(it->path());
  }
  if (ec) return fsError(ec);
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().u8string() < b.filename().u8string();
  });
  for (const auto& f : files) {
    std::string name = sys::Utf8Path(f.filename());
    if (skippedByCopyFilter(name)) continue;
    std::string dst = sys::JoinPath(target, name);
    base::Error err = copyAll ? copyFile(sys::Utf8Path(f), dst) : copyFileIfNewer(sys::Utf8Path(f), dst);
    if (err) return base::Errorf("复制 %s 失败: %w", name, err);
  }
  return {};
}

// The arguments are joined into one command line, and dir becomes the started program's working
// folder.
base::Error startProcess(const std::string& exe, const std::string& dir, const std::vector<std::string>& args) {
  base::Error err = sys::ShellOpen(exe, sys::JoinCommandLine(args), dir);
  if (err) return base::Errorf("启动 ASCII 副本失败: %v", err);
  return {};
}

Relaunch RelaunchFromAsciiIfNeeded() { return RelaunchFromAsciiIfNeeded(ProcessRuntime()); }

// Three cases. Already in the ASCII copy: both folders are set there and nothing starts. In some
// other ASCII folder that holds the anchor: only the library folder is set. Otherwise the copy is
// built, which needs elevation, and started.
Relaunch RelaunchFromAsciiIfNeeded(const Runtime& rt) {
  auto exe = exeOf(rt);
  if (!exe) return {false, exe.error()};
  const RuntimeLayout& L = rt.layout;
  std::string exeDir = normalized(sys::DirOf(*exe));

  if (sameDir(exeDir, L.asciiDir)) {
    setDirs(exeDir);
    return {};
  }
  if (isASCII(exeDir) && fileExists(sys::JoinPath(exeDir, L.anchor))) {
    sys::SetDllDir(exeDir);
    return {};
  }

  if (base::Error err = prepareAsciiDir(L, rt.elevated)) return {false, base::Errorf("创建 ASCII 运行目录失败: %w", err)};
  if (base::Error err = syncDir(exeDir, L.asciiDir)) return {false, err};
  std::string nativeDir = sys::JoinPath(exeDir, "native");
  // The native files land flat beside the executable in the copy, not in a native subfolder; a
  // failure here is ignored.
  if (isDir(nativeDir)) (void)syncDir(nativeDir, L.asciiDir);
  std::string dataDir = sys::JoinPath(exeDir, "data");
  if (isDir(dataDir)) {
    std::string target = sys::JoinPath(L.asciiDir, "data");
    // Data is copied only when its target subfolder verifies; a sync failure is ignored.
    if (subFolder(target)) (void)syncDir(dataDir, target);
  }

  std::string copied = sys::JoinPath(L.asciiDir, sys::BaseName(*exe));
  // The copied executable and the anchor must both be present before anything is started.
  if (!fileExists(copied)) return {false, base::Errorf("ASCII 目录缺少可执行文件: %s", copied)};
  if (!fileExists(sys::JoinPath(L.asciiDir, L.anchor))) return {false, base::Errorf("ASCII 目录缺少 %s", L.anchor)};

  // The copy learns which executable the user started.
  std::vector<std::string> args = rt.args;
  // A copy that relaunches keeps the path the user first started, carried in the switch, rather
  // than its own.
  if (auto installed = InstalledExecutablePath(rt)) args = WithInstalledExe(std::move(args), *installed);
  // A Runtime without a starter falls back to startProcess.
  Starter start = rt.start ? rt.start : Starter(startProcess);
  if (base::Error err = start(copied, L.asciiDir, args)) return {false, err};
  return {true, {}};
}

// Every occurrence of the switch is removed with the value after it, or alone when it is last;
// then the switch and exe are appended. For example, ["-a", switch, "old", "-b"] becomes ["-a",
// "-b", switch, exe].
std::vector<std::string> WithInstalledExe(std::vector<std::string> args, const std::string& exe) {
  for (std::size_t i = 0; i < args.size();) {
    if (args[i] == kInstalledExeSwitch) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                 args.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, args.size())));
    } else {
      ++i;
    }
  }
  args.push_back(kInstalledExeSwitch);
  args.push_back(exe);
  return args;
}

base::Result<std::string> InstalledExecutablePath() { return InstalledExecutablePath(ProcessRuntime()); }

base::Result<std::string> InstalledExecutablePath(const Runtime& rt) {
  // The first switch followed by a non-empty value naming an existing file wins. A switch in the
  // last position has no value and is not considered.
  for (std::size_t i = 0; i + 1 < rt.args.size(); ++i) {
    const std::string& named = rt.args[i + 1];
    if (rt.args[i] == kInstalledExeSwitch && !named.empty() && fileExists(named)) return named;
  }
  return exeOf(rt);
}

std::vector<std::string> ElevatedRestartArgs() { return ElevatedRestartArgs(ProcessRuntime()); }

// Only the hand-over: the elevated instance starts as a fresh windowed one.
std::vector<std::string> ElevatedRestartArgs(const Runtime& rt) {
  // An empty list comes back when the path cannot be found.
  auto installed = InstalledExecutablePath(rt);
  if (!installed) return {};
  return WithInstalledExe({}, *installed);
}

base::Result<std::string> SyncRuntimeToAscii() { return SyncRuntimeToAscii(ProcessRuntime()); }

// Unlike the relaunch, an ASCII folder holding the anchor gets both folders set. Extras are synced
// as well as data, and this process moves into the copy instead of starting it. The result is the
// folder now in use.
base::Result<std::string> SyncRuntimeToAscii(const Runtime& rt) {
  auto exe = exeOf(rt);
  if (!exe) return exe.error();
  const RuntimeLayout& L = rt.layout;
  std::string exeDir = normalized(sys::DirOf(*exe));

  if (sameDir(exeDir, L.asciiDir) || (isASCII(exeDir) && fileExists(sys::JoinPath(exeDir, L.anchor)))) {
    setDirs(exeDir);
    return exeDir;
  }

  if (base::Error err = prepareAsciiDir(L, rt.elevated)) return err;
  if (base::Error err = syncDir(exeDir, L.asciiDir)) return err;
  std::string nativeDir = sys::JoinPath(exeDir, "native");
  if (isDir(nativeDir)) (void)syncDir(nativeDir, L.asciiDir);
  for (const char* sub : {"data", "extras"}) {
    std::string src = sys::JoinPath(exeDir, sub);
    if (!isDir(src)) continue;
    std::string target = sys::JoinPath(L.asciiDir, sub);
    if (subFolder(target)) (void)syncDir(src, target);
  }
  // An anchor renamed with ".disabled" also counts as present.
  if (!fileExists(sys::JoinPath(L.asciiDir, L.anchor)) &&
      !fileExists(sys::JoinPath(L.asciiDir, L.anchor + ".disabled")))
    return base::Errorf("ASCII 目录缺少 %s", L.anchor);
  setDirs(L.asciiDir);
  return std::string(L.asciiDir);
}

base::Result<std::string> Bootstrap() { return Bootstrap(ProcessRuntime()); }

base::Result<std::string> Bootstrap(const Runtime& rt) {
  auto exe = exeOf(rt);
  if (!exe) return exe.error();
  const RuntimeLayout& L = rt.layout;
  fs::path exeDir = sys::FsPath(sys::DirOf(*exe));

  std::string dir;
  // Candidates are tried in order: the executable's folder, its native subfolder, then a native
  // folder beside it. A candidate that cannot be made absolute is skipped.
  for (const fs::path& cand : {exeDir, exeDir / "native", exeDir / ".." / "native"}) {
    std::error_code ec;
    fs::path abs = fs::absolute(cand, ec);
    if (ec) continue;
    std::string c = sys::Utf8Path(abs.lexically_normal());
    if (!fileExists(sys::JoinPath(c, L.anchor))) continue;
    // With no library names listed, the anchor alone qualifies a folder; otherwise at least one
    // listed library must be there.
    bool hasLibrary = L.libraryNames.empty();
    for (const auto& name : L.libraryNames) hasLibrary = hasLibrary || fileExists(sys::JoinPath(c, name));
    if (hasLibrary) {
      dir = c;
      break;
    }
  }
  if (dir.empty()) return base::Error::New(L.notFoundText);

  // With two or more names, when only the first exists it is copied to the last. A failed copy is
  // ignored and left to the required-file check below.
  if (L.libraryNames.size() >= 2) {
    std::string alias = sys::JoinPath(dir, L.libraryNames.front());
    std::string primary = sys::JoinPath(dir, L.libraryNames.back());
    if (fileExists(alias) && !fileExists(primary)) (void)copyFile(alias, primary);
  }
  // The first missing required file is reported together with the folder.
  for (const auto& name : L.required) {
    if (!fileExists(sys::JoinPath(dir, name))) return base::Errorf("缺少原生文件: %s\n目录: %s", name, dir);
  }
  setDirs(dir);
  return dir;
}

WintunReady EnsureWintunReady(const std::string& dir) {
  // A platform with one tun driver has no adapter library to check.
  if (FixedTunBackend()) return {};
  return EnsureWintunReady(dir, PlatformLayout());
}

// A missing anchor returns the error with empty info. Otherwise the folders are set and info is
// filled. A path that is not ASCII also sets err, so the caller gets info and err together.
WintunReady EnsureWintunReady(const std::string& dir, const RuntimeLayout& layout) {
  if (!fileExists(sys::JoinPath(dir, layout.anchor))) return {"", base::Errorf("未找到 %s: %s", layout.anchor, dir)};
  setDirs(dir);
  WintunReady out;
  out.info = base::Sprintf("wintun ready dir=%s ascii=%v exists=true", dir, isASCII(dir));
  if (!isASCII(dir))
    out.err = base::Errorf("运行目录含非英文路径，Wintun 可能无法加载。请从 %s 启动", layout.asciiDir);
  return out;
}

}  // namespace native
