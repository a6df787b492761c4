/*
 * Resolves a host to its IPv4 addresses as dotted-quad strings through GetAddrInfoW, starting
 * Winsock once per process before the first lookup.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "base/format.h"
#include "http/http.h"
#include "sys/win32_text.h"

namespace http {

std::vector<std::string> LookupIPv4(const std::string& host) {
  static std::once_flag wsa;
  std::call_once(wsa, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
  std::vector<std::string> out;
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* res = nullptr;
  // The host goes through sys::Wide for the wide-character resolver call.
  if (GetAddrInfoW(sys::Wide(host).c_str(), nullptr, &hints, &res) != 0) return out;
  for (ADDRINFOW* a = res; a; a = a->ai_next) {
    auto* sin = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&sin->sin_addr);
    // sin_addr holds network order, so b[0] is the first octet: bytes 10, 0, 0, 1 print as
    // 10.0.0.1.
    std::string s = base::Sprintf("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    bool seen = false;
    // Repeats are dropped, keeping first-seen order.
    for (auto& o : out) seen = seen || o == s;
    if (!seen) out.push_back(s);
  }
  FreeAddrInfoW(res);
  return out;
}

}  // namespace http
