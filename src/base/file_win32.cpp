/*
 * Whole-file helpers for Windows through the wide-character API, with paths converted by
 * sys::Wide. Opening for read and the final move are retried up to kAttempts times, kRetryPause
 * milliseconds apart, while another program holds a file. Writing goes to a uniquely named
 * temporary file, which is written, flushed, closed and then moved over the target. Errors carry
 * the operation, the path and the numeric Windows error.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "base/file.h"
#include "base/format.h"
#include "sys/win32_text.h"

namespace base {
namespace {

// A virus scanner or the indexer may hold a file for a moment; waits of
// this many times kRetryPause cover that without stalling the caller long.
constexpr int kAttempts = 20;
// With 20 attempts 50 ms apart, a call sleeps at most about one second in total.
constexpr DWORD kRetryPause = 50;

Error winError(std::string_view op, const std::string& path, DWORD code) {
  return Errorf("%s %s: Windows error %d", op, path, static_cast<int>(code));
}

// Only sharing and lock violations count as temporary for reading; RenameReplacing also retries on
// access denied.
bool busy(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

}  // namespace

FileContents ReadWholeFile(const std::string& path) {
  FileContents out;
  std::wstring wpath = sys::Wide(path);
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD code = 0;
  for (int i = 0; i < kAttempts; ++i) {
    // Read, write and delete sharing let other programs keep using, replacing or removing the file
    // while this read runs.
    h = CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    code = GetLastError();
    if (!busy(code)) break;
    Sleep(kRetryPause);
  }
  if (h == INVALID_HANDLE_VALUE) {
    // A missing file and a missing folder both count as not found.
    out.notFound = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    out.err = winError("open", path, code);
    return out;
  }
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    // ReadFile reports end of file as success with zero bytes, and that ends the loop.
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      out.err = winError("read", path, GetLastError());
      out.data.clear();
      break;
    }
    if (n == 0) break;
    out.data.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

Error WriteFileAtomic(const std::string& path, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  std::string tmp = Sprintf("%s.tmp-%d-%d", path, static_cast<int>(GetCurrentProcessId()), counter.fetch_add(1));
  std::wstring wtmp = sys::Wide(tmp);
  // No sharing with CREATE_NEW: the call fails if the name already exists, and no other program
  // can open the file while it is written.
  HANDLE h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winError("open", tmp, GetLastError());
  Error err;
  std::size_t done = 0;
  while (!err && done < data.size()) {
    // WriteFile takes a DWORD length, so large data is written in pieces of at most 1 GiB (1 <<
    // 30).
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, data.data() + done, chunk, &n, nullptr)) err = winError("write", tmp, GetLastError());
    // n holds what was written even on failure, and err then ends the loop.
    done += n;
  }
  // The flush puts the data on disk before the move makes it visible under the target name.
  if (!err && !FlushFileBuffers(h)) err = winError("flush", tmp, GetLastError());
  // The handle is closed before the move, because it was opened without delete sharing.
  CloseHandle(h);
  if (!err) err = RenameReplacing(tmp, path);
  if (err) DeleteFileW(wtmp.c_str());
  return err;
}

Error RenameReplacing(const std::string& from, const std::string& to) {
  std::wstring wfrom = sys::Wide(from), wto = sys::Wide(to);
  DWORD code = 0;
  for (int i = 0; i < kAttempts; ++i) {
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move has reached the disk.
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    code = GetLastError();
    // A reader without delete sharing shows as a sharing violation or as
    // access denied while it holds the target.
    if (!busy(code) && code != ERROR_ACCESS_DENIED) break;
    Sleep(kRetryPause);
  }
  return winError("rename", to, code);
}

}  // namespace base
