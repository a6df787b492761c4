#include "service/refusals.h"

#include "base/format.h"

namespace service {

bool RefusalLog::Note(const std::string& kind, Clock::time_point now) {
  auto it = kinds_.find(kind);
  if (it != kinds_.end() && now < it->second.until) {
    ++it->second.suppressed;
    return false;
  }
  if (it != kinds_.end()) {
    // Its window passed without a flush: the count is written with this one.
    it->second = Entry{now + window_, 0};
    return true;
  }
  // Kinds carry a uid: bounded by the machine's users, and bounded again
  // here so that the table itself cannot grow.
  if (kinds_.size() >= maxKinds_) return false;
  kinds_.emplace(kind, Entry{now + window_, 0});
  return true;
}

std::vector<std::string> RefusalLog::Flush(Clock::time_point now) {
  std::vector<std::string> out;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(window_).count();
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    if (now < it->second.until) {
      ++it;
      continue;
    }
    if (it->second.suppressed > 0) {
      out.push_back(base::Sprintf("%s (%d more times in %d s)", it->first, it->second.suppressed, secs));
    }
    it = kinds_.erase(it);
  }
  return out;
}

std::optional<RefusalLog::Clock::time_point> RefusalLog::NextDue() const {
  std::optional<Clock::time_point> next;
  for (const auto& [kind, e] : kinds_) {
    if (!next || e.until < *next) next = e.until;
  }
  return next;
}

}  // namespace service
