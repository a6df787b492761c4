// Adds and removes the tunnel address through IP Helper.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <mutex>

#include "bridge/oc_progress_bridge.h"

namespace {
std::mutex g_mu;
// Set only after a successful add; each later add replaces the context.
bool g_added = false;
// The handle that AddIPAddress returned; DeleteIPAddress needs it to find the entry again.
ULONG g_context = 0;

bool parse(const char* text, IPAddr* out) {
  IN_ADDR a{};
  if (!text || InetPtonA(AF_INET, text, &a) != 1) return false;
  *out = a.S_un.S_addr;
  return true;
}
}  // namespace

extern "C" {

OC_BRIDGE_API int oc_add_ipv4_address(int ifindex, const char* address, const char* netmask) {
  IPAddr addr = 0, mask = 0;
  // Returns 1 for a bad argument, otherwise the IP Helper error code.
  if (ifindex <= 0 || !parse(address, &addr) || !parse(netmask, &mask)) return 1;
  std::lock_guard lock(g_mu);
  ULONG context = 0, instance = 0;
  DWORD rc = AddIPAddress(addr, mask, static_cast<DWORD>(ifindex), &context, &instance);
  if (rc != NO_ERROR) return static_cast<int>(rc);
  g_added = true;
  g_context = context;
  return 0;
}

OC_BRIDGE_API void oc_restore_ipv4_address(void) {
  std::lock_guard lock(g_mu);
  if (!g_added) return;
  // The result is not checked, and the flag is cleared either way, so a second call does nothing.
  DeleteIPAddress(g_context);
  g_added = false;
}

}  // extern "C"
