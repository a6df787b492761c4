#pragma once
// The in-memory session log of the current run: lines as posted, oldest
// first, cut back to the newest 1500 once more than 2000 are held.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// A session log line: "[level] text", the level as the caller wrote it.
std::string SessionLine(std::string_view level, std::string_view text);

class SessionLog {
 public:
  static constexpr std::size_t kMaxLines = 2000;
  static constexpr std::size_t kKeepLines = 1500;

  void append(std::string line);
  std::vector<std::string> lines() const;
  std::size_t size() const;
  // The lines joined by CR LF, without a break after the last.
  std::string joined() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace ui
