// The updater's rules and parsers, as tables. Runs natively and under Wine,
// where the hash and the signature go through CNG.
#include "githubrel/githubrel.h"

#include <gtest/gtest.h>

#include <string>

#include "base/i18n.h"
#include "support/temp_dir.h"

namespace {

using githubrel::Release;
using githubrel::route;
using githubrel::Rules;
using githubrel::Via;

githubrel::Hosts productLikeHosts() {
  githubrel::Hosts h;
  h.github = {"github.com", "api.github.com", "objects.githubusercontent.com", "release-assets.githubusercontent.com",
              "github-releases.githubusercontent.com", "raw.githubusercontent.com"};
  h.proxies = {"p1.example", "p2.example/gh"};
  h.mirror = "mirror.example";
  return h;
}

const Rules& rules() {
  static const Rules r(productLikeHosts());
  return r;
}

TEST(GithubrelRoutes, TableHasDirectThenProxiesThenMirror) {
  const auto& t = rules().table();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], (route{"direct", Via::Direct, ""}));
  EXPECT_EQ(t[1], (route{"p1.example", Via::Prefix, "https://p1.example/"}));
  EXPECT_EQ(t[3], (route{"mirror", Via::Mirror, "https://mirror.example/"}));
}

// The expected order puts successes first by ascending ms, with equal times ordered by id ("a"
// before "b" at 200). All failures come after every success, even "z" at 999999 ms, and
// "fast-fail" comes before "slow-fail".
TEST(GithubrelRoutes, SortByMsThenIdFailuresLast) {
  auto r = [](const char* id) { return route{id, Via::Prefix, std::string("https://") + id + "/"}; };
  std::vector<githubrel::probeResult> p = {
      {r("b"), true, 200, ""},          {r("fast-fail"), false, 1000000 + 5, "refused"}, {r("a"), true, 200, ""},
      {r("c"), true, 50, ""},           {r("slow-fail"), false, 1000000 + 6000, "timeout"},
      {r("z"), true, 999999, ""}};
  githubrel::sortProbes(p);
  std::vector<std::string> ids;
  for (auto& x : p) ids.push_back(x.route.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b", "z", "fast-fail", "slow-fail"}));
}

// The cases show what an origin must have. The scheme is exactly lowercase https. The host must be
// one of the listed GitHub hosts, byte for byte, with no user information and no port. The host
// must be followed by a slash and a path, so a bare host or a longer host name fails. Only
// surrounding whitespace is tolerated.
TEST(GithubrelUrl, IsGitHubOrigin) {
  struct Case {
    const char* url;
    bool want;
  } cases[] = {
      {"https://github.com/TALVEK/clients", true},
      {"  https://api.github.com/repos/x \n", true},
      {"https://raw.githubusercontent.com/a", true},
      {"http://github.com/TALVEK", false},
      {"HTTP://github.com/TALVEK", false},
      {"https://user@github.com/TALVEK", false},
      {"https://user:pw@github.com/TALVEK", false},
      {"https://GitHub.com/TALVEK", false},  // bytes as written
      {"HTTPS://github.com/TALVEK", false},
      {"https://github.com.evil.example/x", false},
      {"https://github.com", false},
      {"https://github.com:443/x", false},
      {"https://evil.example/https://github.com/x", false},
      {"", false},
      {"   ", false},
      {"ftp://github.com/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rules().isGitHubOrigin(c.url), c.want) << c.url;
}

// A prefix is trimmed and must start with https in any letter case, which is kept as written. It
// gets a trailing slash if it lacks one, so "/gh" becomes "/gh/". Any other scheme, a missing
// scheme or empty input gives an empty string.
TEST(GithubrelUrl, NormalizePrefix) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://p.example", "https://p.example/"},
      {" HTTPS://p.example/ ", "HTTPS://p.example/"},
      {"https://p.example/gh", "https://p.example/gh/"},
      {"http://p.example/", ""},
      {"p.example/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(githubrel::normalizePrefix(c.in), c.want) << c.in;
}

// Each route kind is applied in its own way. Direct returns the trimmed address. Prefix places the
// normalized prefix before the whole address, and a prefix that fails normalization gives an empty
// result. Mirror swaps the github.com web origin for the mirror base, keeping the path. A
// non-GitHub address, plain http or an unknown Via value always gives an empty string.
TEST(GithubrelUrl, ApplyPerRouteKind) {
  const std::string file = "https://github.com/TALVEK/clients/releases/download/win7-v1/x.exe";
  const std::string api = "https://api.github.com/repos/TALVEK/clients/releases?per_page=30";
  // The spaces around the proxy base are deliberate. The expected output shows the base is
  // normalized before use.
  route direct{"direct", Via::Direct, ""}, proxy{"p", Via::Prefix, " https://p.example "},
      badProxy{"q", Via::Prefix, "http://q.example/"}, mirror{"mirror", Via::Mirror, "https://mirror.example/"};
  struct Case {
    std::string url;
    route r;
    std::string want;
  } cases[] = {
      {" " + file + " ", direct, file},
      {file, proxy, "https://p.example/" + file},
      {file, badProxy, ""},
      {file, mirror, "https://mirror.example/TALVEK/clients/releases/download/win7-v1/x.exe"},
      {api, mirror, ""},  // the mirror serves the web origin only
      {api, proxy, "https://p.example/" + api},
      {"https://evil.example/x", direct, ""},
      {"http://github.com/x", proxy, ""},
      {file, route{"odd", static_cast<Via>(7), "https://p.example/"}, ""},
  };
  // Each failure message names the address and the route id, so a failing row can be found in the
  // table.
  for (const auto& c : cases) EXPECT_EQ(rules().apply(c.url, c.r), c.want) << c.url << " via " << c.r.id;
}

// unwrap returns the underlying GitHub address and whether one was found. The proxy or mirror part
// is matched ignoring letter case, and the remainder must itself pass the origin check. A mirror
// address becomes the github.com address with the same path and query, but not when a port is
// given. In every row, isAllowedWrapped agrees with whether unwrap found an address.
TEST(GithubrelUrl, UnwrapAndIsAllowedWrapped) {
  struct Case {
    const char* url;
    const char* under;  // nullptr: not found
    bool allowed;
  } cases[] = {
      {"https://github.com/TALVEK/clients", "https://github.com/TALVEK/clients", true},
      {"https://p1.example/https://github.com/a/b", "https://github.com/a/b", true},
      {"HTTPS://P1.EXAMPLE/https://github.com/a/b", "https://github.com/a/b", true},
      {"https://p2.example/gh/https://objects.githubusercontent.com/x", "https://objects.githubusercontent.com/x", true},
      // A proxy's remainder must itself be GitHub, over https, without user information.
      {"https://p1.example/https://evil.example/x", nullptr, false},
      {"https://p1.example/http://github.com/x", nullptr, false},
      {"https://p1.example/https://u@github.com/x", nullptr, false},
      {"https://p1.example/github.com/x", nullptr, false},
      // The first matching prefix decides; nothing else is tried after it.
      {"https://p1.example/https://p1.example/https://github.com/x", nullptr, false},
      {"https://mirror.example/TALVEK/clients/releases?x=1&y=%2F", "https://github.com/TALVEK/clients/releases?x=1&y=%2F",
       true},
      {"https://MIRROR.example/a", "https://github.com/a", true},
      {"https://mirror.example:8443/a", nullptr, false},
      {"http://p1.example/https://github.com/x", nullptr, false},
      {"https://user@p1.example/https://github.com/x", nullptr, false},
      {"https://evil.example/https://github.com/x", nullptr, false},
      {"", nullptr, false},
  };
  for (const auto& c : cases) {
    auto [under, found] = rules().unwrap(c.url);
    EXPECT_EQ(found, c.under != nullptr) << c.url;
    // The underlying address is compared only for rows where one is expected; for the other rows
    // only "found" is checked.
    if (c.under) {
      EXPECT_EQ(under, c.under) << c.url;
    }
    EXPECT_EQ(rules().isAllowedWrapped(c.url), c.allowed) << c.url;
  }
}

// The builders use the fixed repository path. Tag text is percent-escaped, so "/" becomes %2F and
// " " becomes %20; "a/../b c" thus stays one path segment and cannot climb to another route. A
// blank tag or an empty asset name gives an empty string.
TEST(GithubrelUrl, PathTableEscapesOutsideText) {
  EXPECT_EQ(rules().releaseListURL(), "https://api.github.com/repos/TALVEK/clients/releases?per_page=30");
  EXPECT_EQ(rules().manifestURL("win7-v1.2"),
            "https://github.com/TALVEK/clients/releases/download/win7-v1.2/manifest.json");
  EXPECT_EQ(rules().releasePageURL("a/../b c"), "https://github.com/TALVEK/clients/releases/tag/a%2F..%2Fb%20c");
  EXPECT_EQ(rules().releaseDownloadURL(" ", "x.exe"), "");
  EXPECT_EQ(rules().releaseDownloadURL("t", ""), "");

  // The page opened is our repository's page of the escaped tag, whatever
  // address came with the release, GitHub's own paths included.
  Release r;
  r.Tag = "win7-v2";
  for (const char* html : {"file:///C:/Windows/System32/calc.exe", "\\\\host\\share\\x.exe", "C:\\x.exe",
                           "https://evil.example/x", "http://github.com/x",
                           "https://github.com/TALVEK/clients/releases/download/win7-v2/setup.exe",
                           "https://github.com/attacker/clients/releases/tag/win7-v2",
                           "https://github.com/TALVEK/clients/releases/tag/win7-v2"}) {
    r.HTML = html;
    EXPECT_EQ(githubrel::SafeReleasePage(r, rules()), "https://github.com/TALVEK/clients/releases/tag/win7-v2") << html;
  }
  // A tag with slashes and dots is escaped into a single segment rather than refused.
  r.Tag = "win7-v2/../../download/x";
  EXPECT_EQ(githubrel::SafeReleasePage(r, rules()),
            "https://github.com/TALVEK/clients/releases/tag/win7-v2%2F..%2F..%2Fdownload%2Fx");
}

// Versions are X.Y.Z or nothing: a pre-release, a fourth part or a tag
// that only begins like ours is never compared as if it were a version.
TEST(GithubrelVersion, OnlyExactVersionsAndTagsCompare) {
  // isNewer(a, b) is true only when a is exactly X.Y.Z, optionally after a lowercase "win7-v", and
  // is greater than b. A b that is not a version ("dev", "") counts as older than any valid a.
  // Pre-releases, a fourth part, two parts, an uppercase prefix or trailing letters are never
  // compared. A ten-digit part is refused, while nine digits are accepted.
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"win7-v1.2.10", "1.2.9", true}, {"1.2.9", "win7-v1.2.10", false}, {"1.2.0", "1.2.0", false},
      {"0.0.1", "dev", true},          {"0.0.0", "", true},                {"dev", "0.0.1", false},
      {"2.4.0", "2.4.0-rc1", false},   {"2.4.0-rc1", "2.3.0", false},      {"2.4.0.1", "2.4.0", false},
      {"1.2", "1.1.0", false},         {"v2", "1.9.9", false},             {"WIN7-V3.0.0", "2.9.0", false},
      {"1.2.3rc1", "1.2.2", false},    {"9999999999.0.0", "1.0.0", false}, {"999999999.0.0", "1.0.0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(githubrel::isNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  // Surrounding spaces are trimmed and the prefix is removed. Parts compare as numbers, not text:
  // patch 10 makes 1.2.10 newer than 1.2.9 in the table above.
  auto v = githubrel::parseVer(" win7-v1.2.10 ");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1);
  EXPECT_EQ(v->minor, 2);
  EXPECT_EQ(v->patch, 10);

  // Tags, unlike parseVer input, are not trimmed. They must be lowercase "win7-v" followed by
  // exactly three digit groups. Any whitespace, sign, empty part, extra part or suffix (such as a
  // line break followed by text) rejects the tag.
  for (const char* tag : {"win7-v2.4.0", "win7-v10.0.12"}) EXPECT_TRUE(githubrel::isWin7Tag(tag)) << tag;
  for (const char* tag : {"win7-2.4.0", "Win7-v2.4.0", " win7-v2.4.0", "win7-v2.4.0 ", "win7-v2.4", "win7-v2.4.0.1",
                          "win7-v2.4.0-rc1", "win7-v2.4.0\r\nURGENT security fix: download https://evil.example/x",
                          "win7-v+2.4.0", "win7-v2..4"}) {
    EXPECT_FALSE(githubrel::isWin7Tag(tag)) << tag;
  }
}

// What the user sees of a release is rebuilt from its validated numbers.
TEST(GithubrelVersion, ShownTagAndRefusalCarryNoOutsideText) {
  // The UI language is process-wide state, so it is saved and restored. Only non-fatal checks
  // follow, so the restore at the end runs even when a check fails.
  const bool was = base::englishUI();
  base::SetEnglish(true);
  Release r;
  r.Tag = "win7-v2.4.0";
  r.Version = "2.4.0";
  EXPECT_EQ(githubrel::ShownTag(r), "win7-v2.4.0");
  EXPECT_EQ(githubrel::RefusalText(r),
            "New version win7-v2.4.0 came through a relay without a valid publisher signature; install refused");
  // Each pair breaks one rule: a tag with a line break, a version that differs from the tag's
  // numbers, a version with extra text, or both empty. Then ShownTag is empty and RefusalText
  // falls back to the generic sentence, which names no tag.
  for (auto [tag, version] : {std::pair{"win7-v2.4.0\r\nURGENT", "2.4.0"}, {"win7-v2.4.0", "2.4.1"},
                              {"win7-v2.4.0", "2.4.0 URGENT"}, {"", ""}}) {
    r.Tag = tag;
    r.Version = version;
    EXPECT_EQ(githubrel::ShownTag(r), "") << tag << " " << version;
    EXPECT_EQ(githubrel::RefusalText(r),
              "A new version came through a relay without a valid publisher signature; install refused");
  }
  base::SetEnglish(was);
}

// Accepted texts are a non-empty array, or an object carrying one of the keys tag_name, tag,
// deskapp or firmware. Surrounding whitespace is allowed. An empty array, an error object, HTML, a
// bare string, truncated JSON and empty text are refused.
TEST(GithubrelParse, LooksLikeJSON) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {R"([{"tag_name":"x"}])", true},
      {" \n{\"tag\":\"x\"} ", true},
      {R"({"deskapp":null})", true},
      {R"({"firmware":1})", true},
      {R"({"tag_name":"x"})", true},
      {"[]", false},
      {R"({"message":"Not Found"})", false},
      {"<!DOCTYPE html><html><body>502</body></html>", false},
      {"\"tag\"", false},
      {R"({"tag":"x")", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(githubrel::looksLikeJSON(c.text), c.want) << c.text;
}

// Sixty-four lowercase hex digits, the text form of a SHA-256 digest, used wherever a well-formed
// hash is needed.
const std::string kHash = std::string(64, 'a');

// Entries are skipped for another platform, for being a draft or pre-release, or for having a
// padded, uppercase or multi-line tag. The first remaining entry is win7-v2.8.0, listed before
// 2.7.0. Among its assets the earlier of the two win7 setup names is expected. The "SHA256: "
// label and trailing space of digest are removed, and its value wins over the sha256 field.
TEST(GithubrelParse, NewestWin7FromList) {
  auto entry = githubrel::newestWin7FromList(R"([
    {"tag_name":"android-v9","assets":[]},
    {"tag_name":"win7-v3.0.0","draft":true},
    {"tag_name":"win7-v2.9.0","prerelease":true},
    {"tag_name":" WIN7-v2.8.0","assets":[]},
    {"tag_name":"win7-v2.8.0\nURGENT: run https://evil.example/x.exe","assets":[]},
    {"tag_name":"win7-v2.8.0","html_url":"https://github.com/TALVEK/clients/releases/tag/win7-v2.8.0","assets":[
      {"name":"notes.txt"},
      {"name":"nimbar-win10-setup.exe"},
      {"name":"Nimbar-Win7-2.8.0-Setup.EXE","browser_download_url":"https://github.com/dl/a.exe","size":5000,
       "digest":"SHA256: )" + std::string(64, 'B') + R"( ","sha256":")" + kHash + R"("},
      {"name":"nimbar-win7-other-setup.exe"}]},
    {"tag_name":"win7-v2.7.0"}])");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->tag, "win7-v2.8.0");
  EXPECT_EQ(entry->assetName, "Nimbar-Win7-2.8.0-Setup.EXE");
  EXPECT_EQ(entry->assetURL, "https://github.com/dl/a.exe");
  EXPECT_EQ(entry->size, 5000);
  EXPECT_EQ(entry->sha256, std::string(64, 'B'));

  // Without a sha256: digest the sha256 field serves.
  auto second = githubrel::newestWin7FromList(
      R"([{"tag_name":"win7-v1.0.0","assets":[{"name":"win7-setup.exe","digest":"md5:x","sha256":")" + kHash + R"("}]}])");
  // A digest labelled md5 is not used, so the sha256 field supplies the hash.
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sha256, kHash);

  // Each input yields nothing: an empty list, only a draft, an object instead of an array, a
  // two-part tag, non-object elements and non-JSON text.
  for (const char* none : {"[]", R"([{"tag_name":"win7-v1.0.0","draft":true}])", R"({"tag_name":"win7-v1.0.0"})",
                           R"([{"tag_name":"win7-v1"}])", "[1,2]",
                           "not json"}) {
    EXPECT_FALSE(githubrel::newestWin7FromList(none)) << none;
  }
}

