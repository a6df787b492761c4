/*
 * Linux side of the socket layer: the command byte goes out with write, and tun descriptors left
 * open by the library are found through /proc/self/fd and closed.
 */
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "native/socket.h"

namespace native {

// EINVAL's text stands for a bad pipe value.
base::Error InvalidArgumentError() { return base::Error::New(::strerror(EINVAL)); }

base::Error SendOneByte(std::intptr_t socket, unsigned char byte) {
  // The pipe is a socket on Windows and a pipe fd on Linux; write serves both here.
  if (::write(static_cast<int>(socket), &byte, 1) == -1) {
    int err = errno;
    // An errno of 0 falls back to EINVAL, so the result is always an error.
    return base::Error::New(::strerror(err ? err : EINVAL));
  }
  return {};
}

}  // namespace native

#include <dirent.h>
#include <limits.h>

namespace native {

// Each entry's link target is compared with "/dev/net/tun". "." and ".." parse as 0 and are
// skipped with the standard streams and the directory's own descriptor. Matches are closed only
// after closedir, so closing never disturbs the scan.
void releaseLeakedTunDescriptors() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  int self = ::dirfd(d);
  std::vector<int> tun;
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == self) continue;
    char target[PATH_MAX];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink does not add a terminator, so only n bytes are compared.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == "/dev/net/tun") tun.push_back(fd);
  }
  ::closedir(d);
  for (int fd : tun) ::close(fd);
}

}  // namespace native
