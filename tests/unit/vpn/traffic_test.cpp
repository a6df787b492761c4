#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/i18n.h"
#include "fakes/fake_if_counters.h"
#include "fakes/fake_time.h"
#include "support/temp_dir.h"
#include "vpn/traffic.h"
#include "vpn/traffic_history.h"

namespace {

using base::Millis;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr std::uint32_t kIf = 5;
// FakeTime's start, 2026-01-01 00:00:00 UTC.
constexpr std::int64_t kT0 = 1767225600;

std::int64_t unixSeconds(base::WallTime t) {
  return std::chrono::duration_cast<seconds>(t.time_since_epoch()).count();
}

// The fake clock seen through a shift, for moments finer than the fake's
// milliseconds; the fake still runs the tasks and timers.
class ShiftedClock final : public base::Clock {
 public:
  explicit ShiftedClock(fakes::FakeTime& ft) : ft_(ft) {}
  base::WallTime Now() override { return ft_.Now() + shift; }
  void Sleep(base::Millis d) override { ft_.Sleep(d); }
  bool Wait(base::Signal& s, base::Millis d) override { return ft_.Wait(s, d); }
  std::chrono::microseconds shift{0};

 private:
  fakes::FakeTime& ft_;
};

class Traffic : public ::testing::Test {
 protected:
  void SetUp() override {
    wasEnglish_ = base::englishUI();
    base::SetEnglish(true);
    make();
  }
  void TearDown() override {
    mon.reset();
    base::SetEnglish(wasEnglish_);
  }

  // A new monitor on the same clock, counters and file: a restart.
  void make() {
    mon.reset();
    mon = std::make_unique<vpn::TrafficMonitor>(
        [this]() -> base::Result<std::string> {
          if (!pathOk) return base::Error::New("no data folder");
          return path;
        },
        ctr, clock, ft);
    mon->SetOnSample([this](vpn::TrafficSnapshot s) {
      ++reports;
      last = std::move(s);
    });
  }

  // The points of the history file; fails the test when it is unreadable.
  std::vector<vpn::TrafficFilePoint> filePoints() {
    auto got = vpn::decodeTrafficHistory(ReadFile(path));
    EXPECT_TRUE(got.has_value()) << ReadFile(path);
    return got.value_or(std::vector<vpn::TrafficFilePoint>{});
  }

  // Starts measuring and takes the first sample (the base).
  void startMeasuring() {
    mon->Start(kIf);
    ft.RunReady();
  }

  testsupport::TempDir tmp;
  std::string path = tmp / "traffic-history.json";
  bool pathOk = true;
  fakes::FakeTime ft;
  ShiftedClock clock{ft};
  fakes::FakeIfCounters ctr;
  int reports = 0;
  vpn::TrafficSnapshot last;
  std::unique_ptr<vpn::TrafficMonitor> mon;

