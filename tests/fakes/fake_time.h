#pragma once
// Fake time for unit tests: a clock that only moves when told, and tasks that
// run when the test says so. Delayed tasks run in due order as time advances.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "base/clock.h"

namespace fakes {

class FakeTime final : public base::Clock, public base::Tasks {
 public:
  // 2026-01-01 00:00:00 UTC, so that time stamps in tests are stable.
  explicit FakeTime(base::WallTime start = base::WallTime(std::chrono::seconds(1767225600))) : now_(start) {}

  base::WallTime Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Sleep(base::Millis d) override { Advance(d); }
  // Queued tasks run first; work on real threads (a blocking main loop)
  // gets realGrace of real time before fake time jumps past the wait.
  bool Wait(base::Signal& s, base::Millis d) override {
    RunReady();
    if (s.Fired()) return true;
    if (realGrace.count() > 0 && s.WaitRealFor(realGrace)) return true;
    Advance(d);
    return s.Fired();
  }
  base::Millis realGrace{0};

  void Go(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    ready_.push_back(std::move(fn));
  }
  void After(base::Millis d, std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    timers_.emplace(std::make_pair(now_ + d, seq_++), std::move(fn));
  }

  // Runs queued tasks (and what they queue) until none is left.
  void RunReady() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (ready_.empty()) return;
        fn = std::move(ready_.front());
        ready_.pop_front();
      }
      fn();
    }
  }

  // Moves time forward by d, running every timer that falls due on the way
  // at its own moment, and the tasks those timers start.
  void Advance(base::Millis d) {
    base::WallTime end;
    {
      std::lock_guard lock(mu_);
      end = now_ + d;
    }
    RunReady();
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        auto it = timers_.begin();
        if (it == timers_.end() || it->first.first > end) {
          now_ = end;
          break;
        }
        now_ = it->first.first;
        fn = std::move(it->second);
        timers_.erase(it);
      }
      fn();
      RunReady();
    }
    RunReady();
  }

  std::size_t PendingTimers() {
    std::lock_guard lock(mu_);
    return timers_.size();
  }

 private:
  std::mutex mu_;
  base::WallTime now_;
  std::uint64_t seq_ = 0;
  std::deque<std::function<void()>> ready_;
  std::map<std::pair<base::WallTime, std::uint64_t>, std::function<void()>> timers_;
};

}  // namespace fakes
