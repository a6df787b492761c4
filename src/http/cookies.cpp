/*
 * Keeps the cookies a client receives and builds the Cookie header for later requests, with one
 * mutex around both calls. SetCookies parses each Set-Cookie line into a Cookie and settles its
 * expiry, domain and default path against the answering URL. It then replaces any stored cookie
 * with the same name, domain and path. CookieHeader walks the stored list in order, drops expired
 * cookies, and joins those whose host, path and Secure flag fit the request.
 */
#include "http/cookies.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/calendar.h"
#include "base/text.h"
#include "http/url.h"

namespace http {
namespace {

constexpr long long kFarFuture = 253402300799;  // 9999-12-31 23:59:59 UTC

long long nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "Wdy, DD Mon YYYY HH:MM:SS GMT" and its dash form; nothing when unreadable.
std::optional<long long> parseHTTPDate(const std::string& s) {
  static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
  // Dashes become spaces, so the dash form splits into the same fields as the space form; the
  // empty pieces left by doubled spaces are dropped below.
  std::string t = base::ReplaceAll(s, "-", " ");
  auto parts = base::Split(base::TrimSpace(t), " ");
  std::vector<std::string> f;
  for (auto& p : parts) if (!p.empty()) f.push_back(p);
  if (f.size() < 5) return std::nullopt;
  // Field 0, the weekday, is not checked; atoi yields 0 for a non-numeric day, which the check
  // below rejects.
  int day = std::atoi(f[1].c_str());
  int mon = 0;
  // Only the first three letters are compared, so full month names match too; no match leaves mon
  // at 0.
  for (int i = 0; i < 12; ++i) if (base::EqualFold(f[2].substr(0, 3), kMonths[i])) mon = i + 1;
  int year = std::atoi(f[3].c_str());
  // Two-digit years below 70 become 20xx (5 gives 2005); 70 to 99 become 19xx (94 gives 1994).
  if (year < 100) year += year < 70 ? 2000 : 1900;
  int hh = 0, mm = 0, ss = 0;
  if (std::sscanf(f[4].c_str(), "%d:%d:%d", &hh, &mm, &ss) != 3 || mon == 0 || day <= 0 || hh < 0 || mm < 0 ||
      ss < 0) {
    return std::nullopt;
  }
  // A date that does not exist (31 Feb) is no date.
  auto secs = base::UnixSeconds({year, static_cast<unsigned>(mon), static_cast<unsigned>(day),
                                 static_cast<unsigned>(hh), static_cast<unsigned>(mm), static_cast<unsigned>(ss)});
  if (!secs) return std::nullopt;
  return *secs;
}

// A Max-Age value: an optional "-" and digits only; anything else is no
// value at all and the attribute is ignored. Values past the range count
// as the farthest future (or past).
std::optional<long long> parseMaxAge(const std::string& v) {
  // digits is where the digits start: 1 after a leading minus, else 0. A lone "-" keeps 0 and then
  // fails the digit check.
  std::size_t digits = v.size() > 1 && v[0] == '-' ? 1 : 0;
  if (v.size() == digits || v.find_first_not_of("0123456789", digits) != std::string::npos) return std::nullopt;
  long long n = 0;
  auto r = std::from_chars(v.data() + digits, v.data() + v.size(), n);
  // An overflow either way becomes kFarFuture before the sign is applied, so a huge negative value
  // yields -kFarFuture.
  if (r.ec == std::errc::result_out_of_range) n = kFarFuture;
  return digits ? -n : n;
}

// "a.example.com" matches "example.com"; "badexample.com" does not, because a dot must precede the
// suffix.
bool domainMatch(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// A prefix counts only at a segment boundary: "/docs" matches "/docs/x" but not "/docsx", and
// "/docs/" matches through its own trailing slash.
bool pathMatch(const std::string& reqPath, const std::string& cookiePath) {
  if (reqPath == cookiePath) return true;
  if (reqPath.rfind(cookiePath, 0) != 0) return false;
  return cookiePath.back() == '/' || reqPath[cookiePath.size()] == '/';
}

// A colon marks an IPv6 literal; digits and dots alone are taken as IPv4.
bool isIP(const std::string& host) {
  return host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

void CookieJar::SetCookies(const URL& u, const std::vector<std::string>& setCookie) {
  std::lock_guard lock(mu_);
  long long now = nowUnix();
  for (const auto& line : setCookie) {
    auto attrs = base::Split(line, ";");
    // The first segment must be name=value; without '=' the whole line is skipped.
    std::string first = base::TrimSpace(attrs[0]);
    auto eq = first.find('=');
    if (eq == std::string::npos) continue;
    Cookie c;
    c.name = base::TrimSpace(first.substr(0, eq));
    c.value = base::TrimSpace(first.substr(eq + 1));
    if (c.value.size() >= 2 && c.value.front() == '"' && c.value.back() == '"') c.value = c.value.substr(1, c.value.size() - 2);
    if (c.name.empty()) continue;
    std::optional<long long> maxAge, expires;
    for (std::size_t i = 1; i < attrs.size(); ++i) {
      std::string a = base::TrimSpace(attrs[i]);
      auto e = a.find('=');
      // Attribute names are compared lower-cased; a bare flag such as Secure gets an empty value.
      std::string key = base::ToLower(base::TrimSpace(a.substr(0, e)));
      std::string val = e == std::string::npos ? "" : base::TrimSpace(a.substr(e + 1));
      if (key == "domain" && !val.empty()) {
        // ".example.com" and "example.com" are stored alike; a Domain attribute lets the cookie
        // reach subdomains.
        if (val[0] == '.') val.erase(0, 1);
        c.domain = base::ToLower(val);
        c.hostOnly = false;
      } else if (key == "path" && !val.empty() && val[0] == '/') {
        c.path = val;
      } else if (key == "secure") {
        c.secure = true;
      } else if (key == "max-age") {
        // An unreadable Max-Age or Expires is skipped and keeps any earlier readable one, while a
        // later readable one replaces it.
        if (auto secs = parseMaxAge(val)) maxAge = secs;
      } else if (key == "expires") {
        if (auto t = parseHTTPDate(val)) expires = t;
      }
    }
    // Max-Age wins over Expires wherever each stands.
    bool remove = false;
    if (maxAge) {
      // Zero or negative Max-Age, or a past Expires, makes the line a deletion: it still erases a
      // stored match below but adds nothing. With neither attribute, expires stays 0, a session
      // cookie.
      remove = *maxAge <= 0;
      // Comparing with kFarFuture - now keeps now + maxAge from overflowing and caps the result at
      // kFarFuture.
      if (!remove) c.expires = *maxAge > kFarFuture - now ? kFarFuture : now + *maxAge;
    } else if (expires) {
      remove = *expires <= now;
      if (!remove) c.expires = *expires;
    }
    if (c.hostOnly) {
      c.domain = u.host;
    } else if (!domainMatch(u.host, c.domain) || (isIP(u.host) && c.domain != u.host)) {
      continue;  // a site may not set cookies for another
    }
    if (c.path.empty()) {
      auto slash = u.path.rfind('/');
      // "/a/b/c" gives "/a/b"; "/a", an empty path or no slash gives "/".
      c.path = (slash == std::string::npos || slash == 0) ? "/" : u.path.substr(0, slash);
    }
    // Each insert first erases its match, so at most one stored entry shares name, domain and
    // path.
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
      if (it->name == c.name && it->domain == c.domain && it->path == c.path) {
        cookies_.erase(it);
        break;
      }
    }
    // A replaced cookie moves to the end, so it is listed after older ones.
    if (!remove) cookies_.push_back(std::move(c));
  }
}

std::string CookieJar::CookieHeader(const URL& u) {
  std::lock_guard lock(mu_);
  long long now = nowUnix();
  std::string path = u.path.empty() ? "/" : u.path;
  std::string out;
  for (auto it = cookies_.begin(); it != cookies_.end();) {
    // Expired cookies are dropped as they are met; session cookies (0) never expire here.
    if (it->expires != 0 && it->expires <= now) {
      it = cookies_.erase(it);
      continue;
    }
    // Host-only cookies need the exact host; domain cookies also reach subdomains.
    bool hostOk = it->hostOnly ? u.host == it->domain : domainMatch(u.host, it->domain);
    if (hostOk && pathMatch(path, it->path) && (!it->secure || u.scheme == "https")) {
      if (!out.empty()) out += "; ";
      out += it->name + "=" + it->value;
    }
    ++it;
  }
  return out;
}

}  // namespace http
