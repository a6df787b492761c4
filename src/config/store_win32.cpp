// Windows side of the store: the local application-data folder, files
// under the user's profile (its ACLs already keep other users out), and
// DPAPI in user scope, loaded by name as the system has always offered it.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>

#include "base/format.h"
#include "config/platform.h"
#include "sys/path.h"
#include "sys/sys.h"
#include "sys/win32_text.h"

namespace config::platform {
namespace {

struct dataBlob {
  DWORD cbData;
  BYTE* pbData;
};
using ProtectFn = BOOL(WINAPI*)(dataBlob*, LPCWSTR, dataBlob*, PVOID, PVOID, DWORD, dataBlob*);
using UnprotectFn = BOOL(WINAPI*)(dataBlob*, LPWSTR*, dataBlob*, PVOID, PVOID, DWORD, dataBlob*);
using LocalFreeFn = HLOCAL(WINAPI*)(HLOCAL);

template <typename F>
F load(const wchar_t* dll, const char* name) {
  HMODULE m = LoadLibraryW(dll);
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

std::string copyAndFree(dataBlob& out) {
  std::string s(reinterpret_cast<char*>(out.pbData), out.cbData);
  if (auto localFree = load<LocalFreeFn>(L"kernel32.dll", "LocalFree")) localFree(out.pbData);
  return s;
}

}  // namespace

std::string UserCacheDir() {
  // The variable first, as the system's own lookup of this folder does;
  // the known-folder query when it is missing.
  if (auto v = sys::Getenv("LocalAppData"); v && !v->empty()) return *v;
  PWSTR p = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &p)) && p) out = sys::Narrow(p);
  CoTaskMemFree(p);
  return out;
}

std::string UserConfigDir() { return UserCacheDir(); }
std::string UserStateDir() { return UserCacheDir(); }

base::Error MakePrivateDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(sys::FsPath(dir), ec);
  if (ec) return base::Errorf("mkdir %s: %s", dir, ec.message());
  return {};
}

base::Result<std::string> Protect(const std::string& plain) {
  static auto fn = load<ProtectFn>(L"crypt32.dll", "CryptProtectData");
  if (!fn) return base::Error::New("CryptProtectData is not available");
  dataBlob in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  dataBlob out{0, nullptr};
  if (!fn(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
    return base::Errorf("CryptProtectData: error %d", static_cast<unsigned long>(GetLastError()));
  }
  if (!out.pbData) return base::Error::New("CryptProtectData returned no data");
  return copyAndFree(out);
}

std::string Unprotect(const std::string& blob) {
  static auto fn = load<UnprotectFn>(L"crypt32.dll", "CryptUnprotectData");
  if (!fn) return {};
  dataBlob in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
  dataBlob out{0, nullptr};
  if (!fn(&in, nullptr, nullptr, nullptr, nullptr, 0, &out) || !out.pbData) return {};
  return copyAndFree(out);
}

}  // namespace config::platform
