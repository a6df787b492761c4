#pragma once
// What the updater asks of the platform: SHA-256, ECDSA P-256 verification
// (OpenSSL on Linux, CNG on Windows), the download's file and the removal
// of the mark that a file came from the internet.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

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

// The file a download is written into. The client may write it elevated
// into a folder the user controls, so it is made new (never an existing
// file or a link at its name, which could lead to any file of the system)
// and, on Windows, refused and removed again when the handle's final path
// is not the path asked for (a junction put in for one of the folders).
class NewFile {
 public:
  static base::Result<std::unique_ptr<NewFile>> Create(const std::string& path);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  base::Error Write(const char* data, std::size_t len);
  base::Error Close();

 private:
  NewFile() = default;
  std::string path_;
  std::intptr_t handle_ = -1;
};

// Deletes path's ":Zone.Identifier" stream; nothing where streams do not exist.
void RemoveInternetMark(const std::string& path);

}  // namespace githubrel::sys
