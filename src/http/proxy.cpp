#include <cstdint>
#include <cstdio>

#include "base/text.h"
#include "http/http.h"
#include "http/url.h"
#include "sys/sys.h"

namespace http {
namespace {

std::string envFirst(const char* upper, const char* lower) {
  if (auto v = sys::Getenv(upper); v && !v->empty()) return *v;
  if (auto v = sys::Getenv(lower); v && !v->empty()) return *v;
  return {};
}

bool parseIPv4(const std::string& s, std::uint32_t* out) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  *out = (a << 24) | (b << 16) | (c << 8) | d;
  return true;
}

// One NO_PROXY entry: "*", an IP, an IPv4 CIDR, or a domain (optionally
// with a leading "." or "*." for sub-domains only), each with an optional port.
bool noProxyMatches(std::string entry, const URL& u) {
  entry = base::ToLower(base::TrimSpace(entry));
  if (entry.empty()) return false;
  if (entry == "*") return true;
  if (auto slash = entry.find('/'); slash != std::string::npos) {
    std::uint32_t net, ip;
    int bits = std::atoi(entry.c_str() + slash + 1);
    if (!parseIPv4(entry.substr(0, slash), &net) || !parseIPv4(u.host, &ip) || bits < 0 || bits > 32) return false;
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (net & mask) == (ip & mask);
  }
  std::string port;
  if (auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) {
    port = entry.substr(colon + 1);
    entry.resize(colon);
  }
  if (!port.empty() && port != std::to_string(u.EffectivePort())) return false;
  if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
  if (entry[0] == '.') {
    return u.host.size() > entry.size() && u.host.compare(u.host.size() - entry.size(), entry.size(), entry) == 0;
  }
  if (u.host == entry) return true;
  std::string dotted = "." + entry;
  return u.host.size() > dotted.size() &&
         u.host.compare(u.host.size() - dotted.size(), dotted.size(), dotted) == 0;
}

}  // namespace

std::string ProxyFromEnvironment(const std::string& url) {
  auto u = ParseURL(url);
  if (!u) return {};
  std::string proxy = u->scheme == "https" ? envFirst("HTTPS_PROXY", "https_proxy")
                                           : envFirst("HTTP_PROXY", "http_proxy");
  if (proxy.empty() || IsLoopbackHost(u->host)) return {};
  for (const auto& entry : base::Split(envFirst("NO_PROXY", "no_proxy"), ",")) {
    if (noProxyMatches(entry, *u)) return {};
  }
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

}  // namespace http
