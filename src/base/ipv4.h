#pragma once
// Dotted IPv4 addresses as the client reads them everywhere (routes, proxy
// exceptions, host routes): one strict reader.

#include <cstdint>
#include <optional>
#include <string_view>

namespace base {

// Four decimal parts 0..255 in host byte order; nothing for anything else,
// leading zeros included (Windows tools read "010" as octal).
std::optional<std::uint32_t> ParseIPv4(std::string_view s);

}  // namespace base
