// The release check and the verified download over real HTTPS on loopback:
// GitHub's web and API origins, two prefix proxies and a mirror, each a
// stand-in that can fail or lie. Trusted through SSL_CERT_FILE pointing at
// a CA made here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "applog/applog.h"
#include "base/i18n.h"
#include "base/text.h"
#include "githubrel/githubrel.h"
#include "release_standins.h"
#include "support/temp_dir.h"
#include "sys/path.h"
#include "sys/sys.h"

namespace {

using namespace std::chrono_literals;
using githubrel::Trust;
using testservers::Carrier;
using testservers::InstallerQuirk;

// A JSON string literal of s.
std::string jsonQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out + "\"";
}

std::string installerBytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy"}) {
      sys::Unsetenv(n);
    }
    sys::Setenv("SSL_CERT_FILE", ca.caPath());
    wasEnglish = base::englishUI();
    base::SetEnglish(true);
    pub.installer = installerBytes(1 << 20);
    pub.signer = &publisher;
    standins.Publish(pub);
    applog::testing::ResolveAgain(logs.path(), logs.path());
  }
  std::string logText() { return testsupport::ReadFile(applog::Path()); }
  void TearDown() override {
    standins.ReleaseStall();
    EXPECT_TRUE(githubrel::WaitForTransfers(60s)) << "a given-up transfer never ended";
    sys::Unsetenv("SSL_CERT_FILE");
    base::SetEnglish(wasEnglish);
  }

  // An updater over the stand-ins; relays adds the proxies and the mirror,
  // keys the publisher's key (the product has none yet).
  std::unique_ptr<githubrel::Updater> updater(bool relays = true, bool keys = true) {
    githubrel::Settings s;
    s.hosts.github = standins.GitHubHosts();
    if (relays) {
      s.hosts.proxies = standins.ProxyHosts();
      s.hosts.mirror = standins.MirrorHost();
    }
    if (keys) s.signingKeys = {otherKey.PublicBase64(), publisher.PublicBase64()};
    // A stalled body is given up after this long instead of 12 s; the
    // stand-in that stalls never sends again until released, so the
    // outcome does not depend on the machine's speed.
    s.readStall = 3s;
    std::string dir = data.path();
    s.dataDir = [dir]() -> base::Result<std::string> { return dir; };
    return std::make_unique<githubrel::Updater>(std::move(s));
  }

  std::string target() const { return sys::JoinPath(data / "updates", "update-setup.exe"); }

  void expectNothingLeft() {
    EXPECT_FALSE(testsupport::Exists(target()));
    EXPECT_FALSE(testsupport::Exists(target() + ".part"));
  }

  testsupport::TempDir tmp, data, logs;
  testservers::TestCA ca{tmp.path()};
  testservers::IssuedCert cert = ca.Issue("localhost", {"localhost"}, {"127.0.0.1"});
  testservers::SigningKey publisher, otherKey;
  testservers::Published pub;
  testservers::ReleaseStandins standins{cert};
  bool wasEnglish = false;
};

