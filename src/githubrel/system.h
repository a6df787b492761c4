#pragma once
// What the updater asks of the platform: SHA-256, ECDSA P-256 verification
// (OpenSSL on Linux, CNG on Windows) and the removal of the mark that a
// file came from the internet.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace githubrel::sys {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  // False once any step failed.
  bool Update(const void* data, std::size_t len);
  // 64 lower-case hexadecimal digits, or empty on failure.
  std::string HexFinal();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// xy: the public point (X then Y, 32 bytes each); rs: the signature (r then
// s, 32 bytes each); the message is hashed with SHA-256.
bool VerifyP256(const unsigned char xy[64], std::string_view message, const unsigned char rs[64]);

// Deletes path's ":Zone.Identifier" stream; nothing where streams do not exist.
void RemoveInternetMark(const std::string& path);

}  // namespace githubrel::sys
