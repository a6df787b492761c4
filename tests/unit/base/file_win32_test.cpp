#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "support/temp_dir.h"
#include "sys/win32_text.h"

namespace {

// Another program's handle on the file, as a scanner or the indexer holds it.
struct Holder {
  HANDLE h;
  Holder(const std::string& path, DWORD share)
      : h(CreateFileW(sys::Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr)) {}
  ~Holder() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// A virus scanner holding the settings (sharing read and write, as they
// do): reading goes on; replacing waits briefly and then fails with the old
// file whole and no temporary file left, and works once the scanner is done.
TEST(FileWin32, AScannerHoldingTheFileDoesNotBlockReadingNorTearTheFile) {
  testsupport::TempDir tmp;
  std::string path = tmp / "connection-config.json";
  testsupport::WriteFile(path, "old");
  {
    Holder scanner(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(scanner.h, INVALID_HANDLE_VALUE);
    auto r = base::ReadWholeFile(path);
    EXPECT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(r.data, "old");
    EXPECT_TRUE(base::WriteFileAtomic(path, "new"));
    EXPECT_EQ(base::ReadWholeFile(path).data, "old");
  }
  EXPECT_FALSE(base::WriteFileAtomic(path, "new"));
  EXPECT_EQ(base::ReadWholeFile(path).data, "new");
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(sys::FsPath(tmp.path()))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(FileWin32, AnExclusiveHolderFailsTheCallAfterABriefRetry) {
  testsupport::TempDir tmp;
  std::string path = tmp / "connection-config.json";
  testsupport::WriteFile(path, "old");
  {
    Holder locker(path, 0);
    ASSERT_NE(locker.h, INVALID_HANDLE_VALUE);
    auto r = base::ReadWholeFile(path);
    EXPECT_TRUE(r.err);
    EXPECT_FALSE(r.notFound);
    EXPECT_TRUE(base::WriteFileAtomic(path, "new"));
  }
  EXPECT_EQ(base::ReadWholeFile(path).data, "old");  // nothing half written
  EXPECT_FALSE(base::WriteFileAtomic(path, "new"));
  EXPECT_EQ(base::ReadWholeFile(path).data, "new");
}

}  // namespace
