/*
 * ASCII-only text helpers over string views: trimming, case mapping, comparing, splitting,
 * joining, replacing, and hex and percent encoding. The case rules touch only A to Z and a to z,
 * so the bytes of UTF-8 sequences pass through unchanged and no locale is involved. PercentEncode
 * builds on HexEncode, and ContainsFold builds on ToLower and Contains.
 */
#include "base/text.h"

namespace base {
namespace {
// Only these six ASCII white-space bytes count; no locale is consulted.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// Empty or all-space input yields an empty string, and spaces inside the text stay.
std::string TrimSpace(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

// Different lengths fail at once; otherwise each byte pair is compared after ASCII folding, so
// "Abc" equals "aBC".
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool ContainsFold(std::string_view s, std::string_view part) { return Contains(ToLower(s), ToLower(part)); }

// Empty pieces are kept: "a,,b" split on "," gives "a", "" and "b", and an empty s gives one empty
// piece. An empty sep returns s whole, because a search for it would never advance start.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Matches are taken left to right without overlap: "aaa" with "aa" to "b" gives "ba". An empty
// from returns a copy, because it would match at start forever.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  std::size_t start = 0;
  for (std::size_t pos; (pos = s.find(from, start)) != std::string_view::npos; start = pos + from.size()) {
    out += s.substr(start, pos - start);
    out += to;
  }
  out += s.substr(start);
  return out;
}

bool IsASCII(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string HexEncode(std::string_view bytes, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first, so byte 0x3C gives "3c".
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string PercentEncode(std::string_view s, std::string_view alsoPlain, bool spaceAsPlus) {
  std::string out;
  for (char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || alsoPlain.find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      // Each byte of a UTF-8 sequence, and a space without spaceAsPlus, lands here: a space gives
      // "%20".
      out += '%';
      out += HexEncode(std::string_view(&c, 1), true);
    }
  }
  return out;
}

}  // namespace base
