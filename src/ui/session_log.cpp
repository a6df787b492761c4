/*
 * Implements the capped line store. Every member holds the mutex for its whole body, and lines()
 * returns a copy. append trims only on the line that passes 2000, so 2001 lines drop to the newest
 * 1500.
 */
#include "ui/session_log.h"

#include "base/format.h"
#include "base/text.h"

namespace ui {

std::string SessionLine(std::string_view level, std::string_view text) {
  return base::Sprintf("[%s] %s", level, text);
}

void SessionLog::append(std::string line) {
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(line));
  if (lines_.size() > kMaxLines) {
    lines_.erase(lines_.begin(), lines_.end() - static_cast<std::ptrdiff_t>(kKeepLines));
  }
}

std::vector<std::string> SessionLog::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::size_t SessionLog::size() const {
  std::lock_guard lock(mu_);
  return lines_.size();
}

std::string SessionLog::joined() const {
  std::lock_guard lock(mu_);
  return base::Join(lines_, "\r\n");
}

}  // namespace ui
