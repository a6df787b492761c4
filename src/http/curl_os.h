#pragma once
// What the libcurl transport asks of the operating system: the sockets it
// opens, how a failed connect is worded, and whose roots it trusts.

#include <curl/curl.h>

#include <string>

namespace http::curlos {

// A socket for libcurl that child processes do not inherit.
curl_socket_t OpenSocket(int family, int type, int protocol);

// The TCP connection of fd is up (its peer has an address).
bool Connected(curl_socket_t fd);

// The words for libcurl's CURLINFO_OS_ERRNO after a failed connect:
// "connection refused" when the peer refused, else the system's text, or
// empty when the system has none for it.
std::string ConnectFailure(long osErr);

// Sets the certificate store libcurl verifies against.
void UseSystemTrust(CURL* c);

// Once the TLS handshake is done, before the request goes out: the reason
// to refuse the server's certificate for host, or empty.
std::string RefuseServer(CURL* c, const std::string& host);

}  // namespace http::curlos
