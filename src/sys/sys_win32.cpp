// Windows implementation of the process seam.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/format.h"
#include "sys/cmdline.h"
#include "sys/path.h"
#include "sys/sys.h"
#include "sys/win32_text.h"

namespace sys {
namespace {

std::string systemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = Narrow(std::wstring_view(buf, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
  }
  if (buf) LocalFree(buf);
  if (text.empty()) text = base::Sprintf("Windows error %d", static_cast<unsigned>(code));
  return text;
}

std::mutex g_dllMu;
std::string g_dllDir;

}  // namespace

base::Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::Error::New(systemMessage(GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> CommandLineArgs() {
  std::vector<std::string> out;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return out;
  for (int i = 1; i < argc; ++i) out.push_back(Narrow(argv[i]));
  LocalFree(argv);
  return out;
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

std::optional<std::string> Getenv(std::string_view name) {
  std::wstring wname = Wide(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(n);
  return Narrow(buf);
}

void Setenv(std::string_view name, std::string_view value) {
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

void Unsetenv(std::string_view name) { SetEnvironmentVariableW(Wide(name).c_str(), nullptr); }

std::string CurrentDir() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (!n) return {};
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(n, buf.data());
  buf.resize(n);
  return Narrow(buf);
}

bool SetCurrentDir(const std::string& dir) { return SetCurrentDirectoryW(Wide(dir).c_str()) != 0; }

bool SetDllDir(const std::string& dir) {
  {
    std::lock_guard lock(g_dllMu);
    g_dllDir = dir;
  }
  return SetDllDirectoryW(Wide(dir).c_str()) != 0;
}

std::string DllDir() {
  std::lock_guard lock(g_dllMu);
  return g_dllDir;
}

base::Error ShellOpen(const std::string& exe, const std::string& params, const std::string& dir) {
  std::wstring wexe = Wide(exe), wparams = Wide(params), wdir = Wide(dir);
  HINSTANCE r = ShellExecuteW(nullptr, L"open", wexe.c_str(), params.empty() ? nullptr : wparams.c_str(),
                              dir.empty() ? nullptr : wdir.c_str(), SW_SHOWNORMAL);
  auto code = reinterpret_cast<INT_PTR>(r);
  if (code > 32) return {};
  DWORD err = GetLastError();
  return base::Error::New(systemMessage(err ? err : static_cast<DWORD>(code)));
}

base::Result<ProcessResult> RunProcess(const std::string& exe, const std::vector<std::string>& args,
                                       int timeoutMs, const std::string& dir,
                                       const std::vector<std::string>& extraEnv) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return base::Error::New(systemMessage(GetLastError()));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::wstring cmdline = Wide(JoinCommandLine(all));

  // The child's environment: ours plus the extra entries.
  std::wstring envBlock;
  if (!extraEnv.empty()) {
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) envBlock.append(p).push_back(L'\0');
    FreeEnvironmentStringsW(env);
    for (const auto& e : extraEnv) envBlock.append(Wide(e)).push_back(L'\0');
    envBlock.push_back(L'\0');
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  std::wstring wexe = Wide(exe), wdir = Wide(dir);
  BOOL ok = CreateProcessW(wexe.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW | (envBlock.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
                           envBlock.empty() ? nullptr : envBlock.data(), dir.empty() ? nullptr : wdir.c_str(), &si,
                           &pi);
  DWORD createErr = GetLastError();
  CloseHandle(writeEnd);
  if (!ok) {
    CloseHandle(readEnd);
    return base::Error::New(systemMessage(createErr));
  }

  // Read on a helper thread so a chatty child never blocks on a full pipe.
  struct Reader {
    HANDLE pipe;
    std::string data;
  };
  auto* reader = new Reader{readEnd, {}};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        auto* r = static_cast<Reader*>(p);
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(r->pipe, buf, sizeof buf, &n, nullptr) && n > 0) r->data.append(buf, n);
        return 0;
      },
      reader, 0, nullptr);

  ProcessResult out;
  if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeoutMs)) == WAIT_TIMEOUT) {
    out.timedOut = true;
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  out.exitCode = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  bool finished = thread == nullptr;
  if (thread) {
    // Grandchildren may still hold the pipe; do not wait for them forever.
    if (WaitForSingleObject(thread, 2000) == WAIT_TIMEOUT) CancelSynchronousIo(thread);
    finished = WaitForSingleObject(thread, 2000) == WAIT_OBJECT_0;
    CloseHandle(thread);
  }
  if (!finished) return out;  // the reader still owns its state; leave it be
  out.output = std::move(reader->data);
  CloseHandle(readEnd);
  delete reader;
  return out;
}

