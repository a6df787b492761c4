#pragma once
// Helpers shared by the fuzz targets: a private data folder for the stored
// files, and a stop that libFuzzer reports as a crash.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sys/sys.h"

namespace fuzzsupport {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// The per-user data folders point at a folder of this process, made once.
inline const std::string& dataRoot() {
  static const std::string root = [] {
    std::string r = (std::filesystem::temp_directory_path() / ("marlo-fuzz-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(r);
    sys::Setenv("XDG_CACHE_HOME", r + "/cache");
    sys::Setenv("XDG_DATA_HOME", r + "/data");
    return r;
  }();
  return root;
}

inline std::string appDir() { return dataRoot() + "/cache/NimbarClient"; }

inline void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace fuzzsupport
