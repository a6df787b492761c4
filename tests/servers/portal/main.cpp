// marlo_test_portal: the local portal as a program, for the demo and for
// tests in other processes. Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "test_portal.h"

namespace {

// Written only by the handler and polled by the main loop; volatile sig_atomic_t is the type a
// signal handler may write.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

// Exit status 2 is returned for every argument error, keeping it distinct from the start failure's
// 1.
int usage() {
  std::fprintf(stderr,
               "usage: marlo_test_portal --cert-dir DIR [--port N] [--user NAME:PASSWORD]\n"
               "  Serves the portal on https://localhost:N (127.0.0.1; N=0 picks a free port).\n"
               "  DIR receives ca.pem (trust it, e.g. SSL_CERT_FILE=DIR/ca.pem) and the server's\n"
               "  certificate. --user adds an account (repeatable); without it: demo:demo1234.\n");
  return 2;
}

// Local time one year ahead, in the text form the portal sends as end_time.
std::string inOneYear() {
  std::time_t t = std::time(nullptr) + 365 * 24 * 3600;
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string certDir;
  std::vector<std::string> users;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Every flag takes a value, so a flag in last place is a usage error.
    if (i + 1 >= argc) return usage();
    // atoi turns a non-numeric port into 0, which then picks a free port.
    if (a == "--port") port = std::atoi(argv[++i]);
    else if (a == "--cert-dir") certDir = argv[++i];
    else if (a == "--user") users.push_back(argv[++i]);
    else return usage();
  }
  if (certDir.empty() || port < 0 || port > 65535) return usage();
  std::error_code ec;
  // Errors are ignored here; an unusable folder surfaces when TestCA writes ca.pem.
  std::filesystem::create_directories(certDir, ec);
  if (users.empty()) users.push_back("demo:demo1234");

  testservers::TestCA ca(certDir);
  testservers::TestPortal portal(ca);
  // Ids are given explicitly from 1001, so AddAccount keeps them instead of assigning its own;
  // every account gets vip type 1.
  std::int64_t id = 1001;
  for (const auto& u : users) {
    auto colon = u.find(':');
    // The name must be non-empty; the password is everything after the first colon, so "a:b:c"
    // gives user "a" and password "b:c".
    if (colon == std::string::npos || colon == 0) return usage();
    portal.AddAccount({u.substr(0, colon), u.substr(colon + 1), u.substr(0, colon) + "@example.com", id++, 1,
                       inOneYear()});
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  try {
    portal.Start(port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "marlo_test_portal: %s\n", e.what());
    return 1;
  }
  // Flushed at once so a parent reading stdout through a pipe learns the URL without waiting for
  // exit.
  std::printf("portal %s ca %s/ca.pem\n", portal.BaseURL().c_str(), certDir.c_str());
  std::fflush(stdout);
  while (!stopRequested) ::usleep(100 * 1000);
  portal.Stop();
  return 0;
}
