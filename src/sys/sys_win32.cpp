// Windows implementation of the process seam.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <mutex>

#include "base/format.h"
#include "sys/cmdline.h"
#include "sys/console_plan.h"
#include "sys/crash_answer.h"
#include "sys/folder_trust.h"
#include "sys/path.h"
#include "sys/sys.h"
#include "sys/win32_text.h"

namespace sys {
namespace {

// Turns a Windows error code into system text, trimming trailing line breaks, spaces and periods:
// "Access is denied.\r\n" becomes "Access is denied". When the system has no text, or it trims to
// nothing, the result falls back to "Windows error " plus the code.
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
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate buf with LocalAlloc, so it is
  // released here even when no text came back.
  if (buf) LocalFree(buf);
  if (text.empty()) text = base::Sprintf("Windows error %d", static_cast<unsigned>(code));
  return text;
}

// Guards g_dllDir, which SetDllDir writes and DllDir reads, possibly from different threads.
std::mutex g_dllMu;
std::string g_dllDir;

}  // namespace

std::string SystemMessage(unsigned long code) { return systemMessage(code); }

// Starts at MAX_PATH wide characters and doubles until the module name fits. A result equal to the
// buffer size means it was truncated, so only n < size is accepted.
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

// argv[0], the program itself, is skipped, so the list holds only the arguments. If the command
// line cannot be split, the list is empty.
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

