/*
 * Chooses the proxy for a URL from the environment. The scheme decides between HTTPS_PROXY and
 * HTTP_PROXY, and upper case wins over lower case. An empty result means connect directly, which
 * happens when no proxy is set, the host is loopback, or any comma-separated NO_PROXY entry
 * matches. noProxyMatches checks one entry at a time.
 */
#include <charconv>
#include <cstdint>

#include "base/ipv4.h"
#include "base/text.h"
#include "http/http.h"
#include "http/url.h"
#include "sys/sys.h"

namespace http {
namespace {

// Returns the first of the two variables that is set and non-empty, otherwise an empty string.
std::string envFirst(const char* upper, const char* lower) {
  if (auto v = sys::Getenv(upper); v && !v->empty()) return *v;
  if (auto v = sys::Getenv(lower); v && !v->empty()) return *v;
  return {};
}

// One NO_PROXY entry: "*", an IP, an IPv4 CIDR, or a domain (optionally
// with a leading "." or "*." for sub-domains only), each with an optional port.
bool noProxyMatches(std::string entry, const URL& u) {
  // Entries are compared case-insensitively and with surrounding spaces removed, so " Example.COM
  // " matches host "example.com".
  entry = base::ToLower(base::TrimSpace(entry));
  if (entry.empty()) return false;
  if (entry == "*") return true;
  if (auto slash = entry.find('/'); slash != std::string::npos) {
    std::string_view bitsText = std::string_view(entry).substr(slash + 1);
    int bits = -1;
    auto r = std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), bits);
    auto net = base::ParseIPv4(std::string_view(entry).substr(0, slash)), ip = base::ParseIPv4(u.host);
    if (!net || !ip || r.ec != std::errc() || r.ptr != bitsText.data() + bitsText.size() || bits < 0 || bits > 32) {
      return false;
    }
    // Zero bits is special-cased because shifting by 32 is undefined. With /0 every IPv4 host
    // matches; /24 gives mask 0xFFFFFF00.
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (*net & mask) == (*ip & mask);
  }
  std::string port;
  // The port is split off only when there is exactly one colon, so an entry with several colons
  // keeps them all. "example.com:8080" becomes host "example.com" and port "8080".
  if (auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) {
    port = entry.substr(colon + 1);
    entry.resize(colon);
  }
  if (!port.empty() && port != std::to_string(u.EffectivePort())) return false;
  // "*.example.com" becomes ".example.com".
  if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
  // A leading dot matches strict sub-domains only: "a.example.com" matches, "example.com" itself
  // does not.
  if (entry[0] == '.') {
    return u.host.size() > entry.size() && u.host.compare(u.host.size() - entry.size(), entry.size(), entry) == 0;
  }
  // A bare domain matches itself and any sub-domain, but not "badexample.com", because the suffix
  // must start with a dot.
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
  // Loopback hosts always bypass the proxy, whatever NO_PROXY says.
  if (proxy.empty() || IsLoopbackHost(u->host)) return {};
  for (const auto& entry : base::Split(envFirst("NO_PROXY", "no_proxy"), ",")) {
    if (noProxyMatches(entry, *u)) return {};
  }
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

}  // namespace http
