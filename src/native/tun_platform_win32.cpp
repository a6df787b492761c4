// Windows side of the backend choice: the Wintun probe child and TAP-Windows
// detection through the registry.
#include <windows.h>

#include <cstdio>
#include <string>

#include "native/tap.h"
#include "sys/path.h"
#include "sys/sys.h"
#include "sys/win32_text.h"

namespace native {
namespace {

// Opens the key under HKEY_LOCAL_MACHINE for reading and closes it at once, so any failure to
// open, access refusal included, counts as absent.
bool keyExists(const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The wintun.dll API, declared from its documented signatures.
using WintunAdapter = void*;
using CreateAdapterFn = WintunAdapter(WINAPI*)(const wchar_t* name, const wchar_t* tunnelType, const GUID* guid);
using CloseAdapterFn = void(WINAPI*)(WintunAdapter adapter);

}  // namespace

// Windows has more than one backend, so there is no fixed choice and the decision goes through the
// probe and the TAP check.
std::optional<TunPrepareResult> FixedTunBackend() { return std::nullopt; }

bool HasTapWindows() {
  // A TAP driver service key found by name answers at once, without the adapter scan below.
  for (const wchar_t* svc : {L"tap0901", L"tap0801", L"TAP0901", L"TAP0801", L"tapovia", L"tap0901min"}) {
    if (keyExists(std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + svc)) return true;
  }
  HKEY cls;
  // Otherwise each subkey of this device class is read for its DriverDesc; a class key that cannot
  // be opened means false.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}", 0,
                    KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &cls) != ERROR_SUCCESS)
    return false;
  bool found = false;
  wchar_t name[256];
  // Ends at the first TAP description or when enumeration fails, which also happens past the last
  // subkey.
  for (DWORD i = 0; !found; ++i) {
    // RegEnumKeyExW overwrites len with the name's length, so it is reset to the buffer size on
    // every pass.
    DWORD len = 256;
    if (RegEnumKeyExW(cls, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (std::wstring(name) == L"Properties") continue;
    HKEY sub;
    if (RegOpenKeyExW(cls, name, 0, KEY_QUERY_VALUE, &sub) != ERROR_SUCCESS) continue;
    wchar_t desc[512];
    DWORD size = sizeof desc, type = 0;
    if (RegQueryValueExW(sub, L"DriverDesc", nullptr, &type, reinterpret_cast<BYTE*>(desc), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      // Registry strings need not end in a terminator: one goes at the returned length in
      // characters, capped at 511 to stay in the buffer (a 20-byte value ends at index 10).
      desc[std::min<DWORD>(size / sizeof(wchar_t), 511)] = L'\0';
      found = isTapDescription(sys::Narrow(desc));
    }
    RegCloseKey(sub);
  }
  RegCloseKey(cls);
  return found;
}

// Looks for wintun.dll in the current directory, loads it, and creates and closes one adapter; the
// exit code follows the scheme in the header.
int RunWintunSmoke() {
  std::string dir = sys::CurrentDir();
  if (dir.empty()) dir = ".";
  std::string path = sys::JoinPath(dir, "wintun.dll");
  DWORD attrs = GetFileAttributesW(sys::Wide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    std::fprintf(stderr, "wintun.dll not found in %s\n", dir.c_str());
    return 2;
  }
  std::wstring wpath = sys::Wide(path);
  if (wpath.empty()) return 5;
  HMODULE lib = LoadLibraryW(wpath.c_str());
  if (!lib) {
    std::fprintf(stderr, "LoadLibraryW wintun failed: %lu\n", GetLastError());
    return 2;
  }
  // GetProcAddress returns a generic function pointer, cast through void* to the typed signatures;
  // a missing export gives null and exit code 3.
  auto create = reinterpret_cast<CreateAdapterFn>(reinterpret_cast<void*>(GetProcAddress(lib, "WintunCreateAdapter")));
  auto close = reinterpret_cast<CloseAdapterFn>(reinterpret_cast<void*>(GetProcAddress(lib, "WintunCloseAdapter")));
  int code = 0;
  if (!create || !close) {
    std::fprintf(stderr, "Wintun exports missing");
    code = 3;
  } else if (WintunAdapter a = create(L"marlo-smoke", L"OpenConnect", nullptr); !a) {
    std::fprintf(stderr, "WintunCreateAdapter failed: %lu\n", GetLastError());
    code = 4;
  } else {
    // The adapter is closed straight away: the probe only shows that creating one works.
    close(a);
    std::fprintf(stderr, "wintun smoke ok");
  }
  // Reached on every path once the library has loaded, so it is always released before the code is
  // returned.
  FreeLibrary(lib);
  return code;
}

}  // namespace native
