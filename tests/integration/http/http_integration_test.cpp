// The HTTP client and the profile download against real HTTPS servers on
// loopback, trusted through SSL_CERT_FILE pointing at a CA made here.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>

#include "base/i18n.h"
#include "base/text.h"
#include "http/http.h"
#include "local_server.h"
#include "profile/profile.h"
#include "support/data_dir.h"
#include "support/temp_dir.h"
#include "sys/sys.h"

namespace {

using namespace std::chrono_literals;
using testservers::LocalServer;

// A profile with one HostEntry and one backup address. The tests below expect Fetch to turn it
// into exactly two nodes: the host first, labelled "Tokyo" in English, then a node for the backup
// list.
const char kProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<AnyConnectProfile xmlns="http://schemas.xmlsoap.org/encoding/">
  <ServerList>
    <HostEntry><HostName>东京</HostName><HostNameEn>Tokyo</HostNameEn><HostAddress>jp.example</HostAddress></HostEntry>
  </ServerList>
  <BackupServerList><HostAddress>backup.example</HostAddress></BackupServerList>
</AnyConnectProfile>)";

// Each test runs with no proxy variables, with SSL_CERT_FILE pointing at a CA generated in a
// temporary directory, and with English texts. Members are built in declaration order, so tmp
// exists before ca writes into it, and cert is issued by that CA for localhost, profile.test and
// 127.0.0.1.
class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears both upper- and lower-case spellings so that a proxy set in the developer's shell
    // cannot carry these loopback requests; the proxy test sets its own variable.
    for (const char* n : {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy"}) {
      sys::Unsetenv(n);
    }
    // Set before any client is built, so the TLS layer trusts only the CA made for this test.
    sys::Setenv("SSL_CERT_FILE", ca.caPath());
    // The language flag is process-wide; saving it here lets TearDown restore it for later tests.
    wasEnglish = base::englishUI();
    base::SetEnglish(true);
  }
  void TearDown() override {
    sys::Unsetenv("SSL_CERT_FILE");
    for (const char* n : {"HTTPS_PROXY"}) sys::Unsetenv(n);
    base::SetEnglish(wasEnglish);
  }

  // Short phase time-outs make a failing test end in seconds instead of hanging; total caps the
  // whole request at 10 s.
  static http::Options quick() {
    http::Options o;
    o.connectTimeout = 2s;
    o.tlsHandshakeTimeout = 2s;
    o.responseHeaderTimeout = 2s;
    o.total = 10s;
    return o;
  }

  testsupport::TempDir tmp;
  testsupport::DataDirScope data;
  testservers::TestCA ca{tmp.path()};
  testservers::IssuedCert cert = ca.Issue("server", {"localhost", "profile.test"}, {"127.0.0.1"});
  bool wasEnglish = false;
};

// Fetch gets the base URL padded with spaces and a trailing "// ". The single recorded path shows
// that it trims these and appends "/profile.xml" exactly once. After the server is gone, a new
// fetch fails with a refused connection, while the cache saved under the same untrimmed URL still
// returns equal nodes.
TEST_F(Https, FetchReturnsNodesBelowTheTrimmedURLAndTheCacheServesWhenTheServerIsDown) {
  auto server = std::make_unique<LocalServer>(&cert);
  server->routes().Get("/base/profile.xml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kProfile, "application/xml");
  });
  server->Start();
  // For example, "  <server>/base// " must become "<server>/base/profile.xml", the only path the
  // server records.
  std::string serverURL = "  " + server->URL("/base") + "// ";
  auto nodes = profile::Fetch(serverURL);
  ASSERT_TRUE(nodes.ok()) << nodes.error().Text();
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].Label(true), "Tokyo");
  EXPECT_EQ((*nodes)[1].Name, "备用服务器");
  EXPECT_EQ(server->Paths(), std::vector<std::string>{"/base/profile.xml"});
  // ASSERT_FALSE here means SaveCache reported no error.
  ASSERT_FALSE(profile::SaveCache(serverURL, *nodes));

  // Destroying the server closes its port, so the next Fetch meets a refused connection instead of
  // waiting for a time-out.
  server.reset();  // the server goes away
  auto again = profile::Fetch(serverURL);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().Text().find("Could not download profile.xml: "), std::string::npos);
  EXPECT_NE(again.error().Text().find("connection refused"), std::string::npos) << again.error().Text();
  auto cached = profile::LoadCache(serverURL);
  EXPECT_TRUE(cached.found);
  EXPECT_EQ(cached.nodes, *nodes);
}