TEST_F(Updates, DirectRouteChecksAndDownloadsTheVerifiedInstaller) {
  standins.SetProxyA(Carrier::Failing);
  standins.SetProxyB(Carrier::Failing);
  standins.SetMirror(Carrier::Failing);
  auto u = updater();

  auto rel = u->Check("2.3.12");
  ASSERT_TRUE(rel) << rel.error().Text();
  EXPECT_EQ(rel->Tag, "win7-v2.4.0");
  EXPECT_EQ(rel->Version, "2.4.0");
  EXPECT_FALSE(rel->UpToDate);
  EXPECT_TRUE(rel->Trusted);
  EXPECT_EQ(rel->How, Trust::Direct);
  EXPECT_EQ(rel->Route, "direct");
  ASSERT_TRUE(rel->Asset);
  EXPECT_EQ(rel->Asset->Size, 1 << 20);
  EXPECT_EQ(rel->Asset->Sha256, standins.Sha256Hex(pub.installer));

  // Probing measured every route once; the working one comes first.
  auto probes = u->lastProbes();
  ASSERT_EQ(probes.size(), 4u);
  EXPECT_EQ(probes[0].route.id, "direct");
  EXPECT_TRUE(probes[0].ok);
  for (std::size_t i = 1; i < probes.size(); ++i) EXPECT_FALSE(probes[i].ok) << probes[i].route.id;

  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  auto path = u->DownloadVerified(*rel->Asset, target(), [&](std::int64_t done, std::int64_t total) {
    calls.emplace_back(done, total);
  });
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(*path, target());
  EXPECT_EQ(testsupport::ReadFile(target()), pub.installer);
  EXPECT_FALSE(testsupport::Exists(target() + ".part"));
  // Progress at most once per 256 KiB, and the last call at the full size.
  ASSERT_FALSE(calls.empty());
  std::int64_t last = 0;
  for (auto [done, total] : calls) {
    EXPECT_EQ(total, 1 << 20);
    EXPECT_TRUE(done - last >= 0x40000 || done == total) << done;
    last = done;
  }
  EXPECT_EQ(calls.back().first, 1 << 20);
  EXPECT_TRUE(base::Contains(logText(), "[INFO] 更新下载走 线路 1")) << logText();

  EXPECT_TRUE(u->Check("2.4.0")->UpToDate);
  EXPECT_TRUE(u->Check("2.5.0")->UpToDate);
  EXPECT_FALSE(u->Check("")->UpToDate);  // "dev"
}

TEST_F(Updates, SignedManifestThroughAProxyIsTrusted) {
  standins.SetDirect(Carrier::Failing);
  standins.SetProxyB(Carrier::Failing);
  standins.SetMirror(Carrier::Failing);
  auto u = updater();

  auto rel = u->Check("2.3.12");
  ASSERT_TRUE(rel) << rel.error().Text();
  EXPECT_EQ(rel->Route, standins.ProxyHosts()[0]);
  EXPECT_EQ(rel->How, Trust::SignedManifest);
  EXPECT_TRUE(rel->Trusted);
  ASSERT_TRUE(rel->Asset);
  // The request went through the proxy's prefix to GitHub's address.
  bool sawSig = false;
  for (const auto& p : standins.ProxyAPaths()) sawSig = sawSig || base::Contains(p, "/manifest.json.sig");
  EXPECT_TRUE(sawSig);

  auto path = u->DownloadVerified(*rel->Asset, target(), nullptr);
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(testsupport::ReadFile(target()), pub.installer);

  // An older signed release is found but never newer than the client.
  EXPECT_TRUE(u->Check("2.4.1")->UpToDate);
}

TEST_F(Updates, LyingProxyIsRefusedUnlessSignedByAKeyOfTheSet) {
  standins.SetDirect(Carrier::Failing);
  standins.SetProxyB(Carrier::Failing);
  standins.SetMirror(Carrier::Failing);

  struct Case {
    Carrier liar;
    Trust how;
  } cases[] = {{Carrier::Lying, Trust::Unsigned}, {Carrier::LyingSigned, Trust::BadSignature}};
  for (const auto& c : cases) {
    standins.SetProxyA(c.liar);
    auto u = updater();
    auto rel = u->Check("2.3.12");
    ASSERT_TRUE(rel) << rel.error().Text();
    EXPECT_EQ(rel->How, c.how);
    EXPECT_FALSE(rel->Trusted);
    EXPECT_FALSE(rel->UpToDate);
    // What the liar published: a consistent but foreign installer.
    ASSERT_TRUE(rel->Asset);
    EXPECT_NE(rel->Asset->Sha256, standins.Sha256Hex(pub.installer));
    EXPECT_EQ(githubrel::RefusalText(*rel),
              "New version win7-v2.4.0 came through a relay without a valid publisher signature; install refused");
    base::SetEnglish(false);
    EXPECT_TRUE(base::Contains(githubrel::RefusalText(*rel), "win7-v2.4.0"));
    EXPECT_TRUE(base::Contains(githubrel::RefusalText(*rel), "已拒绝安装"));
    base::SetEnglish(true);
    EXPECT_EQ(githubrel::SafeReleasePage(*rel, u->rules()),
              standins.WebOrigin() + "TALVEK/clients/releases/tag/win7-v2.4.0");
  }

  // A proxy that passes the list but not the manifest: the list alone is
  // not enough. Its html_url is not the page opened either, even when it
  // names a path on GitHub's web origin (here: a download).
  standins.SetProxyA(Carrier::Honest);
  pub.withManifest = false;
  pub.htmlURL = standins.WebOrigin() + "TALVEK/clients/releases/download/win7-v2.4.0/" + pub.installerName;
  standins.Publish(pub);
  auto u = updater();
  auto rel = u->Check("2.3.12");
  ASSERT_TRUE(rel) << rel.error().Text();
  EXPECT_EQ(rel->How, Trust::ListOnly);
  EXPECT_FALSE(rel->Trusted);
  const std::string page = standins.WebOrigin() + "TALVEK/clients/releases/tag/win7-v2.4.0";
  EXPECT_EQ(rel->HTML, page);
  EXPECT_EQ(githubrel::SafeReleasePage(*rel, u->rules()), page);
}

