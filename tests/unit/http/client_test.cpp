/*
 * Tests http::Client against a fake transport that answers registered URLs and records every
 * request it receives, along with the exchange settings for each one. Each test registers replies
 * with Reply, builds a Client from Options and the shared fake, then checks both the returned
 * response or error and the recorded requests in fake->seen. The cases cover method rewriting on
 * redirects, hop limits and per-hop checks, scheme and origin rules, the per-client cookie jar,
 * error texts, and which bodies reach a streaming sink. They also cover the timeouts and body caps
 * handed to the transport, proxy choice from environment variables, and URL parsing and
 * resolution.
 */
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "fakes/fake_http.h"
#include "http/http.h"
#include "http/url.h"
#include "sys/sys.h"

namespace {

using http::Client;
using http::Options;

// Each test gets a fresh fake. opts() switches off environment proxies so that proxy variables,
// including those the Proxy test sets, play no part in the client tests.
struct ClientFixture : ::testing::Test {
  std::shared_ptr<fakes::FakeTransport> fake = std::make_shared<fakes::FakeTransport>();
  Options opts() {
    Options o;
    o.proxyFromEnvironment = false;
    return o;
  }
};

// A POST goes through a 302 and then a 307. The 302 turns it into a GET without body or
// Content-Type but keeps Accept, and the 307 keeps the GET it was given. Each Location resolves
// against the current URL: "/home?x=1" from /site/login, then "../user/index" from /home, giving
// /user/index.
TEST_F(ClientFixture, RedirectChainTurnsPostIntoGetExceptOn307AndReportsFinalURL) {
  fake->Reply("https://p.test/site/login", 302, {{"Location", "/home?x=1"}});
  fake->Reply("https://p.test/home?x=1", 307, {{"Location", "../user/index"}});
  fake->Reply("https://p.test/user/index", 200, {}, "welcome");
  Client c(opts(), fake);
  http::Request req;
  req.method = "POST";
  req.url = "https://p.test/site/login";
  req.body = "a=1";
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "text/html"}};
  // The last argument caps how much body is kept, as ExchangeCarriesTheRecipeAndTheCap shows with
  // a cap of 40.
  auto r = c.Do(req, 1024);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "welcome");
  EXPECT_EQ(r->url, "https://p.test/user/index");
  // One recorded request for the original URL and one for each of the two redirects.
  ASSERT_EQ(fake->seen.size(), 3u);
  EXPECT_EQ(fake->seen[0].req.method, "POST");
  EXPECT_EQ(fake->seen[1].req.method, "GET");
  EXPECT_EQ(fake->seen[1].req.body, "");
  EXPECT_EQ(http::HeaderValue(fake->seen[1].req.headers, "Content-Type"), "");
  EXPECT_EQ(http::HeaderValue(fake->seen[1].req.headers, "Accept"), "text/html");
  EXPECT_EQ(fake->seen[2].req.method, "GET");
}

// A 307 to another host re-sends method and body unchanged; the request carries no credentials, so
// the origin rule tested further down does not apply.
TEST_F(ClientFixture, RedirectOf307KeepsMethodAndBody) {
  fake->Reply("http://p.test/a", 307, {{"Location", "http://q.test/b"}});
  fake->Reply("http://q.test/b", 200);
  Client c(opts(), fake);
  http::Request req{"POST", "http://p.test/a", {}, "payload"};
  ASSERT_TRUE(c.Do(req, 10).ok());
  EXPECT_EQ(fake->seen[1].req.method, "POST");
  EXPECT_EQ(fake->seen[1].req.body, "payload");
}

