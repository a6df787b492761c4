/*
 * Samples the tunnel interface's byte and packet counters on a self-rescheduling task and turns
 * each pair of readings into bit rates. It keeps one rate point per 2-second slot for up to four
 * hours. Start picks the interface and resets the session totals. Stop leaves the task running, so
 * zero points keep the chart moving. Close ends the task and writes the history. Ticks reach the
 * monitor only through a shared Guard whose mutex they hold for a whole sample, while mu guards
 * the fields and fileMu_ serialises history writes.
 */
#include "vpn/traffic.h"

#include <cmath>
#include <filesystem>
#include <iterator>
#include <utility>

#include "base/file.h"
#include "sys/path.h"
#include "vpn/traffic_history.h"

namespace vpn {
namespace {

using std::chrono::duration;
using Seconds = std::chrono::seconds;

// Points older than this, measured back from the time being appended or written, are pruned.
constexpr auto kHistorySpan = std::chrono::hours(4);
constexpr auto kPersistEvery = Seconds(15);

double secondsBetween(base::WallTime from, base::WallTime to) { return duration<double>(to - from).count(); }

// A counter that went backwards wrapped or was reset: the new value is what
// was counted since.
std::uint64_t counterDelta(std::uint64_t now, std::uint64_t last) { return now >= last ? now - last : now; }

std::string normalTransport(std::string t) {
  // An empty transport or a dash means none is known, and such bytes are reported and counted as
  // TCP.
  if (t.empty() || t == "—") return "TCP";
  return t;
}

}  // namespace

TrafficMonitor::TrafficMonitor(TrafficHistoryPathFn historyPath, IfCounters& counters, base::Clock& clock,
                               base::Tasks& tasks)
    : historyPath_(std::move(historyPath)),
      counters_(counters),
      clock_(clock),
      tasks_(tasks),
      guard_(std::make_shared<Guard>()) {
  guard_->self = this;
}

TrafficMonitor::~TrafficMonitor() {
  std::shared_ptr<base::Signal> s;
  {
    std::lock_guard lock(mu);
    s = std::move(stop);
  }
  if (s) s->Fire();
  // Taking the guard lock waits for any tick in its sample. Clearing self then makes every later
  // tick return at once.
  std::lock_guard lock(guard_->mu);
  guard_->self = nullptr;
}

void TrafficMonitor::SetOnSample(std::function<void(TrafficSnapshot)> fn) {
  std::lock_guard lock(mu);
  OnSample = std::move(fn);
}

void TrafficMonitor::SetTransport(std::function<std::string()> fn) {
  std::lock_guard lock(mu);
  Transport = std::move(fn);
}

void TrafficMonitor::Restore() {
  loadPersisted();
  bool any;
  {
    std::lock_guard lock(mu);
    any = !points.empty();
  }
  if (!any) return;
  ensureLoop();
  // The UI gets the restored chart at once, with zero rates, and the loop keeps it moving.
  emitLockedSample(0, 0);
}

void TrafficMonitor::Start(std::uint32_t index) {
  if (index == 0) return;
  {
    std::lock_guard lock(mu);
    ifIndex = index;
    // With no base, the first sample only records the counters, so the first rate after Start is 0
    // rather than the interface's lifetime total.
    hasBase = false;
    sessionRx = sessionTx = 0;
    tcpBytes = udpBytes = 0;
    tcpPackets = udpPackets = 0;
    lastRxPkts = lastTxPkts = 0;
  }
  ensureLoop();
}

void TrafficMonitor::Stop() {
  bool any;
  {
    std::lock_guard lock(mu);
    ifIndex = 0;
    hasBase = false;
    any = !points.empty();
  }
  if (any) {
    // The chart keeps moving with zero points while no session is up.
    ensureLoop();
    // The write is forced, so the session's last points reach disk even within 15 seconds of the
    // previous write.
    persist(true);
  }
  emitLockedSample(0, 0);
}

void TrafficMonitor::Close() {
  std::shared_ptr<base::Signal> s;
  {
    std::lock_guard lock(mu);
    // Moving stop out also lets a later Start or Restore begin a new loop, since ensureLoop checks
    // only for a live signal.
    s = std::move(stop);
  }
  if (s) s->Fire();
  persist(true);
}

void TrafficMonitor::ensureLoop() {
  std::shared_ptr<base::Signal> s;
  {
    std::lock_guard lock(mu);
    // A live signal means a loop is already running, which keeps it to one.
    if (stop) return;
    stop = s = std::make_shared<base::Signal>();
  }
  // The empty due time makes the first tick anchor the grid at its own start.
  tasks_.Go([g = guard_, s] { tick(g, s, base::WallTime{}); });
}

// One tick of the sampling task: a sample, then the next tick on the 2-second
// grid of the first one. Ticks missed while a sample ran long or the machine
// slept are dropped, not run in a burst.
void TrafficMonitor::tick(const std::shared_ptr<Guard>& guard, const std::shared_ptr<base::Signal>& stop,
                          base::WallTime due) {
  std::lock_guard lock(guard->mu);
  TrafficMonitor* self = guard->self;
  if (!self || stop->Fired()) return;
  if (due == base::WallTime{}) due = self->clock_.Now();
  self->sampleOnce();
  if (stop->Fired()) return;

  base::WallTime now = self->clock_.Now();
  base::WallTime next = due + kTick;
  // Example: with due at 10 s, next is 12 s. A sample ending at 16 s moves next to 12 + 2 × 3 = 18
  // s, instead of running late ticks at 12, 14 and 16 s.
  if (next <= now) next += kTick * ((now - next) / kTick + 1);
  // The wall clock was set back: start a new grid rather than wait it out.
  if (next - now > kTick) next = now + kTick;
  // Rounding up to whole milliseconds keeps a tick from firing before its slot.
  self->tasks_.After(std::chrono::ceil<base::Millis>(next - now),
                     [guard, stop, next] { tick(guard, stop, next); });
}

std::string TrafficMonitor::currentTransport() {
  std::function<std::string()> fn;
  {
    std::lock_guard lock(mu);
    fn = Transport;
  }
  return normalTransport(fn ? fn() : std::string());
}

void TrafficMonitor::sampleOnce() {
  base::WallTime now = clock_.Now();
  std::string transport = currentTransport();
  std::uint32_t index;
  {
    std::lock_guard lock(mu);
    // The counter read below runs outside mu.
    index = ifIndex;
  }
  double down = 0, up = 0;
  if (index != 0) {
    if (auto r = counters_.Read(index)) {
      std::lock_guard lock(mu);
      // A Stop or a Start of another interface during the read makes this
      // reading no base for the next one.
      if (ifIndex == index) {
        if (hasBase) {
          // The floor of one millisecond prevents a division by zero. Example: 500,000 bytes
          // received over 2 s gives 500000 / 2 × 8 = 2,000,000 bps down.
          double elapsed = std::max(secondsBetween(lastAt, now), 0.001);
          std::uint64_t dRx = counterDelta(r->rxOctets, lastRx);
          std::uint64_t dTx = counterDelta(r->txOctets, lastTx);
          std::uint64_t dRxP = counterDelta(r->rxPackets, lastRxPkts);
          std::uint64_t dTxP = counterDelta(r->txPackets, lastTxPkts);
          sessionRx += static_cast<std::int64_t>(dRx);
          sessionTx += static_cast<std::int64_t>(dTx);
          auto bytes = static_cast<std::int64_t>(dRx + dTx);
          auto packets = static_cast<std::int64_t>(dRxP + dTxP);
          // The whole interval's bytes go to whichever transport is current at this sample.
          if (transport == "UDP") {
            udpBytes += bytes;
            udpPackets += packets;
          } else {
            tcpBytes += bytes;
            tcpPackets += packets;
          }
          down = static_cast<double>(dRx) / elapsed * 8;
          up = static_cast<double>(dTx) / elapsed * 8;
        }
        lastRx = r->rxOctets;
        lastTx = r->txOctets;
        lastRxPkts = r->rxPackets;
        lastTxPkts = r->txPackets;
        lastAt = now;
        hasBase = true;
      }
    }
  }
  TrafficSnapshot snap;
  std::function<void(TrafficSnapshot)> cb;
  {
    std::lock_guard lock(mu);
    // A point is appended even with no interface, so the chart advances with zeros between
    // sessions.
    appendPointLocked(now, down, up);
    snap = snapshotLocked(transport, down, up);
    cb = OnSample;
  }
  if (cb) cb(std::move(snap));
  // This write is unforced, so it happens at most every 15 seconds.
  persist(false);
}

void TrafficMonitor::emitLockedSample(double down, double up) {
  std::string transport = currentTransport();
  TrafficSnapshot snap;
  std::function<void(TrafficSnapshot)> cb;
  {
    std::lock_guard lock(mu);
    snap = snapshotLocked(transport, down, up);
    cb = OnSample;
  }
  if (cb) cb(std::move(snap));
}

void TrafficMonitor::appendPointLocked(base::WallTime t, double in, double out) {
  if (!points.empty()) {
    base::WallTime newest = points.back().t;
    // Missed 2-second slots since the newest point; decided in floating
    // point so a wild clock cannot overflow the count.
    double gap = std::trunc(secondsBetween(newest, t) * 0.5) - 1;
    // Example: newest at 100 s and t at 108 s gives trunc(4) − 1 = 3 zero points, at 102, 104 and
    // 106 s. A t within 2 s gives −1 and adds none. More missing slots than kMaxPoints clear the
    // history.
    if (gap > static_cast<double>(kMaxPoints)) {
      points.clear();
    } else {
      for (long i = 1; i <= static_cast<long>(gap); ++i) points.push_back({newest + kTick * i, 0, 0});
    }
  }
  points.push_back({t, in, out});
  pruneLocked(t);
}

void TrafficMonitor::pruneLocked(base::WallTime t) {
  base::WallTime oldest = t - kHistorySpan;
  while (!points.empty() && points.front().t < oldest) points.pop_front();
  // This caps the count as well as the age.
  if (points.size() > kMaxPoints) points.erase(points.begin(), points.end() - kMaxPoints);
}

TrafficSnapshot TrafficMonitor::snapshotLocked(const std::string& transport, double down, double up) const {
  TrafficSnapshot s;
  s.DownBps = down;
  s.UpBps = up;
  const std::size_t n = points.size();
  s.InSamples.resize(n);
  s.OutSamples.resize(n);
  std::size_t k = 0;
  for (const auto& p : points) {
    s.InSamples[k] = p.in;
    s.OutSamples[k] = p.out;
    ++k;
  }
  // Over the copies: contiguous, so these loops stay cheap at 7200 points.
  const double* in = s.InSamples.data();
  const double* out = s.OutSamples.data();
  double sumIn = 0, sumOut = 0, maxIn = 0, maxOut = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sumIn += in[i];
    sumOut += out[i];
    maxIn = in[i] > maxIn ? in[i] : maxIn;
    maxOut = out[i] > maxOut ? out[i] : maxOut;
  }
  s.InMax = maxIn;
  s.OutMax = maxOut;
  // With no points, the current and average values stay 0.
  if (n != 0) {
    s.InCurrent = s.InSamples.back();
    s.OutCurrent = s.OutSamples.back();
    // Averages run over every point, zero fillers included.
    s.InAvg = sumIn / static_cast<double>(n);
    s.OutAvg = sumOut / static_cast<double>(n);
  }
  s.SessionBytes = sessionRx + sessionTx;
  s.TcpBytes = tcpBytes;
  s.UdpBytes = udpBytes;
  s.TcpPackets = tcpPackets;
  s.UdpPackets = udpPackets;
  ProtocolShare share = protocolShare(tcpBytes, udpBytes);
  s.TcpShare = share.tcp;
  s.UdpShare = share.udp;
  s.ProtocolHint = std::move(share.hint);
  s.DtlsActive = transport == "UDP";
  s.ActiveProtocol = transport;
  return s;
}

