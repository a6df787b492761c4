// Linux implementation of the process seam.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/format.h"
#include "sys/cmdline.h"
#include "sys/folder_trust.h"
#include "sys/path.h"
#include "sys/sys.h"

// The process's environment, copied entry by entry into the child's envp by RunProcess.
extern char** environ;

namespace sys {
namespace {

// A child starts with no blocked signals, whatever the stop handler blocked
// in this process.
void unblockSignals() {
  // The signal mask survives fork and exec, so without this every child would start with SIGINT,
  // SIGTERM and SIGHUP blocked by the stop handler; each fork path calls it first in the child.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Guards g_dllDir, written by SetDllDir and read by LoadDynamicLibrary from any thread.
std::mutex g_dllMu;
std::string g_dllDir;

// Takes the error number as an argument so callers can save errno before close or other calls
// overwrite it.
base::Error errnoError(std::string_view what, int err) {
  return base::Errorf("%s: %s", what, ::strerror(err));
}

}  // namespace

base::Result<std::string> ExecutablePath() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return errnoError("readlink /proc/self/exe", errno);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::vector<std::string> CommandLineArgs() {
  std::vector<std::string> args;
  // /proc/self/cmdline holds each argument followed by a NUL; "prog\0-v\0x\0" yields {"-v", "x"}:
  // the program entry is skipped and the trailing NUL ends the loop.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) args.emplace_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  return args;
}

int ProcessId() { return static_cast<int>(::getpid()); }

std::optional<std::string> ProcessStartToken(int pid) {
  if (pid <= 0) return std::nullopt;
  // A pid with no process gives an unreadable file and an empty string, which the parenthesis
  // check turns into nullopt.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces; the fields after it do not.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return std::nullopt;
  // close + 2 skips the parenthesis and the space after it, so the stream starts at field 3, the
  // state.
  std::istringstream rest(stat.substr(close + 2));
  std::string f;
  // starttime is field 22 of the line, the 20th after the name.
  for (int i = 0; i < 20 && (rest >> f); ++i) {
  }
  if (f.empty()) return std::nullopt;
  return f;
}

std::optional<std::string> Getenv(std::string_view name) {
  const char* v = ::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void Setenv(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void Unsetenv(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

std::string CurrentDir() {
  char buf[PATH_MAX + 1];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

bool SetCurrentDir(const std::string& dir) { return ::chdir(dir.c_str()) == 0; }

bool SetDllDir(const std::string& dir) {
  std::lock_guard lock(g_dllMu);
  g_dllDir = dir;
  return true;
}

std::string DllDir() {
  std::lock_guard lock(g_dllMu);
  return g_dllDir;
}

base::Error ShellOpen(const std::string& exe, const std::string& params, const std::string& dir) {
  // argv points into args and exeCopy, so both must live until the fork; execv needs non-const
  // pointers, hence the copy of exe.
  std::vector<std::string> args = SplitCommandLine(params);
  std::vector<char*> argv;
  std::string exeCopy = exe;
  argv.push_back(exeCopy.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Double fork so the child is not ours to reap: a launcher that exits at
  // once must not leave a zombie, and the copy outlives it.
  pid_t pid = ::fork();
  if (pid < 0) return errnoError("fork", errno);
  // The child starts a new session, away from our terminal, and forks again; it then exits at once
  // (0, or 127 when the grandchild could not be made), so the grandchild is reparented and runs on
  // alone.
  if (pid == 0) {
    unblockSignals();
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 127 : 0);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  // Reaps the middle child, retrying when a signal interrupts the wait; its status only reports
  // whether the second fork worked.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return base::Error::New("fork failed");
  // execv's failure happens in the grandchild; check what we can up front.
  if (::access(exe.c_str(), X_OK) != 0) return errnoError(exe, errno);
  return {};
}

base::Result<ProcessResult> RunProcess(const std::string& exe, const std::vector<std::string>& args,
                                       int timeoutMs, const std::string& dir,
                                       const std::vector<std::string>& extraEnv) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the executed program; the dup2 copies on descriptors 1 and 2
  // do not carry the flag, so only they survive exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errnoError("pipe", errno);
  std::vector<std::string> argStore;
  argStore.push_back(exe);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's environment is ours followed by extraEnv: "LANG=C" comes after every inherited
  // entry.
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return errnoError("fork", err);
  }
  if (pid == 0) {
    unblockSignals();
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    // Standard input is /dev/null, so a child that reads it sees end of file instead of our
    // terminal.
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ProcessResult out;
  struct timespec start {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  char buf[4096];
  for (;;) {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Milliseconds since start on the monotonic clock, so wall-clock changes neither shorten nor
    // stretch the wait; with timeoutMs 5000 and 4200 elapsed, poll waits at most 800.
    long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    long left = timeoutMs - elapsed;
    if (left <= 0) {
      out.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    struct pollfd pfd {fds[0], POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // A poll time-out (0) loops back to the deadline check, which then kills the child.
    if (r <= 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // n == 0 is end of file: the child, and anything it left holding the pipe, has closed it,
    // which needs the parent's own write end closed beforehand.
    if (n <= 0) break;
    out.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) out.exitCode = 128 + WTERMSIG(status);
  return out;
}

base::Result<int> RunHiddenAndWait(const std::string& exe, const std::vector<std::string>& args,
                                   const std::string& dir) {
  std::vector<std::string> store{exe};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return errnoError("fork", errno);
  if (pid == 0) {
    unblockSignals();
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  // Unlike RunProcess, a wait that fails for any reason but EINTR returns an error instead of a
  // status.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errnoError("waitpid", errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool ShellRunAs(const std::string&, const std::string&, const std::string&) { return false; }

bool IsUserAdmin() {
  if (::geteuid() == 0) return true;
  // CAP_NET_ADMIN (bit 12) in the effective set is enough to run the tunnel.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      // CapEff is a hex mask after the tag; strtoull skips the tab, and "0000000000001000" has bit
      // 12 set, so the answer is true.
      unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
      return (caps >> 12) & 1ull;
    }
  }
  return false;
}

OsVersionInfo OsVersion() { return {}; }

// The style is ignored; the text goes to standard error as "caption: text".
void ShowMessageBox(const std::string& caption, const std::string& text, unsigned) {
  std::string out = caption + ": " + text + "\n";
  (void)!::write(2, out.data(), out.size());
}

void AttachConsole() {}

void PrintOut(std::string_view text) {
  // Flushes stdio's buffer first so text printed earlier through stdout comes before this raw
  // write.
  std::fflush(stdout);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void PrintErr(std::string_view line) {
  std::string out(line);
  out += '\n';
  (void)!::write(2, out.data(), out.size());
}

LocalTm LocalTime(std::int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0; the result holds the full year and a month from 1
  // to 12.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

bool TryCreateAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool AppendDurable(const std::string& path, std::string_view data) {
  // Opens an existing file without O_CREAT first; only on ENOENT is it created with O_EXCL, so
  // created is true only for the call that made the file, and a file made by someone else in
  // between makes that open fail and the call return false.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    created = fd >= 0;
  }
  if (fd < 0) return false;
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // A failed fsync makes the result false even though the data was written.
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  if (created) {
    // The new file's name lives in the folder: without this a power cut can
    // lose the whole file although its content was synced.
    std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    // For "/var/log/x.log" the folder is "/var/log"; a path without a slash gives an empty folder,
    // opened as ".".
    int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
      ok = ::fsync(d) == 0 && ok;
      ::close(d);
    }
  }
  return ok;
}

std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

bool AppendAsyncSafe(const char* path, const char* data, std::size_t len) {
  // Only open, write, fsync and close, with no allocation or lock, so the crash handler can call
  // it; the write's result is not checked, and true means only that the open worked.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  (void)!::write(fd, data, len);
  ::fsync(fd);
  ::close(fd);
  return true;
}

namespace {
// localtime_r is not async-signal-safe; the offset is taken beforehand.
std::atomic<long> g_utcOffset{0};

// Writes v as exactly `digits` decimal digits, right to left, zero-padded: putNum(p, 7, 2) writes
// "07"; higher digits of a wider v are dropped.
void putNum(char* p, long v, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void civil(long days, long* y, long* m, long* d) {
  // Shifts the epoch so eras begin on 1 March of year 0; days 0 gives era 4, doe 135080, yoe 369,
  // doy 306, mp 10, and so day 1, month 1, year 1970.
  days += 719468;
  long era = (days >= 0 ? days : days - 146096) / 146097;
  long doe = days - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}
}  // namespace

void PrepareAsyncSafeClock() {
  time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  // tm_gmtoff includes any daylight saving in force now.
  g_utcOffset.store(tm.tm_gmtoff);
}

void AsyncSafeLocalStamp(char buf[24]) {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  long secs = static_cast<long>(ts.tv_sec) + g_utcOffset.load();
  long days = secs / 86400, rem = secs % 86400;
  // Division truncates toward zero, so negatives are corrected: secs -1 gives days 0 and rem -1,
  // then days -1 and rem 86399, which is 1969-12-31 23:59:59.
  if (rem < 0) rem += 86400, --days;
  long y, m, d;
  civil(days, &y, &m, &d);
  ::memcpy(buf, "0000-00-00 00:00:00.000", 24);
  putNum(buf, y, 4);
  putNum(buf + 5, m, 2);
  putNum(buf + 8, d, 2);
  putNum(buf + 11, rem / 3600, 2);
  putNum(buf + 14, rem / 60 % 60, 2);
  putNum(buf + 17, rem % 60, 2);
  putNum(buf + 20, ts.tv_nsec / 1000000, 3);
}

namespace {

// What lstat says about dir, in the terms of the shared trust rule: root
// and the running account may own it; a group or world write bit is a
// write right for others; a symbolic link is a link.
base::Result<FolderFacts> folderFacts(const std::string& dir) {
  FolderFacts f;
  struct stat st {};
  // lstat, not stat, so a symbolic link is described itself, never the folder it points to.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return f;
    return errnoError("stat " + dir, errno);
  }
  f.exists = true;
  f.reparsePoint = S_ISLNK(st.st_mode);
  f.directory = S_ISDIR(st.st_mode);
  // root counts as System and the effective user as Self; any other uid is Other.
  f.owner = st.st_uid == 0 ? Principal::System : st.st_uid == ::geteuid() ? Principal::Self : Principal::Other;
  // A group write bit becomes an allow ACE for Other with right 0x2 (add file), one of
  // kWriteLikeRights; a world write bit becomes the same for Users. Read and execute bits add
  // nothing.
  if (st.st_mode & S_IWGRP) f.aces.push_back({AceKind::Allow, Principal::Other, 0x2});
  if (st.st_mode & S_IWOTH) f.aces.push_back({AceKind::Allow, Principal::Users, 0x2});
  return f;
}

}  // namespace

SecureDir EnsureSecureDir(const std::string& dir) {
  SecureDir out;
  // Every repair is followed by a fresh look; a folder that keeps coming
  // back untrusted (someone racing us) is refused.
  std::string lastWhy;
  // Missing, then created, then used takes two rounds; a folder still not approved after the
  // fourth round ends in the error below.
  for (int round = 0; round < 4; ++round) {
    auto facts = folderFacts(dir);
    if (!facts) {
      out.err = facts.error();
      return out;
    }
    if (!facts->exists) {
      std::string parent = DirOf(dir);
      // A missing parent is made protected first, recursively up to an existing ancestor; parent
      // != dir stops at the root, whose parent is itself, and the parent's notes are kept.
      if (!parent.empty() && parent != dir && !std::filesystem::exists(FsPath(parent))) {
        SecureDir up = EnsureSecureDir(parent);
        out.notes.insert(out.notes.end(), up.notes.begin(), up.notes.end());
        if (up.err) {
          out.err = up.err;
          return out;
        }
      }
    }
    // mayBuild is always true here: Linux has no elevation step.
    FolderPlan plan = PlanFolder(*facts, true);
    if (!plan.why.empty()) lastWhy = plan.why;
    switch (plan.step) {
      case FolderStep::Use:
        out.trusted = true;
        return out;
      case FolderStep::Create:
        if (::mkdir(dir.c_str(), 0755) != 0) {
          // Another process created the folder first; the next round looks at what it made.
          if (errno == EEXIST) continue;
          out.err = errnoError("mkdir " + dir, errno);
          return out;
        }
        ::chmod(dir.c_str(), 0755);  // whatever the umask
        // A created folder is not trusted yet; the next round must approve it first.
        out.created = true;
        continue;
      case FolderStep::MoveAsideAndCreate: {
        // A free name beside it; an earlier aside folder may hold the first.
        std::string aside;
        bool moved = false;
        // Up to ten names built from the current time and the attempt number k; the first rename
        // that succeeds ends the loop.
        for (int k = 0; k < 10 && !moved; ++k) {
          aside = MovedAsideName(dir, ::time(nullptr), k);
          moved = ::rename(dir.c_str(), aside.c_str()) == 0;
        }
        if (!moved) {
          // errno here is the one left by the last failed rename.
          out.err = base::Errorf("%s is not protected (%s) and cannot be moved aside: %s", dir, plan.why,
                                 ::strerror(errno));
          out.notes.push_back(base::Sprintf("refused folder %s: %s", dir, plan.why));
          return out;
        }
        out.notes.push_back(base::Sprintf("folder %s was not protected (%s); moved aside to %s", dir, plan.why, aside));
        // The name is free now, so the next round finds it missing and creates it.
        continue;
      }
      case FolderStep::Refuse:
        out.err = base::Errorf("%s: %s", dir, plan.why);
        out.notes.push_back(base::Sprintf("refused folder %s: %s", dir, plan.why));
        return out;
    }
  }
  out.err = base::Errorf("%s: still not protected after repair (%s)", dir, lastWhy);
  out.notes.push_back(base::Sprintf("refused folder %s: still not protected after repair (%s)", dir, lastWhy));
  return out;
}

base::Error WriteFreshFile(const std::string& path, std::string_view data, bool executable) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errnoError("remove " + path, errno);
  // fchmod repeats the mode after open, since the umask can strip bits: umask 077 turns 0755 into
  // 0700.
  mode_t mode = executable ? 0755 : 0644;
  // O_EXCL with O_NOFOLLOW: if a file or symbolic link appears at path after the unlink, open
  // fails instead of writing into it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errnoError("create " + path, errno);
  ::fchmod(fd, mode);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return errnoError("write " + path, err);
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a write error that write itself did not, so it is checked too.
  if (::close(fd) != 0) return errnoError("write " + path, errno);
  return {};
}

std::string UserDataDir() {
  // The log is state: it belongs under XDG_STATE_HOME.
  std::string base;
  // Only absolute values count: a relative XDG_STATE_HOME falls through to HOME, and HOME=/home/a
  // gives /home/a/.local/state/NimbarClient.
  if (const char* x = ::getenv("XDG_STATE_HOME"); x && x[0] == '/') base = x;
  else if (const char* h = ::getenv("HOME"); h && h[0] == '/') base = JoinPath(h, ".local/state");
  return base.empty() ? std::string() : JoinPath(base, "NimbarClient");
}

std::string OemToUtf8(std::string_view bytes) { return std::string(bytes); }

base::Result<void*> LoadDynamicLibrary(const std::string& name) {
  std::string dir = DllDir();
  if (name.find('/') == std::string::npos && !dir.empty()) {
    std::string inDir = JoinPath(dir, name);
    if (::access(inDir.c_str(), F_OK) == 0) {
      // When the file exists in the DLL directory but fails to load, its error is returned and the
      // system search is not tried.
      if (void* h = ::dlopen(inDir.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
      return base::Error::New(::dlerror());
    }
  }
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at
  // first call; RTLD_LOCAL keeps the library's symbols out of later lookups.
  if (void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  return base::Error::New(::dlerror());
}

base::Result<void*> FindSymbol(void* library, const char* name) {
  ::dlerror();
  void* sym = ::dlsym(library, name);
  if (const char* err = ::dlerror()) return base::Error::New(err);
  if (!sym) return base::Errorf("%s: symbol is null", name);
  return sym;
}

namespace {
struct ThreadStart {
  void (*fn)(void*);
  void* arg;
  unsigned long tid;
};
void* threadMain(void* p) {
  auto* s = static_cast<ThreadStart*>(p);
  s->tid = static_cast<unsigned long>(::syscall(SYS_gettid));
  s->fn(s->arg);
  return nullptr;
}
}  // namespace

bool RunOnThreadWithStack(std::size_t stackBytes, void (*fn)(void*), void* arg, unsigned long* threadId,
                          std::string* error) {
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, stackBytes);
  // start lives in this frame; the join below keeps it alive for the thread's whole run.
  ThreadStart start{fn, arg, 0};
  pthread_t th;
  int rc = ::pthread_create(&th, &attr, threadMain, &start);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = ::strerror(rc);
    return false;
  }
  ::pthread_join(th, nullptr);
  // pthread_join orders the thread's write of tid before this read.
  if (threadId) *threadId = start.tid;
  return true;
}

namespace {
CrashHandler g_crashHandler = nullptr;
// Previous actions, at the same index as their signal in kCrashSignals.
struct sigaction g_prev[4];
const int kCrashSignals[4] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

void onCrashSignal(int sig, siginfo_t* info, void*) {
  CrashInfo ci;
  ci.hasPointers = info != nullptr;
  ci.hasRecord = info != nullptr;
  ci.code = static_cast<std::uint32_t>(sig);
  ci.address = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
  ci.flags = info ? static_cast<std::uint32_t>(info->si_code) : 0;
  if (g_crashHandler) g_crashHandler(ci);
  // Hand over to whatever was there before, then let the signal kill us.
  for (int i = 0; i < 4; ++i) {
    // The previous action is restored before raising, so the re-raised signal goes to it: a
    // default action ends the process, a previous handler runs.
    if (kCrashSignals[i] == sig) ::sigaction(sig, &g_prev[i], nullptr);
  }
  ::raise(sig);
}
}  // namespace

void InstallCrashFilter(CrashHandler handler) {
  g_crashHandler = handler;
  // The offset is read now, outside any signal handler, so the crash handler can stamp times
  // without localtime_r.
  PrepareAsyncSafeClock();
  struct sigaction sa {};
  sa.sa_sigaction = onCrashSignal;
  // SA_RESETHAND restores the default action on entry, so a second fault inside the handler ends
  // the process; SA_NODEFER leaves the signal unblocked, so raise delivers it at once.
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
  ::sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 4; ++i) ::sigaction(kCrashSignals[i], &sa, &g_prev[i]);
}

}  // namespace sys