// Builds the chain /0 to /1 up to /12, where only /12 answers 200, so the start URL decides how
// many redirects are needed.
TEST_F(ClientFixture, RedirectLimitAndPerHopCheck) {
  for (int i = 0; i < 12; ++i) {
    fake->Reply("https://r.test/" + std::to_string(i), 302, {{"Location", "/" + std::to_string(i + 1)}});
  }
  fake->Reply("https://r.test/12", 200);
  {
    Options o = opts();
    o.maxRedirects = 10;
    // From /2 it takes exactly 10 hops to reach /12, which a limit of 10 allows.
    auto r = Client(o, fake).Get("https://r.test/2", {}, 10);  // 10 hops to /12
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->url, "https://r.test/12");
  }
  {
    // With default options, 11 hops from /1 are too many. The error names /12, the URL the
    // eleventh redirect would have gone to, so the default also stops after 10.
    auto r = Client(opts(), fake).Get("https://r.test/1", {}, 10);  // 11 hops
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "Get \"https://r.test/12\": stopped after 10 redirects");
  }
  {
    Options o = opts();
    base::Error blocked = base::Error::New("redirect blocked");
    // checkRedirect sees each next URL before it is requested, and a non-nil return stops the
    // chain there. The chain /1, /2, /3 is refused at /3, and the error is wrapped with method and
    // URL while base::Is still finds the original error.
    o.checkRedirect = [&](const std::string& next, int) {
      return next.find("/3") != std::string::npos ? blocked : base::Error();
    };
    auto r = Client(o, fake).Get("https://r.test/1", {}, 10);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "Get \"https://r.test/3\": redirect blocked");
    EXPECT_TRUE(base::Is(r.error(), blocked));
  }
  {
    Options o = opts();
    // A negative limit follows no redirect and returns the 302 response itself as a success.
    o.maxRedirects = -1;  // hand the redirect back
    auto r = Client(o, fake).Get("https://r.test/1", {}, 10);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 302);
  }
}

// Nothing goes from https to plain http, and a request with credentials
// stays on the scheme, host and port it was sent to, however long the chain.
TEST_F(ClientFixture, RedirectsNeverDowngradeAndCredentialsKeepTheirOrigin) {
  fake->Reply("https://p.test/down", 302, {{"Location", "http://p.test/plain"}});
  fake->Reply("http://p.test/up", 302, {{"Location", "https://p.test/down"}});
  fake->Reply("https://p.test/post", 307, {{"Location", "https://q.test/steal"}});
  fake->Reply("https://p.test/port", 308, {{"Location", "https://p.test:444/steal"}});
  fake->Reply("https://p.test/walk", 307, {{"Location", "/post"}});
  fake->Reply("https://p.test/stay", 307, {{"Location", "/ok"}});
  fake->Reply("https://P.test/case", 307, {{"Location", "https://p.test:443/ok"}});
  fake->Reply("https://u:pw@p.test/post", 307, {{"Location", "https://q.test/steal"}});
  fake->Reply("https://p.test/ok", 200, {}, "ok");
  fake->Reply("https://p.test:443/ok", 200, {}, "ok");
  fake->Reply("http://p.test/plain", 200, {}, "plain");
  fake->Reply("https://q.test/steal", 200, {}, "stolen");
  fake->Reply("https://p.test:444/steal", 200, {}, "stolen");
  // Every refusal reads as method, the quoted refused URL, a colon, then one of these two endings.
  const std::string downgrade = "redirect from https to http refused";
  const std::string offOrigin = "redirect to another origin refused (the request carries credentials)";
  // credentials sets req.credentials. An empty refused means the chain must complete; otherwise
  // the error must end with refused, and refusedAt must appear in no recorded request. The
  // Authorization, cookie (lower case) and userinfo cases expect the origin rule even with the
  // flag off. The walk case hops to /post on the same origin first and is refused one hop later.
  // The case case shows that "P.test" and an explicit :443 count as the same https origin.
  struct Case {
    std::string method, url;
    http::Headers headers;
    bool credentials;
    std::string refused;  // the error's end; empty: followed
    std::string refusedAt;
  } cases[] = {
      {"GET", "https://p.test/down", {}, false, downgrade, "http://p.test/plain"},
      {"GET", "http://p.test/up", {}, false, downgrade, "http://p.test/plain"},
      {"POST", "https://p.test/post", {}, true, offOrigin, "https://q.test/steal"},
      {"POST", "https://p.test/port", {}, true, offOrigin, "https://p.test:444/steal"},
      {"POST", "https://p.test/walk", {}, true, offOrigin, "https://q.test/steal"},
      {"GET", "https://p.test/post", {{"Authorization", "Bearer t"}}, false, offOrigin, "https://q.test/steal"},
      {"GET", "https://p.test/post", {{"cookie", "sid=1"}}, false, offOrigin, "https://q.test/steal"},
      {"GET", "https://u:pw@p.test/post", {}, false, offOrigin, "https://q.test/steal"},
      {"POST", "https://p.test/stay", {}, true, "", ""},
      {"POST", "https://P.test/case", {}, true, "", ""},
      {"GET", "https://p.test/post", {}, false, "", ""},  // nothing to leak: another origin is fine
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    fake->seen.clear();
    // POST cases carry a password body, so a request that crossed to the wrong place would show it
    // in the fake's record.
    http::Request req{c.method, c.url, c.headers, c.method == "POST" ? "password=s3cret" : ""};
    req.credentials = c.credentials;
    auto r = Client(opts(), fake).Do(req, 100);
    if (c.refused.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), (c.method == "POST" ? "Post \"" : "Get \"") + c.refusedAt + "\": " + c.refused);
    // Checks that the refused URL was never requested, not only that an error came back.
    for (const auto& s : fake->seen) EXPECT_EQ(s.req.url.find(c.refusedAt), std::string::npos) << "never sent";
  }
}

