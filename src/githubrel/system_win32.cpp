// CNG (bcrypt, present from Windows 7 on) for the hash and the signature,
// and the ":Zone.Identifier" stream that marks a downloaded file.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "base/text.h"
#include "githubrel/system.h"
#include "sys/win32_text.h"

#ifndef BCRYPT_ECDSA_PUBLIC_P256_MAGIC
#define BCRYPT_ECDSA_PUBLIC_P256_MAGIC 0x31534345
#endif

namespace githubrel::sys {
namespace {

bool success(NTSTATUS st) { return st >= 0; }

// SHA-256 of data in one call, for the signature check.
bool sha256Once(const void* data, std::size_t len, unsigned char out[32]) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!success(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
  BCRYPT_HASH_HANDLE h = nullptr;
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
  impl_->ok = false;
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

bool VerifyP256(const unsigned char xy[64], std::string_view message, const unsigned char rs[64]) {
  unsigned char digest[32];
  if (!sha256Once(message.data(), message.size(), digest)) return false;
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!success(BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return false;
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  auto* head = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
  head->dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  head->cbKey = 32;
  std::memcpy(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), xy, 64);
  BCRYPT_KEY_HANDLE key = nullptr;
  bool ok = false;
  if (success(BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                  static_cast<ULONG>(blob.size()), 0))) {
    ok = success(BCryptVerifySignature(key, nullptr, digest, sizeof digest, const_cast<PUCHAR>(rs), 64, 0));
    BCryptDestroyKey(key);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  return ok;
}

void RemoveInternetMark(const std::string& path) {
  DeleteFileW(::sys::Wide(path + ":Zone.Identifier").c_str());
}

}  // namespace githubrel::sys