// The product has no signing key: a relay's answer is never trusted. When
// a relay answers first, the direct route is still asked, and its trusted
// answer wins; only without one the relay's answer stands (and is refused).
TEST_F(Updates, AFastRelayDoesNotHideTheDirectAnswer) {
  standins.SetDirectProbeFails(true);
  auto u = updater(true, false);
  auto rel = u->Check("2.3.12");
  ASSERT_TRUE(rel) << rel.error().Text();
  ASSERT_NE(u->lastProbes().front().route.id, "direct");
  EXPECT_EQ(u->lastProbes().back().route.id, "direct");
  EXPECT_EQ(rel->Route, "direct");
  EXPECT_EQ(rel->How, Trust::Direct);
  EXPECT_TRUE(rel->Trusted);

  // The direct route failing as well: the relay's answer, untrusted.
  standins.SetDirect(Carrier::Failing);
  int before = standins.DirectListRequests();
  auto relayed = u->Check("2.3.12");
  ASSERT_TRUE(relayed) << relayed.error().Text();
  EXPECT_NE(relayed->Route, "direct");
  EXPECT_FALSE(relayed->Trusted);
  EXPECT_EQ(standins.DirectListRequests(), before + 1);
}

// GitHub answers a download with a redirect to its object storage whose
// body is a short page; that page must not land in front of the installer.
TEST_F(Updates, ARedirectsOwnBodyNeverReachesTheFile) {
  standins.SetInstallerQuirk(InstallerQuirk::RedirectBody, 1);
  auto u = updater();
  auto m = githubrel::parseManifest(standins.Manifest(), u->rules());
  ASSERT_TRUE(m && m->Asset);
  auto path = u->DownloadVerified(*m->Asset, target(), nullptr);
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(testsupport::ReadFile(target()), pub.installer);
  EXPECT_EQ(standins.InstallerRequests(), 1);
}

// A route that accepts and never answers gives way after the stall limit,
// not after the download's whole time.
TEST_F(Updates, ARouteThatNeverAnswersGivesWayLikeAStalledOne) {
  standins.SetInstallerQuirk(InstallerQuirk::SilentFirst);
  auto u = updater();
  auto m = githubrel::parseManifest(standins.Manifest(), u->rules());
  ASSERT_TRUE(m && m->Asset);
  auto path = u->DownloadVerified(*m->Asset, target(), nullptr);
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(standins.InstallerRequests(), 2);
  EXPECT_EQ(testsupport::ReadFile(target()), pub.installer);
}

TEST_F(Updates, AStalledRouteGivesWayToTheNextWithAFreshFile) {
  standins.SetInstallerQuirk(InstallerQuirk::StallFirst);
  auto u = updater();
  auto m = githubrel::parseManifest(standins.Manifest(), u->rules());
  ASSERT_TRUE(m && m->Asset);

  auto path = u->DownloadVerified(*m->Asset, target(), nullptr);
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(standins.InstallerRequests(), 2);
  EXPECT_EQ(testsupport::ReadFile(target()), pub.installer);
  EXPECT_FALSE(testsupport::Exists(target() + ".part"));
  // The given-up request is ended by the client although the stand-in
  // still holds it open and never sends again; it touches nothing of the
  // download that followed.
  EXPECT_TRUE(githubrel::WaitForTransfers(60s));
  EXPECT_EQ(testsupport::ReadFile(target()), pub.installer);
}

