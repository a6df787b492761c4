/*
 * Windows side of desktop.h. The entry is a REG_SZ value under the current user's Run key. Names
 * and commands are converted between UTF-8 and UTF-16 by Wide and Narrow. HostName comes from
 * GetComputerNameExW.
 */
#include <windows.h>

#include <vector>

#include "base/format.h"
#include "sys/desktop.h"
#include "sys/win32_text.h"

namespace sys {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Registry calls return their error code instead of setting the last error, so the code goes into
// the message.
base::Error regError(const char* what, LONG rc) { return base::Errorf("%s: error %d", what, static_cast<int>(rc)); }

}  // namespace

base::Error SetAutostart(const std::string& name, const std::string& command) {
  HKEY key = nullptr;
  // RegCreateKeyExW opens the Run key, creating it if absent, with only the right to set values.
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return regError("RegCreateKeyEx", rc);
  std::wstring value = Wide(command);
  rc = RegSetValueExW(key, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? base::Error() : regError("RegSetValueEx", rc);
}

base::Error RemoveAutostart(const std::string& name) {
  HKEY key = nullptr;
  // A missing key is created here; the value is then not found, which counts as success below.
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return regError("RegCreateKeyEx", rc);
  rc = RegDeleteValueW(key, Wide(name).c_str());
  RegCloseKey(key);
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return {};
  return regError("RegDeleteValue", rc);
}

std::optional<std::string> ReadAutostart(const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  std::wstring wname = Wide(name);
  DWORD type = 0, bytes = 0;
  std::optional<std::string> out;
  // The first query passes no buffer and only learns the size and type. Any type other than REG_SZ
  // is treated as no entry.
  if (RegQueryValueExW(key, wname.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ) {
    // One extra zeroed wchar_t ends a stored string that lacks its own terminator. The wstring
    // built from buf.data() stops at the first zero.
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &bytes) ==
        ERROR_SUCCESS) {
      out = Narrow(std::wstring(buf.data()));
    }
  }
  RegCloseKey(key);
  return out;
}

std::optional<std::string> HostName() {
  wchar_t buf[256];
  DWORD n = 256;
  // On success n counts characters without the terminator. A name that does not fit in 256
  // characters fails, giving nullopt.
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n) || n == 0) return std::nullopt;
  return Narrow(std::wstring_view(buf, n));
}

}  // namespace sys
