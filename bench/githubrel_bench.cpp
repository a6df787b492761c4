// The updater's costs against baselines measured in the same run:
//  - verifyFile on a 100 MiB file against `sha256sum` of the same file
//    (goal: at least 0.9 of its throughput);
//  - the download of a 50 MiB installer from a loopback HTTPS stand-in
//    against `curl` fetching the same URL into a file (goal: at least 0.8),
//    with the number of progress calls;
//  - probeAll over twelve routes that each answer after 200 ms (goal: at
//    most 1.3 s in all; one after another they would take 2.4 s).
// Prints ratios; asserts nothing.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "githubrel/githubrel.h"
#include "local_server.h"
#include "support/temp_dir.h"
#include "sys/sys.h"
#include "test_ca.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Best of n runs of f, in seconds.
template <typename F>
double best(int n, F f) {
  double b = 1e9;
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    f();
    b = std::min(b, secondsSince(t0));
  }
  return b;
}

std::string bytes(std::size_t n) {
  std::string s(n, '\0');
  std::uint64_t x = 88172645463325252ULL;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x);
  }
  return s;
}

std::string sha256sumOf(const std::string& path) {
  std::string cmd = "sha256sum '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[128] = {0};
  if (p) {
    if (!std::fgets(buf, sizeof buf, p)) buf[0] = 0;
    ::pclose(p);
  }
  return std::string(buf).substr(0, 64);
}

void benchVerify(const testsupport::TempDir& dir) {
  std::string path = dir / "big.bin";
  std::string data = bytes(100u << 20);
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  std::string hash = sha256sumOf(path);  // also warms the page cache
  double base = best(3, [&] { sha256sumOf(path); });
  bool ok = true;
  double ours = best(3, [&] { ok = githubrel::verifyFile(path, hash, static_cast<std::int64_t>(data.size())) && ok; });
  std::printf("verifyFile 100 MiB: %.0f ms, sha256sum %.0f ms: %.2fx its throughput (goal >= 0.9)%s\n", ours * 1e3,
              base * 1e3, base / ours, ok ? "" : "  [VERIFY FAILED]");
}

void benchDownload(const testsupport::TempDir& dir, const testservers::TestCA& ca, const testservers::IssuedCert& cert) {
  std::string data = bytes(50u << 20);
  testservers::LocalServer web(&cert);
  web.routes().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(data, "application/octet-stream");
  });
  web.Start();
  githubrel::Settings s;
  std::string host = "localhost:" + std::to_string(web.port());
  s.hosts.github = {host, "api.invalid", "a.invalid", "b.invalid", "c.invalid", "d.invalid"};
  std::string dataDir = dir.path();
  s.dataDir = [dataDir]() -> base::Result<std::string> { return dataDir; };
  githubrel::Updater u(std::move(s));
  std::string url = "https://" + host + "/TALVEK/clients/releases/download/win7-v1/setup.exe";
  githubrel::Asset a{"1", "setup.exe", static_cast<std::int64_t>(data.size()), sha256sumOf([&] {
                       std::string p = dir / "ref.bin";
                       std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
                       return p;
                     }()),
                     url};
  u.probeAll();  // measured once per process, outside the timing

  std::string curlOut = dir / "curl.bin";
  std::string cmd = "curl -s --cacert '" + ca.caPath() + "' -o '" + curlOut + "' '" + url + "'";
  double base = best(3, [&] {
    if (std::system(cmd.c_str()) != 0) std::printf("curl failed\n");
  });
  int calls = 0;
  bool ok = true;
  double ours = best(3, [&] {
    calls = 0;
    auto r = u.DownloadVerified(a, dir / "updates/setup.exe", [&](std::int64_t, std::int64_t) { ++calls; });
    ok = ok && r.ok();
  });
  // Only the transfer: our time includes the verification that follows it.
  double verify = best(3, [&] { githubrel::verifyFile(dir / "updates/setup.exe", a.Sha256, a.Size); });
  std::printf("download 50 MiB: %.0f ms (of which verification %.0f ms), curl %.0f ms: %.2fx its throughput "
              "(goal >= 0.8), %.2fx with the verification; %d progress calls (at most %d)%s\n",
              (ours - verify) * 1e3, verify * 1e3, base * 1e3, base / (ours - verify), base / ours, calls,
              static_cast<int>((50u << 20) / 0x40000), ok ? "" : "  [DOWNLOAD FAILED]");
  web.Stop();
}

void benchProbe(const testsupport::TempDir& dir, const testservers::IssuedCert& cert) {
  auto slow = [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the route's latency
    res.set_content("{}", "application/json");
  };
  // One server per route, so that no stand-in's thread pool queues a probe.
  std::vector<std::unique_ptr<testservers::LocalServer>> servers;
  for (int i = 0; i < 12; ++i) {
    servers.push_back(std::make_unique<testservers::LocalServer>(&cert));
    servers.back()->routes().Get(".*", slow);
    servers.back()->Start();
  }
  auto hostOf = [&](int i) { return "localhost:" + std::to_string(servers[static_cast<std::size_t>(i)]->port()); };
  githubrel::Settings s;
  s.hosts.github = {hostOf(0), "api.invalid", "a.invalid", "b.invalid", "c.invalid", "d.invalid"};
  for (int i = 1; i <= 10; ++i) s.hosts.proxies.push_back(hostOf(i));
  s.hosts.mirror = hostOf(11);
  std::string dataDir = dir.path();
  s.dataDir = [dataDir]() -> base::Result<std::string> { return dataDir; };
  githubrel::Updater u(std::move(s));
  auto t0 = Clock::now();
  u.probeAll();
  double took = secondsSince(t0);
  int ok = 0, slowest = 0;
  for (auto& p : u.lastProbes()) {
    ok += p.ok;
    slowest = std::max(slowest, p.ms % 1000000);
  }
  std::printf("probeAll, 12 routes answering after 200 ms: %.0f ms, slowest probe %d ms (%d answered; one after "
              "another >= 2400 ms): %.2f of the 1300 ms goal\n",
              took * 1e3, slowest, ok, took / 1.3);
  for (auto& srv : servers) srv->Stop();
}

}  // namespace

int main() {
  testsupport::TempDir dir;
  testservers::TestCA ca(dir.path());
  auto cert = ca.Issue("localhost", {"localhost"}, {"127.0.0.1"});
  sys::Setenv("SSL_CERT_FILE", ca.caPath());
  for (const char* n : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) sys::Unsetenv(n);
  benchVerify(dir);
  benchDownload(dir, ca, cert);
  benchProbe(dir, cert);
  return 0;
}