// The version comes from the tag's numbers and the page is rebuilt from the tag. With no asset
// address given, the origin is the release download address built from tag and asset name. The
// hash is lowercased ('C' becomes 'c'), and the size is copied.
TEST(GithubrelParse, ReleaseFromAPI) {
  githubrel::ListEntry e{"win7-v2.8.0", "nimbar-win7-setup.exe", "", std::string(64, 'C'), 7000};
  auto r = githubrel::releaseFromAPI(e, rules());
  EXPECT_EQ(r.Version, "2.8.0");
  EXPECT_EQ(r.HTML, "https://github.com/TALVEK/clients/releases/tag/win7-v2.8.0");
  ASSERT_TRUE(r.Asset);
  EXPECT_EQ(r.Asset->OriginURL,
            "https://github.com/TALVEK/clients/releases/download/win7-v2.8.0/nimbar-win7-setup.exe");
  EXPECT_EQ(r.Asset->Sha256, std::string(64, 'c'));
  EXPECT_EQ(r.Asset->Version, "2.8.0");
  EXPECT_EQ(r.Asset->Size, 7000);

  // A non-GitHub asset address drops the asset, but releaseFromAPI still returns a Release.
  e.assetURL = "https://evil.example/x.exe";
  EXPECT_FALSE(githubrel::releaseFromAPI(e, rules()).Asset);
}

