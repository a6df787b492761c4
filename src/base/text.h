#pragma once
// Small text helpers (ASCII case rules, as the client's protocols use).

#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string TrimSpace(std::string_view s);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
bool Contains(std::string_view s, std::string_view part);
bool ContainsFold(std::string_view s, std::string_view part);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// True when every byte is below 0x80.
bool IsASCII(std::string_view s);
// Two hexadecimal digits per byte, lower case unless asked.
std::string HexEncode(std::string_view bytes, bool upperCase = false);
// Every byte but letters, digits, "-._~" and those of alsoPlain as "%XX"
// (upper-case digits); spaceAsPlus writes a space as "+", as forms do.
std::string PercentEncode(std::string_view s, std::string_view alsoPlain = {}, bool spaceAsPlus = false);

}  // namespace base