 private:
  bool wasEnglish_ = false;
};

TEST_F(Traffic, CounterDifferencesBecomeRatesSessionBytesAndHistory) {
  ctr.Set(kIf, {1'000'000, 2'000'000, 10, 20});
  startMeasuring();
  ASSERT_EQ(reports, 1);
  // The first sample only sets the base.
  EXPECT_EQ(last.DownBps, 0);
  EXPECT_EQ(last.SessionBytes, 0);
  EXPECT_EQ(last.InSamples, (std::vector<double>{0}));

  ctr.Add(kIf, 1000, 500, 3, 2);
  ft.Advance(Millis(2000));
  ASSERT_EQ(reports, 2);
  EXPECT_EQ(last.DownBps, 4000);  // 1000 bytes in 2 s
  EXPECT_EQ(last.UpBps, 2000);
  EXPECT_EQ(last.SessionBytes, 1500);
  EXPECT_EQ(last.TcpBytes, 1500);
  EXPECT_EQ(last.TcpPackets, 5);
  EXPECT_EQ(last.UdpBytes, 0);
  EXPECT_EQ(last.InSamples, (std::vector<double>{0, 4000}));
  EXPECT_EQ(last.OutSamples, (std::vector<double>{0, 2000}));
  EXPECT_EQ(last.InCurrent, 4000);
  EXPECT_EQ(last.InAvg, 2000);
  EXPECT_EQ(last.InMax, 4000);
  EXPECT_EQ(last.OutCurrent, 2000);
  EXPECT_EQ(last.OutAvg, 1000);
  EXPECT_EQ(last.OutMax, 2000);
  EXPECT_EQ(last.ActiveProtocol, "TCP");
  EXPECT_FALSE(last.DtlsActive);
  EXPECT_EQ(last.ProtocolHint, "Mostly TCP/CSTP");

  // One sample per 2-second tick, nothing in between.
  ft.Advance(Millis(1999));
  EXPECT_EQ(reports, 2);
  ft.Advance(Millis(1) + seconds(10));
  EXPECT_EQ(reports, 8);
  EXPECT_EQ(last.InSamples.size(), 8u);
  EXPECT_EQ(last.DownBps, 0);
  EXPECT_EQ(last.InCurrent, 0);
  EXPECT_EQ(last.InMax, 4000);
  EXPECT_EQ(last.SessionBytes, 1500);
}

TEST_F(Traffic, WrappedCounterCountsOnlyTheNewValue) {
  ctr.Set(kIf, {(std::uint64_t{1} << 32) - 296, 0, 0, 0});
  startMeasuring();
  ctr.Set(kIf, {200, 0, 0, 0});
  ft.Advance(Millis(2000));
  EXPECT_EQ(last.SessionBytes, 200);
  EXPECT_EQ(last.DownBps, 800);
}

TEST_F(Traffic, ElapsedTimeIsAtLeastOneMillisecond) {
  ctr.Set(kIf, {0, 0, 0, 0});
  startMeasuring();
  ft.Advance(Millis(2000));
  // A new sampling task started half a millisecond after a reading (Close,
  // then Restore of the history) samples at once against that reading.
  clock.shift = std::chrono::microseconds(500);
  ctr.Add(kIf, 1000, 0);
  mon->Close();
  mon->Restore();
  ft.RunReady();
  EXPECT_DOUBLE_EQ(last.DownBps, 1000 / 0.001 * 8);
}

TEST_F(Traffic, MissedSlotsAreFilledWithZeroPoints) {
  ctr.Set(kIf, {0, 0, 0, 0});
  startMeasuring();
  mon->Close();  // the sampling task ends; the next Start brings a new one
  ft.Advance(seconds(10));
  ctr.Add(kIf, 100, 100);
  mon->Start(kIf);
  ft.RunReady();
  // 10 s after the newest point: 10 × 0.5 − 1 = 4 missed slots.
  EXPECT_EQ(last.InSamples.size(), 6u);
  mon->Close();
  std::vector<std::int64_t> times;
  for (const auto& p : filePoints()) times.push_back(p.t - kT0);
  EXPECT_EQ(times, (std::vector<std::int64_t>{0, 2, 4, 6, 8, 10}));
}

TEST_F(Traffic, HistoryIsBoundedToFourHoursOf7200Points) {
  pathOk = false;  // hours of file writes would only slow this down
  ctr.Set(kIf, {0, 0, 0, 0});
  startMeasuring();
  for (int i = 0; i < 5; ++i) {
    ctr.Add(kIf, 250, 0);
    ft.Advance(hours(1));
  }
  EXPECT_EQ(last.InSamples.size(), 7200u);
  pathOk = true;
  mon->Close();
  auto pts = filePoints();
  ASSERT_EQ(pts.size(), 7200u);
  EXPECT_EQ(pts.back().t, unixSeconds(ft.Now()));
  EXPECT_EQ(pts.back().t - pts.front().t, 2 * 7199);
}

TEST_F(Traffic, TransportDecidesWhereBytesAreCounted) {
  struct Case {
    const char* answer;  // nullptr: no callback
    const char* protocol;
    bool udp;
  };
  const Case cases[] = {
      {"UDP", "UDP", true}, {"TCP", "TCP", false}, {"—", "TCP", false}, {"", "TCP", false}, {nullptr, "TCP", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer ? c.answer : "(no callback)");
    make();
    if (c.answer) mon->SetTransport([a = std::string(c.answer)] { return a; });
    ctr.Set(kIf, {0, 0, 0, 0});
    startMeasuring();
    ctr.Add(kIf, 600, 400, 6, 4);
    ft.Advance(Millis(2000));
    EXPECT_EQ(last.ActiveProtocol, c.protocol);
    EXPECT_EQ(last.DtlsActive, c.udp);
    EXPECT_EQ(last.UdpBytes, c.udp ? 1000 : 0);
    EXPECT_EQ(last.TcpBytes, c.udp ? 0 : 1000);
    EXPECT_EQ(last.UdpPackets, c.udp ? 10 : 0);
    EXPECT_EQ(last.TcpPackets, c.udp ? 0 : 10);
    EXPECT_EQ(last.UdpShare, c.udp ? 1 : 0);
    mon->Close();
  }
}

TEST_F(Traffic, TransportChangeSplitsTheSession) {
  std::string transport = "TCP";
  mon->SetTransport([&] { return transport; });
  ctr.Set(kIf, {0, 0, 0, 0});
  startMeasuring();
  ctr.Add(kIf, 500, 500);
  ft.Advance(Millis(2000));
  transport = "UDP";
  ctr.Add(kIf, 500, 500);
  ft.Advance(Millis(2000));
  EXPECT_EQ(last.TcpBytes, 1000);
  EXPECT_EQ(last.UdpBytes, 1000);
  EXPECT_EQ(last.TcpShare, 0.5);
  EXPECT_EQ(last.ProtocolHint, "Both UDP and TCP are carrying data");
}

TEST(TrafficShare, HintsInBothLanguages) {
  struct Case {
    std::int64_t tcp, udp;
    double tcpShare, udpShare;
    const char* en;
    const char* zh;
  };
  const Case cases[] = {
      {0, 0, 0, 0, "No tunnel packets yet", "尚未产生隧道数据包"},
      {20, 80, 0.2, 0.8, "Mostly UDP/DTLS", "当前主要走 UDP/DTLS"},
      {80, 20, 0.8, 0.2, "Mostly TCP/CSTP", "当前主要走 TCP/CSTP"},
      {21, 79, 0.21, 0.79, "Both UDP and TCP are carrying data", "UDP 与 TCP 都在承载数据"},
  };
  bool was = base::englishUI();
  for (const auto& c : cases) {
    base::SetEnglish(true);
    auto en = vpn::protocolShare(c.tcp, c.udp);
    base::SetEnglish(false);
    auto zh = vpn::protocolShare(c.tcp, c.udp);
    EXPECT_EQ(en.hint, c.en);
    EXPECT_EQ(zh.hint, c.zh);
    EXPECT_DOUBLE_EQ(en.tcp, c.tcpShare);
    EXPECT_DOUBLE_EQ(en.udp, c.udpShare);
  }
  base::SetEnglish(was);
}

TEST(TrafficFormat, BitRatesAndBytes) {
  // The unit is chosen after rounding: nothing reads as 1000 of one unit.
  const std::pair<double, const char*> rates[] = {
      {0, "0 bps"},          {999, "999 bps"},         {999.6, "1.0 kbps"},     {1500, "1.5 kbps"},
      {999949, "999.9 kbps"}, {999999, "1.00 Mbps"},   {2.5e6, "2.50 Mbps"},    {999996000, "1.00 Gbps"},
      {1e9, "1.00 Gbps"},    {2.5e12, "2500.00 Gbps"},
  };
  for (const auto& [x, want] : rates) EXPECT_EQ(vpn::FormatBitRate(x), want) << x;
  const std::pair<std::int64_t, const char*> sizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1536, "1.5 KB"},
      {(std::int64_t{1} << 20) - 52, "1023.9 KB"},
      {(std::int64_t{1} << 20) - 1, "1.00 MB"},
      {std::int64_t{1} << 20, "1.00 MB"},
      {(std::int64_t{1} << 30) - 1, "1.00 GB"},
      {std::int64_t{1} << 30, "1.00 GB"},
      {std::int64_t{5} << 40, "5120.00 GB"},
  };
  for (const auto& [n, want] : sizes) EXPECT_EQ(vpn::FormatBytes(n), want) << n;
}

