#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "netcfg/owner_lock.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace netcfg {

base::Result<std::optional<TunnelOwner>> TakeTunnelOwnership(const std::string& folder, const std::string& role) {
  static int held = -1;  // kept open for the life of the process
  if (held >= 0) return std::optional<TunnelOwner>();
  std::string path = sys::JoinPath(folder, "tunnel.lock");
  // Not inherited by the programs we start, and never through a link.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return base::Errorf("tunnel lock %s: %s", path, std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    char buf[64] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    if (err != EWOULDBLOCK) return base::Errorf("tunnel lock %s: %s", path, std::strerror(err));
    TunnelOwner o;
    if (n <= 0 || !ParseOwnerRecord(std::string(buf, static_cast<std::size_t>(n)), &o)) o = TunnelOwner{};
    return std::optional<TunnelOwner>(o);
  }
  std::string record = FormatOwnerRecord({sys::ProcessId(), role});
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
    // The lock holds all the same; only the name for a second run is lost.
  }
  held = fd;
  return std::optional<TunnelOwner>();
}

}  // namespace netcfg
