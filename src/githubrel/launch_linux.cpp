// The Linux client is installed and updated by the system's package
// manager; the held installer serves the shared checks.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/i18n.h"
#include "githubrel/launch.h"

namespace githubrel {

base::Result<std::unique_ptr<HeldInstaller>> HeldInstaller::Open(const std::string& path, std::string_view sha256,
                                                                 std::int64_t size) {
  // O_CLOEXEC keeps the descriptor out of any process this one starts.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // Only a missing file maps to "Installer not found"; any other errno goes into the
    // open-failure text.
    if (err == ENOENT) return installerNotFound();
    return installerOpenFailed(path, ::strerror(err));
  }
  // From here the holder owns fd, so every early return below closes it through the destructor.
  std::unique_ptr<HeldInstaller> held(new HeldInstaller);
  held->path_ = path;
  held->handle_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return installerOpenFailed(path, ::strerror(errno));
  // A directory reports EISDIR's text; any other non-regular file reports EINVAL's.
  if (!S_ISREG(st.st_mode)) return installerOpenFailed(path, ::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  // Refused before reading: a size other than the expected one, or anything over 1 GiB (1 << 30
  // bytes).
  if ((size > 0 && st.st_size != size) || st.st_size > (off_t{1} << 30)) return installerChanged();
  held->bytes_.resize(static_cast<std::size_t>(st.st_size));
  std::size_t at = 0;
  while (at < held->bytes_.size()) {
    ssize_t n = ::read(fd, held->bytes_.data() + at, held->bytes_.size() - at);
    // A read interrupted by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return installerOpenFailed(path, ::strerror(errno));
    // End of file before the expected length leaves at short, which the check below treats as a
    // changed file.
    if (n == 0) break;
    at += static_cast<std::size_t>(n);
  }
  if (at != held->bytes_.size() || !sameInstaller(held->bytes_, sha256, size)) return installerChanged();
  return held;
}

HeldInstaller::~HeldInstaller() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

// Always refuses on Linux, whatever the arguments.
base::Error LaunchSetup(const std::string&, const std::string&, std::int64_t) {
  return base::Ef("Installing updates is done by the package manager on Linux",
                  "Linux 上请通过软件包管理器安装更新");
}

// Always false here, since nothing is started on Linux.
bool ProcessRunning(const std::string&) { return false; }

}  // namespace githubrel
