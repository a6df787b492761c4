#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "native/socket.h"

namespace native {

base::Error InvalidArgumentError() { return base::Error::New(::strerror(EINVAL)); }

base::Error SendOneByte(std::intptr_t socket, unsigned char byte) {
  // The pipe is a socket on Windows and a pipe fd on Linux; write serves both here.
  if (::write(static_cast<int>(socket), &byte, 1) == -1) {
    int err = errno;
    return base::Error::New(::strerror(err ? err : EINVAL));
  }
  return {};
}

}  // namespace native
