// The publisher's signature over a manifest's exact bytes: DER ECDSA
// P-256/SHA-256 as `openssl dgst -sha256 -sign` writes it, checked against
// keys given as Base64 of their DER SubjectPublicKeyInfo.
#include <cstring>

#include "config/config.h"
#include "githubrel/githubrel.h"
#include "githubrel/system.h"

namespace githubrel {
namespace {

// SubjectPublicKeyInfo of an uncompressed P-256 point, up to the point.
constexpr unsigned char kSpkiP256[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                                       0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

bool publicPoint(const std::string& spki, unsigned char xy[64]) {
  if (spki.size() != sizeof kSpkiP256 + 64 || std::memcmp(spki.data(), kSpkiP256, sizeof kSpkiP256) != 0) return false;
  std::memcpy(xy, spki.data() + sizeof kSpkiP256, 64);
  return true;
}

// One DER INTEGER into 32 big-endian bytes; positive and at most 256 bits.
bool derInteger(std::string_view& in, unsigned char out[32]) {
  if (in.size() < 2 || static_cast<unsigned char>(in[0]) != 0x02) return false;
  std::size_t len = static_cast<unsigned char>(in[1]);
  if (len == 0 || len > 33 || in.size() < 2 + len) return false;
  std::string_view v = in.substr(2, len);
  in.remove_prefix(2 + len);
  if (static_cast<unsigned char>(v[0]) & 0x80) return false;  // negative
  if (v.size() > 1 && v[0] == 0 && !(static_cast<unsigned char>(v[1]) & 0x80)) return false;  // not minimal
  while (!v.empty() && v[0] == 0) v.remove_prefix(1);
  if (v.size() > 32) return false;
  std::memset(out, 0, 32);
  std::memcpy(out + 32 - v.size(), v.data(), v.size());
  return true;
}

bool derSignature(std::string_view der, unsigned char rs[64]) {
  if (der.size() < 8 || static_cast<unsigned char>(der[0]) != 0x30) return false;
  std::size_t len = static_cast<unsigned char>(der[1]);
  if (len >= 0x80 || der.size() != 2 + len) return false;
  std::string_view body = der.substr(2);
  return derInteger(body, rs) && derInteger(body, rs + 32) && body.empty();
}

}  // namespace

bool manifestSigned(std::string_view manifest, std::string_view derSig, const std::vector<std::string>& base64Keys) {
  unsigned char rs[64];
  if (!derSignature(derSig, rs)) return false;
  for (const auto& k : base64Keys) {
    std::string spki;
    unsigned char xy[64];
    if (!config::Base64Decode(k, &spki) || !publicPoint(spki, xy)) continue;
    if (sys::VerifyP256(xy, manifest, rs)) return true;
  }
  return false;
}

}  // namespace githubrel
