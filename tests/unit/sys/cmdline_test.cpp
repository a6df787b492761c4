/*
 * Checks that JoinCommandLine quotes an argument only when it holds a space, tab or quote, or is
 * empty, and escapes quotes and the backslashes before them; then that SplitCommandLine turns
 * every joined list back into the same arguments.
 */
#include <gtest/gtest.h>

#include "sys/cmdline.h"

namespace {

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(sys::JoinCommandLine({}), "");
  EXPECT_EQ(sys::JoinCommandLine({"-connect-smoke", "https://vpn.example/x"}), "-connect-smoke https://vpn.example/x");
  EXPECT_EQ(sys::JoinCommandLine({"a b", "tab\there"}), "\"a b\" \"tab\there\"");
  EXPECT_EQ(sys::JoinCommandLine({"say \"hi\""}), "\"say \\\"hi\\\"\"");
  // Backslashes only double before a quote, including the closing one.
  EXPECT_EQ(sys::JoinCommandLine({"C:\\My Files\\"}), "\"C:\\My Files\\\\\"");
  // A backslash with no quote after it stays single, and the argument needs no quotes.
  EXPECT_EQ(sys::JoinCommandLine({"C:\\dir\\x"}), "C:\\dir\\x");
  // An empty argument is written as a quoted pair, or it would vanish on reading back.
  EXPECT_EQ(sys::JoinCommandLine({""}), "\"\"");
}

TEST(CommandLine, EveryArgumentReadsBackUnchanged) {
  const std::vector<std::vector<std::string>> cases = {
      {"plain", "two words", "中文 参数"},
      {"quote\"inside", "\"", "\\\"", "trailing\\", "C:\\path with space\\"},
      {"", "x", ""},
      {"a\\\\b", "tab\tin", "  lead"},
  };
  for (const auto& args : cases) EXPECT_EQ(sys::SplitCommandLine(sys::JoinCommandLine(args)), args);
}

}  // namespace
