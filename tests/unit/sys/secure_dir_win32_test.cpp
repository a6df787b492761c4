/*
 * Checks EnsureSecureDir and WriteFreshFile on Windows. It covers a folder made fresh with nested
 * parents, a folder created first by another account with a planted DLL, and a junction. It also
 * covers WriteFreshFile over a read-only file. Untrusted folders must be moved aside and made
 * afresh, and the single note must name the new place, which the test reads back to find the
 * planted file. The junction test is skipped when the file system can't make junctions. mentions
 * searches the notes for a piece of text, so wording outside that text may vary.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "support/foreign_folder_win32.h"
#include "support/temp_dir.h"
#include "sys/sys.h"
#include "sys/win32_text.h"

namespace {

bool mentions(const sys::SecureDir& sd, const std::string& text) {
  for (const auto& n : sd.notes)
    if (n.find(text) != std::string::npos) return true;
  return false;
}

TEST(SecureDirWin32, CreatedFoldersAreTrustedAndFilesAreNotFolders) {
  testsupport::TempDir tmp;
  // Both parent folders are missing, so the whole nested path must be created in one call.
  sys::SecureDir created = sys::EnsureSecureDir(tmp / "ProgramData\\NimbarClient\\app");
  ASSERT_FALSE(created.err) << created.err.Text();
  EXPECT_TRUE(created.trusted);
  EXPECT_TRUE(created.created);
  EXPECT_TRUE(testsupport::Exists(tmp / "ProgramData\\NimbarClient\\app"));
  // Checked again as found: the rights it was made with pass the check.
  sys::SecureDir again = sys::EnsureSecureDir(tmp / "ProgramData\\NimbarClient\\app");
  EXPECT_TRUE(again.trusted);
  EXPECT_FALSE(again.created);
  EXPECT_TRUE(again.notes.empty());
  testsupport::WriteFile(tmp / "file", "x");
  // A regular file in the folder's place gives an error.
  EXPECT_TRUE(sys::EnsureSecureDir(tmp / "file").err);
}

TEST(SecureDirWin32, FolderMadeFirstByAUserIsMovedAsideAndMadeAfresh) {
  testsupport::TempDir tmp;
  std::string dir = tmp / "NimbarClient";
  // MakeForeignFolder comes from the test support code and sets up a folder that the check must
  // reject.
  ASSERT_TRUE(testsupport::MakeForeignFolder(dir));
  testsupport::WriteFile(dir + "\\version.dll", "planted");

  sys::SecureDir sd = sys::EnsureSecureDir(dir);
  ASSERT_FALSE(sd.err) << sd.err.Text();
  EXPECT_TRUE(sd.trusted);
  EXPECT_TRUE(sd.created);
  ASSERT_EQ(sd.notes.size(), 1u);
  // Windows names the owner first; Wine keeps no owners, only the rights.
  EXPECT_TRUE(mentions(sd, "folder " + dir + " was not protected (")) << sd.notes[0];
  EXPECT_TRUE(mentions(sd, "; moved aside to " + dir + ".untrusted-")) << sd.notes[0];
  EXPECT_FALSE(testsupport::Exists(dir + "\\version.dll"));
  // The planted file went with the old folder.
  std::string aside = sd.notes[0].substr(sd.notes[0].find("moved aside to ") + 15);
  EXPECT_EQ(testsupport::ReadFile(aside + "\\version.dll"), "planted");
}

TEST(SecureDirWin32, JunctionIsMovedAsideAndItsTargetLeftAlone) {
  testsupport::TempDir tmp;
  std::string target = tmp / "elsewhere";
  ASSERT_TRUE(CreateDirectoryW(sys::Wide(target).c_str(), nullptr));
  std::string dir = tmp / "NimbarClient";
  if (!testsupport::MakeJunction(dir, target)) GTEST_SKIP() << "no junctions on this file system";
  ASSERT_NE(GetFileAttributesW(sys::Wide(dir).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

  sys::SecureDir sd = sys::EnsureSecureDir(dir);
  ASSERT_FALSE(sd.err) << sd.err.Text();
  EXPECT_TRUE(sd.trusted);
  EXPECT_TRUE(mentions(sd, "it is a link (junction or symbolic link)"));
  // The path no longer carries the reparse-point attribute, so it is now a real folder.
  EXPECT_EQ(GetFileAttributesW(sys::Wide(dir).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  ASSERT_FALSE(sys::WriteFreshFile(dir + "\\staged.js", "x"));
  // A file staged through the new folder must not reach the junction's old target.
  EXPECT_FALSE(testsupport::Exists(target + "\\staged.js"));
}

TEST(SecureDirWin32, WriteFreshFileReplacesAReadOnlyCopy) {
  testsupport::TempDir tmp;
  std::string path = tmp / "routes.txt";
  // The old content is longer than the new, so an overwrite in place without truncating would
  // leave bytes behind.
  testsupport::WriteFile(path, "old and longer");
  SetFileAttributesW(sys::Wide(path).c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_FALSE(sys::WriteFreshFile(path, "new"));
  EXPECT_EQ(testsupport::ReadFile(path), "new");
}

}  // namespace
