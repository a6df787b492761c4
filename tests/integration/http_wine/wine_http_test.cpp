// The libcurl transport (Schannel) and the profile download against HTTPS
// servers on loopback (started by run.sh), run under Wine.
#include <gtest/gtest.h>

#include <chrono>

#include "base/i18n.h"
#include "base/text.h"
#include "http/http.h"
#include "profile/profile.h"
#include "sys/sys.h"

// Defined in ca_store_win32.cpp. main returns its result as the exit code: 0 when added, 2 for an
// empty or unreadable file, 3 when the store cannot be opened, 4 when the add fails.
int InstallTestCA(const std::string& derPath);

namespace {

using namespace std::chrono_literals;

std::string base(const char* portVar, const std::string& path) {
  return "https://localhost:" + sys::Getenv(portVar).value_or("1") + path;
}

http::Options quick() {
  http::Options o;
  // Off so that a proxy in the Wine environment cannot intercept these requests.
  o.proxyFromEnvironment = false;
  o.connectTimeout = 2s;
  o.tlsHandshakeTimeout = 2s;
  o.responseHeaderTimeout = 2s;
  // Room for a chain of eleven requests on a loaded machine under Wine;
  // the cases that are about time set their own.
  o.total = 60s;
  return o;
}

// The length check comes first, so the subtraction never underflows when tail is longer than s.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The servers on MARLO_TRUSTED_PORT must answer as the loopback OpenSSL tests do: /base/ with the
// two-node profile, /missing with 404, /broken with 500, and /big with a body past
// kMaxProfileBytes. Here the requests go through the libcurl and Schannel transport.
TEST(WineHttp, ProfileAnswers) {
  auto nodes = profile::Fetch(base("MARLO_TRUSTED_PORT", "/base/"));
  ASSERT_TRUE(nodes.ok()) << nodes.error().Text();
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].Label(true), "Tokyo");
  EXPECT_EQ(profile::Fetch(base("MARLO_TRUSTED_PORT", "/missing")).error().Text(),
            "Could not download profile.xml: Server has no profile.xml (404)");
  EXPECT_EQ(profile::Fetch(base("MARLO_TRUSTED_PORT", "/broken")).error().Text(),
            "Could not download profile.xml: HTTP 500");
  auto big = profile::downloadProfile(base("MARLO_TRUSTED_PORT", "/big/profile.xml"));
  ASSERT_TRUE(big.ok()) << big.error().Text();
  EXPECT_EQ(big->size(), profile::kMaxProfileBytes);
  auto rBig = profile::Fetch(base("MARLO_TRUSTED_PORT", "/big"));
  ASSERT_FALSE(rBig.ok());
  EXPECT_EQ(rBig.error().Text().rfind("profile.xml is not valid: ", 0), 0u) << rBig.error().Text();
}

// /conn echoes "request line|TLS version". The line must be in origin form (path only, not an
// absolute URL), and the protocol TLS 1.2 or 1.3. This holds on both the plain trusted server and
// the one that asks for a client certificate.
TEST(WineHttp, OriginFormRequestLineOverTls12OrLater) {
  for (const char* port : {"MARLO_TRUSTED_PORT", "MARLO_CERTASK_PORT"}) {
    auto r = http::Client(quick()).Get(base(port, "/conn"), {}, 200);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    auto parts = base::Split(r->body, "|");
    ASSERT_EQ(parts.size(), 2u) << r->body;
    EXPECT_EQ(parts[0], "GET /conn HTTP/1.1");
    EXPECT_TRUE(parts[1] == "TLSv1.2" || parts[1] == "TLSv1.3") << parts[1];
  }
}

// The stranger port serves a certificate from a CA that was never installed in the Root store.
TEST(WineHttp, FailuresCarryTheUsualWordsAndTheResolvedAddress) {
  auto untrusted = profile::Fetch(base("MARLO_STRANGER_PORT", ""));
  ASSERT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.error().Text().find("tls: "), std::string::npos) << untrusted.error().Text();
  EXPECT_TRUE(endsWith(untrusted.error().Text(), " (resolved IPv4: 127.0.0.1)")) << untrusted.error().Text();

  auto refused = profile::Fetch(base("MARLO_CLOSED_PORT", ""));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Text().find("connection refused"), std::string::npos) << refused.error().Text();
}

