/*
 * Runs EnsureSecureDir and WriteFreshFile against real folders and files on Linux. EnsureSecureDir
 * reports a SecureDir with an error, a trusted flag, a created flag and human-readable notes, and
 * mentions searches those notes. The main test needs root, because it must give folders to another
 * account and expect them back as root's. Its steps act on the same folder one after another: each
 * step first damages the folder, then checks that it ends up protected again with mode 0755. The
 * WriteFreshFile test shows a hard-linked target is replaced rather than written through.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "sys/sys.h"

namespace {

// Returns true if any note contains the text, so note wording outside the text is not fixed.
bool mentions(const sys::SecureDir& sd, const std::string& text) {
  for (const auto& n : sd.notes)
    if (n.find(text) != std::string::npos) return true;
  return false;
}

TEST(SecureDir, CreatedProtectedAndUntrustedOnesMovedAside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own folders as root";
  testsupport::TempDir tmp;
  std::string dir = tmp / "machine/app";

  sys::SecureDir created = sys::EnsureSecureDir(dir);
  ASSERT_FALSE(created.err) << created.err.Text();
  EXPECT_TRUE(created.trusted);
  EXPECT_TRUE(created.created);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A second call on an intact folder must change nothing and must leave no notes.
  sys::SecureDir again = sys::EnsureSecureDir(dir);
  EXPECT_TRUE(again.trusted);
  EXPECT_FALSE(again.created);
  EXPECT_TRUE(again.notes.empty());

  // Writable by others, with something planted: moved aside, made afresh.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  // The planted file must vanish from the folder's path, showing that the folder was replaced
  // rather than merely re-permissioned.
  testsupport::WriteFile(dir + "/planted.so", "evil");
  sys::SecureDir weak = sys::EnsureSecureDir(dir);
  ASSERT_FALSE(weak.err) << weak.err.Text();
  EXPECT_TRUE(weak.trusted);
  EXPECT_TRUE(mentions(weak, "was not protected (another account may write to it")) << weak.notes.at(0);
  EXPECT_FALSE(testsupport::Exists(dir + "/planted.so"));
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // Owned by another account.
  ASSERT_EQ(::chown(dir.c_str(), 1234, 1234), 0);
  sys::SecureDir foreign = sys::EnsureSecureDir(dir);
  EXPECT_TRUE(foreign.trusted);
  EXPECT_TRUE(mentions(foreign, "its owner is another account"));
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The folder is remade, so it is owned by root again.
  EXPECT_EQ(st.st_uid, 0u);

  // A symbolic link: the link moves, its target is left alone.
  std::string target = tmp / "elsewhere";
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  std::string linked = tmp / "machine/linked";
  ASSERT_EQ(::symlink(target.c_str(), linked.c_str()), 0);
  sys::SecureDir link = sys::EnsureSecureDir(linked);
  EXPECT_TRUE(link.trusted);
  EXPECT_TRUE(mentions(link, "it is a link"));
  ASSERT_EQ(::lstat(linked.c_str(), &st), 0);
  // lstat is used so the path itself is checked, not a link target. It must now be a real
  // directory.
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  testsupport::WriteFile(linked + "/x", "y");
  // A write through the new folder must not reach the old link's target.
  EXPECT_FALSE(testsupport::Exists(target + "/x"));

  testsupport::WriteFile(tmp / "file", "x");
  // A regular file in the folder's place gives an error rather than being moved aside.
  EXPECT_TRUE(sys::EnsureSecureDir(tmp / "file").err);
}

TEST(WriteFreshFile, ReplacesInsteadOfReusing) {
  testsupport::TempDir tmp;
  std::string path = tmp / "staged.txt";
  // A hard link to someone else's file: truncating would write through it.
  testsupport::WriteFile(tmp / "theirs", "their data");
  ASSERT_EQ(::link((tmp / "theirs").c_str(), path.c_str()), 0);
  // With true as the third argument, the new file gets mode 0755, as checked below.
  ASSERT_FALSE(sys::WriteFreshFile(path, "ours", true));
  EXPECT_EQ(testsupport::ReadFile(path), "ours");
  // The other name still holds its old data, so the file was replaced rather than truncated
  // through the shared link.
  EXPECT_EQ(testsupport::ReadFile(tmp / "theirs"), "their data");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A path whose parent folders don't exist gives an error.
  EXPECT_TRUE(sys::WriteFreshFile(tmp / "no/such/dir/file", "x"));
}

}  // namespace