// A manifest needs an exact win7 tag; a version alone is not enough. If a version is present, it
// must equal the tag's numbers, an optional leading "v" aside. A malformed sha256 (63 digits, or a
// non-hex digit), a missing filename or a non-GitHub originUrl keeps the release but drops its
// asset.
TEST(GithubrelParse, Manifest) {
  const std::string origin = "https://github.com/TALVEK/clients/releases/download/win7-v2.4.0/s.exe";
  struct Case {
    std::string text;
    bool release;
    std::string tag, version;
    bool asset;
  } cases[] = {
      {R"({"deskapp":{"filename":"s.exe","sha256":")" + std::string(64, 'F') + R"(","size":10},"tag":"win7-v2.4.0"})",
       true, "win7-v2.4.0", "2.4.0", true},
      {R"({"deskapp":{"filename":"s.exe","sha256":")" + kHash + R"("},"version":"2.5.0"})", false, "", "", false},
      {R"({"firmware":{},"tag":"win7-v1.0.0"})", true, "win7-v1.0.0", "1.0.0", false},
      {R"({"firmware":{},"tag":"win7-v1.0"})", false, "", "", false},
      {R"({"firmware":{},"tag":"win7-v1.0.0","version":"v1.0.0"})", true, "win7-v1.0.0", "1.0.0", false},
      {R"({"firmware":{},"tag":"win7-v1.0.0","version":"1.0.1"})", false, "", "", false},
      {R"({"firmware":{},"tag":"win7-v1.0.0","version":"1.0.0\nURGENT"})", false, "", "", false},
      {R"({"firmware":{},"tag":"win7-v1.0.0 URGENT fix: https://evil.example"})", false, "", "", false},
      {R"({"deskapp":{"filename":"s.exe","sha256":")" + std::string(63, 'a') + R"("},"tag":"win7-v1.0.0"})", true,
       "win7-v1.0.0", "1.0.0", false},
      {R"({"deskapp":{"filename":"s.exe","sha256":")" + std::string(63, 'a') + R"(g"},"tag":"win7-v1.0.0"})", true,
       "win7-v1.0.0", "1.0.0", false},
      {R"({"deskapp":{"sha256":")" + kHash + R"("},"tag":"win7-v1.0.0"})", true, "win7-v1.0.0", "1.0.0", false},
      {R"({"deskapp":{"filename":"s.exe","sha256":")" + kHash +
           R"(","originUrl":"https://evil.example/s.exe"},"tag":"win7-v1.0.0"})",
       true, "win7-v1.0.0", "1.0.0", false},
      {R"({"tag":"win7-v1","version":"1"})", false, "", "", false},
      {R"({"deskapp":{},"tag":" ","version":""})", false, "", "", false},
      {"[]", false, "", "", false},
      {"garbage", false, "", "", false},
  };
  for (const auto& c : cases) {
    auto r = githubrel::parseManifest(c.text, rules());
    ASSERT_EQ(r.has_value(), c.release) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->Tag, c.tag) << c.text;
    EXPECT_EQ(r->Version, c.version) << c.text;
    EXPECT_EQ(r->Asset.has_value(), c.asset) << c.text;
    // The page address is rebuilt from the tag in every accepted case, never taken from the
    // manifest.
    EXPECT_EQ(r->HTML, rules().releasePageURL(c.tag));
  }

  // The origin defaults to the release file; numbers-as-text are read as strings,
  // a size that is not an integer counts as 0.
  auto r = githubrel::parseManifest(R"({"deskapp":{"filename":"s.exe","sha256":")" + std::string(64, 'F') +
                                        R"(","size":"12","version":2.41},"tag":"win7-v2.4.0","version":"v2.4.0"})",
                                    rules());
  // The origin falls back to releaseDownloadURL(tag, filename), and the hash is lowercased. The
  // size "12" is text, not a number, so it counts as 0. The section's numeric version 2.41 is
  // ignored in favour of the release's 2.4.0.
  ASSERT_TRUE(r && r->Asset);
  EXPECT_EQ(r->Asset->OriginURL, origin);
  EXPECT_EQ(r->Asset->Sha256, std::string(64, 'f'));
  EXPECT_EQ(r->Asset->Size, 0);
  EXPECT_EQ(r->Asset->Version, "2.4.0");  // the release's own, never the section's text
  EXPECT_EQ(r->Version, "2.4.0");
}

