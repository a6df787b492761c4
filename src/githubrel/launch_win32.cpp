/*
 * Windows side of holding and starting the installer. HeldInstaller::Open keeps the file open with
 * read sharing only, reads it whole and checks it with sameInstaller. LaunchSetup opens the
 * downloaded file, requires an administrator, has StageInstaller copy it into SetupStageDir() and
 * recheck the copy, then starts the copy elevated with "/UPDATE=1". Both holders stay open until
 * ShellExecuteExW returns, and only then are they released. Afterwards ProcessRunning is polled
 * for up to 8 s.
 */
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <chrono>
#include <thread>

#include "applog/applog.h"
#include "base/i18n.h"
#include "githubrel/launch.h"
#include "githubrel/system.h"
#include "sys/path.h"
#include "sys/win32_text.h"

namespace githubrel {

namespace {

// Lower-cases a copy in place; ProcessRunning uses it to compare executable names without regard
// to case.
std::wstring lower(std::wstring s) {
  CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

}  // namespace

base::Result<std::unique_ptr<HeldInstaller>> HeldInstaller::Open(const std::string& path, std::string_view sha256,
                                                                 std::int64_t size) {
  // Readers may share it (the setup itself reads it); nobody may write,
  // rename or delete it while it is held.
  HANDLE f = CreateFileW(::sys::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // Both a missing file and a missing folder count as "not found"; other errors, such as a
    // sharing conflict, carry the system's message.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return installerNotFound();
    return installerOpenFailed(path, ::sys::SystemMessage(err));
  }
  // The holder owns the handle from here, so each early return closes it.
  std::unique_ptr<HeldInstaller> held(new HeldInstaller);
  held->path_ = path;
  held->handle_ = reinterpret_cast<std::intptr_t>(f);
  LARGE_INTEGER len{};
  if (!GetFileSizeEx(f, &len)) return installerOpenFailed(path, ::sys::SystemMessage(GetLastError()));
  // A file of another size is not the one verified; nothing is read then.
  if (size > 0 && len.QuadPart != size) return installerChanged();
  // Anything over 1 GiB (1 << 30 bytes) is refused before the buffer is sized.
  if (len.QuadPart > (std::int64_t{1} << 30)) return installerChanged();
  held->bytes_.resize(static_cast<std::size_t>(len.QuadPart));
  std::size_t at = 0;
  while (at < held->bytes_.size()) {
    DWORD got = 0;
    // ReadFile takes a DWORD count, so the file is read in pieces of at most 1 MiB; a 3.5 MiB file
    // takes four reads.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(held->bytes_.size() - at, 1u << 20));
    if (!ReadFile(f, held->bytes_.data() + at, want, &got, nullptr)) {
      return installerOpenFailed(path, ::sys::SystemMessage(GetLastError()));
    }
    // An early end of file leaves at short, which is reported below as a changed file.
    if (got == 0) break;
    at += got;
  }
  if (at != held->bytes_.size() || !sameInstaller(held->bytes_, sha256, size)) return installerChanged();
  return held;
}

HeldInstaller::~HeldInstaller() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool ProcessRunning(const std::string& exeName) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // If no snapshot can be taken, the process counts as not running.
  if (snap == INVALID_HANDLE_VALUE) return false;
  std::wstring want = lower(::sys::Wide(exeName));
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  bool found = false;
  // The loop stops at the first match or when enumeration ends.
  for (BOOL ok = Process32FirstW(snap, &pe); ok && !found; ok = Process32NextW(snap, &pe)) {
    found = lower(pe.szExeFile) == want;
  }
  CloseHandle(snap);
  return found;
}

base::Error LaunchSetup(const std::string& path, const std::string& sha256, std::int64_t size) {
  auto downloaded = HeldInstaller::Open(path, sha256, size);
  if (!downloaded) return downloaded.error();
  // Only an elevated client can write where only administrators can.
  if (!IsUserAnAdmin()) {
    // The error names the download's folder so the user can find the kept installer.
    return base::Ef("The update is installed only when the client runs as administrator; the installer is kept in %s",
                    "客户端以管理员身份运行时才能安装更新；安装包保留在 %s", ::sys::DirOf(path));
  }
  std::string stageDir = SetupStageDir();
  auto staged = StageInstaller(**downloaded, sha256, size, stageDir);
  if (!staged) return staged.error();
  std::wstring wfile = ::sys::Wide((*staged)->path()), wdir = ::sys::Wide(stageDir);
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  // SEE_MASK_NOASYNC makes ShellExecuteExW finish its work before returning, so the handles are
  // released only afterwards.
  sei.fMask = SEE_MASK_NOASYNC;
  sei.lpVerb = L"runas";
  sei.lpFile = wfile.c_str();
  sei.lpParameters = L"/UPDATE=1";
  sei.lpDirectory = wdir.c_str();
  sei.nShow = SW_SHOWNORMAL;
  BOOL started = ShellExecuteExW(&sei);
  // Releasing both holders closes their handles now that the start call has returned.
  staged->reset();
  downloaded->reset();
  // By the ShellExecute convention an hInstApp of 32 or less is a failure; every failure is
  // reported as a cancelled prompt.
  if (!started || reinterpret_cast<INT_PTR>(sei.hInstApp) <= 32) {
    return base::Ef("User Account Control was cancelled; setup did not start", "已取消用户账户控制，安装未开始");
  }
  // This matches the staged copy's process name, since StageInstaller kept the base name.
  std::string name = ::sys::BaseName(path);
  // Polls every 150 ms, about 53 checks within the 8 s.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < end) {
    if (ProcessRunning(name)) {
      applog::Info("setup started: " + name);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // A timeout still returns success and only logs a warning.
  applog::Warn("UAC 已通过，但未在超时内看到安装进程 " + name);
  return {};
}

}  // namespace githubrel
