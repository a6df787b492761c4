#include <gtest/gtest.h>

#include "base/i18n.h"
#include "vpn/sessionlimit.h"

namespace {

TEST(SessionLimit, PhraseRules) {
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
    EXPECT_EQ(vpn::looksLikeOccupancy(c.text), c.limit || c.reject) << c.text;
  }
  EXPECT_TRUE(vpn::isHttpPostProgress("POST https://198.18.3.1/"));
  EXPECT_FALSE(vpn::isHttpPostProgress("POST https://198.18.3.1/ failed to obtain cookie"));
  EXPECT_TRUE(vpn::isServerInitiatedDisconnect("Received server disconnect: b0 'Admin reset'"));
  EXPECT_FALSE(vpn::containsAny("abc", {""}));
}

TEST(SessionLimit, ProgressLevels) {
  EXPECT_EQ(vpn::mapProgressLevel(1, "Drop Oversized Packet (1500 > 1434)"), "");
  EXPECT_EQ(vpn::mapProgressLevel(0, "Established DTLS connection (using GnuTLS)"), "Info");
  EXPECT_EQ(vpn::mapProgressLevel(0, "SSL connection failure"), "Error");
  EXPECT_EQ(vpn::mapProgressLevel(2, "debug line"), "Info");
}

TEST(SessionLimit, FailureErrorRulesInOrder) {
  base::SetEnglish(true);
  struct {
    const char* hint;
    const char* fallback;
    const char* want;  // nullptr: the session-limit error
  } cases[] = {
      {"Connection timed out; too many sessions", "", "Connection timed out. Check the network or server address."},
      {"too many sessions", "", nullptr},
      {"", "login failed", nullptr},
      {"SSL handshake error", "", "Server certificate check failed. Contact support."},
      {"Failed to resolve host", "", "Could not reach the VPN server. Check the address and network."},
      // A tunnel refused right after the login: the account's slot is taken.
      {"Got inappropriate HTTP CONNECT response: HTTP/1.1 401 Cookie is not acceptable", "Could not establish TLS",
       nullptr},
      {"Got inappropriate HTTP CONNECT response: HTTP/1.1 503 Service Unavailable", "",
       "Could not reach the VPN server. Check the address and network."},
      {"weird", "Could not establish TLS", "Could not establish TLS"},
      {"weird", "", "weird"},
      {"", "", "Connect failed. Try again later."},
  };
  for (const auto& c : cases) {
    base::Error err = vpn::gatewayFailureErrorFor(c.hint, c.fallback);
    if (!c.want) {
      EXPECT_TRUE(base::Is(err, vpn::ErrSessionLimit)) << c.hint;
      EXPECT_EQ(err.Text(), "session limit");
    } else {
      EXPECT_EQ(err.Text(), c.want) << c.hint;
      EXPECT_FALSE(base::Is(err, vpn::ErrSessionLimit));
    }
  }
  // English occupancy text names no phrase, so later rules are reached ...
  EXPECT_EQ(vpn::gatewayFailureErrorFor("odd", vpn::OccupancyMessage()).Text(), vpn::OccupancyMessage());
  // ... while the Chinese one holds "其他设备": every non-time-out auth failure is the limit.
  base::SetEnglish(false);
  EXPECT_TRUE(base::Is(vpn::gatewayFailureErrorFor("odd", vpn::OccupancyMessage()), vpn::ErrSessionLimit));
}

TEST(SessionLimit, NativeHintPrefersTheTellingText) {
  base::SetEnglish(true);
  EXPECT_EQ(vpn::nativeHintFrom(" Login failed ", "x"), "Login failed");
  EXPECT_EQ(vpn::nativeHintFrom("POST https://gw/", "POST https://gw/"),
            "The gateway refused login. Another client may be using this account.");
  EXPECT_EQ(vpn::nativeHintFrom("", "Got CONNECT response"), "Got CONNECT response");
  EXPECT_EQ(vpn::nativeHintFrom("POST https://gw/", ""), "POST https://gw/");
  base::SetEnglish(false);
}

}  // namespace
