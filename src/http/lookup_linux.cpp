/*
 * Resolves a host to its IPv4 addresses as dotted-quad strings through getaddrinfo, asking only
 * for AF_INET stream results.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "http/http.h"

namespace http {

std::vector<std::string> LookupIPv4(const std::string& host) {
  std::vector<std::string> out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    char buf[INET_ADDRSTRLEN];
    auto* sin = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) {
      std::string s = buf;
      bool seen = false;
      // Repeated addresses are dropped, keeping the resolver's first-seen order.
      for (auto& o : out) seen = seen || o == s;
      if (!seen) out.push_back(s);
    }
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace http