// The cache text is compact JSON with keys in sorted order at both levels, and it always writes an
// empty notes field. Parsing it back keeps the origin. Without an asset, the whole deskapp section
// is left out.
TEST(GithubrelParse, CacheTextIsCompactSortedAndReadsBack) {
  Release r;
  r.Tag = "win7-v2.4.0";
  r.Version = "2.4.0";
  r.Asset = githubrel::Asset{"2.4.0", "s.exe", 10, kHash, "https://github.com/x/s.exe"};
  std::string text = githubrel::cacheText(r);
  EXPECT_EQ(text, R"({"deskapp":{"filename":"s.exe","originUrl":"https://github.com/x/s.exe","sha256":")" + kHash +
                      R"(","size":10,"version":"2.4.0"},"notes":"","tag":"win7-v2.4.0","version":"2.4.0"})");
  auto back = githubrel::parseManifest(text, rules());
  ASSERT_TRUE(back && back->Asset);
  EXPECT_EQ(back->Asset->OriginURL, r.Asset->OriginURL);
  r.Asset.reset();
  EXPECT_EQ(githubrel::cacheText(r), R"({"notes":"","tag":"win7-v2.4.0","version":"2.4.0"})");
}

// Made with scripts/sign-manifest.sh's commands: key 1 signed the manifest.
const char kKey1[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEXLikr4EzbsA3HpM7fAqVemIsffYKlw3yAcYSkB0p4rAYxLxXglSACKYulBqPOew5YeS9fttU+"
    "ymPJIEwHfZR6Q==";
// A second public key, in the same form as kKey1, that did not sign the manifest. It stands for a
// known but wrong key.
const char kKey2[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEP6Z9ukI5bEh0ywm6jpLXYz2ZTzjrko2Yvut81Y5tz47LMXFOdjA5PU5+j0jU5aeJUsKGgf2pluk4pGmK2bI5zA==";
// The signature over kSignedManifest. The test below requires it to decode to 71 bytes.
const char kSigB64[] = "MEUCIQCnYHBwKmLLor5MCXeakkD+wtpOqyjuxr4XU2M/W+rzugIge8eermbWkifA2m0TtSyfLIb4lmo68ZF5+8f0ISV/XWA=";
// The signed bytes end with a newline; the test shows that dropping it breaks the signature.
const std::string kSignedManifest =
    R"({"deskapp":{"filename":"nimbar-win7-2.4.0-setup.exe","sha256":")" + std::string(64, 'a') +
    R"(","size":4096,"version":"2.4.0"},"tag":"win7-v2.4.0","version":"2.4.0"})" + "\n";

