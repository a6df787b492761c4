// The platform-free parts of starting the installer.
#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
#include "githubrel/launch.h"
#include "githubrel/system.h"
#include "native/platform.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace githubrel {

base::Error installerNotFound() { return base::Ef("Installer not found", "安装包不存在"); }

base::Error installerOpenFailed(const std::string& path, const std::string& why) {
  return base::Ef("Could not open the installer %s: %s", "无法打开安装包 %s: %s", path, why);
}

base::Error installerChanged() {
  return base::Ef("The installer changed after it was verified; setup did not start", "安装包校验后被改动，安装未开始");
}

// A size of zero or less skips the length check, so only the hash decides. A positive size that
// differs from the byte count returns false before anything is hashed. The digest is compared
// without regard to case, so upper-case expected digits still match, and a failed update or an
// empty digest counts as a mismatch.
bool sameInstaller(std::string_view bytes, std::string_view sha256, std::int64_t size) {
  if (size > 0 && static_cast<std::int64_t>(bytes.size()) != size) return false;
  sys::Sha256 h;
  if (!h.Update(bytes.data(), bytes.size())) return false;
  std::string hex = h.HexFinal();
  return !hex.empty() && base::EqualFold(hex, sha256);
}

std::string SetupStageDir() { return ::sys::JoinPath(native::kMachineDir, "updates"); }

base::Result<std::unique_ptr<HeldInstaller>> StageInstaller(const HeldInstaller& verified, std::string_view sha256,
                                                            std::int64_t size, const std::string& stageDir) {
  ::sys::SecureDir sd = ::sys::EnsureSecureDir(stageDir);
  // The folder's notes are logged as warnings even when the folder turns out usable.
  for (const auto& note : sd.notes) applog::Warn(note);
  auto refused = [&](const std::string& why) {
    return base::Ef("Setup did not start: the protected folder %s cannot be used (%s)",
                    "安装未开始：受保护的文件夹 %s 不可用（%s）", stageDir, why);
  };
  // Both a failure to prepare the folder and a folder that is not admin-only end in the same
  // refusal text, which carries the reason.
  if (sd.err) return refused(sd.err.Text());
  if (!sd.trusted) return refused(base::S("only an administrator can prepare it", "只有管理员才能创建"));
  // The copy keeps the verified file's base name, which lets LaunchSetup later look for a process
  // of that name.
  std::string staged = ::sys::JoinPath(stageDir, ::sys::BaseName(verified.path()));
  // Writes the bytes already held and checked, not a fresh read of the file at verified.path().
  if (auto err = ::sys::WriteFreshFile(staged, verified.bytes())) return refused(err.Text());
  // Reopens the copy and checks it again, so the returned holder covers the staged file itself.
  return HeldInstaller::Open(staged, sha256, size);
}

}  // namespace githubrel
