// The packet filter's policy as an nftables script: what it lets through,
// what it refuses, and that values which do not parse never reach nft.
#include "netcfg/nft_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/text.h"
#include "support/temp_dir.h"
#include "sys/sys.h"

namespace {

using netcfg::FilterPolicy;
using netcfg::OnLinkNet;

const std::vector<OnLinkNet> kLinks = {
    {"eth0", "192.168.1.0", 24, false}, {"eth0", "fd18:1::", 64, true},  {"eth0", "fe80::", 64, true},
    {"tun0", "192.168.99.0", 24, false}, {"wide", "10.0.0.0", 7, false}, {"eth1", "192.168.1.0", 24, false}};

FilterPolicy connected() {
  FilterPolicy p;
  p.tunnelIfName = "tun0";
  p.tunnelIfIndex = 9;
  p.servers = {{"198.18.3.1", 443}};
  p.dnsServers = {"198.18.4.53"};
  return p;
}

// The script's lines, trimmed, for ordered look-ups.
std::vector<std::string> lines(const std::string& script) {
  std::vector<std::string> out;
  for (const auto& l : base::Split(script, "\n")) out.push_back(base::TrimSpace(l));
  return out;
}

std::ptrdiff_t at(const std::vector<std::string>& ls, const std::string& line) {
  auto it = std::find(ls.begin(), ls.end(), line);
  return it == ls.end() ? -1 : it - ls.begin();
}

std::ptrdiff_t lastAt(const std::vector<std::string>& ls, const std::string& line) {
  auto it = std::find(ls.rbegin(), ls.rend(), line);
  return it == ls.rend() ? -1 : static_cast<std::ptrdiff_t>(ls.size()) - 1 - (it - ls.rbegin());
}

TEST(NftRules, ConnectedLetsTheTunnelServerAndLocalLinkThroughAndRefusesTheRest) {
  std::string script = netcfg::RenderNftScript(connected(), kLinks);
  auto ls = lines(script);
  // Replaced in one transaction: created if missing, deleted, built anew.
  ASSERT_GE(ls.size(), 3u);
  EXPECT_EQ(ls[0], "table inet marlo");
  EXPECT_EQ(ls[1], "delete table inet marlo");
  EXPECT_EQ(ls[2], "table inet marlo {");
  EXPECT_NE(script.find("elements = { 198.18.4.53 }"), std::string::npos);
  // The tunnel's own network and a prefix wider than /8 are not "local";
  // fe80::/10 has its own rule; eth1's copy of eth0's subnet is one entry.
  EXPECT_NE(script.find("elements = { 192.168.1.0/24 }"), std::string::npos) << script;
  EXPECT_NE(script.find("elements = { fd18:1::/64 }"), std::string::npos) << script;
  // Names first: only through the tunnel to its resolvers.
  auto dnsJump = at(ls, "meta l4proto { tcp, udp } th dport 53 jump dns");
  auto tunnel = at(ls, "oifname \"tun0\" accept");
  auto onlink = at(ls, "ip daddr @onlink4 accept");
  auto last = lastAt(ls, "reject with icmpx type admin-prohibited");
  EXPECT_NE(at(ls, "oifname \"tun0\" ip daddr @dns4 accept"), -1);
  EXPECT_GE(dnsJump, 0);
  EXPECT_LT(dnsJump, tunnel) << "a resolver on the local link must not be reached";
  EXPECT_LT(dnsJump, onlink);
  EXPECT_NE(at(ls, "ip daddr 198.18.3.1 meta l4proto { tcp, udp } th dport 443 accept"), -1);
  EXPECT_NE(at(ls, "udp sport 68 udp dport 67 accept"), -1);
  EXPECT_NE(at(ls, "udp sport 546 udp dport 547 accept"), -1);
  EXPECT_NE(at(ls, "ip6 daddr { fe80::/10, ff02::/16 } accept"), -1);
  EXPECT_NE(at(ls, "oif lo accept"), -1);
  // Refused at once, and last.
  EXPECT_EQ(ls[static_cast<std::size_t>(last) - 1], "meta l4proto tcp reject with tcp reset");
  EXPECT_GT(last, onlink);
}

TEST(NftRules, HoldSplitAndValuesThatDoNotParse) {
  FilterPolicy hold;
  hold.servers = {{"198.18.3.1", 8443}, {"2001:db8::1", 443}, {"1.2.3.4; flush ruleset", 443}};
  hold.dnsServers = {"198.18.4.53"};
  std::string script = netcfg::RenderNftScript(hold, {});
  EXPECT_EQ(script.find("oifname"), std::string::npos) << "no tunnel while it is down";
  EXPECT_NE(script.find("ip daddr 198.18.3.1 meta l4proto { tcp, udp } th dport 8443 accept"), std::string::npos);
  EXPECT_NE(script.find("ip6 daddr 2001:db8::1 meta l4proto { tcp, udp } th dport 443 accept"), std::string::npos);
  EXPECT_EQ(script.find("flush"), std::string::npos);

  FilterPolicy split = connected();
  split.tunnelIfName = "tun0\" accept; flush ruleset; \"";
  split.dnsServers = {"198.18.4.53", "8.8.8.8 } ; flush"};
  split.direct = {"1.0.1.7/24", "10.0.0.0/8", "nonsense", "1.2.3.0/33"};
  script = netcfg::RenderNftScript(split, {});
  EXPECT_EQ(script.find("flush"), std::string::npos) << script;
  EXPECT_EQ(script.find("oifname"), std::string::npos) << "a name that is not plain is no tunnel";
  EXPECT_NE(script.find("elements = { 1.0.1.0/24, 10.0.0.0/8 }"), std::string::npos) << script;
  EXPECT_NE(script.find("ip daddr @direct4 accept"), std::string::npos);
}

// The real nft accepts what we render (check mode: nothing is committed).
TEST(NftRules, TheRealNftAcceptsTheScript) {
  if (::geteuid() != 0 || ::access("/usr/sbin/nft", X_OK) != 0) GTEST_SKIP() << "needs root and nft";
  FilterPolicy split = connected();
  for (int i = 0; i < 300; ++i) split.direct.push_back("10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24");
  split.direct.push_back("10.0.0.0/16");  // overlapping entries merge
  testsupport::TempDir dir;
  for (const FilterPolicy& p : {connected(), split, FilterPolicy{}}) {
    std::string file = dir.path() + "/rules.nft";
    testsupport::WriteFile(file, netcfg::RenderNftScript(p, kLinks));
    auto r = sys::RunProcess("/usr/sbin/nft", {"-c", "-f", file}, 20000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exitCode, 0) << r->output << "\n" << testsupport::ReadFile(file);
  }
}

}  // namespace
