// CNG (bcrypt, present from Windows 7 on) for the hash and the signature,
// and the ":Zone.Identifier" stream that marks a downloaded file.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "githubrel/system.h"
#include "sys/win32_text.h"

#ifndef BCRYPT_ECDSA_PUBLIC_P256_MAGIC
// Defined only when the SDK headers lack it.
#define BCRYPT_ECDSA_PUBLIC_P256_MAGIC 0x31534345
#endif

namespace githubrel::sys {
namespace {

// NTSTATUS success values are non-negative, informational ones included.
bool success(NTSTATUS st) { return st >= 0; }

// SHA-256 of data in one call, for the signature check.
bool sha256Once(const void* data, std::size_t len, unsigned char out[32]) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!success(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
  BCRYPT_HASH_HANDLE h = nullptr;
  // The hash handle is destroyed only if it was created; the provider is always closed.
  bool ok = success(BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0)) &&
            success(BCryptHashData(h, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(len), 0)) &&
            success(BCryptFinishHash(h, out, 32, 0));
  if (h) BCryptDestroyHash(h);
  BCryptCloseAlgorithmProvider(alg, 0);
  return ok;
}

}  // namespace

struct Sha256::Impl {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  // If either handle fails to open, ok stays false, and the destructor frees whichever one was
  // opened.
  impl_->ok = success(BCryptOpenAlgorithmProvider(&impl_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              success(BCryptCreateHash(impl_->alg, &impl_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() {
  if (impl_->hash) BCryptDestroyHash(impl_->hash);
  if (impl_->alg) BCryptCloseAlgorithmProvider(impl_->alg, 0);
}

bool Sha256::Update(const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (impl_->ok && len > 0) {
    // BCryptHashData takes a ULONG length, so data is fed in 1 GiB pieces (0x40000000 = 2^30
    // bytes). A 5 GiB buffer takes five calls instead of a truncated length.
    ULONG n = len > 0x40000000 ? 0x40000000 : static_cast<ULONG>(len);
    impl_->ok = success(BCryptHashData(impl_->hash, const_cast<PUCHAR>(p), n, 0));
    p += n;
    len -= n;
  }
  return impl_->ok;
}

std::string Sha256::HexFinal() {
  unsigned char md[32];
  if (!impl_->ok || !success(BCryptFinishHash(impl_->hash, md, sizeof md, 0))) return {};
  // The hash can be finished once; later calls return empty.
  impl_->ok = false;
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

bool VerifyP256(const unsigned char xy[64], std::string_view message, const unsigned char rs[64]) {
  unsigned char digest[32];
  // CNG verifies a precomputed digest, unlike the OpenSSL path, so the message is hashed first.
  if (!sha256Once(message.data(), message.size(), digest)) return false;
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!success(BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return false;
  // The public blob is the header followed by X and Y, with cbKey giving 32 bytes per coordinate.
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  auto* head = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
  head->dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  head->cbKey = 32;
  std::memcpy(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), xy, 64);
  BCRYPT_KEY_HANDLE key = nullptr;
  bool ok = false;
  if (success(BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                  static_cast<ULONG>(blob.size()), 0))) {
    // CNG takes the raw 64-byte r-then-s form, which is what the DER parser in signature.cpp
    // produces.
    ok = success(BCryptVerifySignature(key, nullptr, digest, sizeof digest, const_cast<PUCHAR>(rs), 64, 0));
    BCryptDestroyKey(key);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  return ok;
}

namespace {

// "\\?\C:\x" as "C:\x", "\\?\UNC\h\s" as "\\h\s".
std::wstring plainPath(std::wstring p) {
  // For "\\?\UNC\h\s", substr(7) keeps "\h\s", and the added backslash gives "\\h\s".
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + p.substr(7);
  if (p.rfind(L"\\\\?\\", 0) == 0) return p.substr(4);
  return p;
}

std::wstring finalPathOf(HANDLE h) {
  // The first call returns the size needed including the terminator; the second returns the length
  // without it. A result at least as large as the buffer means the path grew between the two
  // calls.
  DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  n = GetFinalPathNameByHandleW(h, buf.data(), n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return plainPath(buf);
}

// The path asked for with its folder's short names made long, as the final
// path of a handle spells it.
std::wstring expectedPathOf(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return {};
  full.resize(n);
  // Only the folder is lengthened; the file name is kept as given. GetLongPathNameW fails on a
  // folder that does not exist, and the result is then empty.
  std::size_t slash = full.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  std::wstring dir = full.substr(0, slash), name = full.substr(slash + 1);
  DWORD m = GetLongPathNameW(dir.c_str(), nullptr, 0);
  if (m == 0) return {};
  std::wstring longDir(m, L'\0');
  m = GetLongPathNameW(dir.c_str(), longDir.data(), m);
  if (m == 0 || m >= longDir.size()) return {};
  longDir.resize(m);
  return plainPath(longDir) + L"\\" + name;
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  // The comparison is ordinal and case-insensitive. An empty final path never matches, so failing
  // to read either path refuses the file.
  return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                            static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

base::Result<std::unique_ptr<NewFile>> NewFile::Create(const std::string& path) {
  std::wstring wpath = ::sys::Wide(path);
  // CREATE_NEW fails on any existing name, a link included; the reparse
  // flag keeps the open from going through one should it appear.
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Errorf("create %s: %s", path, ::sys::SystemMessage(GetLastError()));
  std::wstring got = finalPathOf(h), want = expectedPathOf(wpath);
  if (!samePath(got, want)) {
    // The file is deleted through the handle already open with DELETE access, not reopened by
    // name, which could go through the same redirected folder.
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    CloseHandle(h);
    return base::Errorf("create %s: the folder leads elsewhere (%s); nothing was written", path,
                        got.empty() ? std::string("?") : ::sys::Narrow(got));
  }
  std::unique_ptr<NewFile> f(new NewFile);
  f->path_ = path;
  // The HANDLE is kept in an integer field shared with the Linux file descriptor.
  f->handle_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

NewFile::~NewFile() {
  // -1 is the same value as INVALID_HANDLE_VALUE, so a handle cleared by Close is not closed
  // twice.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

base::Error NewFile::Write(const char* data, std::size_t len) {
  while (len > 0) {
    DWORD n = 0;
    // At most 1 MiB is written per call. A call that succeeds but writes nothing is treated as an
    // error, so the loop cannot stall.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(len, 1u << 20));
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data, chunk, &n, nullptr) || n == 0) {
      return base::Errorf("write %s: %s", path_, ::sys::SystemMessage(GetLastError()));
    }
    data += n;
    len -= n;
  }
  return {};
}

base::Error NewFile::Close() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Cleared first, so the destructor does nothing afterwards and a second Close sees
  // INVALID_HANDLE_VALUE and returns no error.
  handle_ = -1;
  if (h != INVALID_HANDLE_VALUE && !CloseHandle(h)) {
    return base::Errorf("close %s: %s", path_, ::sys::SystemMessage(GetLastError()));
  }
  return {};
}

void RemoveInternetMark(const std::string& path) {
  // The result is ignored; a file without the stream is simply left as it is.
  DeleteFileW(::sys::Wide(path + ":Zone.Identifier").c_str());
}

}  // namespace githubrel::sys
