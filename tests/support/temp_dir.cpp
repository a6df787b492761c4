#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>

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

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(sys::FsPath(path_), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(sys::FsPath(path_), ec);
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
