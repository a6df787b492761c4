// The traffic monitor on a real interface: real counters, clock and ticker.
// run.sh starts this program twice: as the echo peer ("--echo ADDR PORT") in
// one namespace and as the test in the other.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/i18n.h"
#include "support/temp_dir.h"
#include "vpn/traffic.h"
#include "vpn/traffic_history.h"

namespace {

using namespace std::chrono_literals;

sockaddr_in addressOf(const char* ip, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &sa.sin_addr);
  return sa;
}

// Echoes every connection until the peer closes it; ended by run.sh.
int runEcho(const char* ip, int port) {
  int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = addressOf(ip, port);
  if (::bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(ls, 4) != 0) {
    std::perror("echo: bind/listen");
    return 1;
  }
  std::vector<char> buf(65536);
  for (;;) {
    int c = ::accept(ls, nullptr, nullptr);
    if (c < 0) continue;
    for (;;) {
      ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        ssize_t w = ::send(c, buf.data() + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
        if (w <= 0) break;
        off += w;
      }
    }
    ::close(c);
  }
}

// Sends `total` bytes to the echo peer and reads them back; the peer may
// still be starting, so connecting is retried for a few seconds.
bool echoThroughPeer(const char* ip, int port, std::size_t total) {
  sockaddr_in sa = addressOf(ip, port);
  int s = -1;
  for (int i = 0; i < 50; ++i) {
    s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) break;
    ::close(s);
    s = -1;
    std::this_thread::sleep_for(100ms);
  }
  if (s < 0) return false;
  constexpr std::size_t kChunk = 65536;
  std::vector<char> out(kChunk, 'x'), in(kChunk);
  bool ok = true;
  for (std::size_t done = 0; ok && done < total; done += kChunk) {
    ok = ::send(s, out.data(), kChunk, MSG_NOSIGNAL) == static_cast<ssize_t>(kChunk);
    for (std::size_t got = 0; ok && got < kChunk;) {
      ssize_t n = ::recv(s, in.data(), kChunk - got, 0);
      ok = n > 0;
      got += ok ? static_cast<std::size_t>(n) : 0;
    }
  }
  ::close(s);
  return ok;
}

class Reports {
 public:
  void Add(vpn::TrafficSnapshot s) {
    std::lock_guard lock(mu_);
    all_.push_back(std::move(s));
    cv_.notify_all();
  }
  // Waits until there are n reports; false after the deadline.
  bool WaitFor(std::size_t n, std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return all_.size() >= n; });
  }
  std::vector<vpn::TrafficSnapshot> All() {
    std::lock_guard lock(mu_);
    return all_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<vpn::TrafficSnapshot> all_;
};

TEST(TrafficLab, RealTrafficShowsInRatesAndSessionBytesWithinTwoSamples) {
  const char* ifName = std::getenv("MARLO_LAB_IF");
  const char* peer = std::getenv("MARLO_LAB_PEER");
  const char* port = std::getenv("MARLO_LAB_PORT");
  ASSERT_TRUE(ifName && peer && port) << "run through run.sh";
  unsigned ifIndex = ::if_nametoindex(ifName);
  ASSERT_NE(ifIndex, 0u);

  testsupport::TempDir tmp;
  std::string path = tmp / "traffic-history.json";
  Reports reports;
  auto mon = std::make_unique<vpn::TrafficMonitor>([&]() -> base::Result<std::string> { return path; });
  mon->SetOnSample([&](vpn::TrafficSnapshot s) { reports.Add(std::move(s)); });
  mon->SetTransport([] { return std::string("UDP"); });

  mon->Start(ifIndex);
  ASSERT_TRUE(reports.WaitFor(1, 3s));
  EXPECT_EQ(reports.All()[0].SessionBytes, 0);

  constexpr std::size_t kPayload = 4 << 20;
  ASSERT_TRUE(echoThroughPeer(peer, std::atoi(port), kPayload));
  std::size_t afterTransfer = reports.All().size();
  // The traffic may straddle a tick; two samples after it, all of it shows.
  ASSERT_TRUE(reports.WaitFor(afterTransfer + 2, 6s));
  auto all = reports.All();
  const auto& last = all[afterTransfer + 1];
  // Sent and echoed payload, plus TCP/IP headers and acknowledgements.
  EXPECT_GE(last.SessionBytes, static_cast<std::int64_t>(2 * kPayload));
  EXPECT_LE(last.SessionBytes, static_cast<std::int64_t>(2.3 * kPayload));
  EXPECT_EQ(last.UdpBytes, last.SessionBytes);
  EXPECT_GT(last.UdpPackets, 2 * static_cast<std::int64_t>(kPayload / 65536));
  EXPECT_TRUE(last.DtlsActive);
  EXPECT_EQ(last.ProtocolHint, base::S("Mostly UDP/DTLS", "当前主要走 UDP/DTLS"));

  // The rates of the samples since the transfer began carry the same bytes:
  // each sample's rate times its ~2 s interval.
  double inBits = 0, outBits = 0;
  for (std::size_t i = 1; i < all.size(); ++i) {
    inBits += all[i].DownBps * 2;
    outBits += all[i].UpBps * 2;
  }
  std::printf("payload %zu B each way; session %lld B; rates carry in %.0f B, out %.0f B over %zu samples\n",
              kPayload, static_cast<long long>(last.SessionBytes), inBits / 8, outBits / 8, all.size());
  EXPECT_GT(inBits, 0.8 * 8 * kPayload);
  EXPECT_LT(inBits, 1.4 * 8 * kPayload);
  EXPECT_GT(outBits, 0.8 * 8 * kPayload);
  EXPECT_LT(outBits, 1.4 * 8 * kPayload);
  EXPECT_GT(last.InMax, 0);
  EXPECT_GT(last.OutMax, 0);

  // Stop reports at once with rates 0 and writes the history.
  std::size_t beforeStop = reports.All().size();
  mon->Stop();
  all = reports.All();
  ASSERT_GT(all.size(), beforeStop);
  EXPECT_EQ(all[beforeStop].DownBps, 0);
  EXPECT_EQ(all[beforeStop].SessionBytes, last.SessionBytes);
  auto stored = vpn::decodeTrafficHistory(testsupport::ReadFile(path));
  ASSERT_TRUE(stored);
  EXPECT_GE(stored->size(), 3u);
  mon->Close();
  mon.reset();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--echo") == 0) return runEcho(argv[2], std::atoi(argv[3]));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
