#include "base/file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

TEST(File, ReadGivesNotFoundOrAnErrorNeverAThrow) {
  TempDir tmp;
  std::filesystem::create_directories(sys::FsPath(tmp / "folder"));
  testsupport::WriteFile(tmp / "file", "bytes");
  struct {
    std::string path;
    bool notFound, err;
    std::string data;
  } cases[] = {
      {tmp / "file", false, false, "bytes"},
      {tmp / "missing", true, true, ""},
      {tmp / "folder", false, true, ""},
  };
  for (const auto& c : cases) {
    auto r = base::ReadWholeFile(c.path);
    EXPECT_EQ(r.notFound, c.notFound) << c.path;
    EXPECT_EQ(static_cast<bool>(r.err), c.err) << c.path;
    EXPECT_EQ(r.data, c.data) << c.path;
  }
}

TEST(File, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  TempDir tmp;
  std::string path = tmp / "f.json";
  testsupport::WriteFile(path, "old contents");
  ASSERT_FALSE(base::WriteFileAtomic(path, "new"));
  EXPECT_EQ(testsupport::ReadFile(path), "new");
  // A folder in the way fails without a crash and without leftovers.
  std::filesystem::create_directories(sys::FsPath(tmp / "dir.json") / "inner");
  EXPECT_TRUE(base::WriteFileAtomic(tmp / "dir.json", "x"));
  EXPECT_TRUE(base::WriteFileAtomic(tmp / "no-such-folder/f.json", "x"));
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(sys::FsPath(tmp.path()))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // f.json and dir.json
}

// Two writers and a reader at once: the reader only ever sees one whole
// version, never a mix or a cut file.
TEST(File, OverlappingWritersNeverLeaveHalfAFile) {
  TempDir tmp;
  std::string path = tmp / "f.json";
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  ASSERT_FALSE(base::WriteFileAtomic(path, a));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& data) {
    for (int i = 0; i < 30; ++i) {
      if (base::WriteFileAtomic(path, data)) ++failures;
    }
  };
  std::thread ta(writer, a), tb(writer, b);
  int reads = 0, bad = 0;
  std::thread reader([&] {
    while (!stop) {
      auto r = base::ReadWholeFile(path);
      ++reads;
      if (r.err || (r.data != a && r.data != b)) ++bad;
    }
  });
  ta.join();
  tb.join();
  stop = true;
  reader.join();
#ifndef _WIN32
  // Windows cannot replace a file while a reader has it open; there a
  // write may give up after its retries, and the file stays whole anyway.
  EXPECT_EQ(failures, 0);
#endif
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

}  // namespace
