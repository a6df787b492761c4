#pragma once
// The traffic monitor: samples the tunnel interface's counters every 2
// seconds, turns them into bit rates, keeps 4 hours of rate history (also on
// disk, so the chart survives a restart) and reports each sample to the UI.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "vpn/traffic_counters.h"
#include "vpn/traffic_history.h"

namespace vpn {

// One report to the UI. Rates in bits per second.
struct TrafficSnapshot {
  double DownBps = 0, UpBps = 0;
  double InCurrent = 0, InAvg = 0, InMax = 0;
  double OutCurrent = 0, OutAvg = 0, OutMax = 0;
  std::int64_t SessionBytes = 0;
  std::vector<double> InSamples, OutSamples;
  std::int64_t TcpBytes = 0, UdpBytes = 0, TcpPackets = 0, UdpPackets = 0;
  double TcpShare = 0, UdpShare = 0;
  std::string ProtocolHint;
  bool DtlsActive = false;
  std::string ActiveProtocol;
};

struct ProtocolShare {
  std::string hint;
  double tcp = 0;
  double udp = 0;
};
// The TCP and UDP fractions of the session's bytes and a one-line hint in
// the UI language of the moment.
ProtocolShare protocolShare(std::int64_t tcpBytes, std::int64_t udpBytes);

// "999 bps", "1.5 kbps", "2.50 Mbps", "1.00 Gbps" (decimal units).
std::string FormatBitRate(double bitsPerSecond);
// "1023 B", "1.5 KB", "1.00 MB", "1.00 GB" (powers of 1024).
std::string FormatBytes(std::int64_t n);

// Where the history lives; a failure means "no history file" this time.
using TrafficHistoryPathFn = std::function<base::Result<std::string>()>;

class TrafficMonitor {
 public:
  static constexpr base::Millis kTick{2000};
  static constexpr std::size_t kMaxPoints = 7200;  // 4 hours at one point per tick

  explicit TrafficMonitor(TrafficHistoryPathFn historyPath, IfCounters& counters = SystemIfCounters(),
                          base::Clock& clock = base::SystemClock(), base::Tasks& tasks = base::ThreadTasks());
  // Ends the sampling task without writing the history (Close does that);
  // waits for a sample in progress, so it must not run inside OnSample nor
  // while holding a lock that OnSample takes.
  ~TrafficMonitor();
  TrafficMonitor(const TrafficMonitor&) = delete;
  TrafficMonitor& operator=(const TrafficMonitor&) = delete;

  // Called after every sample (on the sampling task) and for the reports of
  // Restore and Stop (on the caller's thread), outside the lock.
  void SetOnSample(std::function<void(TrafficSnapshot)> fn);
  // The session's current transport ("UDP", "TCP", "—" or empty).
  void SetTransport(std::function<std::string()> fn);

  void Restore();
  void Start(std::uint32_t ifIndex);
  void Stop();
  void Close();

 private:
  struct Point {
    base::WallTime t;
    double in = 0;
    double out = 0;
  };
  // What a pending tick holds: lets the destructor cut it off from a
  // monitor that is gone.
  struct Guard {
    std::mutex mu;
    TrafficMonitor* self = nullptr;
  };

  static void tick(const std::shared_ptr<Guard>& guard, const std::shared_ptr<base::Signal>& stop,
                   base::WallTime due);
  void ensureLoop();
  void sampleOnce();
  void emitLockedSample(double down, double up);
  void appendPointLocked(base::WallTime t, double in, double out);
  void pruneLocked(base::WallTime t);
  TrafficSnapshot snapshotLocked(const std::string& transport, double down, double up) const;
  void loadPersisted();
  void persist(bool force);
  std::string currentTransport();

  std::mutex mu;
  std::shared_ptr<base::Signal> stop;
  std::uint32_t ifIndex = 0;
  bool hasBase = false;
  std::uint64_t lastRx = 0, lastTx = 0;
  std::uint64_t lastRxPkts = 0, lastTxPkts = 0;
  base::WallTime lastAt{};
  std::int64_t sessionRx = 0, sessionTx = 0;
  std::int64_t tcpBytes = 0, udpBytes = 0;
  std::int64_t tcpPackets = 0, udpPackets = 0;
  std::deque<Point> points;
  base::WallTime lastPersist{};
  std::function<void(TrafficSnapshot)> OnSample;
  std::function<std::string()> Transport;

  // Not state of the monitor proper: its surroundings.
  TrafficHistoryPathFn historyPath_;
  IfCounters& counters_;
  base::Clock& clock_;
  base::Tasks& tasks_;
  std::shared_ptr<Guard> guard_;
  // Serialises history writes: the task and Stop/Close may both write, and
  // two writers must neither mix their ".tmp" data nor let an older record
  // land last.
  std::mutex fileMu_;
  std::vector<TrafficFilePoint> persistBuffer_;  // under fileMu_
};

}  // namespace vpn
