#pragma once
// Injectable time and background work. Every delay of the client (reconnect,
// counter reset, waits, sampling, polls, cool-downs) goes through these, so
// tests can run hours of behaviour instantly and in a fixed order.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace base {

using Millis = std::chrono::milliseconds;
using WallTime = std::chrono::system_clock::time_point;

// A one-shot event that any thread may fire once; waiting is done through a
// Clock so that fake time can stand in for the wait.
class Signal {
 public:
  void Fire();
  bool Fired() const;
  // Blocks until fired or until the deadline on the real steady clock.
  bool WaitRealFor(Millis d);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime Now() = 0;
  virtual void Sleep(Millis d) = 0;
  // Waits at most d for s; true when it fired.
  virtual bool Wait(Signal& s, Millis d) = 0;
};

class Tasks {
 public:
  virtual ~Tasks() = default;
  // Runs fn as a task of its own.
  virtual void Go(std::function<void()> fn) = 0;
  // Runs fn once after d. Never cancelled: a task that may be stale when it
  // wakes checks a generation number of its owner.
  virtual void After(Millis d, std::function<void()> fn) = 0;
};

// The real clock and real threads.
Clock& SystemClock();
Tasks& ThreadTasks();

}  // namespace base