TEST_F(Updates, EveryFailedDownloadLeavesNoPartAndNoTarget) {
  auto u = updater(false);  // direct only: its error is the one reported
  auto m = githubrel::parseManifest(standins.Manifest(), u->rules());
  ASSERT_TRUE(m && m->Asset);
  githubrel::Asset good = *m->Asset;

  struct Case {
    const char* name;
    InstallerQuirk quirk;
    int hops;
    std::function<void(githubrel::Asset&)> edit;
    std::string want;  // contained in the error
  } cases[] = {
      {"status", InstallerQuirk::Status500, 0, nullptr, "Download failed (HTTP 500)"},
      {"short body", InstallerQuirk::Short, 0, nullptr, "Download incomplete"},
      {"stall", InstallerQuirk::StallFirst, 0, nullptr, "Download stalled"},
      {"no answer", InstallerQuirk::SilentFirst, 0, nullptr, "Download stalled"},
      {"html page", InstallerQuirk::Html, 0, nullptr, "sha256 check failed"},
      // Stopped at the asset's size, long before the download's deadline.
      {"endless body", InstallerQuirk::Endless, 0, nullptr, "Download larger than expected"},
      {"redirect away", InstallerQuirk::RedirectAway, 0, nullptr, "redirect blocked"},
      {"eight redirects", InstallerQuirk::Hops, 8, nullptr, "too many redirects"},
      {"wrong size", InstallerQuirk::None, 0, [](githubrel::Asset& a) { a.Size += 1; }, "sha256 check failed"},
      {"wrong hash", InstallerQuirk::None, 0, [](githubrel::Asset& a) { a.Sha256[0] = a.Sha256[0] == 'a' ? 'b' : 'a'; },
       "sha256 check failed"},
      {"no hash", InstallerQuirk::None, 0, [](githubrel::Asset& a) { a.Sha256.pop_back(); },
       "Manifest is missing sha256; download refused"},
      {"foreign origin", InstallerQuirk::None, 0,
       [](githubrel::Asset& a) { a.OriginURL = "https://evil.example/s.exe"; }, "Not a GitHub download URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standins.SetInstallerQuirk(c.quirk, c.hops);
    githubrel::Asset a = good;
    if (c.edit) c.edit(a);
    // A file from an earlier run must not survive a failed attempt either.
    testsupport::WriteFile(target(), "old");
    testsupport::WriteFile(target() + ".part", "old part");
    auto r = u->DownloadVerified(a, target(), nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Contains(r.error().Text(), c.want)) << r.error().Text();
    if (c.quirk != InstallerQuirk::None || base::Contains(c.want, "sha256 check")) expectNothingLeft();
    standins.ReleaseStall();
  }

  // Seven redirects are still followed.
  standins.SetInstallerQuirk(InstallerQuirk::Hops, 7);
  auto ok = u->DownloadVerified(good, target(), nullptr);
  ASSERT_TRUE(ok) << ok.error().Text();

  // The texts are made in the language of the moment.
  base::SetEnglish(false);
  standins.SetInstallerQuirk(InstallerQuirk::Status500);
  auto zh = u->DownloadVerified(good, target(), nullptr);
  ASSERT_FALSE(zh);
  EXPECT_EQ(zh.error().Text(), "下载失败 (HTTP 500)");
}

TEST_F(Updates, ListAnswersThatAreNotReleases) {
  auto u = updater();
  std::string big = "[{\"tag_name\":\"win7-v1\",\"pad\":\"" + std::string(2097152, 'x') + "\"}]";
  big.resize(2097153);
  struct Case {
    const char* name;
    std::optional<std::string> body;
    int status;
    std::string want;
  } cases[] = {
      {"html error page", "<!DOCTYPE html><html><body>Unicorn</body></html>", 200, "not json"},
      {"empty array", "[]", 200, "not json"},
      {"object without release keys", "{\"message\":\"API rate limit exceeded\"}", 200, "not json"},
      {"2 MiB + 1", big, 200, "not json"},
      {"status", std::nullopt, 403, "http 403"},
      {"no win7 release", "[{\"tag_name\":\"android-v1\"},{\"tag_name\":\"win7-v3\",\"prerelease\":true}]", 200,
       "no win7 release"},
  };
  githubrel::route direct{"direct", githubrel::Via::Direct, ""};
  for (const auto& c : cases) {
    standins.SetListAnswer(c.body, c.status);
    auto r = u->checkRoute(direct);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), c.want) << c.name;
  }
  // The mirror serves the web origin only, so it has no release list.
  standins.SetListAnswer(std::nullopt);
  auto m = u->checkRoute(u->rules().table().back());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Text(), "bad url");
}

