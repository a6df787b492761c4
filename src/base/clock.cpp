#include "base/clock.h"

#include <thread>

namespace base {

void Signal::Fire() {
  {
    std::lock_guard lock(mu_);
    fired_ = true;
  }
  cv_.notify_all();
}

bool Signal::Fired() const {
  std::lock_guard lock(mu_);
  return fired_;
}

bool Signal::WaitRealFor(Millis d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [this] { return fired_; });
}

namespace {

class RealClock final : public Clock {
 public:
  WallTime Now() override { return std::chrono::system_clock::now(); }
  void Sleep(Millis d) override { std::this_thread::sleep_for(d); }
  bool Wait(Signal& s, Millis d) override { return s.WaitRealFor(d); }
};

class RealTasks final : public Tasks {
 public:
  // Detached on purpose: tasks end on their own and are never joined,
  // like the one-shot timers they stand for.
  void Go(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
  void After(Millis d, std::function<void()> fn) override {
    std::thread([d, fn = std::move(fn)] {
      std::this_thread::sleep_for(d);
      fn();
    }).detach();
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock c;
  return c;
}

Tasks& ThreadTasks() {
  static RealTasks t;
  return t;
}

}  // namespace base
