// marlo_test_releases: the release stand-ins as a program, for suites in
// other processes (the Windows build under Wine). Prints the hosts and the
// publisher's key, then runs until SIGINT or SIGTERM. A plain-HTTP control
// port switches the stand-ins' behaviour:
//   GET /mode?direct=&a=&b=&mirror=   honest | failing | lying | lying-signed
//   GET /quirk?q=&hops=               none | stall | short | 500 | away | hops | html
//   GET /release                      lets a stalled body go on
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "release_standins.h"

namespace {

// Set only by onSignal, installed for SIGINT and SIGTERM; the wait loop in main polls it, and
// sig_atomic_t keeps the write from the handler well defined.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  // The separator goes between items only: {"a","b"} gives "a;b", one item stays unchanged, and an
  // empty list gives "".
  for (const auto& x : v) s += (s.empty() ? "" : ";") + x;
  return s;
}

// Anything unrecognised, including a missing parameter, maps to Honest, so a /mode call that omits
// a carrier resets it.
testservers::Carrier carrier(const std::string& s) {
  if (s == "failing") return testservers::Carrier::Failing;
  if (s == "lying") return testservers::Carrier::Lying;
  if (s == "lying-signed") return testservers::Carrier::LyingSigned;
  return testservers::Carrier::Honest;
}

// Unrecognised or missing names give None; SilentFirst, RedirectBody and Endless cannot be chosen
// from the control port.
testservers::InstallerQuirk quirk(const std::string& s) {
  using Q = testservers::InstallerQuirk;
  if (s == "stall") return Q::StallFirst;
  if (s == "short") return Q::Short;
  if (s == "500") return Q::Status500;
  if (s == "away") return Q::RedirectAway;
  if (s == "hops") return Q::Hops;
  if (s == "html") return Q::Html;
  return Q::None;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--cert-dir") {
    std::fprintf(stderr, "usage: marlo_test_releases --cert-dir DIR\n");
    return 2;
  }
  std::string dir = argv[2];
  std::filesystem::create_directories(dir);
  testservers::TestCA ca(dir);
  auto cert = ca.Issue("localhost", {"localhost"}, {"127.0.0.1"});
  testservers::SigningKey publisher;
  testservers::ReleaseStandins standins(cert);
  testservers::Published pub;
  pub.installer.resize(600 * 1024);
  // Byte i is (i*131) mod 256, e.g. i=2 gives 262 & 0xff = 6, so the 600 KiB installer is the same
  // on every run.
  for (std::size_t i = 0; i < pub.installer.size(); ++i) pub.installer[i] = static_cast<char>((i * 131) & 0xff);
  pub.signer = &publisher;
  standins.Publish(pub);

  testservers::LocalServer control;
  control.routes().Get("/mode", [&](const httplib::Request& req, httplib::Response& res) {
    // Every /mode request sets all four carriers at once; the API origin follows the direct one.
    standins.SetDirect(carrier(req.get_param_value("direct")));
    standins.SetProxyA(carrier(req.get_param_value("a")));
    standins.SetProxyB(carrier(req.get_param_value("b")));
    standins.SetMirror(carrier(req.get_param_value("mirror")));
    res.set_content("ok", "text/plain");
  });
  control.routes().Get("/quirk", [&](const httplib::Request& req, httplib::Response& res) {
    // A missing or non-numeric hops parameter gives 0 through atoi; each call also rearms the
    // first-request quirks.
    standins.SetInstallerQuirk(quirk(req.get_param_value("q")), std::atoi(req.get_param_value("hops").c_str()));
    res.set_content("ok", "text/plain");
  });
  control.routes().Get("/release", [&](const httplib::Request&, httplib::Response& res) {
    standins.ReleaseStall();
    res.set_content("ok", "text/plain");
  });
  control.Start();

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  // The reader parses these name-value lines and waits for "ready"; the flush pushes them out at
  // once even when stdout is block-buffered.
  std::printf("github %s\nproxies %s\nmirror %s\nkey %s\nsha256 %s\ncontrol %s\nready\n",
              joined(standins.GitHubHosts()).c_str(), joined(standins.ProxyHosts()).c_str(),
              standins.MirrorHost().c_str(), publisher.PublicBase64().c_str(),
              standins.Sha256Hex(pub.installer).c_str(), control.URL("/", "127.0.0.1").c_str());
  std::fflush(stdout);
  while (!stopRequested) ::usleep(100 * 1000);
  standins.ReleaseStall();
  control.Stop();
  return 0;
}