// A 404 gets its own wording, other statuses report their code, and a body larger than
// kMaxProfileBytes is cut instead of rejected.
TEST_F(Https, StatusAnswersAndOversizeDocuments) {
  LocalServer server(&cert);
  server.routes().Get("/missing/profile.xml", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
  });
  server.routes().Get("/broken/profile.xml", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("oops", "text/plain");
  });
  // A valid document over 4 MiB: cut at 4 MiB it no longer parses.
  std::string big = std::string(kProfile);
  // 5 << 20 is 5 MiB of 'x', placed inside an XML comment before <ServerList>. Cutting at the
  // limit lands inside that comment, which then never closes.
  big.insert(big.find("<ServerList>"), "<!--" + std::string(5 << 20, 'x') + "-->");
  // Captured by reference, so the 5 MiB string is not copied into the handler.
  server.routes().Get("/big/profile.xml", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/xml");
  });
  server.Start();

  auto r404 = profile::Fetch(server.URL("/missing"));
  ASSERT_FALSE(r404.ok());
  EXPECT_EQ(r404.error().Text(), "Could not download profile.xml: Server has no profile.xml (404)");
  auto r500 = profile::Fetch(server.URL("/broken"));
  ASSERT_FALSE(r500.ok());
  EXPECT_EQ(r500.error().Text(), "Could not download profile.xml: HTTP 500");

  // downloadProfile on its own returns the truncated body with no error, exactly kMaxProfileBytes
  // long. The failure only appears when Fetch parses it.
  auto body = profile::downloadProfile(server.URL("/big/profile.xml"));
  ASSERT_TRUE(body.ok()) << body.error().Text();
  EXPECT_EQ(body->size(), profile::kMaxProfileBytes);
  auto rBig = profile::Fetch(server.URL("/big"));
  ASSERT_FALSE(rBig.ok());
  // rfind(prefix, 0) == 0 tests that the text starts with the prefix, so the parse error is not
  // wrapped in the download prefix.
  EXPECT_EQ(rBig.error().Text().rfind("profile.xml is not valid: ", 0), 0u) << rBig.error().Text();

  // With English off, the same 404 yields the Chinese text, so messages are built at call time
  // from the current language.
  base::SetEnglish(false);
  EXPECT_EQ(profile::Fetch(server.URL("/missing")).error().Text(), "下载 profile.xml 失败: 服务器未提供 profile.xml (404)");
}

// Both failures must end with the address the name resolved to. The first is a server whose
// certificate comes from a CA absent from SSL_CERT_FILE; the second is a port with nothing
// listening.
TEST_F(Https, UntrustedCertificateAndRefusedConnectionCarryTheResolvedAddress) {
  testsupport::TempDir otherDir;
  testservers::TestCA stranger(otherDir.path(), "Stranger CA");
  auto strangerCert = stranger.Issue("server", {"localhost"}, {"127.0.0.1"});
  LocalServer server(&strangerCert);
  server.Start();
  auto r = profile::Fetch(server.URL(""));
  ASSERT_FALSE(r.ok());
  const std::string& text = r.error().Text();
  EXPECT_NE(text.find("tls: "), std::string::npos) << text;
  // The suffix must come last, after the TLS cause.
  const std::string suffix = " (resolved IPv4: 127.0.0.1)";
  ASSERT_GT(text.size(), suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;

  auto refused = profile::Fetch("https://localhost:" + std::to_string(testservers::ClosedPort()));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Text().find("connection refused (resolved IPv4: 127.0.0.1)"), std::string::npos)
      << refused.error().Text();

  // A name for the wrong host fails verification too.
  auto wrongName = http::Client(quick()).Get(server.URL("/", "127.0.0.2"), {}, 100);
  ASSERT_FALSE(wrongName.ok());
}