TEST_F(Traffic, StartWithIndexZeroDoesNothing) {
  mon->Start(0);
  ft.Advance(seconds(10));
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(ctr.Reads(), 0);
  EXPECT_EQ(ft.PendingTimers(), 0u);
}

TEST_F(Traffic, StopWithoutHistoryReportsOnceAndWritesNothing) {
  mon->Stop();
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(last.InSamples.size(), 0u);
  EXPECT_EQ(last.ProtocolHint, "No tunnel packets yet");
  EXPECT_FALSE(Exists(path));
  ft.Advance(seconds(10));
  EXPECT_EQ(reports, 1);  // no sampling task either
}

TEST_F(Traffic, StopKeepsTheChartMovingAndTheSessionFiguresUntilTheNextStart) {
  ctr.Set(kIf, {0, 0, 0, 0});
  startMeasuring();
  ctr.Add(kIf, 1000, 1000);
  ft.Advance(Millis(2000));
  // Written at the first sample; a sample 2 s later is within the 15 s.
  ASSERT_EQ(filePoints().size(), 1u);

  mon->Stop();
  EXPECT_EQ(filePoints().size(), 2u);  // written at once
  EXPECT_EQ(reports, 3);
  EXPECT_EQ(last.DownBps, 0);
  EXPECT_EQ(last.InCurrent, 4000);
  EXPECT_EQ(last.SessionBytes, 2000);

  int reads = ctr.Reads();
  ctr.Add(kIf, 5000, 5000);
  ft.Advance(seconds(4));
  EXPECT_EQ(ctr.Reads(), reads);  // not measuring
  EXPECT_EQ(last.InSamples, (std::vector<double>{0, 4000, 0, 0}));
  EXPECT_EQ(last.SessionBytes, 2000);

  // The running task takes the new session's first sample at its next tick.
  mon->Start(kIf);
  ft.Advance(Millis(2000));
  EXPECT_EQ(last.SessionBytes, 0);
  EXPECT_EQ(last.TcpBytes, 0);
}

