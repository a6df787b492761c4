#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include "http/curl_os.h"
#include "sys/sys.h"

namespace http::curlos {

curl_socket_t OpenSocket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

bool Connected(curl_socket_t fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

std::string ConnectFailure(long osErr) {
  if (osErr == ECONNREFUSED) return "connection refused";
  return osErr ? ::strerror(static_cast<int>(osErr)) : "";
}

void UseSystemTrust(CURL* c) {
  // The usual OpenSSL variables replace the system's trust store, as
  // other programs on this system do.
  if (auto f = sys::Getenv("SSL_CERT_FILE"); f && !f->empty()) curl_easy_setopt(c, CURLOPT_CAINFO, f->c_str());
  if (auto d = sys::Getenv("SSL_CERT_DIR"); d && !d->empty()) curl_easy_setopt(c, CURLOPT_CAPATH, d->c_str());
}

// OpenSSL's verification in the handshake is the whole check here.
std::string RefuseServer(CURL*, const std::string&) { return {}; }

}  // namespace http::curlos