// Completes a TLS 1.1 handshake with the server, to show it really speaks it.
bool handshakeTLS11(int port) {
  // Security level 0 and a protocol range of TLS 1.1 only let this client negotiate the old
  // version that default settings reject. A successful handshake proves that the server really
  // offers it.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
  BIO* bio = BIO_new_ssl_connect(ctx);
  std::string target = "127.0.0.1:" + std::to_string(port);
  BIO_set_conn_hostname(bio, target.c_str());
  // BIO_do_handshake connects and then handshakes, and returns 1 on success. BIO_free_all releases
  // the chain with its SSL object; the context is freed separately.
  bool ok = BIO_do_handshake(bio) == 1;
  BIO_free_all(bio);
  SSL_CTX_free(ctx);
  return ok;
}

// The server is limited to TLS 1.1. Once the helper proves the server speaks it, http::Client must
// still fail with a "tls: " error.
TEST_F(Https, RefusesTLS11) {
  LocalServer server(&cert);
  server.LimitTLS(TLS1_1_VERSION);
  server.routes().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  server.Start();
  ASSERT_TRUE(handshakeTLS11(server.port()));
  auto r = http::Client(quick()).Get(server.URL("/"), {}, 100);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("tls: "), std::string::npos) << r.error().Text();
}

// Each case lets exactly one bound fire. Over https the handshake stalls, so the 1 s handshake
// limit applies. Over plain http the headers never come, so the 1 s header limit applies. In the
// last case the header limit is raised, so only the 1.5 s total is left. Each case must finish
// well under 6 s.
TEST_F(Https, ServersThatNeverAnswerTimeOutWithinTheirBounds) {
  testservers::SilentServer silent;
  struct Case {
    std::string url;
    std::string want;
    http::Options opts;
  };
  http::Options tls = quick();
  tls.tlsHandshakeTimeout = 1s;
  http::Options header = quick();
  header.responseHeaderTimeout = 1s;
  http::Options total = quick();
  // With headers allowed 60 s, the total of 1500 ms is the only bound that can end the request, so
  // the text must name Client.Timeout.
  total.responseHeaderTimeout = 60s;
  total.total = 1500ms;
  std::string port = std::to_string(silent.port());
  Case cases[] = {
      {"https://localhost:" + port + "/", "TLS handshake timeout", tls},
      {"http://localhost:" + port + "/", "timeout awaiting response headers", header},
      {"http://localhost:" + port + "/", "Client.Timeout exceeded", total},
  };
  for (auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto r = http::Client(c.opts).Get(c.url, {}, 100);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << r.error().Text();
    // Whatever the phase, the text contains "timeout" in some casing.
    EXPECT_NE(base::ToLower(r.error().Text()).find("timeout"), std::string::npos);
    EXPECT_LT(took, 6s) << c.want;
  }
}