base::Result<int> RunHiddenAndWait(const std::string& exe, const std::vector<std::string>& args,
                                   const std::string& dir) {
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::wstring cmdline = Wide(JoinCommandLine(all));
  std::wstring wexe = Wide(exe), wdir = Wide(dir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(wexe.c_str(), cmdline.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      dir.empty() ? nullptr : wdir.c_str(), &si, &pi))
    return base::Error::New(systemMessage(GetLastError()));
  CloseHandle(pi.hThread);
  if (WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_FAILED) {
    DWORD err = GetLastError();
    CloseHandle(pi.hProcess);
    return base::Error::New(systemMessage(err));
  }
  DWORD code = 0;
  int result = GetExitCodeProcess(pi.hProcess, &code) ? static_cast<int>(code) : -1;
  CloseHandle(pi.hProcess);
  return result;
}

bool ShellRunAs(const std::string& exe, const std::string& dir) {
  std::wstring wexe = Wide(exe), wdir = Wide(dir);
  HINSTANCE r = ShellExecuteW(nullptr, L"runas", wexe.c_str(), L"", wdir.c_str(), SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(r) > 32;
}

bool IsUserAdmin() { return IsUserAnAdmin() != FALSE; }

OsVersionInfo OsVersion() {
  // GetVersionEx lies to programs without a manifest; RtlGetVersion does not.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OsVersionInfo out;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return out;
  auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW vi{};
  vi.dwOSVersionInfoSize = sizeof vi;
  if (fn && fn(&vi) == 0) out = {vi.dwMajorVersion, vi.dwMinorVersion};
  return out;
}

void ShowMessageBox(const std::string& caption, const std::string& text, unsigned style) {
  MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), style);
}

void AttachConsole() {
  if (GetConsoleWindow() == nullptr) {
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) AllocConsole();
  }
  SetConsoleOutputCP(CP_UTF8);
  FILE* f = nullptr;
  if (_wfreopen_s(&f, L"CONOUT$", L"r+", stdout) == 0) {
    _wfreopen_s(&f, L"CONOUT$", L"r+", stderr);
  }
  _wfreopen_s(&f, L"CONIN$", L"r+", stdin);
}

void PrintErr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

LocalTm LocalTime(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  localtime_s(&tm, &t);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

namespace {
// Shared for delete too, so the log can be removed while the client runs.
HANDLE openAppend(const wchar_t* path) {
  return CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

bool TryCreateAppend(const std::string& path) {
  HANDLE h = openAppend(Wide(path).c_str());
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool AppendDurable(const std::string& path, std::string_view data) {
  HANDLE h = openAppend(Wide(path).c_str());
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  FlushFileBuffers(h);
  CloseHandle(h);
  return true;
}

bool AppendAsyncSafe(const char* path, const char* data, std::size_t len) {
  wchar_t wpath[1024];
  if (!MultiByteToWideChar(CP_UTF8, 0, path, -1, wpath, 1024)) return false;
  HANDLE h = openAppend(wpath);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(h, data, static_cast<DWORD>(len), &written, nullptr);
  FlushFileBuffers(h);
  CloseHandle(h);
  return true;
}

void PrepareAsyncSafeClock() {}

void AsyncSafeLocalStamp(char buf[24]) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  std::snprintf(buf, 24, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond, st.wMilliseconds);
}

namespace {

// SYSTEM and Administrators: full control; Users: read and execute; nothing
// inherited from ProgramData, where any user may create and write.
constexpr wchar_t kProtectedSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

bool isPrivilegedSid(PSID sid) {
  static const WELL_KNOWN_SID_TYPE kTrusted[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
  for (auto t : kTrusted)
    if (IsWellKnownSid(sid, t)) return true;
  // NT SERVICE\TrustedInstaller
  PSID ti = nullptr;
  bool match = false;
  if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &ti)) {
    match = EqualSid(sid, ti);
    LocalFree(ti);
  }
  return match;
}

// Protected when the owner is privileged, the DACL does not inherit, and no
// one else may write, delete, or change rights.
bool isProtected(const std::wstring& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  bool ok = owner && isPrivilegedSid(owner) && dacl != nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD rev = 0;
  if (ok && GetSecurityDescriptorControl(sd, &control, &rev)) ok = (control & SE_DACL_PROTECTED) != 0;
  const ACCESS_MASK kWrite = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                             FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      ok = false;
      break;
    }
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    if ((allowed->Mask & kWrite) && !isPrivilegedSid(sid)) ok = false;
  }
  LocalFree(sd);
  return ok;
}

bool applyProtection(const std::wstring& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedSddl, SDDL_REVISION_1, &sd, nullptr))
    return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  GetSecurityDescriptorOwner(sd, &owner, &defaulted);
  DWORD r = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                      PROTECTED_DACL_SECURITY_INFORMATION,
                                  owner, nullptr, dacl, nullptr);
  LocalFree(sd);
  return r == ERROR_SUCCESS;
}

}  // namespace

