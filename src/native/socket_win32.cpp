/*
 * Windows side of the socket layer: Winsock is started once, the command byte goes out with send,
 * and error codes become text through FormatMessageW.
 */
#include <winsock2.h>
#include <windows.h>

#include <mutex>

#include "base/format.h"
#include "native/socket.h"
#include "sys/win32_text.h"

namespace native {
namespace {

std::once_flag g_wsaOnce;

// call_once makes concurrent first sends start Winsock a single time.
void ensureWSA() {
  std::call_once(g_wsaOnce, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// System text is narrowed to UTF-8, or "Windows error N" when none exists. Trailing CR, LF and
// periods are trimmed, e.g. "The parameter is incorrect.\r\n" becomes "The parameter is
// incorrect".
base::Error systemError(int code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n && buf ? sys::Narrow(std::wstring_view(buf, n)) : base::Sprintf("Windows error %d", code);
  // FormatMessageW allocated this buffer, so LocalFree releases it.
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return base::Error::New(text);
}

}  // namespace

base::Error InvalidArgumentError() { return systemError(ERROR_INVALID_PARAMETER); }

base::Error SendOneByte(std::intptr_t socket, unsigned char byte) {
  ensureWSA();
  char b = static_cast<char>(byte);
  if (send(static_cast<SOCKET>(socket), &b, 1, 0) == SOCKET_ERROR) {
    int err = WSAGetLastError();
    // A zero code still yields an error, the invalid-parameter one.
    return err ? systemError(err) : InvalidArgumentError();
  }
  return {};
}

}  // namespace native

namespace native {

// Windows keeps no such descriptors, so there is nothing to close.
void releaseLeakedTunDescriptors() {}

}  // namespace native
