// Test entry. The same program doubles as the child process that some tests
// start (MARLO_TEST_CHILD), so child behaviour is real on both platforms.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "applog/applog.h"
#include "base/text.h"
#include "native/crashguard.h"
#include "native/tap.h"
#include "support/temp_dir.h"
#include "sys/sys.h"
#include "ui/desktop.h"

namespace {

int runChild(const std::string& mode) {
  auto colon = mode.find(':');
  std::string verb = mode.substr(0, colon);
  std::string arg = colon == std::string::npos ? "" : mode.substr(colon + 1);
  if (verb == "echo") {
    // Write the working directory and each argument on its own line.
    std::string out = sys::CurrentDir() + "\n";
    for (const auto& a : sys::CommandLineArgs()) out += a + "\n";
    testsupport::WriteFile(arg + ".tmp", out);
    std::error_code ec;
    std::filesystem::rename(sys::FsPath(arg + ".tmp"), sys::FsPath(arg), ec);
    return 0;
  }
  if (verb == "print") {
    std::fputs(arg.c_str(), stdout);
    std::fputs("|err", stderr);
    return 3;
  }
  if (verb == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (verb == "crash") {
    applog::testing::ResolveAgain(arg, arg);
    native::InstallCrashGuard();
    volatile int* p = nullptr;
    *p = 42;  // the fault the guard must record
    return 0;
  }
  return 99;
}

}  // namespace

int main(int argc, char** argv) {
  // Started as the backend probe child by the code under test.
  if (argc > 1 && std::string(argv[1]) == "-wintun-smoke") return native::RunWintunSmoke();
  if (auto mode = sys::Getenv("MARLO_TEST_CHILD"); mode && !mode->empty()) return runChild(*mode);
  ::testing::InitGoogleTest(&argc, argv);
  // The shell's suites describe the product's desktop on every platform;
  // the Linux desktop's cases choose theirs.
  ui::desktop::Use(ui::desktop::Windows());
  return RUN_ALL_TESTS();
}
