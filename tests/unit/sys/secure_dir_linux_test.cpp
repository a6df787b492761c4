#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "sys/sys.h"

namespace {

TEST(SecureDir, CreatedProtectedAndWeakOnesRepairedButNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own folders as root";
  testsupport::TempDir tmp;
  std::string dir = tmp / "machine/app";

  sys::SecureDir created = sys::EnsureSecureDir(dir);
  ASSERT_FALSE(created.err) << created.err.Text();
  EXPECT_TRUE(created.trusted);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(sys::EnsureSecureDir(dir).trusted);

  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  EXPECT_FALSE(sys::EnsureSecureDir(dir).trusted);  // weak now: contents not trusted this time
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);              // but repaired for next time
  EXPECT_TRUE(sys::EnsureSecureDir(dir).trusted);

  testsupport::WriteFile(tmp / "file", "x");
  EXPECT_TRUE(sys::EnsureSecureDir(tmp / "file").err);
}

}  // namespace