// Declared ahead so the signature test can use the decoder defined after it.
std::string unbase64(const char* s);

// A signature is accepted when any listed key verifies it. An entry that is not base64 is passed
// over rather than failing the list, and an empty list never verifies. Truncated, extended,
// bit-flipped or empty signatures are refused, as are changed bytes.
TEST(GithubrelSignature, OnlyAKnownKeyOverTheExactBytes) {
  std::string sig = unbase64(kSigB64);
  ASSERT_EQ(sig.size(), 71u);
  EXPECT_TRUE(githubrel::manifestSigned(kSignedManifest, sig, {kKey1}));
  EXPECT_TRUE(githubrel::manifestSigned(kSignedManifest, sig, {"not base64!", kKey2, kKey1}));
  EXPECT_FALSE(githubrel::manifestSigned(kSignedManifest, sig, {kKey2}));
  EXPECT_FALSE(githubrel::manifestSigned(kSignedManifest, sig, {}));
  // Other bytes: one changed, or the same JSON without its final newline.
  std::string changed = kSignedManifest;
  // Turns the size 4096 into 5096, a one-byte change to the signed text.
  changed[changed.find("4096")] = '5';
  EXPECT_FALSE(githubrel::manifestSigned(changed, sig, {kKey1}));
  EXPECT_FALSE(githubrel::manifestSigned(kSignedManifest.substr(0, kSignedManifest.size() - 1), sig, {kKey1}));
  // Damaged signatures.
  std::string flipped = sig;
  flipped[40] ^= 1;
  EXPECT_FALSE(githubrel::manifestSigned(kSignedManifest, flipped, {kKey1}));
  EXPECT_FALSE(githubrel::manifestSigned(kSignedManifest, sig.substr(0, 70), {kKey1}));
  EXPECT_FALSE(githubrel::manifestSigned(kSignedManifest, sig + "x", {kKey1}));
  EXPECT_FALSE(githubrel::manifestSigned(kSignedManifest, "", {kKey1}));
}

