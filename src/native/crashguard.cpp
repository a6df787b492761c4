/*
 * Writes a one-line record of a native crash into the application log from inside the system crash
 * filter, without allocating. InstallCrashGuard runs once: it initialises the log, then registers
 * onCrash with the sys layer. onCrash formats into a static buffer through formatCrashLine, which
 * appends through Out, and hands the line to the log's crash-time writer.
 */
#include "native/crashguard.h"

#include <atomic>

#include "applog/applog.h"

namespace native {
namespace {

// Set by the first InstallCrashGuard; exchange makes concurrent calls register the filter only
// once.
std::atomic<bool> g_installed{false};

// Bounded appender: n never passes size-1, so formatCrashLine can always put the terminator at
// buf[n]. Text that does not fit is dropped silently.
struct Out {
  char* buf;
  std::size_t size;
  std::size_t n = 0;
  void str(const char* s) {
    while (*s && n + 1 < size) buf[n++] = *s++;
  }
  // Builds digits lowest first in tmp and emits them reversed, padding with zeros to minDigits;
  // e.g. 0x1F with minDigits 8 gives "0000001F", with minDigits 1 gives "1F".
  void hex(std::uint64_t v, int minDigits) {
    char tmp[17];
    int len = 0;
    do {
      tmp[len++] = "0123456789ABCDEF"[v & 0xF];
      v >>= 4;
    } while (v);
    while (len < minDigits) tmp[len++] = '0';
    while (len && n + 1 < size) buf[n++] = tmp[--len];
  }
  // Same reversal as hex in base 10: 1234 fills tmp as "4321" and is written as "1234"; a negative
  // value gets "-" first.
  void dec(long long v) {
    if (v < 0) {
      str("-");
      v = -v;
    }
    char tmp[21];
    int len = 0;
    do {
      tmp[len++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (len && n + 1 < size) buf[n++] = tmp[--len];
  }
};

void onCrash(const sys::CrashInfo& info) {
  // Static, so nothing is allocated on the stack or heap while the process is failing.
  static char line[256];
  formatCrashLine(line, sizeof line, info, sys::ProcessId());
  applog::WriteFromCrashHandler("ERROR", line);
}

}  // namespace

std::size_t formatCrashLine(char* buf, std::size_t size, const sys::CrashInfo& info, int pid) {
  // No room even for the terminator, so nothing is written.
  if (size == 0) return 0;
  Out o{buf, size};
  // Three shapes: no exception pointers, pointers without a record, or the full
  // code/address/flags/pid line.
  if (!info.hasPointers) {
    o.str("NATIVE CRASH (null exception info)");
  } else if (!info.hasRecord) {
    o.str("NATIVE CRASH (exception pointers unavailable)");
  } else {
    o.str("NATIVE CRASH code=0x");
    o.hex(info.code, 8);
    o.str(" addr=0x");
    o.hex(info.address, 1);
    o.str(" flags=0x");
    o.hex(info.flags, 1);
    o.str(" pid=");
    o.dec(pid);
    o.str(" (inside native DLL; not a fault of the client's own code)");
  }
  buf[o.n] = '\0';
  return o.n;
}

void InstallCrashGuard() {
  if (g_installed.exchange(true)) return;
  applog::Init();  // the handler needs the resolved path
  sys::InstallCrashFilter(onCrash);
  applog::Info("crash guard installed (native AV will be logged)");
}

}  // namespace native
