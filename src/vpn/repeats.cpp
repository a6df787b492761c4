/*
 * Folds runs of identical log lines. Add returns what to write for each (level, text): a new line
 * and the second copy appear as they are, while later copies are only counted and summarised at
 * most once per kRepeatEvery. FlushIfQuiet writes the outstanding count once no repeat has come
 * for kRepeatPause. Both share the state under mu_.
 */
#include "vpn/repeats.h"

#include "base/format.h"
#include "base/i18n.h"

namespace vpn {

// The summary keeps the original line's level.
RepeatFolder::Line RepeatFolder::folded(const Line& line, std::int64_t n) {
  return {line.first, base::Sf("… repeated %d more times: %s", "…又重复 %d 次：%s", n, line.second)};
}

std::vector<RepeatFolder::Line> RepeatFolder::Add(const std::string& level, const std::string& text, bool* startedRun) {
  std::lock_guard lock(mu_);
  if (startedRun) *startedRun = false;
  std::vector<Line> out;
  Line line{level, text};
  if (line == last_) {
    lastSeen_ = clock_.Now();
    // Twice is written as it is (a login's two forms say the same): only a
    // third and later are counted.
    if (!secondWritten_) {
      secondWritten_ = true;
      out.push_back(line);
      return out;
    }
    // startedRun is set only for the first counted copy after a summary or a new line.
    if (++pending_ == 1 && startedRun) *startedRun = true;
    if (clock_.Now() - runWritten_ >= kRepeatEvery) {
      out.push_back(folded(last_, pending_));
      pending_ = 0;
      runWritten_ = clock_.Now();
    }
    return out;
  }
  // A different line first emits the pending count for the previous one, then starts a new run.
  if (pending_ > 0) out.push_back(folded(last_, pending_));
  pending_ = 0;
  last_ = line;
  secondWritten_ = false;
  runWritten_ = clock_.Now();
  out.push_back(line);
  return out;
}

std::vector<RepeatFolder::Line> RepeatFolder::FlushIfQuiet(bool* running) {
  std::lock_guard lock(mu_);
  *running = false;
  if (pending_ == 0) return {};
  // Repeats still arriving keep the count pending and report running.
  if (clock_.Now() - lastSeen_ < kRepeatPause) {
    *running = true;
    return {};
  }
  std::vector<Line> out{folded(last_, pending_)};
  pending_ = 0;
  runWritten_ = clock_.Now();
  return out;
}

}  // namespace vpn