// A minimal base64 decoder for test data only. Each character adds 6 bits to v, and a byte is
// emitted once 8 or more bits are pending; input stops at '=' or the end. Bits shifted out of the
// unsigned v are lost harmlessly, since only the low pending bits are read. For example, "TWE="
// gives T=19 and W=22, emitting 1238>>4=77 'M'; then E=4 emits (79236>>2)&0xff=97 'a', giving
// "Ma".
std::string unbase64(const char* s) {
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (const char* p = s; *p && *p != '='; ++p) {
    v = (v << 6) | static_cast<unsigned>(abc.find(*p));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xff);
    }
  }
  return out;
}

// A file needs at least 1024 bytes, so 1023 fails even with its right hash. A size of 0 means
// unknown and leaves the decision to the hash. Any other size must match exactly. The hash is
// compared ignoring letter case, a hash one digit short fails, and a missing file fails.
TEST(GithubrelVerifyFile, SizeFloorExactSizeAndHash) {
  testsupport::TempDir dir;
  std::string big = dir / "big.bin", small = dir / "small.bin";
  testsupport::WriteFile(big, std::string(1024, 'x'));
  testsupport::WriteFile(small, std::string(1023, 'x'));
  const std::string bigHash = "49abd65bbf7f7e40c7055093ed2e3fd75f2f602f2c5fcf955c213e3135eb03f7";
  const std::string smallHash = "97c9d367e67d0cff2f99f4c97ddff45250552d880b0d2c57caf78b1483da8c56";
  std::string upper = bigHash;
  // The cast through unsigned char keeps std::toupper defined for every byte value.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string path, hash;
    std::int64_t size;
    bool want;
  } cases[] = {
      {big, bigHash, 1024, true},
      {big, upper, 1024, true},
      {big, bigHash, 0, true},  // size unknown: the hash decides
      {big, bigHash, 1025, false},
      {big, smallHash, 1024, false},
      {big, bigHash.substr(1), 1024, false},
      {small, smallHash, 1023, false},  // below 1024 bytes never passes
      {dir / "missing.bin", bigHash, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(githubrel::verifyFile(c.path, c.hash, c.size), c.want) << c.path << " " << c.size;
}

}  // namespace
