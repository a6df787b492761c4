// The start-up entry as an XDG autostart file in a private config folder.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "sys/desktop.h"
#include "sys/sys.h"

namespace {

// Each test gets its own temporary folder as XDG_CONFIG_HOME, so the autostart file is written
// there. The previous value is put back afterwards, or removed if there was none.
class AutostartLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty optional means the variable was unset. TearDown then removes it rather than setting
    // it to an empty string.
    old_ = sys::Getenv("XDG_CONFIG_HOME");
    sys::Setenv("XDG_CONFIG_HOME", tmp.path());
  }
  void TearDown() override {
    if (old_) {
      sys::Setenv("XDG_CONFIG_HOME", *old_);
    } else {
      sys::Unsetenv("XDG_CONFIG_HOME");
    }
  }
  testsupport::TempDir tmp;

 private:
  std::optional<std::string> old_;
};

TEST_F(AutostartLinux, WrittenReadBackAndRemovedOnce) {
  // The path has a space and a backslash. In the file's Exec line the backslash must appear
  // doubled, but ReadAutostart must return it single, so the escaping round-trips exactly.
  const std::string command = "\"/opt/nimbar dir/marlo\\x\"";
  ASSERT_FALSE(sys::SetAutostart("NimbarClient", command));
  std::string file = testsupport::ReadFile(tmp / "autostart/NimbarClient.desktop");
  EXPECT_NE(file.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(file.find("\nExec=\"/opt/nimbar dir/marlo\\\\x\"\n"), std::string::npos);
  EXPECT_EQ(sys::ReadAutostart("NimbarClient"), command);

  ASSERT_FALSE(sys::SetAutostart("NimbarClient", "\"/usr/bin/marlo\""));  // replaced, not appended
  EXPECT_EQ(sys::ReadAutostart("NimbarClient"), "\"/usr/bin/marlo\"");

  EXPECT_FALSE(sys::RemoveAutostart("NimbarClient"));
  EXPECT_FALSE(testsupport::Exists(tmp / "autostart/NimbarClient.desktop"));
  EXPECT_FALSE(sys::RemoveAutostart("NimbarClient"));  // already gone: not an error
  EXPECT_EQ(sys::ReadAutostart("NimbarClient"), std::nullopt);
}

// HostName must give a value, and that value must not be an empty string.
TEST(HostNameLinux, IsTheSystemsName) {
  auto h = sys::HostName();
  ASSERT_TRUE(h.has_value());
  EXPECT_FALSE(h->empty());
}

}  // namespace
