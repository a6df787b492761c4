// Linux side of the backend choice: the kernel's tun driver stands in for
// Wintun, and there is no TAP-Windows.
#include <fcntl.h>
#include <linux/if_tun.h>
// The C library's interface header, not the kernel's: the two clash in a
// unity batch that also holds the route code.
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "native/tap.h"

namespace native {

bool HasTapWindows() { return false; }

std::optional<TunPrepareResult> FixedTunBackend() {
  TunPrepareResult r;
  r.Backend = BackendKernelTun;
  r.Detail = "Linux tun driver (/dev/net/tun)";
  return r;
}

// Creates and drops a throw-away tun device, as the Windows child does with
// a Wintun adapter.
int RunWintunSmoke() {
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "wintun.dll not found in %s\n", "/dev/net/tun");
    return 2;
  }
  struct ifreq ifr {};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "marlo-smoke");
  if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
    std::fprintf(stderr, "WintunCreateAdapter failed: %s\n", ::strerror(errno));
    ::close(fd);
    return 4;
  }
  ::close(fd);  // a non-persistent device goes with its last descriptor
  std::fprintf(stderr, "wintun smoke ok\n");
  return 0;
}

}  // namespace native
