#pragma once
// The application log: one plain-text file for the whole process, opened,
// appended, flushed and closed for every line so it can be copied or removed
// while the client runs.

#include <string>
#include <string_view>

#include "base/format.h"

namespace applog {

inline constexpr char kFileName[] = "NimbarClient.log";

void Init();
std::string Path();
void Write(std::string_view level, std::string_view message);
inline void Info(std::string_view m) { Write("INFO", m); }
inline void Warn(std::string_view m) { Write("WARN", m); }
inline void Error(std::string_view m) { Write("ERROR", m); }

template <typename... A>
void Infof(std::string_view fmt, const A&... args) { Info(base::Sprintf(fmt, args...)); }
template <typename... A>
void Warnf(std::string_view fmt, const A&... args) { Warn(base::Sprintf(fmt, args...)); }
template <typename... A>
void Errorf(std::string_view fmt, const A&... args) { Error(base::Sprintf(fmt, args...)); }

// Every line also goes to standard error (a service's journal), in the
// log's own format.
void MirrorToStandardError(bool on);

// The root service: lines go to standard error only (the journal under
// systemd), never to a file, each escaped and capped because clients put
// text into them.
void JournalOnly();

// Text safe for one log line: control characters (C0, DEL, C1) written as
// \n, \r, \t or \xHH, and at most `cap` bytes (cut on a character boundary,
// with how much was left out).
std::string Escape(std::string_view text, std::size_t cap);
inline constexpr std::size_t kJournalLineCap = 2048;

// One line from a crash handler: no locks, no allocation. Silent until the
// path has been resolved by an ordinary call.
void WriteFromCrashHandler(const char* level, const char* message);

// The directory of the running executable, or "." when unknown.
std::string exeDir();

// The 23-character local time stamp of a line ("2026-01-02 03:04:05.006").
std::string Stamp(std::int64_t unixMillis);
std::string FormatLine(std::string_view stamp, std::string_view level, std::string_view message);

namespace testing {
// Forgets the resolved path and resolves it again from these directories;
// for tests that cannot start a fresh process per case. An empty userDir
// leaves out the per-user fallback.
void ResolveAgain(const std::string& exeDir, const std::string& machineDir, const std::string& userDir = {});
}  // namespace testing

}  // namespace applog
