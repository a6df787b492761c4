// Linux side of the store: XDG directories, owner-only files, and password
// protection with AES-256-GCM under a random per-user key that lives apart
// from the settings (XDG data directory) and is mixed with the machine id,
// so a copied settings file alone reveals nothing.
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/file.h"
#include "base/format.h"
#include "base/text.h"
#include "config/platform.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace config::platform {
namespace {

// A protected blob is one version byte, a 12-byte GCM nonce, the ciphertext (as long as the plain
// text, since GCM does not pad), then the 16-byte tag. The 32-byte key selects AES-256.
constexpr std::size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;
// This is the first byte of every blob Protect writes. Unprotect returns empty for any other first
// byte.
constexpr unsigned char kVersion = 1;
// Both sides feed this label as authenticated but unencrypted data, without its terminating NUL
// (hence sizeof - 1). A blob only opens when the same label is given.
const char kAAD[] = "NimbarClient password";

base::Error errnoError(std::string_view op, const std::string& path, int err) {
  return base::Errorf("%s %s: %s", op, path, ::strerror(err));
}

// An empty or relative value counts as unset, so the caller falls back to its default under the
// home folder.
std::string absoluteEnv(const char* name) {
  auto v = sys::Getenv(name);
  return v && !v->empty() && (*v)[0] == '/' ? *v : std::string();
}

// Gives $XDG_DATA_HOME/NimbarClient/key, or $HOME/.local/share/NimbarClient/key when that variable
// is not absolute. It is empty when HOME is unusable too, which userKey reports as an error.
std::string keyPath() {
  std::string base = absoluteEnv("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = absoluteEnv("HOME");
    if (home.empty()) return {};
    base = sys::JoinPath(home, ".local/share");
  }
  return sys::JoinPath(sys::JoinPath(base, "NimbarClient"), "key");
}

// The per-user key file; made on first use when create is set.
base::Error userKey(bool create, std::string* key) {
  std::string path = keyPath();
  if (path.empty()) return base::Error::New("no home folder for the key file");
  base::FileContents file = base::ReadWholeFile(path);
  // An existing file is used as it stands. Any size other than 32 bytes is rejected rather than
  // replaced, since a new key would leave earlier blobs unreadable.
  if (!file.err) {
    *key = std::move(file.data);
    return key->size() == kKeyLen ? base::Error() : base::Errorf("%s: not a key", path);
  }
  // Only a missing file is created, and only with create set. A missing key during Unprotect, and
  // any other read error, are returned as they are.
  if (!create || !file.notFound) return file.err;
  if (auto err = MakePrivateDirs(sys::DirOf(path))) return err;
  unsigned char fresh[kKeyLen];
  if (RAND_bytes(fresh, sizeof fresh) != 1) return base::Error::New("no random bytes for the key");
  // O_EXCL lets exactly one of two racing processes create the file; the other gets EEXIST. Mode
  // 0600 makes it owner-only from its first moment.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    // Another process made it first: use theirs.
    if (err == EEXIST) return userKey(false, key);
    return errnoError("create", path, err);
  }
  bool ok = ::write(fd, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh);
  // errno is taken before close can change it. A close failure only replaces it when the write
  // itself succeeded, so the first failure is the one reported.
  int err = errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (!ok) {
    ::unlink(path.c_str());
    return errnoError("write", path, err);
  }
  key->assign(reinterpret_cast<char*>(fresh), sizeof fresh);
  return {};
}

// The AES key: HMAC-SHA256 of the machine id under the per-user key.
base::Error derivedKey(bool create, unsigned char out[kKeyLen]) {
  std::string userk;
  if (auto err = userKey(create, &userk)) return err;
  std::string machine;
  // With no readable machine id, the message is just the label and the key rests on the per-user
  // key alone. Trimming keeps a trailing newline from changing the key.
  if (auto file = base::ReadWholeFile("/etc/machine-id"); !file.err) machine = std::move(file.data);
  std::string msg = "NimbarClient settings key\n" + base::TrimSpace(machine);
  unsigned int len = 0;
  bool ok = HMAC(EVP_sha256(), userk.data(), static_cast<int>(userk.size()),
                 reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), out, &len) != nullptr &&
            len == kKeyLen;
  return ok ? base::Error() : base::Error::New("key derivation failed");
}

}  // namespace

namespace {
// An XDG base directory: the variable when it is absolute, else its
// default under the home folder.
std::string xdgDir(const char* variable, const char* underHome) {
  std::string dir = absoluteEnv(variable);
  if (!dir.empty()) return dir;
  std::string home = absoluteEnv("HOME");
  return home.empty() ? std::string() : sys::JoinPath(home, underHome);
}
}  // namespace

std::string UserCacheDir() { return xdgDir("XDG_CACHE_HOME", ".cache"); }
std::string UserConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }
std::string UserStateDir() { return xdgDir("XDG_STATE_HOME", ".local/state"); }

// Recurses to the first existing ancestor, then makes each missing level with mode 0700 on the way
// back. An existing path must be a directory and keeps its mode. EEXIST is accepted when another
// process creates the level first.
base::Error MakePrivateDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? base::Error() : base::Errorf("mkdir %s: not a directory", dir);
  }
  std::string parent = sys::DirOf(dir);
  if (!parent.empty() && parent != dir) {
    if (auto err = MakePrivateDirs(parent)) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errnoError("mkdir", dir, errno);
  return {};
}

base::Result<std::string> Protect(const std::string& plain) {
  unsigned char key[kKeyLen];
  // With create set, the first password save makes the per-user key.
  if (auto err = derivedKey(true, key)) return err;
  unsigned char nonce[kNonceLen];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return base::Error::New("no random bytes for the nonce");
  // For an 8-byte password the buffer is 1 + 12 + 8 + 16 = 37 bytes. The nonce is random on each
  // call, so the same password never gives the same blob twice.
  std::string out(1 + kNonceLen + plain.size() + kTagLen, '\0');
  out[0] = static_cast<char>(kVersion);
  std::memcpy(out.data() + 1, nonce, kNonceLen);
  auto* ct = reinterpret_cast<unsigned char*>(out.data() + 1 + kNonceLen);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, fin = 0;
  // The update with a null output passes the label. Final adds no bytes, so the tag is written
  // directly after the plain.size() ciphertext bytes.
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAAD), sizeof kAAD - 1) == 1 &&
            EVP_EncryptUpdate(ctx, ct, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, ct + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, ct + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return base::Error::New("encryption failed");
  return out;
}

std::string Unprotect(const std::string& blob) {
  // Anything under 29 bytes cannot hold a version, nonce and tag. A 29-byte blob yields an empty
  // password.
  if (blob.size() < 1 + kNonceLen + kTagLen || static_cast<unsigned char>(blob[0]) != kVersion) return {};
  unsigned char key[kKeyLen];
  // Create is off: reading never makes a key, so a missing key file gives an empty result.
  if (derivedKey(false, key)) return {};
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + 1);
  const auto* ct = nonce + kNonceLen;
  std::size_t ctLen = blob.size() - 1 - kNonceLen - kTagLen;
  std::string plain(ctLen, '\0');
  auto* pt = reinterpret_cast<unsigned char*>(plain.data());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, fin = 0;
  unsigned char tag[kTagLen];
  // The tag is copied out because the control call takes a non-const pointer.
  std::memcpy(tag, ct + ctLen, kTagLen);
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAAD), sizeof kAAD - 1) == 1 &&
            EVP_DecryptUpdate(ctx, pt, &len, ct, static_cast<int>(ctLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx, pt + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key, sizeof key);
  return ok ? plain : std::string();
}

}  // namespace config::platform