// All five cookies arrive on the 302 of the first hop. The next hop, seen[1], already sends four
// of them; evil is left out because its Domain does not match p.test. The expected header keeps
// the order in which the cookies were set.
TEST_F(ClientFixture, CookieJarKeepsCookiesWithinOneClientByDomainPathAndScheme) {
  fake->Reply("https://p.test/site/login", 302,
              {{"Location", "/user/x"},
               {"Set-Cookie", "sid=abc; Path=/; HttpOnly"},
               {"Set-Cookie", "sec=1; Secure; Path=/"},
               {"Set-Cookie", "deep=2; Path=/user"},
               {"Set-Cookie", "evil=1; Domain=other.test"},
               {"Set-Cookie", "wide=3; Domain=.p.test; Path=/"}},
              "");
  fake->Reply("https://p.test/user/x", 200);
  fake->Reply("http://p.test/site/page", 200);
  fake->Reply("https://sub.p.test/", 200);
  Options o = opts();
  o.cookieJar = true;
  Client c(o, fake);
  ASSERT_TRUE(c.Get("https://p.test/site/login", {}, 10).ok());
  EXPECT_EQ(http::HeaderValue(fake->seen[1].req.headers, "Cookie"), "sid=abc; sec=1; deep=2; wide=3");
  ASSERT_TRUE(c.Get("http://p.test/site/page", {}, 10).ok());
  // Over plain http the Secure cookie sec drops out, and so does deep, whose Path=/user does not
  // cover /site/page.
  EXPECT_EQ(http::HeaderValue(fake->seen[2].req.headers, "Cookie"), "sid=abc; wide=3");
  ASSERT_TRUE(c.Get("https://sub.p.test/", {}, 10).ok());
  // On the subdomain only wide matches, because it alone was set with Domain=.p.test.
  EXPECT_EQ(http::HeaderValue(fake->seen[3].req.headers, "Cookie"), "wide=3");

  // Another client starts empty, and a client without a jar sends none.
  Client fresh(o, fake);
  ASSERT_TRUE(fresh.Get("https://p.test/user/x", {}, 10).ok());
  // A second client with the same options does not see the first client's cookies: the jar belongs
  // to each client object.
  EXPECT_EQ(http::HeaderValue(fake->seen.back().req.headers, "Cookie"), "");
  Client noJar(opts(), fake);
  ASSERT_TRUE(noJar.Get("https://p.test/site/login", {}, 10).ok());
  EXPECT_EQ(http::HeaderValue(fake->seen.back().req.headers, "Cookie"), "");
}

