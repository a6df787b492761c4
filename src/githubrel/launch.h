#pragma once
// Starting a downloaded installer elevated, so that it can replace the
// client's files.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace githubrel {

// An installer file opened for reading and read whole, its bytes checked
// against the expected SHA-256 and size. On Windows nobody may write,
// rename or delete it while it is held, so the bytes checked are the
// bytes that run.
class HeldInstaller {
 public:
  // "Installer not found" only when the file is missing; other failures
  // to open or read say what happened; other bytes than expected are
  // refused as a file changed after its verification.
  static base::Result<std::unique_ptr<HeldInstaller>> Open(const std::string& path, std::string_view sha256,
                                                           std::int64_t size);
  ~HeldInstaller();
  HeldInstaller(const HeldInstaller&) = delete;
  HeldInstaller& operator=(const HeldInstaller&) = delete;

  const std::string& path() const { return path_; }
  const std::string& bytes() const { return bytes_; }

 private:
  HeldInstaller() = default;
  std::string path_, bytes_;
  std::intptr_t handle_ = -1;  // the platform's handle of the open file
};

// The elevated setup may load libraries from the folder it starts in, so
// it never starts from the user's own updates folder: the held bytes are
// copied under the same name into stageDir, a folder only administrators
// can change (made so, or refused), and that copy is checked again.
base::Result<std::unique_ptr<HeldInstaller>> StageInstaller(const HeldInstaller& verified, std::string_view sha256,
                                                            std::int64_t size, const std::string& stageDir);

// The machine folder's "updates": where the setup is started from.
std::string SetupStageDir();

// Starts the installer at path elevated with "/UPDATE=1": held and checked
// again, staged into SetupStageDir() and started from there, in that
// folder. Then waits up to 8 s for a process of that name.
base::Error LaunchSetup(const std::string& path, const std::string& sha256, std::int64_t size);

// Whether a process with this executable name (any case) runs.
bool ProcessRunning(const std::string& exeName);

// Texts shared by the platforms.
base::Error installerNotFound();
base::Error installerOpenFailed(const std::string& path, const std::string& why);
base::Error installerChanged();
// Whether bytes are the installer that was verified.
bool sameInstaller(std::string_view bytes, std::string_view sha256, std::int64_t size);

}  // namespace githubrel