TEST_F(Traffic, UnreadableCounterRecordsZeroAndKeepsTheBase) {
  ctr.Set(kIf, {1000, 1000, 0, 0});
  startMeasuring();
  ctr.Remove(kIf);
  ft.Advance(Millis(2000));
  EXPECT_EQ(last.DownBps, 0);
  EXPECT_EQ(last.InSamples.size(), 2u);
  ctr.Set(kIf, {3000, 1000, 0, 0});
  ft.Advance(Millis(2000));
  // Measured against the last good reading, 4 s ago.
  EXPECT_EQ(last.DownBps, 4000);
  EXPECT_EQ(last.SessionBytes, 2000);
}

TEST_F(Traffic, CloseEndsTheSamplingTaskAndAMonitorGoneLeavesNoLiveTick) {
  ctr.Set(kIf, {0, 0, 0, 0});
  startMeasuring();
  mon->Close();
  ft.Advance(minutes(1));
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(ft.PendingTimers(), 0u);

  mon->Start(kIf);
  ft.RunReady();
  mon.reset();  // with a tick pending
  ft.Advance(minutes(1));
  EXPECT_EQ(ft.PendingTimers(), 0u);
}

// --- the history file ---

TEST_F(Traffic, HistoryFileIsCompactJsonInKeyOrderWithWholeSeconds) {
  ctr.Set(kIf, {0, 0, 0, 0});
  ft.Advance(Millis(750));  // sub-second parts of the time are dropped
  startMeasuring();
  ctr.Add(kIf, 1234, 1);
  ft.Advance(Millis(2000));
  mon->Close();
  EXPECT_EQ(ReadFile(path), R"({"intervalSeconds":2,"points":[{"t":1767225600,"in":0,"out":0},)"
                            R"({"t":1767225602,"in":4936,"out":4}]})");
  EXPECT_FALSE(Exists(path + ".tmp"));
}

TEST_F(Traffic, HistoryIsWrittenAtMostEvery15Seconds) {
  ctr.Set(kIf, {0, 0, 0, 0});
  startMeasuring();
  EXPECT_EQ(filePoints().size(), 1u);
  ft.Advance(seconds(14));
  EXPECT_EQ(filePoints().size(), 1u);
  ft.Advance(seconds(2));
  EXPECT_EQ(filePoints().size(), 9u);
}

