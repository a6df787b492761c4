#pragma once
// Folds runs of the same log line: the first two are written, the rest
// counted, and "… repeated N more times" written when the run ends (another line, or a
// pause), and every minute while it lasts. No line is lost: the counts are
// exact.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"

namespace vpn {

class RepeatFolder {
 public:
  using Line = std::pair<std::string, std::string>;  // level, text
  explicit RepeatFolder(base::Clock& clock) : clock_(clock) {}
  // What to write now, in order. `startedRun` is set when this line began
  // to be counted: the caller then asks Flush after a pause.
  std::vector<Line> Add(const std::string& level, const std::string& text, bool* startedRun = nullptr);
  // The count of the run so far once it has paused for kRepeatPause;
  // `running` is set while it has not (ask again later).
  std::vector<Line> FlushIfQuiet(bool* running);

 private:
  static Line folded(const Line& line, std::int64_t n);

  base::Clock& clock_;
  std::mutex mu_;
  Line last_;
  std::int64_t pending_ = 0;
  bool secondWritten_ = false;
  base::WallTime runWritten_{};
  base::WallTime lastSeen_{};
};

inline constexpr base::Millis kRepeatPause{5000};
inline constexpr base::Millis kRepeatEvery{60000};

}  // namespace vpn
