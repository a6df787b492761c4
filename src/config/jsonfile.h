#pragma once
// JSON files of the data directory: two-space indentation, no trailing
// newline, keys in the order given, and the escaping the files have always
// had ("<", ">", "&", U+2028 and U+2029 written as \u escapes).

#include <nlohmann/json.hpp>
#include <string>

namespace config {

std::string EncodeIndented(const nlohmann::ordered_json& v);

}  // namespace config
