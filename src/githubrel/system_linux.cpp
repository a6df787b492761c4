// OpenSSL for the hash and the signature; Linux files carry no internet mark.
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/text.h"
#include "githubrel/system.h"

namespace githubrel::sys {

// ok turns false after any failed step and stays false; the context is freed only in the
// destructor.
struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  bool ok = false;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  // If allocation or initialization fails, ok is false, and every later Update and HexFinal fails.
  impl_->ok = impl_->ctx && EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

bool Sha256::Update(const void* data, std::size_t len) {
  // The short-circuit means that once ok is false, no more data reaches OpenSSL.
  impl_->ok = impl_->ok && EVP_DigestUpdate(impl_->ctx, data, len) == 1;
  return impl_->ok;
}

std::string Sha256::HexFinal() {
  unsigned char md[32];
  unsigned int n = 0;
  if (!impl_->ok || EVP_DigestFinal_ex(impl_->ctx, md, &n) != 1 || n != 32) return {};
  // Finalization happens once; clearing ok makes a second call return empty rather than reuse a
  // finalized context.
  impl_->ok = false;
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

bool VerifyP256(const unsigned char xy[64], std::string_view message, const unsigned char rs[64]) {
  static const unsigned char spkiHead[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce,
                                           0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                                           0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
  // The fixed header is followed by the 64 point bytes into one DER key that d2i_PUBKEY can parse;
  // d2i advances p as it reads.
  unsigned char spki[sizeof spkiHead + 64];
  std::memcpy(spki, spkiHead, sizeof spkiHead);
  std::memcpy(spki + sizeof spkiHead, xy, 64);
  const unsigned char* p = spki;
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, sizeof spki);
  if (!key) return false;

  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(rs, 32, nullptr);
  BIGNUM* s = BN_bin2bn(rs + 32, 32, nullptr);
  unsigned char* der = nullptr;
  int derLen = -1;
  // OpenSSL verifies a DER signature, so the raw r and s are re-encoded. After a successful set0,
  // sig owns both numbers; the locals are nulled so the BN_free calls below release them only when
  // set0 did not take them.
  if (sig && r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
    r = s = nullptr;  // owned by sig now
    derLen = i2d_ECDSA_SIG(sig, &der);
  }
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);

  bool ok = false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // EVP_DigestVerify hashes the message with SHA-256 itself. Only a return of 1 counts, so both a
  // mismatch (0) and an error (negative) give false.
  if (derLen > 0 && ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1) {
    ok = EVP_DigestVerify(ctx, der, static_cast<size_t>(derLen), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
  }
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return ok;
}

base::Result<std::unique_ptr<NewFile>> NewFile::Create(const std::string& path) {
  // O_CREAT with O_EXCL fails on any existing name, a symbolic link included, even a dangling one.
  // The file is made readable and writable only by its owner.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::Errorf("create %s: %s", path, std::strerror(errno));
  std::unique_ptr<NewFile> f(new NewFile);
  f->path_ = path;
  f->handle_ = fd;
  return f;
}

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

base::Error NewFile::Write(const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), data, len);
    // An interrupted write is retried. A write of zero bytes is reported as EIO so the loop cannot
    // spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::Errorf("write %s: %s", path_, std::strerror(n < 0 ? errno : EIO));
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return {};
}

base::Error NewFile::Close() {
  int fd = static_cast<int>(handle_);
  // The handle is cleared before closing, so the destructor never closes it again and a second
  // Close returns no error.
  handle_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return base::Errorf("close %s: %s", path_, std::strerror(errno));
  return {};
}

// Nothing to do here; Linux files have no such stream.
void RemoveInternetMark(const std::string&) {}

}  // namespace githubrel::sys
