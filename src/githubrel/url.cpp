// The routes and the rules that keep every address on GitHub's origins.
#include <algorithm>

#include "base/text.h"
#include "githubrel/githubrel.h"
#include "http/url.h"

namespace githubrel {
namespace {

// Every built address puts this owner/repository path right after the web or API origin.
constexpr std::string_view kRepo = "TALVEK/clients";

bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  // A case-insensitive prefix test; a string shorter than the prefix never matches.
  return s.size() >= prefix.size() && base::EqualFold(s.substr(0, prefix.size()), prefix);
}

// https, no user information: the only URLs the rules look at further.
std::optional<http::URL> parseHttps(std::string_view text) {
  auto u = http::ParseURL(text);
  // Only https URLs with no user information go further.
  if (!u || u->scheme != "https" || !u->userinfo.empty()) return std::nullopt;
  return *u;
}

// Tags and file names come from outside data; they stay one path segment.
std::string escapeSegment(std::string_view s) { return base::PercentEncode(s, "+"); }

}  // namespace

// Empty and blank parts are dropped: ";;a; ;b" gives {"a","b"}.
std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> out;
  for (auto& part : base::Split(list, ";")) {
    std::string t = base::TrimSpace(part);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

std::string normalizePrefix(std::string_view prefix) {
  std::string p = base::TrimSpace(prefix);
  if (!hasPrefixFold(p, "https://")) return {};
  if (p.back() != '/') p += '/';
  return p;
}

Rules::Rules(Hosts hosts) : hosts_(std::move(hosts)) {
  table_.push_back({"direct", Via::Direct, ""});
  for (const auto& h : hosts_.proxies) table_.push_back({h, Via::Prefix, "https://" + h + "/"});
  if (!hosts_.mirror.empty()) table_.push_back({"mirror", Via::Mirror, "https://" + hosts_.mirror + "/"});
  for (const auto& h : hosts_.github) origins_.push_back("https://" + h + "/");
}

bool Rules::isGitHubOrigin(std::string_view url) const {
  std::string t = base::TrimSpace(url);
  if (t.empty() || hasPrefixFold(t, "http://")) return false;
  if (!parseHttps(t)) return false;
  for (const auto& o : origins_) {
    // The comparison is case-sensitive and includes the trailing slash, so a longer host name that
    // merely starts with an origin's host does not match.
    if (t.compare(0, o.size(), o) == 0) return true;
  }
  return false;
}

std::string Rules::apply(std::string_view url, const route& r) const {
  // Only GitHub URLs are routed; anything else becomes an empty string.
  if (!isGitHubOrigin(url)) return {};
  std::string t = base::TrimSpace(url);
  switch (r.via) {
    case Via::Direct:
      return t;
    case Via::Prefix: {
      std::string p = normalizePrefix(r.prefix);
      // A proxy route puts the whole GitHub URL after the proxy prefix.
      return p.empty() ? std::string() : p + t;
    }
    case Via::Mirror: {
      std::string web = webOrigin();
      std::string m = normalizePrefix(r.prefix);
      // The mirror serves only URLs under the web origin: that origin is swapped for the mirror
      // prefix, and the path and query are kept. The match is done on lower-cased text, but the
      // cut is taken from the original.
      if (web.empty() || m.empty() || base::ToLower(t).compare(0, web.size(), web) != 0) return {};
      return m + t.substr(web.size());
    }
  }
  return {};
}

std::pair<std::string, bool> Rules::unwrap(std::string_view url) const {
  auto u = parseHttps(base::TrimSpace(url));
  if (!u) return {{}, false};
  std::string text = u->String();
  std::string lower = base::ToLower(text);
  for (const auto& r : table_) {
    if (r.via != Via::Prefix) continue;
    std::string p = normalizePrefix(r.prefix);
    if (p.empty() || lower.compare(0, p.size(), base::ToLower(p)) != 0) continue;
    std::string rest = text.substr(p.size());
    // The first matching proxy decides: its remainder is GitHub or nothing.
    if (hasPrefixFold(rest, "https://") && isGitHubOrigin(rest)) return {rest, true};
    return {{}, false};
  }
  // A URL on the mirror host is turned back into the same path and query under the web origin, and
  // it must then pass as GitHub.
  if (!hosts_.mirror.empty() && base::EqualFold(u->HostPort(), hosts_.mirror)) {
    auto web = http::ParseURL(webOrigin());
    if (!web) return {{}, false};
    std::string under = web->scheme + "://" + web->HostPort() + u->path + (u->hasQuery ? "?" + u->query : "");
    if (isGitHubOrigin(under)) return {under, true};
    return {{}, false};
  }
  // A plain GitHub URL passes through unchanged.
  if (isGitHubOrigin(text)) return {text, true};
  return {{}, false};
}

bool Rules::isAllowedWrapped(std::string_view url) const {
  std::string t = base::TrimSpace(url);
  if (t.empty() || hasPrefixFold(t, "http://")) return false;
  auto [under, found] = unwrap(t);
  return found && isGitHubOrigin(under);
}

std::string Rules::releaseListURL() const {
  std::string api = apiOrigin();
  // Asks for the first 30 releases only.
  return api.empty() ? std::string() : api + "repos/" + std::string(kRepo) + "/releases?per_page=30";
}

std::string Rules::latestManifestURL() const {
  std::string web = webOrigin();
  return web.empty() ? std::string() : web + std::string(kRepo) + "/releases/latest/download/manifest.json";
}

std::string Rules::releaseDownloadURL(std::string_view tag, std::string_view file) const {
  std::string t = base::TrimSpace(tag), f = base::TrimSpace(file);
  if (t.empty() || f.empty() || webOrigin().empty()) return {};
  // The tag and the file name are each percent-encoded as one path segment; if either is blank, or
  // there is no web origin, the result is empty.
  return webOrigin() + std::string(kRepo) + "/releases/download/" + escapeSegment(t) + "/" + escapeSegment(f);
}

std::string Rules::manifestURL(std::string_view tag) const { return releaseDownloadURL(tag, "manifest.json"); }

std::string Rules::releasePageURL(std::string_view tag) const {
  std::string t = base::TrimSpace(tag);
  if (t.empty() || webOrigin().empty()) return {};
  return webOrigin() + std::string(kRepo) + "/releases/tag/" + escapeSegment(t);
}

void sortProbes(std::vector<probeResult>& results) {
  // A stable sort puts the fastest first; equal times fall back to route id, and equal ids keep
  // their original order.
  std::stable_sort(results.begin(), results.end(), [](const probeResult& a, const probeResult& b) {
    if (a.ms != b.ms) return a.ms < b.ms;
    return a.route.id < b.route.id;
  });
}

}  // namespace githubrel
