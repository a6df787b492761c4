// Measuring the routes, asking each for the newest release, and the cache.
#include <algorithm>
#include <filesystem>
#include <thread>

#include "applog/applog.h"
#include "base/file.h"
#include "base/i18n.h"
#include "base/text.h"
#include "build_settings.h"
#include "config/config.h"
#include "githubrel/client_parts.h"
#include "githubrel/githubrel.h"
#include "http/http.h"
#include "sys/path.h"

namespace githubrel {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// This is the body limit passed to each JSON request.
constexpr std::size_t kMaxJSON = 2097152;
// A DER signature of P-256 is at most 72 bytes; anything much larger is not one.
constexpr std::size_t kMaxSignature = 4096;

bool okStatus(int s) { return s >= 200 && s <= 299; }

struct Fetched {
  std::string body;  // exactly as served (the signature covers these bytes)
  // This is the address after redirects; checkRoute uses it to tell whether the answer came from a
  // GitHub origin.
  std::string finalURL;
};

// The redirect hook also admits GitHub origins, but the final address must still pass
// isAllowedWrapped. When api is set, the GitHub API media type is requested. Status is checked
// before readErr, so a non-2xx answer reports its code.
base::Result<Fetched> getJSON(const Rules& rules, const std::string& url, bool api, Millis timeout) {
  if (base::TrimSpace(url).empty() || !rules.isAllowedWrapped(url)) return base::Error::New("bad url");
  http::Client c = newClient(timeout, rules);
  http::Headers h = {{"User-Agent", kUserAgent}};
  if (api) h.push_back({"Accept", "application/vnd.github+json"});
  auto r = c.Get(url, h, kMaxJSON);
  if (!r) return r.error();
  if (!okStatus(r->status)) return base::Errorf("http %d", r->status);
  if (!rules.isAllowedWrapped(r->url)) return base::Error::New("redirect blocked");
  if (r->readErr) return r->readErr;
  if (!looksLikeJSON(r->body)) return base::Error::New("not json");
  return Fetched{std::move(r->body), r->url};
}

// A small binary asset (the manifest's signature) through the same route.
base::Result<std::string> getSmall(const Rules& rules, const std::string& url, Millis timeout) {
  // Same checks as getJSON, except the body is not tested as JSON because the signature is binary.
  if (url.empty() || !rules.isAllowedWrapped(url)) return base::Error::New("bad url");
  http::Client c = newClient(timeout, rules);
  auto r = c.Get(url, {{"User-Agent", kUserAgent}, {"Accept", "application/octet-stream"}}, kMaxSignature);
  if (!r) return r.error();
  if (!okStatus(r->status)) return base::Errorf("http %d", r->status);
  if (!rules.isAllowedWrapped(r->url)) return base::Error::New("redirect blocked");
  if (r->readErr) return r->readErr;
  return std::move(r->body);
}

// Empty when the route answered well.
std::string tryStatus(const Rules& rules, const std::string& method, const std::string& url, Millis timeout) {
  // The returned text is the failure reason that probeAll logs for the route.
  http::Client c = newClient(timeout, rules);
  http::Request req;
  req.method = method;
  req.url = url;
  req.headers = {{"User-Agent", kUserAgent}};
  auto r = c.Do(req, 0);  // the body stays unread
  if (!r) return r.error().Text();
  if (!okStatus(r->status)) return base::Sprintf("http %d", r->status);
  if (!rules.isAllowedWrapped(r->url)) return "redirect blocked";
  return {};
}

}  // namespace

// Connecting is capped at 8000 ms; timeout bounds the handshake, the headers and the whole
// request. Each redirect hop must be an allowed wrapped address or a GitHub origin, and a seventh
// hop is refused. The lambda holds its own copy of rules.
http::Options clientOptions(Millis timeout, const Rules& rules) {
  http::Options o;
  o.connectTimeout = Millis(8000);
  o.tlsHandshakeTimeout = timeout;
  o.responseHeaderTimeout = timeout;
  o.total = timeout;
  o.keepAlivePeriod = Millis(30000);
  o.maxRedirects = 7;
  o.checkRedirect = [rules](const std::string& next, int hops) -> base::Error {
    if (hops >= 7) return base::Error::New("too many redirects");
    if (!rules.isAllowedWrapped(next) && !rules.isGitHubOrigin(next)) return base::Error::New("redirect blocked");
    return {};
  };
  return o;
}

http::Client newClient(Millis timeout, const Rules& rules) { return http::Client(clientOptions(timeout, rules)); }

Settings SettingsFromBuild() {
  Settings s;
  s.hosts.github = SplitList(build::kGitHubHosts);
  s.hosts.proxies = SplitList(build::kUpdateProxyHosts);
  s.hosts.mirror = base::TrimSpace(build::kUpdateMirrorHost);
  s.signingKeys = SplitList(build::kUpdateSigningKeys);
  return s;
}