// Only the refusal is checked, not its wording.
TEST(WineHttp, RefusesTLS11) {
  auto old = http::Client(quick()).Get(base("MARLO_TLS11_PORT", "/base/profile.xml"), {}, 100);
  EXPECT_FALSE(old.ok()) << "a TLS 1.1 server was accepted";
}

// Over https a silent server must end in some time-out within 8 s. Over plain http it must end
// specifically in the header time-out.
TEST(WineHttp, SilentServerTimesOut) {
  auto start = std::chrono::steady_clock::now();
  auto silent = http::Client(quick()).Get(base("MARLO_SILENT_PORT", "/"), {}, 100);
  ASSERT_FALSE(silent.ok());
  EXPECT_NE(base::ToLower(silent.error().Text()).find("timeout"), std::string::npos) << silent.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);

  start = std::chrono::steady_clock::now();
  auto plain = http::Client(quick()).Get("http://localhost:" + sys::Getenv("MARLO_SILENT_PORT").value_or("1") + "/",
                                         {}, 100);
  ASSERT_FALSE(plain.ok());
  EXPECT_NE(plain.error().Text().find("timeout awaiting response headers"), std::string::npos) << plain.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST(WineHttp, RedirectsCookiesAndCap) {
  http::Options o = quick();
  o.cookieJar = true;
  http::Client web(o);
  http::Request post{"POST", base("MARLO_TRUSTED_PORT", "/site/login"),
                     {{"Content-Type", "application/x-www-form-urlencoded"}}, "username=u&password=p"};
  // As in the loopback test, sid=s21 encodes the 21-byte form body.
  auto r = web.Do(post, 1 << 20);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->url, base("MARLO_TRUSTED_PORT", "/user/home"));
  EXPECT_EQ(r->body, "home cookie=sid=s21");

  auto ten = http::Client(quick()).Get(base("MARLO_TRUSTED_PORT", "/hop/10"), {}, 100);
  ASSERT_TRUE(ten.ok()) << ten.error().Text();
  EXPECT_EQ(ten->url, base("MARLO_TRUSTED_PORT", "/hop/0"));
  auto eleven = http::Client(quick()).Get(base("MARLO_TRUSTED_PORT", "/hop/11"), {}, 100);
  ASSERT_FALSE(eleven.ok());
  EXPECT_NE(eleven.error().Text().find("stopped after 10 redirects"), std::string::npos);

  // The large profile route stands in as a body longer than the 1000-byte cap.
  auto capped = http::Client(quick()).Get(base("MARLO_TRUSTED_PORT", "/big/profile.xml"), {}, 1000);
  ASSERT_TRUE(capped.ok()) << capped.error().Text();
  EXPECT_EQ(capped->body.size(), 1000u);
  EXPECT_TRUE(capped->truncated);
}

// Nothing follows https to plain http, and a request with credentials
// keeps its origin. The targets are a closed port: an attempt to go there
// would fail with "connection refused", not with the refusal.
TEST(WineHttp, RedirectsNeverDowngradeAndCredentialsKeepTheirOrigin) {
  // The closed port number goes into the path, and the route redirects to it. Following the
  // redirect would therefore fail differently from the refusal expected here.
  const std::string closed = sys::Getenv("MARLO_CLOSED_PORT").value_or("1");
  auto nodes = profile::Fetch(base("MARLO_TRUSTED_PORT", "/plain/" + closed));
  ASSERT_FALSE(nodes.ok());
  // The profile client adds the address it resolved after the cause.
  EXPECT_NE(nodes.error().Text().find("redirect from https to http refused"), std::string::npos) << nodes.error().Text();

  // /plain/ redirects to http on the closed port; /other/ redirects to another https origin.
  struct Case {
    std::string path, refusal;
  } cases[] = {
      {"/plain/" + closed + "/api/userinfo", "redirect from https to http refused"},
      {"/other/" + closed + "/api/userinfo", "redirect to another origin refused (the request carries credentials)"},
  };
  for (const auto& c : cases) {
    http::Request post{"POST", base("MARLO_TRUSTED_PORT", c.path),
                       {{"Content-Type", "application/x-www-form-urlencoded"}}, "password=s3cret&username=u"};
    // Marks the request as carrying credentials, which is what the off-origin refusal depends on.
    post.credentials = true;
    auto r = http::Client(quick()).Do(post, 100);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_NE(r.error().Text().find(c.refusal), std::string::npos) << r.error().Text();
  }
}

