/*
 * Checks that the system's CommandLineToArgvW splits our joined line into the same arguments,
 * including quotes, a trailing backslash, an empty one and non-ASCII text.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include "sys/cmdline.h"
#include "sys/win32_text.h"

namespace {

// The system's own parser must agree with ours.
TEST(CommandLineWin32, CommandLineToArgvWReadsOurQuoting) {
  const std::vector<std::string> args = {"two words", "say \"hi\"", "C:\\My Files\\", "", "中文"};
  std::wstring line = L"prog.exe " + sys::Wide(sys::JoinCommandLine(args));
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  std::vector<std::string> got;
  // Index 0 is the program name put in front, so reading starts at 1.
  for (int i = 1; i < argc; ++i) got.push_back(sys::Narrow(argv[i]));
  LocalFree(argv);
  EXPECT_EQ(got, args);
}

}  // namespace