// Pairs a pid with its creation time, in FILETIME ticks, so a later process that reuses the same
// pid gives a different token. Gives nothing for pid <= 0, for a process that cannot be opened, or
// for one that has already exited.
std::optional<std::string> ProcessStartToken(int pid) {
  if (pid <= 0) return std::nullopt;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  DWORD code = 0;
  // A process can exit with the code STILL_ACTIVE itself, so this test only tells that the process
  // looks alive.
  bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  bool ok = GetProcessTimes(h, &created, &exited, &kernel, &user);
  CloseHandle(h);
  if (!ok || !running) return std::nullopt;
  return std::to_string((std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

// The first call asks for the size including the terminator. Zero with ERROR_ENVVAR_NOT_FOUND
// means unset. Zero for any other reason is reported as set but empty.
std::optional<std::string> Getenv(std::string_view name) {
  std::wstring wname = Wide(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  // This second call returns the length without the terminator, and the resize drops it.
  n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(n);
  return Narrow(buf);
}

void Setenv(std::string_view name, std::string_view value) {
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

// A null value deletes the variable from this process's environment.
void Unsetenv(std::string_view name) { SetEnvironmentVariableW(Wide(name).c_str(), nullptr); }

// Uses the same two-call pattern as Getenv: the size with terminator first, then the length
// without. An empty string means the call failed.
std::string CurrentDir() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (!n) return {};
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(n, buf.data());
  buf.resize(n);
  return Narrow(buf);
}

bool SetCurrentDir(const std::string& dir) { return SetCurrentDirectoryW(Wide(dir).c_str()) != 0; }

// The folder is recorded under the lock before the system call, so DllDir reports what was
// requested whether or not SetDllDirectoryW succeeded.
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

// ShellExecuteW reports success as a value above 32. Anything else is an error code, and it is
// used only when GetLastError gives nothing.
base::Error ShellOpen(const std::string& exe, const std::string& params, const std::string& dir) {
  std::wstring wexe = Wide(exe), wparams = Wide(params), wdir = Wide(dir);
  HINSTANCE r = ShellExecuteW(nullptr, L"open", wexe.c_str(), params.empty() ? nullptr : wparams.c_str(),
                              dir.empty() ? nullptr : wdir.c_str(), SW_SHOWNORMAL);
  auto code = reinterpret_cast<INT_PTR>(r);
  if (code > 32) return {};
  DWORD err = GetLastError();
  return base::Error::New(systemMessage(err ? err : static_cast<DWORD>(code)));
}

namespace {

// Inheritable handles are handed to a child only when named in its handle
// list, so a child never receives another thread's pipe end or the
// library's sockets (all inheritable by default).
class InheritList {
 public:
  // The first InitializeProcThreadAttributeList call only reports the size needed for one
  // attribute. The list lives in storage_, and handles_ is kept because the handle list points
  // into that array until the list is deleted.
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialized_ = true;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      return;
    // list_ is set only when both initialisation and update succeeded, so get() returns null on
    // any failure.
    list_ = list;
  }
  // The delete runs only when initialisation succeeded, whether or not the handle list was added.
  ~InheritList() {
    if (initialized_) DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

// Runs exe with stdout and stderr captured together through one pipe and stdin from NUL. It waits
// up to timeoutMs, so -1 becomes 0xFFFFFFFF, which is INFINITE. extraEnv entries take the form
// NAME=value and are added to this process's environment.
base::Result<ProcessResult> RunProcess(const std::string& exe, const std::vector<std::string>& args,
                                       int timeoutMs, const std::string& dir,
                                       const std::vector<std::string>& extraEnv) {
  // Both ends start non-inheritable; only the child's end is made
  // inheritable, and only the handle list below decides who gets it.
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return base::Error::New(systemMessage(GetLastError()));
  // Only the write end becomes inheritable. The read end stays with this process.
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  // Standard input from NUL, as on Linux: our own may be a console
  // pseudo-handle, which a handle list may not name on Windows 7.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE nulIn = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                             0, nullptr);

  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  // CreateProcessW may write into the command-line buffer, so it gets a writable wstring rather
  // than a literal.
  std::wstring cmdline = Wide(JoinCommandLine(all));

  // The child's environment: ours plus the extra entries.
  std::wstring envBlock;
  // With no extras the block stays empty, and a null environment makes the child inherit ours
  // unchanged.
  if (!extraEnv.empty()) {
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) envBlock.append(p).push_back(L'\0');
    FreeEnvironmentStringsW(env);
    for (const auto& e : extraEnv) envBlock.append(Wide(e)).push_back(L'\0');
    envBlock.push_back(L'\0');
  }

  std::vector<HANDLE> inherit{writeEnd};
  if (nulIn != INVALID_HANDLE_VALUE) inherit.push_back(nulIn);
  // list must outlive CreateProcessW, because si points into its storage.
  InheritList list(inherit);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nulIn != INVALID_HANDLE_VALUE ? nulIn : nullptr;
  si.StartupInfo.hStdOutput = writeEnd;
  si.StartupInfo.hStdError = writeEnd;
  si.lpAttributeList = list.get();
  PROCESS_INFORMATION pi{};
  std::wstring wexe = Wide(exe), wdir = Wide(dir);
  BOOL ok = FALSE;
  DWORD createErr = ERROR_INVALID_PARAMETER;
  // Without a handle list nothing is inherited at all: better no output
  // than every handle of the process.
  if (si.lpAttributeList) {
    ok = CreateProcessW(wexe.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT |
                            (envBlock.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
                        envBlock.empty() ? nullptr : envBlock.data(), dir.empty() ? nullptr : wdir.c_str(),
                        &si.StartupInfo, &pi);
    createErr = GetLastError();
  }
  // Our copy of the write end must be closed, or ReadFile would never see end-of-file after the
  // child exits.
  CloseHandle(writeEnd);
  if (nulIn != INVALID_HANDLE_VALUE) CloseHandle(nulIn);
  // On failure the read end is the only handle left to release. createErr was captured before the
  // CloseHandle calls could change the last error.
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
  // On timeout the child is killed with exit code 1 and given 5 seconds to go. exitCode then
  // reports whatever GetExitCodeProcess reads.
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
  // If the thread could not be created, nothing reads the pipe. The reader counts as finished and
  // output stays empty.
  bool finished = thread == nullptr;
  if (thread) {
    // Grandchildren may still hold the pipe; do not wait for them forever.
    if (WaitForSingleObject(thread, 2000) == WAIT_TIMEOUT) CancelSynchronousIo(thread);
    // A second 2-second wait gives the cancelled read time to return before the thread is judged
    // stuck.
    finished = WaitForSingleObject(thread, 2000) == WAIT_OBJECT_0;
    CloseHandle(thread);
  }
  if (!finished) return out;  // the reader still owns its state; leave it be
  out.output = std::move(reader->data);
  CloseHandle(readEnd);
  delete reader;
  return out;
}

// Starts exe hidden, with no inherited handles and no captured output, and waits without limit. It
// answers with the exit code, or -1 when the code cannot be read.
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

// The "runas" verb asks the shell to start exe elevated. As with ShellOpen, only a result above 32
// counts as success.
bool ShellRunAs(const std::string& exe, const std::string& params, const std::string& dir) {
  std::wstring wexe = Wide(exe), wparams = Wide(params), wdir = Wide(dir);
  HINSTANCE r = ShellExecuteW(nullptr, L"runas", wexe.c_str(), wparams.c_str(), wdir.c_str(), SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(r) > 32;
}

bool IsUserAdmin() { return IsUserAnAdmin() != FALSE; }

// Leaves out at its default values when ntdll or RtlGetVersion cannot be found, or when the call
// returns a nonzero status.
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

namespace {

// GetFileType returns FILE_TYPE_UNKNOWN both for unknown types and for failures. Clearing the last
// error first tells the two apart.
StreamKind streamKind(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return StreamKind::Missing;
  SetLastError(NO_ERROR);
  DWORD type = GetFileType(h);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return StreamKind::Missing;
  DWORD mode = 0;
  // Character devices include NUL, but GetConsoleMode succeeds only on a real console, so a
  // redirect to NUL counts as FileOrPipe.
  if (type == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) return StreamKind::Console;
  return StreamKind::FileOrPipe;
}

// Zero means the output code page was not changed, so there is nothing to restore.
UINT g_savedOutputCP = 0;
void restoreOutputCP() {
  if (g_savedOutputCP) SetConsoleOutputCP(g_savedOutputCP);
}

// Opening the device first checks that a console exists. SetStdHandle repoints the Win32 standard
// handle, and _wfreopen_s repoints the C stream. The opened handle stays open as the new standard
// handle.
void reopenStd(DWORD which, const wchar_t* device, FILE* stream, const wchar_t* mode) {
  HANDLE h = CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  SetStdHandle(which, h);
  FILE* f = nullptr;
  _wfreopen_s(&f, device, mode, stream);
}

void writeTo(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  // Console streams take UTF-16 through WriteConsoleW. Files and pipes get the UTF-8 bytes
  // unchanged. The chosen way depends only on the stream kind.
  switch (ChooseWriteWay(streamKind(h))) {
    case WriteWay::Wide: {
      std::wstring w = Wide(text);
      DWORD done = 0;
      // Large writes in pieces: old consoles refuse very long ones.
      for (std::size_t at = 0; at < w.size(); at += 8192) {
        // For a 20000-character text the pieces are 8192, 8192 and 3616 characters.
        DWORD n = static_cast<DWORD>(std::min<std::size_t>(8192, w.size() - at));
        if (!WriteConsoleW(h, w.data() + at, n, &done, nullptr)) return;
      }
      return;
    }
    case WriteWay::Bytes: {
      std::size_t at = 0;
      while (at < text.size()) {
        DWORD done = 0;
        // WriteFile may write fewer bytes than asked for, so the loop resumes from at. A failure
        // or a zero-byte write ends it, so it cannot spin.
        if (!WriteFile(h, text.data() + at, static_cast<DWORD>(text.size() - at), &done, nullptr) || done == 0)
          return;
        at += done;
      }
      return;
    }
    case WriteWay::Drop:
      return;
  }
}

}  // namespace

// The three stream kinds are recorded before any console is attached or allocated. The plan
// therefore sees the handles the process started with. It is then told whether a console window
// exists afterwards.
void AttachConsole() {
  ConsoleStart start{streamKind(GetStdHandle(STD_INPUT_HANDLE)), streamKind(GetStdHandle(STD_OUTPUT_HANDLE)),
                     streamKind(GetStdHandle(STD_ERROR_HANDLE))};
  if (GetConsoleWindow() == nullptr) {
    // Prefers the console of the parent process. A new console is allocated only when there is
    // none to attach to.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) AllocConsole();
  }
  ConsolePlan plan = PlanConsole(start, GetConsoleWindow() != nullptr);
  if (plan.reopenOut) reopenStd(STD_OUTPUT_HANDLE, L"CONOUT$", stdout, L"w");
  if (plan.reopenErr) reopenStd(STD_ERROR_HANDLE, L"CONOUT$", stderr, L"w");
  if (plan.reopenIn) reopenStd(STD_INPUT_HANDLE, L"CONIN$", stdin, L"r");
  // The code page is switched only once: g_savedOutputCP is nonzero after a switch, so atexit is
  // registered at most one time. When no switch happens, it is reset to zero so a later call may
  // try again.
  if (plan.utf8CodePage && !g_savedOutputCP) {
    g_savedOutputCP = GetConsoleOutputCP();
    if (g_savedOutputCP && g_savedOutputCP != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) std::atexit(restoreOutputCP);
    else g_savedOutputCP = 0;
  }
}

// stdio buffers are flushed first, so text printed earlier through the C streams comes out before
// this direct write.
void PrintOut(std::string_view text) {
  std::fflush(stdout);
  writeTo(STD_OUTPUT_HANDLE, text);
}

void PrintErr(std::string_view line) {
  std::fflush(stderr);
  std::string text(line);
  text += '\n';
  writeTo(STD_ERROR_HANDLE, text);
}

// Converts bytes in the console OEM code page to UTF-8 by way of UTF-16. If the first conversion
// fails, the bytes come back unchanged.
std::string OemToUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::string(bytes);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  return Narrow(w);
}

// LOCALAPPDATA is tried first, then the known-folder lookup. CoTaskMemFree accepts null, so p is
// freed on both paths. An empty result means neither gave a folder.
std::string UserDataDir() {
  std::string base = Getenv("LOCALAPPDATA").value_or("");
  if (base.empty()) {
    PWSTR p = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &p)) && p) base = Narrow(p);
    CoTaskMemFree(p);
  }
  return base.empty() ? std::string() : JoinPath(base, "NimbarClient");
}

LocalTm LocalTime(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  localtime_s(&tm, &t);
  // std::tm counts years from 1900 and months from 0, so both are shifted to calendar numbers.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

namespace {
// Shared for delete too, so the log can be removed while the client runs.
HANDLE openAppend(const wchar_t* path) {
  // FILE_APPEND_DATA without write access puts every write at the current end of file, and
  // OPEN_ALWAYS creates the file when it is missing.
  return CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

// Checks that the log path can be opened or created for appending. The handle is closed at once.
bool TryCreateAppend(const std::string& path) {
  HANDLE h = openAppend(Wide(path).c_str());
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool AppendDurable(const std::string& path, std::string_view data) {
  // NTFS journals the new name with the file: no folder sync exists or is needed.
  HANDLE h = openAppend(Wide(path).c_str());
  if (h == INVALID_HANDLE_VALUE) return false;
  const char* p = data.data();
  std::size_t left = data.size();
  bool ok = true;
  while (left > 0 && ok) {
    DWORD written = 0;
    // WriteFile takes a DWORD length, so writes are capped at 1 GiB each. A 3 GiB append becomes
    // three writes.
    DWORD chunk = static_cast<DWORD>(left > 0x40000000 ? 0x40000000 : left);
    ok = WriteFile(h, p, chunk, &written, nullptr) && written > 0;
    p += written;
    left -= written;
  }
  // The flush comes first in the expression, so it runs even after a failed write. The answer is
  // true only if all writes and the flush succeeded.
  ok = FlushFileBuffers(h) && ok;
  CloseHandle(h);
  return ok;
}

std::string BootId() {
  // The boot time: now less the time since boot, to the minute, so the
  // two clocks' drift does not change it.
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  std::uint64_t t = (std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // FILETIME counts 100-nanosecond ticks, so t / 10000 is milliseconds since 1601. Subtracting the
  // milliseconds since boot gives the boot moment. For example, 1,000,000,000 - 400,000 =
  // 999,600,000 ms, and dividing by 60000 gives minute 16660.
  std::uint64_t boot = t / 10000 - GetTickCount64();
  return std::to_string(boot / 60000);
}

bool AppendAsyncSafe(const char* path, const char* data, std::size_t len) {
  // A fixed stack buffer avoids any heap use. A UTF-8 path that needs more than 1024 wide
  // characters fails the conversion and returns false.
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

// There is nothing to prepare here: AsyncSafeLocalStamp reads the clock directly through
// GetLocalTime.
void PrepareAsyncSafeClock() {}

void AsyncSafeLocalStamp(char buf[24]) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  // "YYYY-MM-DD hh:mm:ss.mmm" is 23 characters plus the terminator, which exactly fills the
  // 24-byte buffer.
  std::snprintf(buf, 24, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond, st.wMilliseconds);
}

namespace {

// Owner Administrators; SYSTEM and Administrators: full control; Users: read
// and execute; nothing inherited from ProgramData, where any user may create
// and write.
constexpr wchar_t kProtectedSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// The account of this process, when it runs elevated: a folder it owns was
// made by this account with full rights (the default owner under some
// policies, and the only owner Wine reports). A standard user cannot make
// an object owned by another account.
bool isElevatedSelf(PSID sid) {
  // Computed once on first use. Without elevation it stays empty, so no SID ever matches as Self.
  static const std::vector<unsigned char> self = [] {
    std::vector<unsigned char> out;
    if (!IsUserAnAdmin()) return out;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
    DWORD n = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &n);
    std::vector<unsigned char> buf(n);
    if (n && GetTokenInformation(token, TokenUser, buf.data(), n, &n)) {
      PSID user = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
      auto* bytes = static_cast<unsigned char*>(user);
      out.assign(bytes, bytes + GetLengthSid(user));
    }
    CloseHandle(token);
    return out;
  }();
  // The length is compared first, so EqualSid runs only on SIDs of the same size.
  return !self.empty() && GetLengthSid(sid) == self.size() &&
         EqualSid(sid, const_cast<unsigned char*>(self.data()));
}

// The order decides overlaps: the elevated own account is Self before any well-known group is
// tried. A null or invalid SID is Other.
Principal principalOf(PSID sid) {
  if (!sid || !IsValidSid(sid)) return Principal::Other;
  if (isElevatedSelf(sid)) return Principal::Self;
  if (IsWellKnownSid(sid, WinLocalSystemSid)) return Principal::System;
  if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return Principal::Administrators;
  // Users covers the built-in Users group, Everyone, Authenticated Users and Interactive.
  for (auto t : {WinBuiltinUsersSid, WinWorldSid, WinAuthenticatedUserSid, WinInteractiveSid})
    if (IsWellKnownSid(sid, t)) return Principal::Users;
  PSID ti = nullptr;  // NT SERVICE\TrustedInstaller
  Principal p = Principal::Other;
  // The SID is converted again on each call and freed at once. If the conversion fails, the answer
  // stays Other.
  if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &ti)) {
    if (EqualSid(sid, ti)) p = Principal::TrustedInstaller;
    LocalFree(ti);
  }
  return p;
}

// The folder as the trust rule sees it. A link is reported as such and not
// followed: its target's rights say nothing about who may swap the link.
base::Result<FolderFacts> folderFacts(const std::wstring& path) {
  FolderFacts f;
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD err = GetLastError();
    // A missing folder or parent is not an error: the facts come back with exists false, so the
    // plan may create it.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return f;
    return base::Errorf("%s: %s", Narrow(path), systemMessage(err));
  }
  f.exists = true;
  f.directory = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  f.reparsePoint = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // Owner and rights are read only for a plain directory. For a link or a file, the kind alone
  // decides.
  if (f.reparsePoint || !f.directory) return f;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    f.owner = Principal::Other;  // unreadable rights are not protected rights
    return f;
  }
  f.owner = principalOf(owner);
  // On success a null DACL is recorded as daclPresent false. Windows treats such a DACL as
  // granting all access.
  f.daclPresent = dacl != nullptr;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      // An ACE that cannot be read is still recorded, as Other, so the list matches AceCount.
      f.aces.push_back({AceKind::Other, Principal::Other, 0});
      continue;
    }
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      f.aces.push_back({AceKind::Allow, principalOf(&a->SidStart), a->Mask});
    } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
      auto* d = static_cast<ACCESS_DENIED_ACE*>(ace);
      f.aces.push_back({AceKind::Deny, principalOf(&d->SidStart), d->Mask});
    } else {
      f.aces.push_back({AceKind::Other, Principal::Other, 0});
    }
  }
  // owner and dacl point into sd, so sd is freed only after every ACE has been read.
  LocalFree(sd);
  return f;
}

}  // namespace

