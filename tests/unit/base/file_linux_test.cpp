#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "base/file.h"
#include "support/temp_dir.h"

namespace {

TEST(FileLinux, AtomicWriteIsOwnerOnlyAndAFailedWriteKeepsTheOldFile) {
  testsupport::TempDir tmp;
  std::string path = tmp / "f.json";
  testsupport::WriteFile(path, "old");
  ::chmod(path.c_str(), 0644);
  ASSERT_FALSE(base::WriteFileAtomic(path, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A disk that fills up half way (here: a file size limit, which binds
  // root too) fails the write and leaves the old file whole.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  base::Error err = base::WriteFileAtomic(path, std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(err);
  EXPECT_EQ(testsupport::ReadFile(path), "new");
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