// Members initialise in declaration order, so rules_ reads the moved-in settings only because
// settings_ is declared first. Without a dataDir hook, config::Dir is used.
Updater::Updater(Settings s) : settings_(std::move(s)), rules_(settings_.hosts) {
  if (!settings_.dataDir) settings_.dataDir = [] { return config::Dir(); };
}

Updater::~Updater() = default;

probeResult Updater::probeOne(const route& r) {
  std::string url = rules_.apply(rules_.latestManifestURL(), r);
  auto start = SteadyClock::now();
  std::string why = "bad url";
  if (!url.empty() && rules_.isAllowedWrapped(url)) {
    auto deadline = start + settings_.probeTimeout;
    // HEAD is tried first. If it fails, GET gets whatever is left of the same budget, so a route
    // that rejects HEAD is not ruled out.
    why = tryStatus(rules_, "HEAD", url, settings_.probeTimeout);
    auto left = std::chrono::duration_cast<Millis>(deadline - SteadyClock::now());
    if (!why.empty() && left.count() > 0) why = tryStatus(rules_, "GET", url, left);
  }
  bool ok = why.empty();
  auto ms = std::chrono::duration_cast<Millis>(SteadyClock::now() - start).count();
  int elapsed = static_cast<int>(ms < 0 ? 0 : ms > 999999 ? 999999 : ms);
  // A failure scores 1000000 above its elapsed time, so every failure sorts after every success.
  // For example, a failure after 3200 ms scores 1003200, and the log prints 1003200 % 1000000 =
  // 3200.
  return {r, ok, ok ? elapsed : elapsed + 1000000, why};
}

// Routes are probed once per Updater, while mu_ is held. Each thread writes only its own slot, and
// all are joined before sorting. Later calls reuse order_, and lastProbes waits until probing
// ends.
std::vector<route> Updater::probeAll() {
  std::lock_guard lock(mu_);
  if (!probed_) {
    const auto& table = rules_.table();
    std::vector<probeResult> results(table.size());
    std::vector<std::thread> tasks;
    for (std::size_t i = 0; i < table.size(); ++i) {
      tasks.emplace_back([this, &results, &table, i] { results[i] = probeOne(table[i]); });
    }
    for (auto& t : tasks) t.join();
    sortProbes(results);
    order_ = std::move(results);
    probed_ = true;
    for (const auto& p : order_) {
      if (p.ok) applog::Infof("update route %s: ok %d ms", p.route.id, p.ms);
      else applog::Infof("update route %s: failed %d ms (%s)", p.route.id, p.ms % 1000000, p.why);
    }
  }
  std::vector<route> out;
  for (const auto& p : order_) out.push_back(p.route);
  return out;
}

std::vector<probeResult> Updater::lastProbes() {
  std::lock_guard lock(mu_);
  return order_;
}

base::Result<Release> Updater::checkRoute(const route& r, std::optional<SteadyClock::time_point> deadline) {
  // Each request gets its usual time, or what is left before the deadline.
  auto budget = [&]() -> Millis {
    if (!deadline) return settings_.jsonTimeout;
    auto left = std::chrono::duration_cast<Millis>(*deadline - SteadyClock::now());
    // The floor of 1 ms keeps an expired deadline from giving a zero timeout. For example, with
    // 2500 ms left and a longer jsonTimeout, the request gets 2500 ms.
    return std::clamp(left, Millis(1), settings_.jsonTimeout);
  };
  auto list = getJSON(rules_, rules_.apply(rules_.releaseListURL(), r), true, budget());
  if (!list) return list.error();
  auto entry = newestWin7FromList(list->body);
  if (!entry) return base::Error::New("no win7 release");

  Release rel;
  bool fromManifest = false;
  std::string manifestBytes, manifestFinal;
  // A manifest counts only when it parses and carries a win7 tag; otherwise the release is built
  // from the list entry.
  if (auto m = getJSON(rules_, rules_.apply(rules_.manifestURL(entry->tag), r), false, budget())) {
    if (auto parsed = parseManifest(m->body, rules_); parsed && isWin7Tag(parsed->Tag)) {
      rel = std::move(*parsed);
      fromManifest = true;
      manifestBytes = std::move(m->body);
      manifestFinal = m->finalURL;
    }
  }
  if (!fromManifest) rel = releaseFromAPI(*entry, rules_);
  rel.Route = r.id;

  if (r.via == Via::Direct) {
    // Straight from GitHub, unless a redirect took it through a relay.
    bool onOrigins = rules_.isGitHubOrigin(list->finalURL) && (!fromManifest || rules_.isGitHubOrigin(manifestFinal));
    rel.How = onOrigins ? Trust::Direct : Trust::ListOnly;
  } else if (!fromManifest) {
    rel.How = Trust::ListOnly;
  } else {
    // On a relay, a missing signature gives Unsigned and a failing check gives BadSignature. Only
    // Direct and SignedManifest make the release trusted.
    auto sig = getSmall(rules_, rules_.apply(rules_.releaseDownloadURL(entry->tag, "manifest.json.sig"), r),
                        budget());
    if (!sig) rel.How = Trust::Unsigned;
    else rel.How = manifestSigned(manifestBytes, *sig, settings_.signingKeys) ? Trust::SignedManifest : Trust::BadSignature;
  }
  rel.Trusted = rel.How == Trust::Direct || rel.How == Trust::SignedManifest;
  return rel;
}

