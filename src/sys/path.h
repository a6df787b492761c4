#pragma once
// UTF-8 text <-> std::filesystem::path, correct on both platforms (mingw's
// narrow path constructor would use the ANSI code page).

#include <filesystem>
#include <string>
#include <string_view>

namespace sys {

inline std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8Path(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Joins with the platform's separator.
inline std::string JoinPath(std::string_view dir, std::string_view name) {
  return Utf8Path(FsPath(dir) / FsPath(name));
}

inline std::string DirOf(std::string_view path) { return Utf8Path(FsPath(path).parent_path()); }
inline std::string BaseName(std::string_view path) { return Utf8Path(FsPath(path).filename()); }

}  // namespace sys
