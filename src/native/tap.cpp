#include "native/tap.h"

#include "sys/sys.h"

namespace native {

bool IsWindows7() {
  sys::OsVersionInfo v = sys::OsVersion();
  return v.major == 6 && v.minor == 1;
}

}  // namespace native
