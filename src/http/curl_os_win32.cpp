#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <vector>

#include "http/curl_os.h"
#include "sys/server_trust.h"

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
  // and the leaf against the URL's host. Revocation is not looked up (nor
  // is it on Linux): the lookup would go out beside the tunnel's routes and
  // stall where the list's host cannot be reached.
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
}

// Schannel's own check is not the only one: Wine's Schannel makes none, so
// the chain it received is put to Windows' chain engine with the host
// name, as the VPN gateway's certificate is.
std::string RefuseServer(CURL* c, const std::string& host) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_SCHANNEL || !info->internals) {
    return "tls: failed to verify certificate: no TLS session to check";
  }
  PCCERT_CONTEXT leaf = nullptr;
  if (QueryContextAttributesW(static_cast<CtxtHandle*>(info->internals), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf) !=
          SEC_E_OK ||
      !leaf) {
    return "tls: failed to verify certificate: the server sent none";
  }
  std::vector<std::string> chain{
      std::string(reinterpret_cast<const char*>(leaf->pbCertEncoded), leaf->cbCertEncoded)};
  for (PCCERT_CONTEXT other = nullptr; (other = CertEnumCertificatesInStore(leaf->hCertStore, other));) {
    std::string der(reinterpret_cast<const char*>(other->pbCertEncoded), other->cbCertEncoded);
    if (der != chain.front()) chain.push_back(std::move(der));
  }
  CertFreeCertificateContext(leaf);
  if (sys::SystemTrustsServerChain(chain, host)) return {};
  return "tls: failed to verify certificate: x509: certificate is not trusted by Windows for " + host;
}

}  // namespace http::curlos
