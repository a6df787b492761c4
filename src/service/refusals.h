#pragma once
// Refusals that repeat are counted, not written one by one: the first of a
// kind is written, the rest within its window only counted, and the count
// is written once when the window has passed. A member opening a thousand
// connections costs the journal two lines, not a thousand.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace service {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RefusalLog(Clock::duration window, std::size_t maxKinds = 256) : window_(window), maxKinds_(maxKinds) {}

  // True when this refusal is to be written now; otherwise it is counted.
  bool Note(const std::string& kind, Clock::time_point now);
  // The counts of windows that have passed, one line each, forgotten after.
  std::vector<std::string> Flush(Clock::time_point now);
  // When the next count falls due, if one waits.
  std::optional<Clock::time_point> NextDue() const;

 private:
  struct Entry {
    Clock::time_point until;
    std::size_t suppressed = 0;
  };
  Clock::duration window_;
  std::size_t maxKinds_;
  std::map<std::string, Entry> kinds_;
};

}  // namespace service
