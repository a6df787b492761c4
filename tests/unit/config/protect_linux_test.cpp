#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/config.h"
#include "support/data_dir.h"
#include "support/temp_dir.h"

namespace {

unsigned modeOf(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(ProtectLinux, OwnerOnlyFilesAndAKeyKeptApartFromTheSettings) {
  testsupport::DataDirScope data;
  config::Config c;
  c.Password = "hunter2";
  ASSERT_FALSE(config::Save(c));
  std::string file = sys::JoinPath(data.AppDir(), "connection-config.json");
  EXPECT_EQ(modeOf(data.AppDir()), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(data.KeyPath()), 0600u);
  EXPECT_EQ(modeOf(sys::DirOf(data.KeyPath())), 0700u);

  // The settings file alone (another user's key) reveals nothing.
  std::string settings = testsupport::ReadFile(file);
  {
    testsupport::DataDirScope other;
    testsupport::WriteFile(sys::JoinPath(other.AppDir(), "connection-config.json"), settings);
    EXPECT_EQ(config::Load().cfg.Password, "");
  }
  EXPECT_EQ(config::Load().cfg.Password, "hunter2");

  // A tampered blob fails authentication.
  std::string stored = *config::protectPassword("x");
  std::string raw;
  ASSERT_TRUE(config::Base64Decode(stored, &raw));
  raw.back() ^= 1;
  EXPECT_EQ(config::unprotectPassword(config::Base64Encode(raw)), "");
  EXPECT_EQ(config::unprotectPassword(stored), "x");
}

// A folder where the key file belongs: the password cannot be protected,
// so Save says so and leaves the stored settings as they were instead of
// writing an empty protected password that would lose it at the next start.
TEST(ProtectLinux, FolderInPlaceOfTheKeyFileFailsSaveAndKeepsTheStoredFile) {
  testsupport::DataDirScope data;
  std::string file = sys::JoinPath(data.AppDir(), "connection-config.json");
  const std::string stored = R"({"serverUrl":"https://a.test","username":"u","password":"old-secret"})";
  testsupport::WriteFile(file, stored);
  std::filesystem::create_directories(sys::FsPath(data.KeyPath()) / "inner");

  auto blob = config::protectPassword("hunter2");
  ASSERT_FALSE(blob);
  EXPECT_NE(blob.error().Text().find(data.KeyPath()), std::string::npos) << blob.error().Text();
  EXPECT_EQ(config::unprotectPassword("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e"), "");

  config::Config c = config::Load().cfg;
  c.Password = "hunter2";
  c.Language = "en";
  base::Error err = config::Save(c);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("password could not be protected"), std::string::npos) << err.Text();
  EXPECT_EQ(testsupport::ReadFile(file), stored);
  EXPECT_EQ(config::Load().cfg.Password, "old-secret");

  // Without a password nothing needs protecting, and Save works as before.
  c.Password.clear();
  EXPECT_FALSE(config::Save(c));
}

}  // namespace
