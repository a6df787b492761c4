#include "applog/applog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <vector>
#include <cstring>
#include <mutex>

#include "native/platform.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace applog {
namespace {

struct State {
  std::once_flag once;
  std::string path;
  std::mutex writeMu;
  // A copy of the path for the crash handler, which must not allocate.
  char crashPath[1024] = {0};
  // What resolving found worth a line (a folder moved aside, the per-user
  // fallback); written once the path is known.
  std::vector<std::string> notes;
  std::atomic<bool> notesPending{false};
};

std::atomic<bool> g_mirror{false};
std::atomic<bool> g_journalOnly{false};
std::mutex g_journalMu;
State* g_state = new State();  // never destroyed: threads may log during exit
std::mutex g_resetMu;

// The program folder first; then the machine folder, but only once it is
// verified protected (elevated code reads the log's neighbours there);
// then the per-user data folder, which the user can always write.
// On Linux a program under /usr is the package's: root may write there, but
// the log must not land among the package's files.
bool programDirMayHoldLog(const std::string& dir) {
#ifdef _WIN32
  (void)dir;
  return true;
#else
  return dir.rfind("/usr/", 0) != 0;
#endif
}

void resolve(State& st, const std::string& dir, const std::string& machineDir, const std::string& userDir) {
  std::string candidate = sys::JoinPath(dir, kFileName);
  std::string machineLog = sys::JoinPath(machineDir, kFileName);
  if (programDirMayHoldLog(dir) && sys::TryCreateAppend(candidate)) {
    st.path = candidate;
  } else {
    sys::SecureDir sd = sys::EnsureSecureDir(machineDir);
    st.notes = sd.notes;
    std::string userLog = userDir.empty() ? std::string() : sys::JoinPath(userDir, kFileName);
    std::error_code ec;
    if (sd.trusted && sys::TryCreateAppend(machineLog)) {
      st.path = machineLog;
    } else if (!userLog.empty() && (std::filesystem::create_directories(sys::FsPath(userDir), ec), true) &&
               sys::TryCreateAppend(userLog)) {
      st.path = userLog;
      st.notes.push_back(base::Sprintf("log: %s is not writable here; logging to %s", machineDir, userLog));
    } else {
      st.path = machineLog;  // not test-opened: lines are dropped if it cannot be written
    }
  }
  st.notesPending = !st.notes.empty();
  if (st.path.size() < sizeof st.crashPath) std::memcpy(st.crashPath, st.path.c_str(), st.path.size() + 1);
}

State& ensureInit() {
  State& st = *g_state;
  std::call_once(st.once, [&] { resolve(st, exeDir(), native::kMachineDir, sys::UserDataDir()); });
  if (st.notesPending.load() && st.notesPending.exchange(false)) {
    for (const auto& note : st.notes) Write("WARN", note);
  }
  return st;
}

}  // namespace

void Init() {
  if (!g_journalOnly.load()) ensureInit();
}

std::string Path() { return g_journalOnly.load() ? std::string("standard error (the journal)") : ensureInit().path; }

std::string exeDir() {
  auto exe = sys::ExecutablePath();
  if (!exe) return ".";
  std::string dir = sys::DirOf(*exe);
  return dir.empty() ? "." : dir;
}

std::string Stamp(std::int64_t unixMillis) {
  std::int64_t secs = unixMillis / 1000, ms = unixMillis % 1000;
  if (ms < 0) ms += 1000, --secs;
  sys::LocalTm t = sys::LocalTime(secs);
  return base::Sprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute, t.second, ms);
}

std::string FormatLine(std::string_view stamp, std::string_view level, std::string_view message) {
  return base::Sprintf("%s [%s] %s\r\n", stamp, level, message);
}

namespace {

// The length of the UTF-8 sequence that starts with byte b (1 for a stray
// continuation byte or an invalid lead, so the cut never loops).
std::size_t seqLen(unsigned char b) {
  if (b >= 0xF0 && b < 0xF8) return 4;
  if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
  if (b >= 0xC0) return 2;
  return 1;
}
}  // namespace

std::string Escape(std::string_view text, std::size_t cap) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::min(text.size(), cap) + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = std::min(seqLen(b), text.size() - i);
    // A broken sequence is taken byte by byte, so a line feed inside it is
    // still escaped.
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 1;
    }
    std::string piece;
    // C1 controls arrive as C2 80..C2 9F; the journal and terminals act on them.
    bool c1 = n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (b == '\n') piece = "\\n";
    else if (b == '\r') piece = "\\r";
    else if (b == '\t') piece = "\\t";
    else if (b < 0x20 || b == 0x7F || c1) {
      unsigned char v = c1 ? static_cast<unsigned char>(text[i + 1]) : b;
      piece = {'\\', 'x', kHex[v >> 4], kHex[v & 15]};
    } else {
      piece.assign(text.substr(i, n));
    }
    if (out.size() + piece.size() > cap) {
      out += base::Sprintf("…(%d bytes more)", text.size() - i);
      return out;
    }
    out += piece;
    i += n;
  }
  return out;
}

void JournalOnly() {
  g_journalOnly = true;
  g_mirror = false;
}

void Write(std::string_view level, std::string_view message) {
  if (g_journalOnly.load()) {
    // One line per message: nothing a client sent can start a line.
    std::string line = "[" + Escape(level, 16) + "] " + Escape(message, kJournalLineCap);
    std::lock_guard lock(g_journalMu);
    sys::PrintErr(line);
    return;
  }
  State& st = ensureInit();
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::string line = FormatLine(Stamp(now), level, message);
  std::lock_guard lock(st.writeMu);
  sys::AppendDurable(st.path, line);  // silent when the file cannot be opened
  if (g_mirror.load()) {
    std::string_view l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    sys::PrintErr(l);
  }
}

void MirrorToStandardError(bool on) { g_mirror = on; }

void WriteFromCrashHandler(const char* level, const char* message) {
  State& st = *g_state;
  if (!st.crashPath[0]) return;
  char line[1024];
  std::size_t n = 0;
  auto put = [&](const char* s) {
    while (*s && n < sizeof line - 3) line[n++] = *s++;
  };
  char stamp[24];
  sys::AsyncSafeLocalStamp(stamp);
  put(stamp);
  put(" [");
  put(level);
  put("] ");
  put(message);
  line[n++] = '\r';
  line[n++] = '\n';
  sys::AppendAsyncSafe(st.crashPath, line, n);
}

namespace testing {
void ResolveAgain(const std::string& dir, const std::string& fallbackDir, const std::string& userDir) {
  std::lock_guard lock(g_resetMu);
  State* fresh = new State();
  resolve(*fresh, dir, fallbackDir, userDir);
  std::call_once(fresh->once, [] {});
  // The old state stays alive (another thread may still hold it), and
  // reachable, so leak checkers do not report it.
  static auto* retired = new std::vector<State*>();
  retired->push_back(g_state);
  g_state = fresh;
}
}  // namespace testing

}  // namespace applog
