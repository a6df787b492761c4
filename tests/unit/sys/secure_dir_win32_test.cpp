#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sys/sys.h"

namespace {

TEST(SecureDirWin32, CreatedFoldersAreTrustedAndFilesAreNotFolders) {
  testsupport::TempDir tmp;
  sys::SecureDir created = sys::EnsureSecureDir(tmp / "ProgramData\\NimbarClient\\app");
  ASSERT_FALSE(created.err) << created.err.Text();
  EXPECT_TRUE(created.trusted);
  EXPECT_TRUE(testsupport::Exists(tmp / "ProgramData\\NimbarClient\\app"));
  testsupport::WriteFile(tmp / "file", "x");
  EXPECT_TRUE(sys::EnsureSecureDir(tmp / "file").err);
}

}  // namespace