// Loops up to four rounds: look at the folder, let PlanFolder choose a step, act, then look again.
// A missing folder, for example, is created in round 0 and accepted as Use in round 1. notes
// collects messages from this folder and any parents.
SecureDir EnsureSecureDir(const std::string& dir) {
  SecureDir out;
  std::wstring wdir = Wide(dir);
  // Without elevation the protected form cannot be made (the owner would
  // be the user, who keeps the right to change the rights).
  bool mayBuild = IsUserAnAdmin() != FALSE;
  // Every repair is followed by a fresh look; a folder that keeps coming
  // back untrusted (someone racing us) is refused.
  std::string lastWhy;
  for (int round = 0; round < 4; ++round) {
    auto facts = folderFacts(wdir);
    if (!facts) {
      out.err = facts.error();
      return out;
    }
    if (!facts->exists && mayBuild) {
      std::string parent = DirOf(dir);
      // A missing parent is secured first, recursively. At a root DirOf returns the folder itself,
      // which ends the recursion.
      if (!parent.empty() && parent != dir && GetFileAttributesW(Wide(parent).c_str()) == INVALID_FILE_ATTRIBUTES) {
        SecureDir up = EnsureSecureDir(parent);
        out.notes.insert(out.notes.end(), up.notes.begin(), up.notes.end());
        if (up.err) {
          out.err = up.err;
          return out;
        }
      }
    }
    FolderPlan plan = PlanFolder(*facts, mayBuild);
    if (!plan.why.empty()) lastWhy = plan.why;
    switch (plan.step) {
      case FolderStep::Use:
        out.trusted = true;
        return out;
      case FolderStep::Create: {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedSddl, SDDL_REVISION_1, &sd, nullptr)) {
          out.err = base::Errorf("mkdir %s: %s", dir, systemMessage(GetLastError()));
          return out;
        }
        SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
        BOOL made = CreateDirectoryW(wdir.c_str(), &sa);
        // The error is read before LocalFree can overwrite it.
        DWORD err = GetLastError();
        LocalFree(sd);
        if (!made) {
          // Another process made the folder first. The next round inspects what it made rather
          // than trusting it.
          if (err == ERROR_ALREADY_EXISTS) continue;
          out.err = base::Errorf("mkdir %s: %s", dir, systemMessage(err));
          return out;
        }
        out.created = true;
        continue;
      }
      case FolderStep::MoveAsideAndCreate: {
        // Renaming moves a junction or link itself, never its target.
        // A free name beside it; an earlier aside folder may hold the first.
        std::string aside;
        DWORD err = ERROR_ALREADY_EXISTS;
        // Tries up to ten names, k from 0 to 9, for the same second. The first rename that
        // succeeds ends the loop.
        for (int k = 0; k < 10 && err != NO_ERROR; ++k) {
          aside = MovedAsideName(dir, static_cast<std::int64_t>(std::time(nullptr)), k);
          err = MoveFileExW(wdir.c_str(), Wide(aside).c_str(), 0) ? NO_ERROR : GetLastError();
        }
        if (err != NO_ERROR) {
          out.err = base::Errorf("%s is not protected (%s) and cannot be moved aside: %s", dir, plan.why,
                                 systemMessage(err));
          out.notes.push_back(base::Sprintf("refused folder %s: %s", dir, plan.why));
          return out;
        }
        out.notes.push_back(base::Sprintf("folder %s was not protected (%s); moved aside to %s", dir, plan.why, aside));
        // The original path is now free, so the next round plans again, normally to Create.
        continue;
      }
      case FolderStep::Refuse:
        out.err = base::Errorf("%s: %s", dir, plan.why);
        out.notes.push_back(base::Sprintf("refused folder %s: %s", dir, plan.why));
        return out;
    }
  }
  // Reached only when four rounds pass without Use, Refuse or an error.
  out.err = base::Errorf("%s: still not protected after repair (%s)", dir, lastWhy);
  out.notes.push_back(base::Sprintf("refused folder %s: still not protected after repair (%s)", dir, lastWhy));
  return out;
}