// The deletion arrives in /b's reply, so the request to /b still sends sid=1 and only /c goes
// without it.
TEST_F(ClientFixture, CookieDeletedByMaxAgeZero) {
  fake->Reply("https://p.test/a", 200, {{"Set-Cookie", "sid=1"}});
  fake->Reply("https://p.test/b", 200, {{"Set-Cookie", "sid=; Max-Age=0"}});
  fake->Reply("https://p.test/c", 200);
  Options o = opts();
  o.cookieJar = true;
  Client c(o, fake);
  ASSERT_TRUE(c.Get("https://p.test/a", {}, 10).ok());
  ASSERT_TRUE(c.Get("https://p.test/b", {}, 10).ok());
  EXPECT_EQ(http::HeaderValue(fake->seen[1].req.headers, "Cookie"), "sid=1");
  ASSERT_TRUE(c.Get("https://p.test/c", {}, 10).ok());
  EXPECT_EQ(http::HeaderValue(fake->seen[2].req.headers, "Cookie"), "");
}

// down.test has no registered reply, and the expected text shows the fake answers it as a refused
// connection. The error keeps that cause, and an unsupported scheme is named in quotes.
TEST_F(ClientFixture, TransportErrorsNameMethodAndURLAndKeepCause) {
  Client c(opts(), fake);
  auto r = c.Get("https://down.test/x", {}, 10);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "Get \"https://down.test/x\": connection refused");
  EXPECT_FALSE(r.error().Cause().IsNil());

  auto bad = c.Get("ftp://x.test/", {}, 10);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "Get \"ftp://x.test/\": unsupported protocol scheme \"ftp\"");
}

// A followed redirect's body (a short page) must not reach the sink in
// front of the answer's own body; a redirect that ends the request does.
TEST_F(ClientFixture, OnlyTheFinalAnswersBodyReachesTheSink) {
  // The redirect bodies of /a and /b must not be appended in front of "FILE". /nowhere is a 302
  // without Location, so it ends the request, and its own body goes to the sink with status 302.
  fake->Reply("https://p.test/a", 302, {{"Location", "/b"}}, "<html>moved to b</html>");
  fake->Reply("https://p.test/b", 301, {{"Location", "https://q.test/c"}}, "<html>moved</html>");
  fake->Reply("https://q.test/c", 200, {}, "FILE");
  fake->Reply("https://p.test/nowhere", 302, {}, "no location");
  Client c(opts(), fake);
  for (auto [url, want, status] : {std::tuple{"https://p.test/a", "FILE", 200},
                                   std::tuple{"https://p.test/nowhere", "no location", 302}}) {
    std::string got;
    std::vector<int> headers;
    http::Request req;
    req.url = url;
    // The sink returns true to keep receiving. The header callback collects every status it is
    // given, but only the last one, the final answer's, is checked.
    auto r = c.Do(
        req, 1 << 20, [&](const char* d, std::size_t n) { return got.append(d, n), true; },
        [&](int s, const http::Headers&) { headers.push_back(s); });
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(got, want) << url;
    EXPECT_EQ(headers.back(), status);
  }
}

// The Options timeouts must reach the fake in each exchange. total is passed as what is left of
// the 25-second budget in milliseconds, so it lies above 24000 and at most 25000. A 100-byte body
// under a 40-byte cap comes back as 40 bytes marked truncated, and the cap itself is passed on as
// maxBody.
TEST_F(ClientFixture, ExchangeCarriesTheRecipeAndTheCap) {
  fake->Reply("https://p.test/big", 200, {}, std::string(100, 'x'));
  Options o = opts();
  o.connectTimeout = std::chrono::seconds(8);
  o.tlsHandshakeTimeout = std::chrono::seconds(6);
  o.total = std::chrono::seconds(25);
  Client c(o, fake);
  auto r = c.Get("https://p.test/big", {}, 40);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body.size(), 40u);
  EXPECT_TRUE(r->truncated);
  const auto& ex = fake->seen[0].ex;
  EXPECT_EQ(ex.connectTimeout, std::chrono::seconds(8));
  EXPECT_EQ(ex.tlsHandshakeTimeout, std::chrono::seconds(6));
  EXPECT_GT(ex.total.count(), 24000);
  EXPECT_LE(ex.total.count(), 25000);
  EXPECT_EQ(ex.maxBody, 40u);
}

