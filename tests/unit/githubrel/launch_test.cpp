// The installer as it is about to start: held, checked again, staged into a
// folder only administrators can change.
#include "githubrel/launch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/i18n.h"
#include "base/text.h"
#include "githubrel/system.h"
#include "support/temp_dir.h"
#include "sys/sys.h"

namespace {

// Computes the expected hash with the same SHA-256 the code under test uses, so the fixture's
// bytes can change freely.
std::string sha256Of(const std::string& bytes) {
  githubrel::sys::Sha256 h;
  h.Update(bytes.data(), bytes.size());
  return h.HexFinal();
}

// Members are initialized in declaration order. dir must come before file, and bytes before sha
// and size, since each later member is built from an earlier one. The English UI is forced so that
// error texts compare exactly.
struct Launch : ::testing::Test {
  void SetUp() override {
    was = base::englishUI();
    base::SetEnglish(true);
    testsupport::WriteFile(file, bytes);
  }
  void TearDown() override { base::SetEnglish(was); }
  testsupport::TempDir dir;
  std::string file = dir / "update-setup.exe";
  std::string bytes = std::string(4096, 'M') + "setup";
  std::string sha = sha256Of(bytes);
  std::int64_t size = static_cast<std::int64_t>(bytes.size());
  bool was = false;
};

// Opening hashes the file and holds its bytes. Rewriting it after the check with the same size
// (4101 bytes) or one byte more gives the "changed" text. Only an absent file or folder counts as
// not found; a folder in the file's place gives an open error naming the path. TearDown restores
// the language switched off at the end.
TEST_F(Launch, OnlyTheVerifiedBytesAreHeldAndOnlyAMissingFileIsNotFound) {
  auto held = githubrel::HeldInstaller::Open(file, sha, size);
  ASSERT_TRUE(held) << held.error().Text();
  EXPECT_EQ((*held)->bytes(), bytes);
  EXPECT_TRUE(githubrel::HeldInstaller::Open(file, base::ToUpper(sha), 0));  // hash in any case, size unknown
  // Releases the held installer before the file is rewritten below.
  held->reset();

  // Changed after the verification: same size, other bytes; or another size.
  testsupport::WriteFile(file, std::string(4096, 'X') + "setup");
  const std::string changed = "The installer changed after it was verified; setup did not start";
  EXPECT_EQ(githubrel::HeldInstaller::Open(file, sha, size).error().Text(), changed);
  testsupport::WriteFile(file, bytes + "!");
  EXPECT_EQ(githubrel::HeldInstaller::Open(file, sha, size).error().Text(), changed);

  std::filesystem::remove(sys::FsPath(file));
  EXPECT_EQ(githubrel::HeldInstaller::Open(file, sha, size).error().Text(), "Installer not found");
  EXPECT_EQ(githubrel::HeldInstaller::Open(dir / "no/such/dir/x.exe", sha, size).error().Text(),
            "Installer not found");
  // A folder where the file belongs cannot be opened as one: that is said.
  std::filesystem::create_directories(sys::FsPath(file) / "inner");
  auto folder = githubrel::HeldInstaller::Open(file, sha, size);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(base::Contains(folder.error().Text(), "Could not open the installer " + file + ": "))
      << folder.error().Text();
  base::SetEnglish(false);
  EXPECT_EQ(githubrel::HeldInstaller::Open(dir / "gone.exe", sha, size).error().Text(), "安装包不存在");
}

// The held bytes are written under their own file name into the stage folder, which
// EnsureSecureDir then reports as trusted. The real stage folder's path contains the product's
// folder name.
TEST_F(Launch, TheSetupIsStagedIntoAProtectedFolderAndCheckedThere) {
  auto held = githubrel::HeldInstaller::Open(file, sha, size);
  ASSERT_TRUE(held) << held.error().Text();
  std::string stage = dir / "machine/updates";
  auto staged = githubrel::StageInstaller(**held, sha, size, stage);
  ASSERT_TRUE(staged) << staged.error().Text();
  EXPECT_EQ((*staged)->path(), sys::JoinPath(stage, "update-setup.exe"));
  EXPECT_EQ(testsupport::ReadFile((*staged)->path()), bytes);
  EXPECT_TRUE(sys::EnsureSecureDir(stage).trusted);
  EXPECT_NE(githubrel::SetupStageDir().find("NimbarClient"), std::string::npos);
}

}  // namespace