// Deletes any old file, clearing a read-only attribute if needed, and then creates a new one.
// CREATE_NEW fails if something recreated the file in between, and share mode 0 keeps it exclusive
// while it is written.
base::Error WriteFreshFile(const std::string& path, std::string_view data, bool) {
  std::wstring wpath = Wide(path);
  if (!DeleteFileW(wpath.c_str())) {
    DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED) {
      // A read-only copy from an older run.
      SetFileAttributesW(wpath.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileW(wpath.c_str())) err = GetLastError();
      else err = ERROR_FILE_NOT_FOUND;
    }
    // A file that was already absent is fine. Any other delete failure stops the write.
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
      return base::Errorf("remove %s: %s", path, systemMessage(err));
  }
  // Elevated, the new file is owned by Administrators like its folder; its
  // rights come from the folder.
  PSECURITY_DESCRIPTOR sd = nullptr;
  // If the descriptor cannot be built, sd stays null and the file is created with default
  // security.
  if (IsUserAnAdmin()) ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BA", SDDL_REVISION_1, &sd, nullptr);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_WRITE, 0, sd ? &sa : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  // The error is saved before LocalFree can overwrite it.
  DWORD createErr = GetLastError();
  if (sd) LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) return base::Errorf("create %s: %s", path, systemMessage(createErr));
  std::size_t at = 0;
  while (at < data.size()) {
    DWORD n = 0;
    // Writes go in pieces of at most 1 MiB. A failed or zero-byte write closes the handle and
    // reports the error.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - at, 1u << 20));
    if (!WriteFile(h, data.data() + at, chunk, &n, nullptr) || n == 0) {
      DWORD err = GetLastError();
      CloseHandle(h);
      return base::Errorf("write %s: %s", path, systemMessage(err));
    }
    at += n;
  }
  CloseHandle(h);
  return {};
}

