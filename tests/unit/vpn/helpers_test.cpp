/*
 * Pins three tunnel-setup helpers: building the connect URL from server and gateway, naming the
 * adapter from a node's host, and checking and staging the routing script. The script errors are
 * checked in both UI languages.
 */
#include <gtest/gtest.h>

#include "base/i18n.h"
#include "support/temp_dir.h"
#include "vpn/helpers.h"

namespace {

// A set gateway wins; a bare host or host:port borrows the server's scheme, or https when the
// server is no URL, and an empty gateway keeps the server minus trailing slashes.
TEST(ConnectURL, GatewayForms) {
  struct {
    const char* server;
    const char* gateway;
    const char* want;
  } cases[] = {
      {"https://node.example.com", "203.0.113.5:4443", "https://203.0.113.5:4443"},
      {"https://node.example.com", " 203.0.113.5 ", "https://203.0.113.5"},
      {"https://vpn.example.com///", "", "https://vpn.example.com"},
      {"https://vpn.example.com", "https://other:8443/x", "https://other:8443/x"},
      {"http://vpn.example.com", "gw.example.com", "http://gw.example.com"},
      {"not a url", "gw.example.com:443", "https://gw.example.com:443"},
  };
  for (const auto& c : cases) EXPECT_EQ(vpn::buildConnectURL(c.server, c.gateway), c.want) << c.gateway;
}

// A host starting with node gives its second label, lowercased and cut to 31 characters (36 become
// 31); a vpn host, an underscore label or empty input give SslVpn.
TEST(AdapterName, SecondLabelOfANodeHost) {
  struct {
    const char* server;
    const char* want;
  } cases[] = {
      {"https://node.hk01.example.com:443/path", "hk01"},
      {"node.JP-2.example.com", "jp-2"},
      {"https://vpn.hk01.example.com", "SslVpn"},
      {"https://node.___.example.com", "SslVpn"},
      {"https://node.abcdefghijklmnopqrstuvwxyz0123456789.example.com", "abcdefghijklmnopqrstuvwxyz01234"},
      {"", "SslVpn"},
  };
  for (const auto& c : cases) EXPECT_EQ(vpn::deriveAdapterName(c.server), c.want) << c.server;
}

TEST(RoutingScript, PresentStagedAndNoUnprotectedFallback) {
  testsupport::TempDir tmp;
  std::string native = tmp / "native";
  std::filesystem::create_directories(sys::FsPath(native));
  base::SetEnglish(true);
  EXPECT_EQ(vpn::EnsureScriptPresent(native).Text(), "Missing " + sys::JoinPath(native, vpn::RoutingScriptName()));
  base::SetEnglish(false);
  // The Chinese error names only the script, not the full path.
  EXPECT_EQ(vpn::ensureAsciiVpncScriptIn(native, tmp / "stage").error().Text(), "缺少 " + vpn::RoutingScriptName());

  testsupport::WriteFile(sys::JoinPath(native, vpn::RoutingScriptName()), "script v2");
  EXPECT_FALSE(vpn::EnsureScriptPresent(native));
  auto staged = vpn::ensureAsciiVpncScriptIn(native, tmp / "stage");
  ASSERT_TRUE(staged) << staged.error().Text();
  EXPECT_EQ(*staged, sys::JoinPath(tmp / "stage", vpn::RoutingScriptName()));
  EXPECT_EQ(testsupport::ReadFile(*staged), "script v2");

  // A staging folder that cannot be made: no script anywhere else (a
  // temporary folder belongs to the user, and the script runs elevated).
  testsupport::WriteFile(tmp / "blocked", "file");
  // A file where the folder must go makes staging fail.
  EXPECT_TRUE(vpn::ensureAsciiVpncScriptIn(native, tmp / "blocked/stage").error());
}

}  // namespace
