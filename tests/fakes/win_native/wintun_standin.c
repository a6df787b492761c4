/* A stand-in for wintun.dll in the Windows test set, with the exports of the
 * Wintun interface the client and libopenconnect resolve. By default it
 * answers like a machine whose Wintun driver cannot be installed. With
 * MARLO_STANDIN_WINTUN=adapter it hands out an adapter that no network
 * stack knows, and reports each call through the caller's logger, so a test
 * sees which calls arrive with which arguments. No session is ever started:
 * there is no driver behind it. Never shipped. */
#include <windows.h>
#include <ifdef.h>
#include <stdio.h>

typedef struct standin_adapter *WINTUN_ADAPTER_HANDLE;
typedef struct standin_session *WINTUN_SESSION_HANDLE;
typedef enum { WINTUN_LOG_INFO, WINTUN_LOG_WARN, WINTUN_LOG_ERR } WINTUN_LOGGER_LEVEL;
typedef void(CALLBACK *WINTUN_LOGGER_CALLBACK)(WINTUN_LOGGER_LEVEL level, DWORD64 timestamp, const WCHAR *message);

static WINTUN_LOGGER_CALLBACK logger;
static int adapter_token;

static BOOL hands_out_adapters(void) {
  char mode[16];
  DWORD n = GetEnvironmentVariableA("MARLO_STANDIN_WINTUN", mode, sizeof mode);
  return n > 0 && n < sizeof mode && lstrcmpA(mode, "adapter") == 0;
}

static void say(const WCHAR *message) {
  FILETIME now;
  ULARGE_INTEGER t;
  if (!logger) return;
  GetSystemTimeAsFileTime(&now);
  t.LowPart = now.dwLowDateTime, t.HighPart = now.dwHighDateTime;
  logger(WINTUN_LOG_INFO, t.QuadPart, message);
}

__declspec(dllexport) WINTUN_ADAPTER_HANDLE WINAPI WintunCreateAdapter(const WCHAR *name, const WCHAR *type,
                                                                       const GUID *requested) {
  WCHAR line[300];
  if (!hands_out_adapters()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return NULL;
  }
  _snwprintf(line, 299, L"standin WintunCreateAdapter name=%ls type=%ls guid=%ls", name ? name : L"(null)",
             type ? type : L"(null)", requested ? L"given" : L"none");
  line[299] = L'\0';
  say(line);
  return (WINTUN_ADAPTER_HANDLE)&adapter_token;
}

__declspec(dllexport) WINTUN_ADAPTER_HANDLE WINAPI WintunOpenAdapter(const WCHAR *name) {
  (void)name;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return NULL;
}

__declspec(dllexport) void WINAPI WintunCloseAdapter(WINTUN_ADAPTER_HANDLE adapter) {
  if (adapter == (WINTUN_ADAPTER_HANDLE)&adapter_token) say(L"standin WintunCloseAdapter");
}

__declspec(dllexport) BOOL WINAPI WintunDeleteDriver(void) { return TRUE; }

__declspec(dllexport) void WINAPI WintunGetAdapterLUID(WINTUN_ADAPTER_HANDLE adapter, NET_LUID *luid) {
  (void)adapter;
  luid->Value = 0;
}

__declspec(dllexport) DWORD WINAPI WintunGetRunningDriverVersion(void) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

__declspec(dllexport) void WINAPI WintunSetLogger(WINTUN_LOGGER_CALLBACK new_logger) { logger = new_logger; }

__declspec(dllexport) WINTUN_SESSION_HANDLE WINAPI WintunStartSession(WINTUN_ADAPTER_HANDLE adapter, DWORD capacity) {
  (void)adapter, (void)capacity;
  SetLastError(ERROR_NOT_SUPPORTED);
  return NULL;
}

__declspec(dllexport) void WINAPI WintunEndSession(WINTUN_SESSION_HANDLE session) { (void)session; }

__declspec(dllexport) HANDLE WINAPI WintunGetReadWaitEvent(WINTUN_SESSION_HANDLE session) {
  (void)session;
  return NULL;
}

__declspec(dllexport) BYTE *WINAPI WintunReceivePacket(WINTUN_SESSION_HANDLE session, DWORD *size) {
  (void)session, (void)size;
  SetLastError(ERROR_NO_MORE_ITEMS);
  return NULL;
}

__declspec(dllexport) void WINAPI WintunReleaseReceivePacket(WINTUN_SESSION_HANDLE session, const BYTE *packet) {
  (void)session, (void)packet;
}

__declspec(dllexport) BYTE *WINAPI WintunAllocateSendPacket(WINTUN_SESSION_HANDLE session, DWORD size) {
  (void)session, (void)size;
  SetLastError(ERROR_BUFFER_OVERFLOW);
  return NULL;
}

__declspec(dllexport) void WINAPI WintunSendPacket(WINTUN_SESSION_HANDLE session, const BYTE *packet) {
  (void)session, (void)packet;
}
