/*
 * Parses absolute URLs into URL fields, rebuilds them as text, resolves references against a base
 * and recognises loopback hosts. ParseURL cuts the text from left to right: fragment, scheme,
 * "//", the authority up to the first '/' or '?', then path and query. ResolveReference hands
 * absolute and "//" references to ParseURL; for any other reference it edits a copy of the base.
 */
#include "http/url.h"

#include <cctype>
#include <vector>

#include "base/format.h"
#include "base/text.h"

namespace http {
namespace {

// A letter first, then only letters, digits, '+', '-' or '.'; an empty scheme fails.
bool validScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Removes "." and ".." segments of an absolute path.
std::string cleanDots(const std::string& path) {
  std::vector<std::string> out;
  auto parts = base::Split(path, "/");
  // Index 0 is the empty text before the leading '/'. A final "." or ".." keeps a trailing slash:
  // "/a/b/../c" gives "/a/c", and "/a/b/.." gives "/a/".
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto& p = parts[i];
    if (p == ".") {
      if (i + 1 == parts.size()) out.emplace_back();
    } else if (p == "..") {
      if (!out.empty()) out.pop_back();
      if (i + 1 == parts.size()) out.emplace_back();
    } else {
      out.push_back(p);
    }
  }
  return "/" + base::Join(out, "/");
}

}  // namespace

std::string URL::HostPort() const {
  // A host holding ':' is an IPv6 address stored without brackets, so the brackets are put back:
  // host "::1" with port "8080" gives "[::1]:8080".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port.empty() ? h : h + ":" + port;
}

int URL::EffectivePort() const {
  // Without a port, "https" means 443 and any other scheme means 80.
  if (!port.empty()) return std::atoi(port.c_str());
  return scheme == "https" ? 443 : 80;
}

std::string URL::String() const {
  std::string s = scheme + "://";
  if (!userinfo.empty()) s += userinfo + "@";
  s += HostPort();
  s += path;
  if (hasQuery) s += "?" + query;
  return s;
}

base::Result<URL> ParseURL(std::string_view text) {
  URL u;
  auto fail = [&](std::string_view why) {
    return base::Errorf("parse %q: %s", std::string(text), why);
  };
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("invalid control character in URL");
  }
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto colon = rest.find(':');
  if (colon == std::string_view::npos || !validScheme(rest.substr(0, colon))) return fail("missing protocol scheme");
  u.scheme = base::ToLower(rest.substr(0, colon));
  rest = rest.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return fail("missing host");
  rest = rest.substr(2);
  auto end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // The last '@' ends the userinfo, so "a@b@h" gives userinfo "a@b" and host "h".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  // A bracketed host may be followed only by ":port": "[::1]:8080" gives host "::1" and port
  // "8080".
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    u.host = base::ToLower(authority.substr(1, close - 1));
    authority = authority.substr(close + 1);
    if (!authority.empty()) {
      if (authority[0] != ':') return fail("invalid port");
      u.port = std::string(authority.substr(1));
    }
  } else {
    // The last ':' splits off the port. "h:" leaves an empty port, which the digit check below
    // accepts.
    auto pc = authority.rfind(':');
    if (pc != std::string_view::npos) {
      u.port = std::string(authority.substr(pc + 1));
      authority = authority.substr(0, pc);
    }
    u.host = base::ToLower(authority);
  }
  for (char c : u.port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return fail(base::Sprintf("invalid port %q after host", ":" + u.port));
  }
  for (char c : u.host) {
    if (c == ' ' || c == '%' || c == '<' || c == '>' || c == '"') return fail("invalid character in host name");
  }
  auto q = rest.find('?');
  u.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) {
    u.hasQuery = true;
    u.query = std::string(rest.substr(q + 1));
  }
  return u;
}

base::Result<URL> ResolveReference(const URL& base, std::string_view ref) {
  std::string r = base::TrimSpace(ref);
  if (auto hash = r.find('#'); hash != std::string::npos) r.resize(hash);
  auto colon = r.find(':');
  auto slash = r.find('/');
  // A scheme counts only when its ':' comes before any '/', so "a/b:c" is read as a relative path.
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash) &&
      validScheme(r.substr(0, colon))) {
    return ParseURL(r);
  }
  if (r.rfind("//", 0) == 0) return ParseURL(base.scheme + ":" + r);
  URL u = base;
  u.hasQuery = false;
  u.query.clear();
  std::string pathPart = r;
  if (auto q = r.find('?'); q != std::string::npos) {
    pathPart = r.substr(0, q);
    u.hasQuery = true;
    u.query = r.substr(q + 1);
  }
  // An empty path keeps the base path. "?x" replaces only the query, and an empty reference
  // returns the base.
  if (pathPart.empty()) {
    if (!u.hasQuery) {
      u.hasQuery = base.hasQuery;
      u.query = base.query;
    }
    return u;
  }
  if (pathPart[0] == '/') {
    u.path = cleanDots(pathPart);
  } else {
    // A relative path joins the base's directory: base "/a/b" and "c" give "/a/c", and an empty
    // base path gives "/c".
    std::string dir = base.path.empty() ? "/" : base.path.substr(0, base.path.rfind('/') + 1);
    u.path = cleanDots(dir + pathPart);
  }
  return u;
}

bool IsLoopbackHost(std::string_view host) {
  std::string h = base::ToLower(host);
  if (h == "localhost" || h == "::1") return true;
  return h.rfind("127.", 0) == 0 && h.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace http
