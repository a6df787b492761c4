/*
 * Takes the tunnel lock on Windows by locking one byte far past the start of tunnel.lock. The
 * first caller writes its "PID ROLE" record at the start of the file and keeps the handle open in
 * a static for the rest of the process. A later run that finds the byte locked reads the record
 * and reports that owner.
 */
#include <windows.h>

#include "base/format.h"
#include "netcfg/owner_lock.h"
#include "sys/path.h"
#include "sys/sys.h"
#include "sys/win32_text.h"

namespace netcfg {

namespace {
// The lock covers a byte far past the record, so a second run can still
// read who holds it.
constexpr DWORD kLockOffset = 0x40000000;
}  // namespace

base::Result<std::optional<TunnelOwner>> TakeTunnelOwnership(const std::string& folder, const std::string& role) {
  static HANDLE held = INVALID_HANDLE_VALUE;  // kept open for the life of the process
  if (held != INVALID_HANDLE_VALUE) return std::optional<TunnelOwner>();
  std::string path = sys::JoinPath(folder, "tunnel.lock");
  // Both share modes let other runs open the file and read the record;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target.
  HANDLE h = CreateFileW(sys::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Errorf("tunnel lock %s: error %d", path, static_cast<int>(GetLastError()));
  OVERLAPPED at{};
  at.Offset = kLockOffset;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD err = GetLastError();
    char buf[64] = {};
    DWORD n = 0;
    (void)ReadFile(h, buf, sizeof buf - 1, &n, nullptr);
    CloseHandle(h);
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
      return base::Errorf("tunnel lock %s: error %d", path, static_cast<int>(err));
    }
    TunnelOwner o;
    // A missing or malformed record still reports a conflict, with pid 0.
    if (n == 0 || !ParseOwnerRecord(std::string(buf, n), &o)) o = TunnelOwner{};
    return std::optional<TunnelOwner>(o);
  }
  std::string record = FormatOwnerRecord({sys::ProcessId(), role});
  DWORD written = 0;
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  // Truncating first stops a longer earlier record from leaving a tail behind the new one.
  SetEndOfFile(h);
  (void)WriteFile(h, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  // The open handle keeps the lock; later calls see it and return at once.
  held = h;
  return std::optional<TunnelOwner>();
}

}  // namespace netcfg
