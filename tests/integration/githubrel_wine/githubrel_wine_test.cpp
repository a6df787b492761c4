// The updater through libcurl, CNG's SHA-256 and its ECDSA check under
// Wine, against the release stand-ins (started by run.sh, steered through
// their control port).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/i18n.h"
#include "base/text.h"
#include "githubrel/githubrel.h"
#include "http/http.h"
#include "sys/path.h"
#include "sys/sys.h"

// When MARLO_INSTALL_CA is set, main runs this instead of the tests and returns its result as the
// exit code.
int InstallTestCA(const std::string& derPath);

namespace {

using namespace std::chrono_literals;
using githubrel::Trust;

// An unset variable reads as an empty string.
std::string env(const char* name) { return sys::Getenv(name).value_or(""); }

// Steers the release servers through the control URL in MARLO_GH_CONTROL. A trailing slash is
// dropped so a path starting with "/" doesn't double it. Any answer other than "ok" fails the
// test, but the ASSERT only leaves this helper; the caller goes on.
void control(const std::string& pathAndQuery) {
  http::Options o;
  // The control request ignores proxy settings in the environment and goes straight to the control
  // port.
  o.proxyFromEnvironment = false;
  std::string base = env("MARLO_GH_CONTROL");
  if (!base.empty() && base.back() == '/') base.pop_back();
  auto r = http::Client(o).Get(base + pathAndQuery, {}, 100);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ(r->body, "ok") << "HTTP " << r->status << " for " << pathAndQuery;
}

std::string readFile(const std::string& path) {
  std::ifstream in(sys::FsPath(path), std::ios::binary);
  // A file that can't be opened reads as an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
  std::error_code ec;
  // The error_code overload makes an unreadable path give false instead of throwing.
  return std::filesystem::exists(sys::FsPath(path), ec);
}

class WineUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    base::SetEnglish(true);
    // The directory name holds the process id and the test name, so runs and tests never share a
    // data directory. Anything left from an earlier run is removed first.
    dir = sys::Utf8Path(std::filesystem::temp_directory_path() /
                        ("marlo-githubrel-" + std::to_string(sys::ProcessId()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(sys::FsPath(dir));
    std::filesystem::create_directories(sys::FsPath(dir));
    // Each test starts with every route honest and no quirk, whatever an earlier test set.
    control("/mode?direct=honest&a=honest&b=honest&mirror=honest");
    control("/quirk?q=none");
  }
  void TearDown() override {
    // Lets go of any request held stalled, so that WaitForTransfers below can end.
    control("/release");
    EXPECT_TRUE(githubrel::WaitForTransfers(60s));
    std::error_code ec;
    std::filesystem::remove_all(sys::FsPath(dir), ec);
  }

  // Hosts and the key come from the environment; relays=false leaves only the direct GitHub hosts.
  std::unique_ptr<githubrel::Updater> updater(bool relays = true) {
    githubrel::Settings s;
    s.hosts.github = githubrel::SplitList(env("MARLO_GH_HOSTS"));
    if (relays) {
      s.hosts.proxies = githubrel::SplitList(env("MARLO_GH_PROXIES"));
      s.hosts.mirror = env("MARLO_GH_MIRROR");
    }
    s.signingKeys = {env("MARLO_GH_KEY")};
    // Stalls are given up after 3 s, which keeps the stall case short.
    s.readStall = 3s;
    std::string d = dir;
    s.dataDir = [d]() -> base::Result<std::string> { return d; };
    return std::make_unique<githubrel::Updater>(std::move(s));
  }
  std::string target() const { return sys::JoinPath(sys::JoinPath(dir, "updates"), "update-setup.exe"); }

  std::string dir;
};

TEST_F(WineUpdates, DirectRouteChecksAndDownloads) {
  control("/mode?direct=honest&a=failing&b=failing&mirror=failing");
  auto u = updater();
  auto rel = u->Check("2.3.12");
  ASSERT_TRUE(rel) << rel.error().Text();
  EXPECT_EQ(rel->How, Trust::Direct);
  EXPECT_TRUE(rel->Trusted);
  EXPECT_FALSE(rel->UpToDate);
  ASSERT_TRUE(rel->Asset);
  EXPECT_EQ(rel->Asset->Sha256, env("MARLO_GH_SHA256"));
  int calls = 0;
  auto path = u->DownloadVerified(*rel->Asset, target(), [&](std::int64_t, std::int64_t) { ++calls; });
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(static_cast<std::int64_t>(readFile(target()).size()), rel->Asset->Size);
  EXPECT_FALSE(exists(target() + ".part"));
  // Checks the file on disk against the published hash and the asset's size, independently of the
  // download's own check.
  EXPECT_TRUE(githubrel::verifyFile(target(), env("MARLO_GH_SHA256"), rel->Asset->Size));
  // At least two progress calls show progress was reported during the download, not only at its
  // end.
  EXPECT_GE(calls, 2);
}

TEST_F(WineUpdates, SignedProxyTrustedAndLyingProxyRefused) {
  struct Case {
    const char* a;
    Trust how;
  } cases[] = {{"honest", Trust::SignedManifest}, {"lying", Trust::Unsigned}, {"lying-signed", Trust::BadSignature}};
  for (const auto& c : cases) {
    control(std::string("/mode?direct=failing&b=failing&mirror=failing&a=") + c.a);
    auto u = updater();
    auto rel = u->Check("2.3.12");
    ASSERT_TRUE(rel) << c.a << ": " << rel.error().Text();
    EXPECT_EQ(rel->How, c.how) << c.a;
    // Only the honest proxy, whose manifest is signed, gives a trusted release; both lying modes
    // are untrusted.
    EXPECT_EQ(rel->Trusted, c.how == Trust::SignedManifest) << c.a;
  }
}

TEST_F(WineUpdates, StallMovesOnAndFailuresLeaveNothing) {
  auto u = updater();
  githubrel::Asset a;
  {
    auto rel = u->Check("2.3.12");
    ASSERT_TRUE(rel && rel->Asset) << (rel ? "no asset" : rel.error().Text());
    // The asset is copied out so every download below uses the one that was checked.
    a = *rel->Asset;
  }
  control("/quirk?q=stall");
  auto ok = u->DownloadVerified(a, target(), nullptr);
  ASSERT_TRUE(ok) << ok.error().Text();
  // The stand-in still holds the stalled request open; the client's relay
  // ends it.
  EXPECT_TRUE(githubrel::WaitForTransfers(60s));

  // Direct only, so each error reported is the direct route's own and not hidden by a fallback
  // route.
  auto direct = updater(false);
  struct Case {
    const char* quirk;
    const char* want;
  } cases[] = {{"500", "Download failed (HTTP 500)"}, {"short", "Download incomplete"},
               {"hops&hops=8", "too many redirects"}, {"away", "redirect blocked"}};
  for (const auto& c : cases) {
    control(std::string("/quirk?q=") + c.quirk);
    auto r = direct->DownloadVerified(a, target(), nullptr);
    ASSERT_FALSE(r) << c.quirk;
    EXPECT_TRUE(base::Contains(r.error().Text(), c.want)) << c.quirk << ": " << r.error().Text();
    EXPECT_FALSE(exists(target())) << c.quirk;
    EXPECT_FALSE(exists(target() + ".part")) << c.quirk;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The CA installation path skips gtest entirely.
  if (auto ca = sys::Getenv("MARLO_INSTALL_CA"); ca && !ca->empty()) return InstallTestCA(*ca);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
