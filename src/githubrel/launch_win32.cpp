#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <thread>

#include "applog/applog.h"
#include "base/i18n.h"
#include "githubrel/launch.h"
#include "githubrel/system.h"
#include "sys/win32_text.h"

namespace githubrel {

namespace {

std::wstring lower(std::wstring s) {
  CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

// Hashes the open file from its start; the handle keeps writers out.
bool sameBytes(HANDLE f, const std::string& sha256, std::int64_t size) {
  LARGE_INTEGER len{};
  if (!GetFileSizeEx(f, &len) || (size > 0 && len.QuadPart != size)) return false;
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(f, zero, nullptr, FILE_BEGIN)) return false;
  sys::Sha256 h;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) return false;
    if (got == 0) break;
    if (!h.Update(buf.data(), got)) return false;
  }
  return h.HexFinal() == sha256;
}

}  // namespace

bool ProcessRunning(const std::string& exeName) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  std::wstring want = lower(::sys::Wide(exeName));
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  bool found = false;
  for (BOOL ok = Process32FirstW(snap, &pe); ok && !found; ok = Process32NextW(snap, &pe)) {
    found = lower(pe.szExeFile) == want;
  }
  CloseHandle(snap);
  return found;
}

base::Error LaunchSetup(const std::string& path, const std::string& sha256, std::int64_t size) {
  std::wstring wpath = ::sys::Wide(path);
  // Readers may share it (the setup itself reads it); nobody may write,
  // rename or delete it while it is held.
  HANDLE f = CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return base::Ef("Installer not found", "安装包不存在");
  if (!sameBytes(f, sha256, size)) {
    CloseHandle(f);
    return base::Ef("The installer changed after it was verified; setup did not start", "安装包校验后被改动，安装未开始");
  }
  sys::RemoveInternetMark(path);
  std::wstring dir = wpath.substr(0, wpath.find_last_of(L"\\/"));
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  sei.fMask = SEE_MASK_NOASYNC;
  sei.lpVerb = L"runas";
  sei.lpFile = wpath.c_str();
  sei.lpParameters = L"/UPDATE=1";
  sei.lpDirectory = dir.c_str();
  sei.nShow = SW_SHOWNORMAL;
  BOOL started = ShellExecuteExW(&sei);
  CloseHandle(f);
  if (!started || reinterpret_cast<INT_PTR>(sei.hInstApp) <= 32) {
    return base::Ef("User Account Control was cancelled; setup did not start", "已取消用户账户控制，安装未开始");
  }
  std::string name = path.substr(path.find_last_of("\\/") + 1);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < end) {
    if (ProcessRunning(name)) {
      applog::Info("setup started: " + name);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  applog::Warn("UAC 已通过，但未在超时内看到安装进程 " + name);
  return {};
}

}  // namespace githubrel
