// The progress side of the bridge: format, then call the plain handler.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "bridge/oc_progress_bridge.h"

namespace {

std::atomic<oc_progress_handler> g_handler{nullptr};

void progressCallback(void* privdata, int level, const char* fmt, ...) {
  oc_progress_handler handler = g_handler.load();
  if (!handler || !fmt) return;
  char small[1024];
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    handler(privdata, level, small);
    return;
  }
  // Messages of any length: format again into a buffer that fits.
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, again);
  va_end(again);
  handler(privdata, level, big.data());
}

}  // namespace

extern "C" {

OC_BRIDGE_API void oc_set_progress_handler(oc_progress_handler handler) { g_handler.store(handler); }

OC_BRIDGE_API oc_progress_callback oc_get_progress_callback(void) { return progressCallback; }

}  // extern "C"
