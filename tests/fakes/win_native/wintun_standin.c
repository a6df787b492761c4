/* A stand-in for wintun.dll in the Windows test set: the two calls the
 * client's probe child makes, answering like a machine whose Wintun driver
 * cannot be installed. Never shipped. */
#include <windows.h>

typedef struct standin_adapter *WINTUN_ADAPTER_HANDLE;

__declspec(dllexport) WINTUN_ADAPTER_HANDLE WINAPI WintunCreateAdapter(const WCHAR *name, const WCHAR *type,
                                                                       const GUID *requested) {
  (void)name, (void)type, (void)requested;
  SetLastError(ERROR_NOT_SUPPORTED);
  return NULL;
}

__declspec(dllexport) void WINAPI WintunCloseAdapter(WINTUN_ADAPTER_HANDLE adapter) { (void)adapter; }
