#pragma once
// Release discovery and verified download for the client's own installer.
// GitHub is reached directly, through URL-prefix proxies and through a
// mirror; every address fetched, and every redirect, must map back to one
// of GitHub's own origins. Proxies and the mirror are carriers that can see
// and change the bytes, so a release found through them is trusted only
// when its manifest is signed by a key compiled into the client.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace http {
class Client;
}

namespace githubrel {

struct Asset {
  std::string Version;
  std::string Filename;
  std::int64_t Size = 0;  // 0 when unknown
  std::string Sha256;     // 64 lower-case hexadecimal digits
  std::string OriginURL;  // on one of GitHub's own origins
};

// Why a release may or may not be installed without asking the browser.
enum class Trust {
  Direct,          // found on GitHub's own origins over verified TLS
  SignedManifest,  // its manifest carries a valid signature by a known key
  ListOnly,        // built from a relayed release list, no manifest
  Unsigned,        // relayed manifest without a signature
  BadSignature,    // relayed manifest whose signature no known key made
  FromCache,       // read back from the cache file
};

struct Release {
  std::string Tag;
  std::string Version;
  std::string HTML;
  std::optional<githubrel::Asset> Asset;
  bool UpToDate = false;
  // Only a trusted release may be downloaded and started automatically.
  bool Trusted = false;
  Trust How = Trust::ListOnly;
  std::string Route;  // id of the route that gave it
};

// What the user is shown of a release: "win7-vX.Y.Z" rebuilt from the
// validated numbers, never the bytes a relay sent; empty when the tag and
// the version do not both hold the same X.Y.Z.
std::string ShownTag(const Release& r);
// The refusal for a release that arrived untrusted, a fixed text with
// ShownTag only.
std::string RefusalText(const Release& r);
// The page to open for r: always the release page of our own repository,
// built from the escaped tag, so a relay can never make the client open a
// download, another repository, a file, a share or a program path.
class Rules;
std::string SafeReleasePage(const Release& r, const Rules& rules);

enum class Via { Direct = 0, Prefix = 1, Mirror = 2 };

struct route {
  std::string id;
  Via via = Via::Direct;
  std::string prefix;
  bool operator==(const route&) const = default;
};

struct probeResult {
  githubrel::route route;
  bool ok = false;
  int ms = 0;
  std::string why;  // the last attempt's failure, for the log
};

// Host names as the build settings give them (a host may carry ":port").
struct Hosts {
  // Web, API, object storage, release assets, releases, raw content.
  std::vector<std::string> github;
  std::vector<std::string> proxies;
  std::string mirror;
};

struct Settings {
  Hosts hosts;
  // Base64 of DER SubjectPublicKeyInfo, ECDSA P-256.
  std::vector<std::string> signingKeys;
  std::chrono::milliseconds probeTimeout{6000};
  std::chrono::milliseconds jsonTimeout{8000};
  std::chrono::milliseconds downloadTimeout{600000};
  std::chrono::milliseconds readStall{12000};
  // Folder of update-cache.json; the client's data directory by default.
  std::function<base::Result<std::string>()> dataDir;
};

// The compiled-in settings.
Settings SettingsFromBuild();
// "a;b;c" with blanks dropped and each entry trimmed.
std::vector<std::string> SplitList(std::string_view list);

// URL rules over one set of hosts.
class Rules {
 public:
  explicit Rules(Hosts hosts);

  const std::vector<route>& table() const { return table_; }
  // The six allowed origins, "https://host/".
  const std::vector<std::string>& origins() const { return origins_; }
  std::string webOrigin() const { return origins_.empty() ? std::string() : origins_[0]; }
  std::string apiOrigin() const { return origins_.size() > 1 ? origins_[1] : std::string(); }

  bool isGitHubOrigin(std::string_view url) const;
  std::string apply(std::string_view url, const route& r) const;
  std::pair<std::string, bool> unwrap(std::string_view url) const;
  bool isAllowedWrapped(std::string_view url) const;