SecureDir EnsureSecureDir(const std::string& dir) {
  SecureDir out;
  std::wstring wdir = Wide(dir);
  DWORD attrs = GetFileAttributesW(wdir.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      out.err = base::Errorf("%s: not a directory", dir);
      return out;
    }
    out.trusted = isProtected(wdir);
    if (!out.trusted && IsUserAnAdmin()) applyProtection(wdir);
    return out;
  }
  std::string parent = DirOf(dir);
  if (!parent.empty() && parent != dir && GetFileAttributesW(Wide(parent).c_str()) == INVALID_FILE_ATTRIBUTES) {
    SecureDir up = EnsureSecureDir(parent);
    if (up.err) return up;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedSddl, SDDL_REVISION_1, &sd, nullptr))
    sa.lpSecurityDescriptor = sd;
  BOOL created = CreateDirectoryW(wdir.c_str(), &sa);
  DWORD err = GetLastError();
  if (!created && sd) {
    // Setting the Administrators owner needs elevation; an ordinary user
    // still gets the protected rights, owned by itself.
    PSECURITY_DESCRIPTOR plain = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)",
                                                             SDDL_REVISION_1, &plain, nullptr)) {
      sa.lpSecurityDescriptor = plain;
      created = CreateDirectoryW(wdir.c_str(), &sa);
      err = GetLastError();
      LocalFree(plain);
    }
  }
  if (sd) LocalFree(sd);
  if (!created && err != ERROR_ALREADY_EXISTS) {
    out.err = base::Errorf("mkdir %s: %s", dir, systemMessage(err));
    return out;
  }
  out.trusted = created != FALSE;
  return out;
}

base::Result<void*> LoadDynamicLibrary(const std::string& name) {
  HMODULE h = LoadLibraryW(Wide(name).c_str());
  if (!h) return base::Error::New(systemMessage(GetLastError()));
  return reinterpret_cast<void*>(h);
}

base::Result<void*> FindSymbol(void* library, const char* name) {
  FARPROC p = GetProcAddress(static_cast<HMODULE>(library), name);
  if (!p) return base::Errorf("%s: %s", name, systemMessage(GetLastError()));
  return reinterpret_cast<void*>(p);
}

namespace {
struct ThreadStart {
  void (*fn)(void*);
  void* arg;
};
DWORD WINAPI threadMain(LPVOID p) {
  auto* s = static_cast<ThreadStart*>(p);
  s->fn(s->arg);
  return 0;
}
}  // namespace

bool RunOnThreadWithStack(std::size_t stackBytes, void (*fn)(void*), void* arg, unsigned long* threadId,
                          std::string* error) {
  ThreadStart start{fn, arg};
  DWORD tid = 0;
  HANDLE th = CreateThread(nullptr, stackBytes, threadMain, &start, STACK_SIZE_PARAM_IS_A_RESERVATION, &tid);
  if (!th) {
    if (error) *error = systemMessage(GetLastError());
    return false;
  }
  WaitForSingleObject(th, INFINITE);
  CloseHandle(th);
  if (threadId) *threadId = tid;
  return true;
}

namespace {
CrashHandler g_crashHandler = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER g_prevFilter = nullptr;

LONG WINAPI unhandledExceptionFilter(EXCEPTION_POINTERS* ep) {
  CrashInfo ci;
  ci.hasPointers = ep != nullptr;
  ci.hasRecord = ep && ep->ExceptionRecord;
  if (ci.hasRecord) {
    ci.code = ep->ExceptionRecord->ExceptionCode;
    ci.address = reinterpret_cast<std::uintptr_t>(ep->ExceptionRecord->ExceptionAddress);
    ci.flags = ep->ExceptionRecord->ExceptionFlags;
  }
  if (g_crashHandler) g_crashHandler(ci);
  if (g_prevFilter) return g_prevFilter(ep);
  return EXCEPTION_EXECUTE_HANDLER;
}
}  // namespace

void InstallCrashFilter(CrashHandler handler) {
  g_crashHandler = handler;
  g_prevFilter = SetUnhandledExceptionFilter(unhandledExceptionFilter);
}

}  // namespace sys
