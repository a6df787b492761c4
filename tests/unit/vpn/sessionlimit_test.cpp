/*
 * Checks the text rules behind VPN failure handling. Phrase rules spot session limits, gateway
 * refusals and failure progress; progress levels are mapped from a level plus its text;
 * classifyFailure turns what the library and the gateway said, with the connect stage, into a
 * Failure kind. It also checks that each kind survives its name, its error and wrapping, and that
 * nativeHintFrom picks the more telling text. Tests that switch the UI language switch English off
 * again at the end, so later tests start in the same state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/i18n.h"
#include "vpn/sessionlimit.h"

namespace {

TEST(SessionLimit, PhraseRules) {
  // Each row gives a text and the expected answers of looksLikeSessionLimit,
  // looksLikeGatewayAuthReject and isFailureProgress.
  struct {
    const char* text;
    bool limit, reject, failure;
  } cases[] = {
      {"Session limit reached", true, false, true},
      {"您的账号已在其他设备同时在线", true, false, false},
      {"LOGIN FAILED.", false, true, true},
      {"Authentication failed: bad password", false, true, true},
      {"HTTP/1.1 401 Unauthorized", false, false, true},
      {"Connected to 198.18.3.1:443", false, false, false},
      {"   ", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vpn::looksLikeSessionLimit(c.text), c.limit) << c.text;
    EXPECT_EQ(vpn::looksLikeGatewayAuthReject(c.text), c.reject) << c.text;
    EXPECT_EQ(vpn::isFailureProgress(c.text), c.failure) << c.text;
    // Occupancy must equal the union of the two rules: limit or refusal, as in the first four
    // rows.
    EXPECT_EQ(vpn::looksLikeOccupancy(c.text), c.limit || c.reject) << c.text;
  }
  EXPECT_TRUE(vpn::isHttpPostProgress("POST https://198.18.3.1/"));
  // A POST line that goes on to report a failure no longer counts as POST progress.
  EXPECT_FALSE(vpn::isHttpPostProgress("POST https://198.18.3.1/ failed to obtain cookie"));
  EXPECT_TRUE(vpn::isServerInitiatedDisconnect("Received server disconnect: b0 'Admin reset'"));
  // An empty needle matches nothing, so "" is not found in every text.
  EXPECT_FALSE(vpn::containsAny("abc", {""}));
}

TEST(SessionLimit, ProgressLevels) {
  // Level 1 with this packet-drop text maps to "", while at level 0 the text decides between
  // "Info" and "Error", and level 2 maps to "Info".
  EXPECT_EQ(vpn::mapProgressLevel(1, "Drop Oversized Packet (1500 > 1434)"), "");
  EXPECT_EQ(vpn::mapProgressLevel(0, "Established DTLS connection (using GnuTLS)"), "Info");
  EXPECT_EQ(vpn::mapProgressLevel(0, "SSL connection failure"), "Error");
  EXPECT_EQ(vpn::mapProgressLevel(2, "debug line"), "Info");
}

// What libopenconnect and the gateways say for each cause → the kind.
TEST(SessionLimit, FailureCausesFromWhatWasSaid) {
  using vpn::ConnectStage;
  using vpn::Failure;
  // Login is the sign-in stage and Tunnel the stage after it; the same words can give different
  // kinds, as the two 401 rows and the two empty rows show.
  const ConnectStage login = ConnectStage::Login, tunnel = ConnectStage::Tunnel;
  struct {
    const char* name;
    std::vector<std::string> said;
    const char* gateway;
    bool certRejected;
    ConnectStage stage;
    Failure want;
  } cases[] = {
      {"refused certificate, then the library's wrapper", {"Failed to open HTTPS connection to 198.18.3.1"}, "", true,
       login, Failure::Certificate},
      {"certificate error named by TLS",
       {"SSL connection failure: Error in the certificate.", "Failed to open HTTPS connection to gw"}, "", false, login,
       Failure::Certificate},
      {"port closed",
       {"Failed to connect to 198.18.1.1:443: Connection refused", "Failed to connect to host 198.18.1.1",
        "Failed to open HTTPS connection to 198.18.1.1"},
       "", false, login, Failure::Unreachable},
      {"name not found", {"getaddrinfo failed for host 'vpn.example': Name or service not known"}, "", false, login,
       Failure::Unreachable},
      {"silent host is unreachable, not a time-out", {"Failed to connect to 203.0.113.9:443: Connection timed out"}, "",
       false, login, Failure::Unreachable},
      {"TLS broke", {"SSL connection failure: The TLS connection was non-properly terminated."}, "", false, login,
       Failure::Tls},
      {"a time-out wins over limit words", {"Connection timed out; too many sessions"}, "", false, login,
       Failure::Timeout},
      {"ocserv's wrong password", {}, "Login failed.\nPlease enter your password.", false, login,
       Failure::AuthRefused},
      {"gateway names the limit", {}, "您的账号已在其他设备同时在线", false, login, Failure::SessionLimit},
      {"refusal that names the limit", {}, "Login failed: maximum number of sessions reached", false, login,
       Failure::SessionLimit},
      {"library's 401 while signing in", {"Unexpected 401 result from server"}, "", false, login,
       Failure::AuthRefused},
      {"tunnel refused right after the login",
       {"Got inappropriate HTTP CONNECT response: HTTP/1.1 401 Cookie is not acceptable"}, "", false, tunnel,
       Failure::SessionLimit},
      {"tunnel refused otherwise", {"Got inappropriate HTTP CONNECT response: HTTP/1.1 503 Service Unavailable"}, "",
       false, tunnel, Failure::Tls},
      {"a generic library failure is no refusal", {"Failed to obtain WebVPN cookie"}, "", false, login,
       Failure::Other},
      {"nothing said at sign-in", {}, "", false, login, Failure::Other},
      {"nothing said at the tunnel", {}, "", false, tunnel, Failure::Tls},
  };
  // Each case runs in both UI languages, so the kind must not depend on the language that is set.
  for (bool english : {true, false}) {
    base::SetEnglish(english);
    for (const auto& c : cases) {
      vpn::FailureFacts f;
      f.said = c.said;
      f.gatewaySaid = c.gateway;
      f.certRejected = c.certRejected;
      // Every case gets the same bare POST progress line, so the last progress alone never decides
      // the kind.
      f.lastProgress = "POST https://198.18.3.1/";
      EXPECT_EQ(vpn::classifyFailure(f, c.stage), c.want) << c.name;
    }
  }
  base::SetEnglish(false);
}

// Each kind survives wrapping, its name and its way back; only the session
// limit is the session limit.
TEST(SessionLimit, FailureKindsKeepTheirIdentity) {
  base::SetEnglish(false);
  for (auto k : {vpn::Failure::Certificate, vpn::Failure::Unreachable, vpn::Failure::Tls, vpn::Failure::Timeout,
                 vpn::Failure::AuthRefused, vpn::Failure::SessionLimit, vpn::Failure::Other}) {
    std::string name = vpn::FailureName(k);
    EXPECT_EQ(vpn::FailureFromName(name), k) << name;
    base::Error err = base::Wrap("connect", vpn::FailureError(k));
    EXPECT_EQ(vpn::FailureOf(err), k) << name;
    // Only the session limit matches ErrSessionLimit, even after wrapping; every other kind must
    // not.
    EXPECT_EQ(base::Is(err, vpn::ErrSessionLimit), k == vpn::Failure::SessionLimit) << name;
    EXPECT_FALSE(vpn::FailureText(k).empty()) << name;
  }
  EXPECT_EQ(vpn::FailureError(vpn::Failure::SessionLimit).Text(), "session limit");
  // An empty error has no kind, and an unknown name gives None rather than a real kind.
  EXPECT_EQ(vpn::FailureOf(base::Error()), vpn::Failure::None);
  EXPECT_EQ(vpn::FailureFromName("nonsense"), vpn::Failure::None);
  base::SetEnglish(true);
  EXPECT_EQ(vpn::FailureText(vpn::Failure::AuthRefused),
            "The server refused the account or password. Check them and sign in again.");
  base::SetEnglish(false);
}

TEST(SessionLimit, NativeHintPrefersTheTellingText) {
  base::SetEnglish(true);
  // The first text is trimmed and wins over the second when it is telling.
  EXPECT_EQ(vpn::nativeHintFrom(" Login failed ", "x"), "Login failed");
  // When both are only the bare POST line, a fixed sentence says the gateway gave no answer.
  EXPECT_EQ(vpn::nativeHintFrom("POST https://gw/", "POST https://gw/"),
            "The gateway gave no answer to the sign-in.");
  // An empty first text falls back to the second.
  EXPECT_EQ(vpn::nativeHintFrom("", "Got CONNECT response"), "Got CONNECT response");
  // With nothing else to offer, the POST line itself is returned.
  EXPECT_EQ(vpn::nativeHintFrom("POST https://gw/", ""), "POST https://gw/");
  base::SetEnglish(false);
}

}  // namespace
