#include "vpn/traffic_history.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "sys/path.h"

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

// Absent or null reads as zero, as a missing key does.
bool readRate(const nlohmann::json& obj, const char* key, double& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    out = 0;
    return true;
  }
  if (!it->is_number()) return false;
  out = it->get<double>();
  return std::isfinite(out);
}

bool readSeconds(const nlohmann::json& obj, std::int64_t& out) {
  auto it = obj.find("t");
  if (it == obj.end() || it->is_null()) {
    out = 0;
    return true;
  }
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kMaxAbsSeconds)) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return out >= -kMaxAbsSeconds && out <= kMaxAbsSeconds;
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
  try {
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    std::vector<TrafficFilePoint> points;
    auto it = doc.find("points");
    if (it == doc.end() || it->is_null()) return points;
    if (!it->is_array()) return std::nullopt;
    points.reserve(it->size());
    for (const auto& item : *it) {
      if (!item.is_object()) return std::nullopt;
      TrafficFilePoint p;
      if (!readSeconds(item, p.t) || !readRate(item, "in", p.in) || !readRate(item, "out", p.out)) {
        return std::nullopt;
      }
      points.push_back(p);
    }
    return points;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool replaceFileThroughTmp(const std::string& path, std::string_view data) {
  namespace fs = std::filesystem;
  const fs::path target = sys::FsPath(path);
  const fs::path tmp = sys::FsPath(path + ".tmp");
  std::error_code ec;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    // Narrowed before any data is in it.
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) return false;
  }
  // A rename over the old file replaces it in one step; where the system
  // refuses to replace, the old file goes first.
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(target, ec);
    fs::rename(tmp, target, ec);
  }
  return true;
}

}  // namespace vpn