std::string Updater::cachePath() const {
  auto dir = settings_.dataDir();
  // An empty path makes Check skip both writing and reading the cache.
  return dir ? ::sys::JoinPath(*dir, "update-cache.json") : std::string();
}

base::Result<Release> Updater::Check(std::string_view ownVersion) {
  std::string own = base::TrimSpace(ownVersion);
  if (own.empty()) own = "dev";
  // The first trusted answer wins. An untrusted one (a relay without a
  // valid signature) is kept while the routes that could still give a
  // trusted answer are asked within one probe budget: the direct route
  // (again, when it failed before the relay answered), and the relays when
  // there are keys to check their signatures with. A fast honest relay
  // must not turn every update into a refusal.
  std::optional<Release> found, untrusted;
  // The deadline starts at the first untrusted answer and allows one probe timeout for trusted
  // answers.
  std::optional<SteadyClock::time_point> deadline;
  bool directAskedSince = false;
  const bool relaysCanBeTrusted = !settings_.signingKeys.empty();
  auto ask = [&](const route& r) {
    if (untrusted && r.via == Via::Direct) directAskedSince = true;
    auto rel = checkRoute(r, deadline);
    if (!rel) {
      applog::Warnf("update check via %s: %s", r.id, rel.error().Text());
      return;
    }
    if (rel->Trusted) {
      found = std::move(*rel);
      return;
    }
    applog::Warnf("update check via %s: release %s is not trusted", r.id, rel->Tag);
    if (!untrusted) {
      untrusted = std::move(*rel);
      deadline = SteadyClock::now() + settings_.probeTimeout;
    }
  };
  auto worthAsking = [&](const route& r) {
    // Once an answer is untrusted, relays stay worth asking only when there are signing keys to
    // check them.
    return !untrusted || ((r.via == Via::Direct || relaysCanBeTrusted) && SteadyClock::now() < *deadline);
  };
  std::vector<route> order = probeAll();
  for (const auto& r : order) {
    if (found) break;
    if (worthAsking(r)) ask(r);
  }
  // The direct route is asked again when it failed before the untrusted relay answered.
  if (!found && untrusted && !directAskedSince) {
    for (const auto& r : order) {
      if (r.via == Via::Direct && worthAsking(r)) ask(r);
    }
  }
  // With no trusted answer, the untrusted one is used. It is cached and its failure to cache is
  // only logged.
  if (!found) found = std::move(untrusted);
  if (found) {
    if (std::string path = cachePath(); !path.empty()) {
      if (auto err = base::WriteFileAtomic(path, cacheText(*found))) applog::Warnf("update cache: %s", err.Text());
    }
    std::lock_guard lock(mu_);
    last_ = found;
  } else {
    {
      std::lock_guard lock(mu_);
      // When every route fails, the last answer in memory is used first, then the cache file.
      found = last_;
    }
    if (!found) {
      if (std::string path = cachePath(); !path.empty()) {
        auto file = base::ReadWholeFile(path);
        if (!file.err) found = parseManifest(file.data, rules_);
        // The file is the user's to change; what it says is never trusted.
        if (found) {
          found->How = Trust::FromCache;
          found->Trusted = false;
          found->Route.clear();
        }
      }
    }
    if (!found) return base::Ef("All update-check routes failed", "检查更新全部线路失败");
    applog::Warn("GitHub 检查更新全部线路失败，保留上次缓存");
  }
  // UpToDate compares against own, which is "dev" when the given version is blank.
  found->UpToDate = !isNewer(found->Version, own);
  return *found;
}

Updater& Default() {
  // A function-local static is built once on first use; C++ makes that first initialisation
  // thread-safe.
  static Updater u(SettingsFromBuild());
  return u;
}

// Both free functions go through the one Default Updater, so they share its probe order and last
// answer.
base::Result<Release> Check(std::string_view ownVersion) { return Default().Check(ownVersion); }

base::Result<std::string> DownloadVerified(const Asset& a, const std::string& target, const Progress& progress) {
  return Default().DownloadVerified(a, target, progress);
}

}  // namespace githubrel
