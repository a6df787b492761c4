#pragma once
// The traffic history file: compact JSON
//   {"intervalSeconds":2,"points":[{"t":1767225600,"in":1200.5,"out":0},...]}
// with t in whole seconds since 1970 UTC.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vpn {

struct TrafficFilePoint {
  std::int64_t t = 0;
  double in = 0;
  double out = 0;
};

// The file's text; empty when a rate cannot be written as JSON.
std::string encodeTrafficHistory(const std::vector<TrafficFilePoint>& points);
// The points in file order; nothing when the text is damaged.
std::optional<std::vector<TrafficFilePoint>> decodeTrafficHistory(std::string_view text);

}  // namespace vpn
