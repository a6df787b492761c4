// The held installer on Windows: while the client holds it between its
// last check and the setup's start, no other program can change it.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/i18n.h"
#include "githubrel/launch.h"
#include "githubrel/system.h"
#include "support/temp_dir.h"
#include "sys/win32_text.h"

namespace {

// Opens the installer through HeldInstaller with the SHA-256 and size of the bytes just written.
// It then checks from outside the holder that writing, renaming and deleting the file fail while
// it is held, that reading still works, and that LaunchSetup refuses a file whose bytes changed
// after release.
TEST(LaunchWin32, NobodyWritesRenamesOrDeletesTheInstallerWhileItIsHeld) {
  testsupport::TempDir dir;
  std::string file = dir / "update-setup.exe";
  std::string bytes(8192, 'S');
  testsupport::WriteFile(file, bytes);
  githubrel::sys::Sha256 h;
  h.Update(bytes.data(), bytes.size());
  std::string sha = h.HexFinal();
  std::wstring wfile = sys::Wide(file);

  // The hash and size match the file on disk, so Open is expected to pass its check; if it does
  // not, the assertion prints the error text.
  auto held = githubrel::HeldInstaller::Open(file, sha, static_cast<std::int64_t>(bytes.size()));
  ASSERT_TRUE(held) << held.error().Text();
  // The writer offers every share flag, so a failure here can only come from the share mode the
  // held handle allows, which the sharing-violation check confirms.
  HANDLE writer = CreateFileW(wfile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_FALSE(MoveFileExW(wfile.c_str(), sys::Wide(dir / "other.exe").c_str(), 0));
  EXPECT_FALSE(DeleteFileW(wfile.c_str()));
  // Readers may share it: the setup reads itself.
  HANDLE reader = CreateFileW(wfile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

  // Releasing the held object must close its handle: an exclusive write open (share mode 0) only
  // succeeds when no other handle to the file remains.
  held->reset();
  writer = CreateFileW(wfile.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

  // A file changed after the download's verification never starts.
  bool was = base::englishUI();
  // English is forced so the error texts compare exactly; the earlier language setting is restored
  // at the end.
  base::SetEnglish(true);
  // The new content has the same size and different bytes, so only the hash can reveal the change.
  testsupport::WriteFile(file, std::string(8192, 'T'));
  EXPECT_EQ(githubrel::LaunchSetup(file, sha, static_cast<std::int64_t>(bytes.size())).Text(),
            "The installer changed after it was verified; setup did not start");
  // A missing file gets its own message, distinct from a changed one.
  EXPECT_EQ(githubrel::LaunchSetup(dir / "missing.exe", sha, 8192).Text(), "Installer not found");
  base::SetEnglish(was);
}

}  // namespace
