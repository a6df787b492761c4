#pragma once
// oc_progress_bridge: libopenconnect reports progress through a variadic
// printf-style callback; this small library supplies that callback, formats
// each message and hands the finished text to a plain handler. It also adds
// the tunnel's IPv4 address and removes it again.

#ifdef _WIN32
#define OC_BRIDGE_API __declspec(dllexport)
#else
#define OC_BRIDGE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// privdata and level as libopenconnect passes them; message is finished text.
typedef int (*oc_progress_handler)(void* privdata, int level, const char* message);
typedef void (*oc_progress_callback)(void* privdata, int level, const char* fmt, ...);

// Stores the handler; a later call replaces it.
OC_BRIDGE_API void oc_set_progress_handler(oc_progress_handler handler);
// The callback to give libopenconnect; safe from any thread.
OC_BRIDGE_API oc_progress_callback oc_get_progress_callback(void);
// Adds address/netmask (dotted quads) to the interface; 0 on success.
OC_BRIDGE_API int oc_add_ipv4_address(int ifindex, const char* address, const char* netmask);
// Removes the address added last, if any.
OC_BRIDGE_API void oc_restore_ipv4_address(void);

#ifdef __cplusplus
}
#endif
