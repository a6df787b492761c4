#pragma once
// UTF-8 and UTF-16 helpers. Texts are UTF-8 everywhere inside the client;
// the Windows seams convert at the API boundary.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kInvalidRune = 0xFFFD;

// Decodes one code point at the start of s; *len gets the bytes used (at
// least 1 for non-empty s). Malformed input yields kInvalidRune, length 1.
char32_t DecodeUtf8(std::string_view s, std::size_t* len);
void AppendUtf8(std::string& out, char32_t r);
std::size_t Utf8RuneCount(std::string_view s);
// The first n code points of s.
std::string Utf8Prefix(std::string_view s, std::size_t n);
// s with every byte that does not start a valid sequence replaced by
// U+FFFD; valid text comes back unchanged.
std::string RepairUtf8(std::string_view s);

std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

}  // namespace base
