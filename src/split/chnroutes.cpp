/*
 * Finds and reads the route list for split tunneling. ResolveDataFile picks the first regular file
 * from a fixed search order around the executable's directory. LoadCIDRs turns each line into an
 * "address/prefix" string. A line's first field is taken as written when it has a slash; otherwise
 * the first field is an address and the second a dotted mask, which maskToOnes converts. A list
 * shorter than kMinEntries fails as a whole.
 */
#include "split/chnroutes.h"

#include <bit>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "base/text.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace split {

namespace {

// A single line longer than this fails the whole load.
constexpr std::size_t kMaxLine = 65536;
// Fewer entries than this is treated as a broken file, not a short list.
constexpr int kMinEntries = 100;

// Splits on runs of whitespace and never yields an empty field: "  a  b " gives {"a", "b"}.
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

int maskToOnes(std::string_view mask) {
  auto parts = base::Split(mask, ".");
  if (parts.size() != 4) return -1;
  std::uint32_t bits = 0;
  for (const auto& p : parts) {
    // Each part must be one to three digits. v stays at most 999, so the range check below is
    // enough.
    if (p.empty() || p.size() > 3) return -1;
    int v = 0;
    for (char c : p) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return -1;
    bits = (bits << 8) | static_cast<std::uint32_t>(v);
  }
  // Ones then zeros only: 255.0.255.0 names no prefix, and reading it as
  // /8 would route a range nobody listed.
  int ones = std::countl_one(bits);
  // Shifting a 32-bit value by 32 is undefined, so a full mask is accepted before the shift is
  // tried.
  return ones == 32 || (bits << ones) == 0 ? ones : -1;
}

base::Result<std::string> ResolveDataFile(const std::string& exeDir) {
  std::string dir = exeDir;
  if (dir.empty()) {
    auto exe = sys::ExecutablePath();
    if (!exe) return exe.error();
    dir = sys::DirOf(*exe);
  }
  auto base = sys::FsPath(dir);
  // The order is data/ before the folder itself, a real file before its .sample, then native/,
  // then the parent's data/.
  const std::filesystem::path order[] = {
      base / "data" / "chnroutes-v4",          base / "chnroutes-v4",
      base / "data" / "chnroutes-v4.sample",   base / "chnroutes-v4.sample",
      base / "native" / "chnroutes-v4",        base / "native" / "chnroutes-v4.sample",
      base.parent_path() / "data" / "chnroutes-v4", base.parent_path() / "data" / "chnroutes-v4.sample",
  };
  for (const auto& p : order) {
    std::error_code ec;
    // The error_code form turns a path that cannot be examined into a miss instead of a throw.
    if (std::filesystem::is_regular_file(p, ec)) return sys::Utf8Path(p);
  }
  return base::Error::New("未找到 chnroutes 数据文件");
}

base::Result<std::vector<std::string>> LoadCIDRs(const std::string& path) {
  std::ifstream in(sys::FsPath(path), std::ios::binary);
  if (!in) return base::Errorf("open %s: cannot read", path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxLine) return base::Errorf("read %s: line too long", path);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = base::TrimSpace(line);
    if (t.empty() || t[0] == '#') continue;
    auto f = fields(t);
    // t is non-empty after trimming, so f has at least one field. Any fields after a slashed first
    // field are ignored.
    if (base::Contains(f[0], "/")) {
      out.push_back(f[0]);
      continue;
    }
    if (f.size() < 2) continue;
    int ones = maskToOnes(f[1]);
    // A line whose mask does not read is skipped; it does not fail the load.
    if (ones < 0) continue;
    out.push_back(base::Sprintf("%s/%d", f[0], ones));
  }
  // getline stops at both end of file and failure; bad() tells a read error apart from the end.
  if (in.bad()) return base::Errorf("read %s: I/O error", path);
  if (static_cast<int>(out.size()) < kMinEntries) {
    return base::Errorf("chnroutes 条目过少 (%d)，请检查数据文件", out.size());
  }
  return out;
}

}  // namespace split
