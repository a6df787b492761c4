#pragma once
// Records a native crash (most likely inside libopenconnect or Wintun) in the
// application log before the process dies.

#include <cstddef>

#include "sys/sys.h"

namespace native {

// Only the first call has an effect.
void InstallCrashGuard();

// The crash line without time stamp or level; fixed buffer, no allocation,
// so it can run inside a signal handler. Returns the length written.
std::size_t formatCrashLine(char* buf, std::size_t size, const sys::CrashInfo& info, int pid);

}  // namespace native
