#include "vpn/traffic_history.h"

#include <charconv>
#include <cmath>

#include "base/json.h"

namespace vpn {
namespace {

// Beyond this a second count no longer fits the clock's nanoseconds; such a
// time can only come from a damaged file.
constexpr std::int64_t kMaxAbsSeconds = 9'000'000'000;

// Shortest text that reads back as the same double, never in exponent form
// ("0", "1500", "1234.5678").
bool appendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return false;
  out.append(buf, r.ptr);
  return true;
}

using base::json::Kind;
using base::json::Value;

// Absent or null reads as zero, as a missing key does.
bool readRate(const Value& obj, const char* key, double& out) {
  const Value* v = obj.Find(key);
  if (!v || v->is(Kind::Null)) {
    out = 0;
    return true;
  }
  auto d = v->Double();
  if (!d) return false;
  out = *d;
  return true;
}

bool readSeconds(const Value& obj, std::int64_t& out) {
  const Value* v = obj.Find("t");
  if (!v || v->is(Kind::Null)) {
    out = 0;
    return true;
  }
  auto n = v->Int64();
  if (!n || *n < -kMaxAbsSeconds || *n > kMaxAbsSeconds) return false;
  out = *n;
  return true;
}

}  // namespace

std::string encodeTrafficHistory(const std::vector<TrafficFilePoint>& points) {
  std::string out;
  out.reserve(40 + points.size() * 48);
  out += R"({"intervalSeconds":2,"points":[)";
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    if (i) out += ',';
    out += R"({"t":)";
    out += std::to_string(p.t);
    out += R"(,"in":)";
    if (!appendNumber(out, p.in)) return {};
    out += R"(,"out":)";
    if (!appendNumber(out, p.out)) return {};
    out += '}';
  }
  out += "]}";
  return out;
}

std::optional<std::vector<TrafficFilePoint>> decodeTrafficHistory(std::string_view text) {
  auto parsed = base::json::Parse(text);
  if (!parsed.value || !parsed.value->is(Kind::Object)) return std::nullopt;
  std::vector<TrafficFilePoint> points;
  const Value* list = parsed.value->Find("points");
  if (!list || list->is(Kind::Null)) return points;
  if (!list->is(Kind::Array)) return std::nullopt;
  points.reserve(list->items.size());
  for (const Value& item : list->items) {
    if (!item.is(Kind::Object)) return std::nullopt;
    TrafficFilePoint p;
    if (!readSeconds(item, p.t) || !readRate(item, "in", p.in) || !readRate(item, "out", p.out)) {
      return std::nullopt;
    }
    points.push_back(p);
  }
  return points;
}

}  // namespace vpn
