// The node cache: the last good list per server URL.
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/calendar.h"
#include "base/casefold.h"
#include "base/file.h"
#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "config/config.h"
#include "config/jsonfile.h"
#include "profile/profile.h"
#include "sys/path.h"

namespace profile {
namespace {

using base::json::Kind;
using base::json::Value;

std::string cacheKey(const std::string& url) {
  std::string s = base::TrimSpace(url);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// RFC 3339 in UTC with the fraction trimmed of trailing zeros.
std::string nowRFC3339() {
  // A time 250 ms past a second is written with ".25" before the "Z"; a whole second gets no
  // fraction at all.
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  long long frac = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
  base::CivilTime t = base::CivilFromUnix(secs.time_since_epoch().count());
  std::string out =
      base::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (frac) {
    std::string f = base::Sprintf("%09d", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

bool digits(const std::string& s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return false;
  for (std::size_t i = pos; i < pos + n; ++i) if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Requires the fixed date-and-time prefix, at least 20 bytes so a zone must follow, and a date and
// time that base::UnixSeconds accepts. An optional fraction must have at least one digit, and the
// zone must be "Z" or a "+HH:MM" or "-HH:MM" offset.
bool validRFC3339(const std::string& s) {
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) ||
      (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' ||
      !digits(s, 17, 2)) {
    return false;
  }
  auto num = [&](std::size_t pos, std::size_t n) { return static_cast<unsigned>(std::stoi(s.substr(pos, n))); };
  base::CivilTime t{static_cast<int>(num(0, 4)), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
  if (!base::UnixSeconds(t)) return false;
  std::size_t p = 19;
  if (p < s.size() && s[p] == '.') {
    std::size_t q = p + 1;
    while (q < s.size() && s[q] >= '0' && s[q] <= '9') ++q;
    if (q == p + 1) return false;
    p = q;
  }
  std::string zone = s.substr(p);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
         digits(zone, 4, 2);
}

}  // namespace

base::Result<std::string> cachePath() {
  auto dir = config::Dir();
  if (!dir) return dir.error();
  return sys::JoinPath(*dir, "gateway-nodes-cache.json");
}

// Writes one file for one server, replacing any list cached for another URL; the URL is stored
// normalised, along with the save time.
base::Error SaveCache(const std::string& serverURL, const std::vector<Node>& nodes) {
  auto path = cachePath();
  if (!path) return path.error();
  nlohmann::ordered_json o;
  o["serverUrl"] = cacheKey(serverURL);
  o["savedAt"] = nowRFC3339();
  o["nodes"] = nlohmann::ordered_json::array();
  for (const auto& n : nodes) {
    nlohmann::ordered_json e;
    e["Name"] = n.Name;
    e["NameEn"] = n.NameEn;
    e["Address"] = n.Address;
    e["UserGroup"] = n.UserGroup;
    o["nodes"].push_back(std::move(e));
  }
  return config::WritePrivateFile(*path, config::EncodeIndented(o));
}

// Every failure, including no config folder, an unreadable file, a wrong kind, a bad time, another
// server's URL or an empty list, gives found=false and no error.
Cached LoadCache(const std::string& serverURL) {
  auto path = cachePath();
  if (!path) return {};
  base::FileContents file = base::ReadWholeFile(*path);
  if (file.err) return {};
  auto parsed = base::json::Parse(file.data);
  if (!parsed.value || !parsed.value->is(Kind::Object)) return {};
  const Value& doc = *parsed.value;
  // Keys as written, else without regard to case; a value of the wrong kind
  // makes the whole file invalid.
  auto field = [](const Value& obj, const char* key) -> const Value* {
    if (const Value* v = obj.Find(key)) return v;
    // The case-insensitive fallback scans from the last member, so among keys that differ only in
    // case the last one wins.
    for (auto it = obj.members.rbegin(); it != obj.members.rend(); ++it) {
      if (base::EqualFold(it->first, key)) return &it->second;
    }
    return nullptr;
  };
  auto readString = [&](const Value& obj, const char* key, std::string& out) {
    const Value* v = field(obj, key);
    // A missing or null string leaves out untouched and does not fail.
    if (!v || v->is(Kind::Null)) return true;
    if (!v->is(Kind::String)) return false;
    out = v->text;
    return true;
  };
  std::string url, savedAt;
  if (!readString(doc, "serverUrl", url) || !readString(doc, "savedAt", savedAt)) return {};
  // The time must read as one, though its age does not matter.
  if (!validRFC3339(savedAt)) return {};
  Cached out;
  const Value* v = field(doc, "nodes");
  if (v && !v->is(Kind::Null)) {
    if (!v->is(Kind::Array)) return {};
    for (const Value& e : v->items) {
      // A null entry becomes an empty Node, which still counts toward the non-empty check below.
      if (e.is(Kind::Null)) {
        out.nodes.emplace_back();
        continue;
      }
      if (!e.is(Kind::Object)) return {};
      Node n;
      if (!readString(e, "Name", n.Name) || !readString(e, "NameEn", n.NameEn) ||
          !readString(e, "Address", n.Address) || !readString(e, "UserGroup", n.UserGroup)) {
        return {};
      }
      out.nodes.push_back(std::move(n));
    }
  }
  // Both URLs are normalised and compared with Unicode case folding, so a differently cased host
  // still matches.
  if (!base::EqualFoldUnicode(cacheKey(url), cacheKey(serverURL)) || out.nodes.empty()) return {};
  out.found = true;
  return out;
}

}  // namespace profile
