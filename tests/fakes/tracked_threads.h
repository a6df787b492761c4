#pragma once
// Real threads whose ends a test can wait for: after a simulated drop the
// test waits until the main-loop task has finished all it does, instead of
// sleeping and hoping.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace fakes {

class TrackedThreads final : public base::Tasks {
 public:
  ~TrackedThreads() override {
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mu_);
      all.swap(threads_);
    }
    for (auto& t : all) t.join();
  }
  void Go(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    ++running_;
    threads_.emplace_back([this, fn = std::move(fn)] {
      fn();
      std::lock_guard l(mu_);
      --running_;
      cv_.notify_all();
    });
  }
  void After(base::Millis d, std::function<void()> fn) override {
    Go([d, fn = std::move(fn)] {
      std::this_thread::sleep_for(d);
      fn();
    });
  }
  // Waits until at most `keep` tasks still run (those blocked in a main
  // loop on purpose); false after a minute.
  bool WaitRunning(int keep) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return running_ <= keep; });
  }
  int Running() {
    std::lock_guard lock(mu_);
    return running_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace fakes
