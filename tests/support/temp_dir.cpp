#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/format.h"
#include "sys/sys.h"

namespace testsupport {
namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path p = fs::temp_directory_path() /
               sys::FsPath(base::Sprintf("marlo-test-%d-%d-%d", sys::ProcessId(), counter++, stamp % 1000000));
  fs::create_directories(p);
  path_ = sys::Utf8Path(p);
}

namespace {
bool inside(const fs::path& p, const fs::path& dir) {
  auto rel = p.lexically_normal().lexically_relative(dir.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}
}  // namespace

// Windows does not remove a folder that is a process's working directory
// or holds a running program, so the working directory leaves it first,
// and a child still ending gets a moment before the folder goes.
TempDir::~TempDir() {
  fs::path dir = sys::FsPath(path_);
  std::error_code ec;
  if (inside(sys::FsPath(sys::CurrentDir()), dir)) sys::SetCurrentDir(sys::Utf8Path(fs::temp_directory_path(ec)));
  for (int attempt = 0; attempt < 100; ++attempt) {
    ec.clear();
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    ec.clear();
    fs::remove_all(dir, ec);
    if (!fs::exists(dir, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void WriteFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  fs::create_directories(sys::FsPath(path).parent_path(), ec);
  std::ofstream out(sys::FsPath(path), std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(sys::FsPath(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(sys::FsPath(path), ec);
}

std::string SelfPath() {
  auto p = sys::ExecutablePath();
  return p ? *p : std::string();
}

}  // namespace testsupport