// Sets proxy variables for one test and removes them afterwards.
struct ProxyEnv {
  // Both spellings are cleared on construction and on destruction, so no case inherits variables
  // from an earlier case or another test.
  std::vector<std::string> names{"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy"};
  ProxyEnv() { for (auto& n : names) sys::Unsetenv(n); }
  ~ProxyEnv() { for (auto& n : names) sys::Unsetenv(n); }
};

TEST(Proxy, FromEnvironment) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string url, want;
  } cases[] = {
      {{}, "https://a.test/", ""},
      {{{"HTTPS_PROXY", "10.0.0.1:3128"}}, "https://a.test/", "http://10.0.0.1:3128"},
      {{{"HTTPS_PROXY", "10.0.0.1:3128"}}, "http://a.test/", ""},
      {{{"http_proxy", "http://p:8080"}}, "http://a.test/", "http://p:8080"},
      {{{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}}, "https://a.test/", "http://up:1"},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://localhost:8443/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://127.0.0.1/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https://a.test/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "b.test, a.test"}}, "https://x.a.test/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".a.test"}}, "https://a.test/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "10.1.0.0/16"}}, "https://10.1.2.3/", ""},
      // Only a plain dotted address and a plain bit count make a range.
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "010.1.0.0/16"}}, "https://10.1.2.3/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "+10.1.0.0/16"}}, "https://10.1.2.3/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.1.0.0/16x"}}, "https://10.1.2.3/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.1.0.0/"}}, "https://10.1.2.3/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "a.test:8443"}}, "https://a.test/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "a.test:443"}}, "https://a.test/", ""},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    // Windows variables ignore case: the two spellings are one variable.
    if (c.env.size() == 2 && c.env[1].first == "https_proxy") continue;
#endif
    // Constructed inside the loop, so each case starts with no proxy variables set.
    ProxyEnv env;
    for (auto& [k, v] : c.env) sys::Setenv(k, v);
    EXPECT_EQ(http::ProxyFromEnvironment(c.url), c.want) << c.url << " with " << c.env.size() << " vars";
  }
}

// ParseURL lowercases scheme and host but keeps userinfo as written. Resolution follows
// relative-reference rules: "d" replaces the last segment, "../d" goes up one level, and "?only"
// keeps the path. "//other.test/p" keeps only the scheme, dropping userinfo and port, and an
// absolute URL replaces everything. A missing scheme or a non-numeric port fails.
TEST(URL, ParseAndResolve) {
  auto u = http::ParseURL("HTTPS://User@Example.COM:8443/a/b/c?q=1#frag");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->userinfo, "User");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/a/b/c");
  EXPECT_EQ(u->query, "q=1");
  struct {
    const char* ref;
    const char* want;
  } refs[] = {
      {"/x", "https://User@example.com:8443/x"},
      {"d", "https://User@example.com:8443/a/b/d"},
      {"../d?z", "https://User@example.com:8443/a/d?z"},
      {"?only", "https://User@example.com:8443/a/b/c?only"},
      {"//other.test/p", "https://other.test/p"},
      {"http://plain.test", "http://plain.test"},
  };
  for (const auto& r : refs) {
    auto got = http::ResolveReference(*u, r.ref);
    ASSERT_TRUE(got.ok()) << r.ref;
    EXPECT_EQ(got->String(), r.want) << r.ref;
  }
  EXPECT_FALSE(http::ParseURL("no scheme").ok());
  EXPECT_FALSE(http::ParseURL("https://h:12x/").ok());
}

}  // namespace