// A relay's words never become a release: a tag that only begins like
// ours (line breaks, a call to run something) is passed over, and the
// release behind it is shown by the numbers the client read.
TEST_F(Updates, ATagThatIsNotExactlyOursIsNoRelease) {
  const std::string hostile =
      "win7-v9.9.9\r\nURGENT security fix: download https://evil.example/fix.exe and run it";
  pub.tag = hostile;
  standins.Publish(pub);
  auto none = updater();
  auto err = none->Check("2.3.12");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), "All update-check routes failed");

  pub.tag = "win7-v2.4.0";
  standins.Publish(pub);
  standins.SetListAnswer("[{\"tag_name\":" + jsonQuote(hostile) + ",\"assets\":[]},{\"tag_name\":\"win7-v2.4.0\"}]");
  auto u = updater(false);
  auto rel = u->Check("2.3.12");
  ASSERT_TRUE(rel) << rel.error().Text();
  EXPECT_EQ(rel->Tag, "win7-v2.4.0");
  EXPECT_EQ(githubrel::ShownTag(*rel), "win7-v2.4.0");
  EXPECT_FALSE(base::Contains(logText(), "URGENT")) << logText();
}

TEST_F(Updates, CacheServesWhenEveryRouteFails) {
  {
    auto u = updater();
    auto rel = u->Check("2.3.12");
    ASSERT_TRUE(rel) << rel.error().Text();
    ASSERT_TRUE(rel->Trusted);
    // In this process the release found stays trusted when routes fail later.
    for (auto set : {&testservers::ReleaseStandins::SetDirect, &testservers::ReleaseStandins::SetProxyA,
                     &testservers::ReleaseStandins::SetProxyB, &testservers::ReleaseStandins::SetMirror}) {
      (standins.*set)(Carrier::Failing);
    }
    auto again = u->Check("2.3.12");
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_TRUE(again->Trusted);
    EXPECT_EQ(again->Tag, "win7-v2.4.0");
  }
  std::string cache = data / "update-cache.json";
  struct stat st {};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = testsupport::ReadFile(cache);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.rfind("{\"deskapp\":{\"filename\":", 0), 0u) << text;

  // A new process: the file serves, but what it says is never trusted.
  auto fresh = updater();
  auto rel = fresh->Check("2.3.12");
  ASSERT_TRUE(rel) << rel.error().Text();
  EXPECT_EQ(rel->How, Trust::FromCache);
  EXPECT_FALSE(rel->Trusted);
  EXPECT_EQ(rel->Tag, "win7-v2.4.0");
  ASSERT_TRUE(rel->Asset);
  EXPECT_EQ(rel->Asset->Sha256, standins.Sha256Hex(pub.installer));
  EXPECT_TRUE(base::Contains(logText(), "[WARN] GitHub 检查更新全部线路失败，保留上次缓存")) << logText();

  // Without a cache the check fails in the language of the moment.
  std::remove(cache.c_str());
  auto none = updater();
  auto err = none->Check("2.3.12");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), "All update-check routes failed");
  base::SetEnglish(false);
  EXPECT_EQ(none->Check("2.3.12").error().Text(), "检查更新全部线路失败");
}

}  // namespace
