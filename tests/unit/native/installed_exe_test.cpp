// The executable the user started, as a relaunched runtime copy learns it.
#include <gtest/gtest.h>

#include "native/bootstrap.h"
#include "support/temp_dir.h"
#include "sys/sys.h"

namespace {

TEST(InstalledExecutable, ALaunchersNameWinsWhileThatFileExists) {
  auto old = sys::Getenv(native::kInstalledExeEnv);
  testsupport::TempDir tmp;
  std::string installed = tmp / "Program Files/NIMBAR/marlo.exe";
  testsupport::WriteFile(installed, "MZ");
  auto self = sys::ExecutablePath();
  ASSERT_TRUE(self.ok());

  sys::Setenv(native::kInstalledExeEnv, installed);
  EXPECT_EQ(native::InstalledExecutablePath().value(), installed);
  sys::Setenv(native::kInstalledExeEnv, tmp / "gone/marlo.exe");  // uninstalled meanwhile
  EXPECT_EQ(native::InstalledExecutablePath().value(), *self);
  sys::Unsetenv(native::kInstalledExeEnv);
  EXPECT_EQ(native::InstalledExecutablePath().value(), *self);

  if (old) sys::Setenv(native::kInstalledExeEnv, *old);
}

}  // namespace
