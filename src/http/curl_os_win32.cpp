#include <winsock2.h>
#include <windows.h>

#include "http/curl_os.h"

namespace http::curlos {

curl_socket_t OpenSocket(int family, int type, int protocol) {
  SOCKET s = ::socket(family, type, protocol);
  // Sockets are inheritable by default; an installer or helper we start
  // must not hold the connection open.
  if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

bool Connected(curl_socket_t fd) {
  sockaddr_storage peer{};
  int len = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

std::string ConnectFailure(long osErr) {
  switch (osErr) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAENETUNREACH: return "network is unreachable";
    case WSAEHOSTUNREACH: return "no route to host";
    default: return "";  // libcurl's own text is used
  }
}

void UseSystemTrust(CURL* c) {
  // With no CA file Schannel checks the chain against the Windows store
  // and the leaf against the URL's host. Revocation is not looked up, as
  // WinHTTP by default and OpenSSL on Linux do not: a lookup would leave
  // outside the tunnel's routes and stall on machines without a route.
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
}

}  // namespace http::curlos
