#pragma once
// Unicode simple case folding (the table comes from Unicode's
// CaseFolding.txt at build time), for texts that must match whatever
// alphabet they are written in.

#include <string_view>

namespace base {

// The folded form of r (itself when it has none).
char32_t SimpleFold(char32_t r);
// a and b are equal under simple case folding, code point by code point;
// bytes that are not UTF-8 must match exactly.
bool EqualFoldUnicode(std::string_view a, std::string_view b);

}  // namespace base
