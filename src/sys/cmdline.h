#pragma once
// Windows command-line quoting, as CommandLineToArgvW reads it back.

#include <string>
#include <string_view>
#include <vector>

namespace sys {

// Joins args with single spaces. An argument with a space, tab or double
// quote (or an empty one) is put in double quotes; a double quote inside is
// written as \" and backslashes before a quote or the closing quote are
// doubled, so every argument reads back unchanged.
std::string JoinCommandLine(const std::vector<std::string>& args);
// The inverse, by the rules of CommandLineToArgvW for arguments after the
// program name.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace sys