// The error that ended a request: its own, or the body's read error.
std::string endingError(const base::Result<http::Response>& r) {
  // On success, a body read that failed later is recorded in readErr rather than in the result.
  return r.ok() ? r->readErr.Text() : r.error().Text();
}

// "/hold" on the trusted port sends part of a body and then stops. The empty path goes to the
// silent port, which never answers. With both phase limits at 30 s, only the 3 s total can fire.
TEST(WineHttp, DeadlineEndsAStuckRequest) {
  // Generous phase time-outs: only the whole-request deadline can end these.
  // A server that holds after part of its body ends in the body phase unless
  // a loaded machine spends the whole deadline before the header.
  http::Options o = quick();
  o.tlsHandshakeTimeout = 30s;
  o.responseHeaderTimeout = 30s;
  o.total = 3s;
  for (const char* path : {"/hold", ""}) {
    const char* port = *path ? "MARLO_TRUSTED_PORT" : "MARLO_SILENT_PORT";
    auto start = std::chrono::steady_clock::now();
    auto r = http::Client(o).Get(base(port, path), {}, 5000);
    EXPECT_NE(endingError(r).find("context deadline exceeded (Client.Timeout exceeded while "), std::string::npos)
        << path << ": " << endingError(r);
    // 15 s is far beyond 3 s, but it still shows the deadline ended the request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << path;
    if (r.ok()) {
      // When headers arrived, the body must be a prefix of "partial", the part sent before the
      // hold.
      EXPECT_TRUE(std::string("partial").starts_with(r->body)) << r->body;
    }
  }
}

TEST(WineHttp, OptionalClientCertificateRequestIsAnsweredWithoutOne) {
  auto nodes = profile::Fetch(base("MARLO_CERTASK_PORT", "/base/"));
  ASSERT_TRUE(nodes.ok()) << nodes.error().Text();
  EXPECT_EQ(nodes->size(), 2u);
}

TEST(WineHttp, ConnectsOverIPv4WhenTheNameAlsoHasAnIPv6Address) {
  auto host = sys::Getenv("MARLO_DUAL_HOST");
  // Skipped when the runner could not set up a private hosts file for the dual-address name.
  if (!host || host->empty()) GTEST_SKIP() << "no private hosts file (needs a mount namespace)";
  // ::1 comes first for this name and only resets; 127.0.0.1 serves.
  auto nodes = profile::Fetch("https://" + *host + ":" + sys::Getenv("MARLO_TRUSTED_PORT").value_or("1") + "/base");
  ASSERT_TRUE(nodes.ok()) << nodes.error().Text();
  EXPECT_EQ(nodes->size(), 2u);
}

TEST(WineHttp, ProxyFromTheEnvironmentCarriesTheRequest) {
  // The name exists only behind the proxy, which tunnels it to loopback.
  sys::Setenv("HTTPS_PROXY", "http://127.0.0.1:" + sys::Getenv("MARLO_PROXY_PORT").value_or("1"));
  auto nodes = profile::Fetch("https://profile.test:" + sys::Getenv("MARLO_TRUSTED_PORT").value_or("1") + "/base");
  // Unset before the assertions, so a failing ASSERT cannot leave the proxy set for later tests.
  sys::Unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(nodes.ok()) << nodes.error().Text();
  EXPECT_EQ(nodes->size(), 2u);
}

}  // namespace

int main(int argc, char** argv) {
  // In CA-install mode the process only adds the certificate and exits; no test runs.
  if (auto ca = sys::Getenv("MARLO_INSTALL_CA"); ca && !ca->empty()) return InstallTestCA(*ca);
  // The expected texts in these tests are English.
  base::SetEnglish(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