  std::string releaseListURL() const;
  std::string latestManifestURL() const;
  std::string releaseDownloadURL(std::string_view tag, std::string_view file) const;
  std::string manifestURL(std::string_view tag) const;
  std::string releasePageURL(std::string_view tag) const;

 private:
  Hosts hosts_;
  std::vector<route> table_;
  std::vector<std::string> origins_;
};

std::string normalizePrefix(std::string_view prefix);
// Sorted by ms, then id; failures carry ms + 1000000 and so come last.
void sortProbes(std::vector<probeResult>& results);

// Parsing of what the routes return.
bool looksLikeJSON(std::string_view text);
std::optional<Release> parseManifest(std::string_view text, const Rules& rules);
struct ListEntry {
  std::string tag, assetName, assetURL, sha256;
  std::int64_t size = 0;
};
// The newest usable Windows 7 release of a list; nothing when none.
std::optional<ListEntry> newestWin7FromList(std::string_view text);
Release releaseFromAPI(const ListEntry& e, const Rules& rules);
bool isWin7Tag(std::string_view tag);
bool isWin7Setup(std::string_view name);
bool isSha256Hex(std::string_view s);

struct Ver {
  long long major = 0, minor = 0, patch = 0;
};
// Versions are X.Y.Z (one to nine digits each), after an optional "win7-"
// and then "v"; any other text is no version.
std::optional<Ver> parseVer(std::string_view v);
// Of a tag of the exact form win7-vX.Y.Z; nothing for any other tag.
std::optional<Ver> tagVersion(std::string_view tag);
// a is newer than the own version b. An own version of "dev" (or empty) is
// older than every release; a side that is not X.Y.Z makes it false.
bool isNewer(std::string_view a, std::string_view b);

// The cache file's text for r (compact, keys sorted).
std::string cacheText(const Release& r);

// Signature check of a manifest's exact bytes against the key set.
bool manifestSigned(std::string_view manifest, std::string_view derSignature,
                    const std::vector<std::string>& base64Keys);

// The HTTP client of the updater: IPv4, TLS 1.2+, no keep-alive, at most 7
// redirects, each to an allowed address only.
http::Client newClient(std::chrono::milliseconds timeout, const Rules& rules);

bool verifyFile(const std::string& path, std::string_view sha256, std::int64_t size);
std::vector<std::string> orderForDownload(std::string_view origin, const std::vector<route>& order,
                                          const Rules& rules);

using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

// One updater: its settings, the route order measured once and the last
// release found. The process uses Default(); tests make their own.
class Updater {
 public:
  explicit Updater(Settings s);
  ~Updater();

  const Rules& rules() const { return rules_; }
  const Settings& settings() const { return settings_; }

  base::Result<Release> Check(std::string_view ownVersion);
  base::Result<std::string> DownloadVerified(const Asset& a, const std::string& target, const Progress& progress);

  std::vector<route> probeAll();
  std::vector<probeResult> lastProbes();
  // With a deadline, the route's requests share what is left of it.
  base::Result<Release> checkRoute(const route& r,
                                   std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  std::string cachePath() const;

 private:
  probeResult probeOne(const route& r);
  base::Error downloadOnce(const std::string& url, const std::string& part, std::int64_t size,
                           const Progress& progress);

  Settings settings_;
  Rules rules_;
  std::mutex mu_;
  bool probed_ = false;
  std::vector<probeResult> order_;
  std::optional<Release> last_;
};

Updater& Default();
base::Result<Release> Check(std::string_view ownVersion);
base::Result<std::string> DownloadVerified(const Asset& a, const std::string& target, const Progress& progress);

// Body transfers still running, given-up ones included (those end within
// about a second).
int TransfersInFlight();
// Waits until none runs; false when limit passed first.
bool WaitForTransfers(std::chrono::milliseconds limit);

}  // namespace githubrel
