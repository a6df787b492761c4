#pragma once
// A fresh directory under the system's temporary folder, removed afterwards.

#include <filesystem>
#include <string>

#include "sys/path.h"

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return sys::JoinPath(path_, name); }

 private:
  std::string path_;
};

// Creates parent folders as needed.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// This test program's own path, for tests that start it as a child.
std::string SelfPath();

}  // namespace testsupport
