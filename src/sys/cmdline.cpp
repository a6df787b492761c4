/*
 * Quotes and splits Windows command lines. JoinCommandLine quotes each argument with quoteArg so
 * that SplitCommandLine, which follows the same reading rules, returns the same list.
 */
#include "sys/cmdline.h"

namespace sys {
namespace {

std::string quoteArg(const std::string& a) {
  // An empty argument is quoted so that it survives as "" instead of vanishing.
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string out = "\"";
  std::size_t backslashes = 0;
  // Backslashes are counted and written only once the next character shows how. Input a\"b becomes
  // "a\\\"b": three backslashes, then the quote.
  for (char c : a) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += quoteArg(args[i]);
  }
  return out;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) return out;
    std::string arg;
    bool inQuotes = false;
    while (i < n) {
      char c = line[i];
      if (!inQuotes && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t count = 0;
        while (i < n && line[i] == '\\') ++count, ++i;
        if (i < n && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        // "" inside quotes is a literal quote (the post-2008 rule).
        if (inQuotes && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        inQuotes = !inQuotes;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    // A bare "" reaches this line with arg empty, so it yields an empty argument.
    out.push_back(std::move(arg));
  }
}

}  // namespace sys