TEST_F(Traffic, RestartAfterAnHourFillsTheGapAndTheChartGoesOn) {
  ctr.Set(kIf, {0, 0, 0, 0});
  startMeasuring();
  ctr.Add(kIf, 10'000, 2'000);
  ft.Advance(Millis(2000));
  mon->Close();
  auto stored = filePoints();
  ASSERT_EQ(stored.size(), 2u);

  ft.Advance(hours(1));
  make();
  reports = 0;
  mon->Restore();
  ASSERT_EQ(reports, 1);
  EXPECT_EQ(last.DownBps, 0);
  // 2 stored, 1799 zero points for the hour, 1 for now.
  EXPECT_EQ(last.InSamples.size(), 2u + 1799u + 1u);
  EXPECT_EQ(last.InSamples[1], 40'000);
  EXPECT_EQ(last.InMax, 40'000);
  EXPECT_EQ(last.SessionBytes, 0);

  ft.RunReady();  // the sampling task started by the restore
  ft.Advance(Millis(2000));
  EXPECT_EQ(reports, 3);
  EXPECT_EQ(last.InSamples.size(), 1804u);
  mon->Close();
  EXPECT_EQ(filePoints().size(), 1804u);
}

TEST_F(Traffic, RestartAfterFiveHoursDropsTheHistory) {
  ctr.Set(kIf, {0, 0, 0, 0});
  startMeasuring();
  ctr.Add(kIf, 10'000, 2'000);
  ft.Advance(Millis(2000));
  mon->Close();
  ft.Advance(hours(5));
  make();
  reports = 0;
  mon->Restore();
  ft.Advance(minutes(1));
  // Only a single zero point was left, so nothing remains to show.
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(ft.PendingTimers(), 0u);
  mon->Close();
  EXPECT_FALSE(Exists(path));
}

TEST_F(Traffic, StoredPointsAreReadInAnyLayout) {
  // Spaces, other key order, extra keys, no intervalSeconds; a stored point
  // at now − 10 s is followed by 4 zero points and the point for now.
  WriteFile(path, " { \"points\" : [ {\"out\": 8, \"extra\": [1], \"in\": 16.5, \"t\": " +
                      std::to_string(kT0 - 10) + "} ] }\n");
  mon->Restore();
  ASSERT_EQ(reports, 1);
  EXPECT_EQ(last.InSamples, (std::vector<double>{16.5, 0, 0, 0, 0, 0}));
  EXPECT_EQ(last.OutSamples, (std::vector<double>{8, 0, 0, 0, 0, 0}));
}

TEST_F(Traffic, DamagedFilesAreIgnoredWithoutError) {
  const std::string recent = std::to_string(kT0 - 4);
  const std::string bad[] = {
      "",
      "{",
      "[]",
      "null",
      R"({"points":{}})",
      R"({"points":[1]})",
      R"({"points":[]})",
      R"({"points":[{"t":"x","in":1,"out":1}]})",
      R"({"points":[{"t":)" + recent + R"(.5,"in":1,"out":1}]})",
      R"({"points":[{"t":)" + recent + R"(,"in":"1","out":1}]})",
      R"({"points":[{"t":)" + recent + R"(,"in":1e999,"out":1}]})",
      R"({"points":[{"t":99999999999999,"in":1,"out":1}]})",
      R"({"points":[{"t":)" + recent + R"(,"in":1,"out":1}]} trailing)",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    WriteFile(path, text);
    make();
    reports = 0;
    mon->Restore();
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(ft.PendingTimers(), 0u);
    ft.RunReady();
    EXPECT_EQ(reports, 0);
  }
  // A good file after all that is taken.
  WriteFile(path, R"({"points":[{"t":)" + recent + R"(,"in":1,"out":1}]})");
  make();
  mon->Restore();
  EXPECT_EQ(last.InSamples, (std::vector<double>{1, 0, 0}));
}

TEST_F(Traffic, EmptyHistoryDeletesTheFile) {
  WriteFile(path, "{ damaged");
  mon->Restore();
  mon->Close();
  EXPECT_FALSE(Exists(path));
}

// A folder where the history file belongs: nothing is read, writes fail,
// all without a word; once the folder is gone the history is written again.
TEST_F(Traffic, FolderInPlaceOfTheHistoryFileIsSilent) {
  std::filesystem::create_directories(sys::FsPath(path) / "inner");
  mon->Restore();
  EXPECT_EQ(reports, 0);
  ctr.Set(kIf, {0, 0, 0, 0});
  startMeasuring();
  ft.Advance(seconds(20));
  mon->Stop();
  EXPECT_TRUE(std::filesystem::is_directory(sys::FsPath(path)));

  std::filesystem::remove_all(sys::FsPath(path));
  mon->Stop();  // there is history: written at once
  EXPECT_EQ(filePoints().size(), 11u);
}

// Nesting deeper than any history file has is damage, not a crash.
TEST_F(Traffic, DeeplyNestedFileIsDamage) {
  WriteFile(path, R"({"points":[{"t":1,"in":)" + std::string(100000, '[') + std::string(100000, ']') + "}]}");
  mon->Restore();
  EXPECT_EQ(reports, 0);
}

TEST(TrafficHistoryFile, EncodeWritesShortestPlainNumbers) {
  std::vector<vpn::TrafficFilePoint> pts = {{1, 0, 0.5}, {2, 1234567.25, 1e-3}, {3, 1e21, 12}};
  EXPECT_EQ(vpn::encodeTrafficHistory(pts),
            R"({"intervalSeconds":2,"points":[{"t":1,"in":0,"out":0.5},{"t":2,"in":1234567.25,"out":0.001},)"
            R"({"t":3,"in":1000000000000000000000,"out":12}]})");
  EXPECT_EQ(vpn::encodeTrafficHistory({}), R"({"intervalSeconds":2,"points":[]})");
  auto back = vpn::decodeTrafficHistory(vpn::encodeTrafficHistory(pts));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ((*back)[1].in, 1234567.25);
  EXPECT_EQ((*back)[2].in, 1e21);
}

}  // namespace