// The returned pointer is the HMODULE, which FindSymbol expects back.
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

// Runs fn(arg) on a new thread whose stack reservation is stackBytes, and blocks until it ends.
// That is why start can live on this stack frame. threadId is set only after the thread has
// finished.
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

// The C runtime linked into our own program installs its filter at start-up.
bool insideOwnImage(const void* fn) {
  // UNCHANGED_REFCOUNT looks up the module holding the address without adding a reference, so
  // nothing has to be released.
  HMODULE mod = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(fn), &mod))
    return false;
  // A null name gives the module of the program's own executable.
  return mod == GetModuleHandleW(nullptr);
}

bool g_prevIsRuntime = false;

// Copies the exception record into a CrashInfo for the handler, then chains to any earlier filter.
// CrashFilterAnswer picks the final answer from whether that filter exists, whether it came from
// our own image, and what it returned.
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
  LONG previous = g_prevFilter ? g_prevFilter(ep) : EXCEPTION_CONTINUE_SEARCH;
  return CrashFilterAnswer(g_prevFilter != nullptr, g_prevIsRuntime, previous);
}
}  // namespace

void InstallCrashFilter(CrashHandler handler) {
  g_crashHandler = handler;
  // The filter that was active before is kept so the new one can chain to it.
  g_prevFilter = SetUnhandledExceptionFilter(unhandledExceptionFilter);
  // Records whether that earlier filter's code lies in our own executable, which
  // unhandledExceptionFilter passes on to CrashFilterAnswer.
  g_prevIsRuntime = g_prevFilter && insideOwnImage(reinterpret_cast<const void*>(g_prevFilter));
}

}  // namespace sys