TEST_F(Https, RedirectsCookiesAndBodyCap) {
  LocalServer server(&cert);
  server.routes().Get("/site/login", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
  server.routes().Post("/site/login", [](const httplib::Request& req, httplib::Response& res) {
    // The cookie value encodes the POST body length: "username=u&password=p" is 10 + 1 + 10 = 21
    // bytes, giving sid=s21.
    res.set_header("Set-Cookie", "sid=s" + std::to_string(req.body.size()) + "; Path=/; HttpOnly");
    // /user/home has only a GET route, so the 200 asserted below shows the client followed this
    // 302 with a GET.
    res.set_redirect("/user/home", 302);
  });
  server.routes().Get("/user/home", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("home cookie=" + req.get_header_value("Cookie"), "text/plain");
  });
  // /hop/n redirects to /hop/n-1 until 0. So /hop/10 needs ten redirects and succeeds, while
  // /hop/11 needs eleven and is stopped after the tenth.
  server.routes().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n > 0) res.set_redirect("/hop/" + std::to_string(n - 1), 301);
    else res.set_content("end", "text/plain");
  });
  server.routes().Get("/large", [](const httplib::Request&, httplib::Response& res) {
    // A 1 MiB body. Fetched with a limit of 1000, it comes back as 1000 bytes marked truncated,
    // not as an error.
    res.set_content(std::string(1 << 20, 'z'), "application/octet-stream");
  });
  server.Start();

  http::Options o = quick();
  o.cookieJar = true;
  http::Client web(o);
  http::Request post{"POST", server.URL("/site/login"), {{"Content-Type", "application/x-www-form-urlencoded"}},
                     "username=u&password=p"};
  // The second argument is the body byte limit, as the /large case shows.
  auto r = web.Do(post, 1 << 20);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->url, server.URL("/user/home"));
  // The redirected request already carries the cookie set on the 302, so the jar stores cookies
  // from redirect responses as well.
  EXPECT_EQ(r->body, "home cookie=sid=s21");
  auto again = web.Get(server.URL("/site/login"), {}, 100);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->body, "sid=s21");
  // A new client has its own empty jar, so no Cookie header is sent and the echo is empty.
  EXPECT_EQ(http::Client(quick()).Get(server.URL("/site/login"), {}, 100)->body, "");  // another client

  auto ten = http::Client(quick()).Get(server.URL("/hop/10"), {}, 100);
  ASSERT_TRUE(ten.ok()) << ten.error().Text();
  EXPECT_EQ(ten->url, server.URL("/hop/0"));
  auto eleven = http::Client(quick()).Get(server.URL("/hop/11"), {}, 100);
  ASSERT_FALSE(eleven.ok());
  EXPECT_NE(eleven.error().Text().find("stopped after 10 redirects"), std::string::npos);

  auto capped = http::Client(quick()).Get(server.URL("/large"), {}, 1000);
  ASSERT_TRUE(capped.ok()) << capped.error().Text();
  EXPECT_EQ(capped->body.size(), 1000u);
  EXPECT_TRUE(capped->truncated);
}

// The node list never comes from a plain-http hop: a redirect there is
// refused before any request is made to it.
TEST_F(Https, ProfileNeverFollowsHttpsToHttp) {
  // Built without a certificate, so this server speaks plain http.
  LocalServer plain;
  plain.routes().Get("/profile.xml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kProfile, "application/xml");
  });
  plain.Start();
  LocalServer server(&cert);
  server.routes().Get("/profile.xml", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.URL("/profile.xml", "127.0.0.1"), 302);
  });
  server.Start();
  auto nodes = profile::Fetch(server.URL(""));
  ASSERT_FALSE(nodes.ok());
  EXPECT_TRUE(base::Contains(nodes.error().Text(), "redirect from https to http refused")) << nodes.error().Text();
  EXPECT_TRUE(nodes.error().Text().starts_with("Could not download profile.xml: ")) << nodes.error().Text();
  // An empty path list proves that no request reached the plain server.
  EXPECT_EQ(plain.Paths(), std::vector<std::string>{});
}

TEST_F(Https, ProxyFromTheEnvironmentCarriesTheRequest) {
  LocalServer server(&cert);
  server.routes().Get("/profile.xml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kProfile, "application/xml");
  });
  server.Start();
  testservers::ConnectProxy proxy;
  // The fixture cleared all proxy variables before this; TearDown unsets HTTPS_PROXY again.
  sys::Setenv("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
  // The name exists only behind the proxy, which tunnels it to loopback.
  std::string target = "profile.test:" + std::to_string(server.port());
  // profile.test resolves only through the proxy, so success shows the request went through it.
  auto nodes = profile::Fetch("https://" + target);
  ASSERT_TRUE(nodes.ok()) << nodes.error().Text();
  EXPECT_EQ(nodes->size(), 2u);
  // The proxy saw exactly one tunnel target, host and port as given in the URL.
  EXPECT_EQ(proxy.Targets(), std::vector<std::string>{target});
}

}  // namespace