void TrafficMonitor::loadPersisted() {
  if (!historyPath_) return;
  auto path = historyPath_();
  if (!path) return;
  base::FileContents file = base::ReadWholeFile(*path);
  // A missing or unreadable file leaves the points untouched.
  if (file.err) return;
  auto stored = decodeTrafficHistory(file.data);
  if (!stored || stored->empty()) return;
  base::WallTime now = clock_.Now();
  std::lock_guard lock(mu);
  points.clear();
  for (const auto& p : *stored) points.push_back({base::WallTime(Seconds(p.t)), p.in, p.out});
  // The zero point at now fills the slots since the last save with zeros and prunes against the
  // present.
  appendPointLocked(now, 0, 0);
  // If only that zero point is left, there is nothing to keep, and Restore will not start the
  // loop.
  if (points.size() == 1 && points.front().in == 0 && points.front().out == 0) points.clear();
}

void TrafficMonitor::persist(bool force) {
  // The lock is held across the whole write, so the record copied last is also the one written
  // last.
  std::lock_guard fileLock(fileMu_);
  base::WallTime now = clock_.Now();
  {
    std::lock_guard lock(mu);
    auto since = now - lastPersist;
    // A clock set back counts as due, so it cannot hold writes off for long.
    if (!force && lastPersist != base::WallTime{} && since >= since.zero() && since < kPersistEvery) return;
    // The time is stamped before writing, so a write that fails is not retried sooner.
    lastPersist = now;
    pruneLocked(now);
  }
  // The place first: without one, copying four hours of points is wasted.
  if (!historyPath_) return;
  auto path = historyPath_();
  if (!path) return;
  // One buffer for every write: a fresh one each time costs page faults.
  std::vector<TrafficFilePoint>& record = persistBuffer_;
  record.clear();
  {
    std::lock_guard lock(mu);
    for (const auto& p : points) {
      record.push_back({std::chrono::floor<Seconds>(p.t.time_since_epoch()).count(), p.in, p.out});
    }
  }
  // An empty history removes the file rather than writing an empty record, and a failed removal is
  // ignored.
  if (record.empty()) {
    std::error_code ec;
    std::filesystem::remove(sys::FsPath(*path), ec);
    return;
  }
  std::string text = encodeTrafficHistory(record);
  // An encoding that yields nothing leaves the file as it was.
  if (text.empty()) return;
  base::WriteFileAtomic(*path, text);
}

}  // namespace vpn
