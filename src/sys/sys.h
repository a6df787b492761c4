#pragma once
// The process-wide operating-system seam: paths, environment, directories,
// starting processes, the message box, the console, elevation, protected
// folders and the crash filter. One implementation per platform
// (sys_win32.cpp, sys_linux.cpp); everything above it is portable.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace sys {

// Absolute path of the running executable (UTF-8).
base::Result<std::string> ExecutablePath();
// The arguments after the program path.
std::vector<std::string> CommandLineArgs();
int ProcessId();
// What tells a running process apart from a later one with the same id
// (its start time); nothing when no such process runs.
std::optional<std::string> ProcessStartToken(int pid);
// What tells this boot of the machine from the next (Linux: the kernel's
// boot id; Windows: the boot time to the minute); empty when unknown.
std::string BootId();

std::optional<std::string> Getenv(std::string_view name);
void Setenv(std::string_view name, std::string_view value);
void Unsetenv(std::string_view name);

std::string CurrentDir();
bool SetCurrentDir(const std::string& dir);
// Windows: SetDllDirectoryW. Linux has no process-wide search directory for
// dlopen, so the value is kept for callers that load by full path.
bool SetDllDir(const std::string& dir);
std::string DllDir();

// Starts exe detached in dir with a Windows-style parameter string
// (ShellExecuteW "open", show normal). Linux splits params by the same
// quoting rules, so both platforms hand the child the same argv.
base::Error ShellOpen(const std::string& exe, const std::string& params, const std::string& dir);
// Runs exe with args (no window on Windows: CREATE_NO_WINDOW), standard
// output and error captured together, and waits at most timeout; a child
// still running then is killed. extraEnv entries ("NAME=value") are added to
// the child's environment.
struct ProcessResult {
  int exitCode = -1;
  std::string output;
  bool timedOut = false;
};
base::Result<ProcessResult> RunProcess(const std::string& exe, const std::vector<std::string>& args,
                                       int timeoutMs, const std::string& dir = {},
                                       const std::vector<std::string>& extraEnv = {});

// Starts exe with args in dir, hidden, with no standard handles
// (CREATE_NO_WINDOW on Windows, /dev/null on Linux), and waits for it
// without a time-out. Returns the exit code (-1 when none is available).
base::Result<int> RunHiddenAndWait(const std::string& exe, const std::vector<std::string>& args,
                                   const std::string& dir);

// ShellExecuteW "runas" with these parameters (a command line); false when
// refused or cancelled. Linux has no elevation prompt: always false.
bool ShellRunAs(const std::string& exe, const std::string& params, const std::string& dir);
bool IsUserAdmin();

// Windows version from RtlGetVersion; {0, 0} on other systems.
struct OsVersionInfo {
  unsigned major = 0, minor = 0;
};
OsVersionInfo OsVersion();

// MessageBoxW with no owner (Linux: standard error). Style 16 = error icon, OK.
void ShowMessageBox(const std::string& caption, const std::string& text, unsigned style);
// Gives a console diagnostic run a console, keeping standard handles that
// already lead somewhere (a file or pipe the user redirected to).
void AttachConsole();
// Writes UTF-8 text to standard output / one line to standard error;
// a console gets it as UTF-16 (WriteConsoleW), a file or pipe as UTF-8.
void PrintOut(std::string_view text);
void PrintErr(std::string_view line);

// Broken-down local time of a wall-clock second.
struct LocalTm {
  int year, month, day, hour, minute, second;
};
LocalTm LocalTime(std::int64_t unixSeconds);

// Append-only writes for the log: one open, one write, flush to disk, close.
bool TryCreateAppend(const std::string& path);
// AppendDurable writes all of data (or fails) and, when it created the file,
// makes its name durable too (the folder is synced where that is needed).
bool AppendDurable(const std::string& path, std::string_view data);
// The same, safe inside a crash handler: no locks, no allocation. The time
// stamp comes from AsyncSafeLocalStamp (23 chars + NUL into buf[24]).
bool AppendAsyncSafe(const char* path, const char* data, std::size_t len);
void AsyncSafeLocalStamp(char buf[24]);
void PrepareAsyncSafeClock();

// Makes dir a folder that elevated code may load from and run from: created
// with missing parents in the protected form (Windows: owner Administrators;
// SYSTEM and Administrators full control, Users read and execute, nothing
// inherited; Linux: owned by root, or by the running account when that is
// not root, mode 0755). An existing folder that is not provably protected
// (another owner, a write right for others, a junction or symbolic link) is
// renamed aside and created afresh, and the result is checked again.
// Nothing is created or moved without elevation (Windows).
// `trusted` is true only when the folder is verified protected now; callers
// stage nothing into it otherwise. `notes` says what was moved aside or
// refused, for the caller's log.
struct SecureDir {
  base::Error err;
  bool trusted = false;
  bool created = false;
  std::vector<std::string> notes;
};
SecureDir EnsureSecureDir(const std::string& dir);

// Replaces path with a new file holding data: an existing file is deleted
// first and the new one created exclusively (never opened and truncated, so
// a file someone else owns or has open is not reused). executable adds the
// execute bits on Linux.
base::Error WriteFreshFile(const std::string& path, std::string_view data, bool executable = false);

// The per-user folder of the client's log (Windows: %LOCALAPPDATA%\NimbarClient;
// Linux: $XDG_STATE_HOME or ~/.local/state, then NimbarClient); empty when unknown.
std::string UserDataDir();

// Text written by a console tool in the OEM code page, as UTF-8 (Linux: as is).
std::string OemToUtf8(std::string_view bytes);

// Dynamic libraries, kept for the process's life. A bare name is looked up
// in the DLL directory first (Linux emulates SetDllDirectoryW that way).
base::Result<void*> LoadDynamicLibrary(const std::string& name);
base::Result<void*> FindSymbol(void* library, const char* name);

// Runs fn on a new system thread with the given reserved stack and waits for
// it. Returns false, without running fn, when no thread could be made;
// *threadId receives the thread's id.
bool RunOnThreadWithStack(std::size_t stackBytes, void (*fn)(void*), void* arg, unsigned long* threadId,
                          std::string* error);

// What a native crash reports; the handler runs in the faulting thread's
// crash context and must only format into fixed buffers and append.
struct CrashInfo {
  bool hasPointers = false;
  bool hasRecord = false;
  std::uint32_t code = 0;
  std::uint64_t address = 0;
  std::uint32_t flags = 0;
};
using CrashHandler = void (*)(const CrashInfo&);
// Registers handler as the process's last-chance crash filter; the previous
// filter is kept and called after it (Linux: the previous action, then the
// signal is raised again).
void InstallCrashFilter(CrashHandler handler);

}  // namespace sys
