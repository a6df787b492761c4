/*
 * Parses strict dotted-quad IPv4 text into a 32-bit number with the first part in the highest
 * byte. The text must have exactly four decimal parts of 0..255, with no leading zeros, spaces or
 * trailing text.
 */
#include "base/ipv4.h"

#include <cctype>

namespace base {

std::optional<std::uint32_t> ParseIPv4(std::string_view s) {
  std::uint32_t out = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    // Empty parts, signs and spaces fail here.
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    // No leading zeros: Windows tools read "010" as octal.
    if (s[i] == '0' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) return std::nullopt;
    std::uint32_t v = 0;
    int digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
      // The value is checked after each digit, so 256 or 1000 is rejected as soon as it goes past
      // the limit.
      if (++digits > 3 || v > 255) return std::nullopt;
      ++i;
    }
    out = (out << 8) | v;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  // Text after the fourth part, such as a port or a fifth part, is rejected.
  if (i != s.size()) return std::nullopt;
  return out;
}

}  // namespace base
