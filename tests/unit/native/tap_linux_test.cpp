#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "native/tap.h"
#include "support/temp_dir.h"

namespace {

// The real probe: this program restarts itself as the "-wintun-smoke" child,
// which makes and drops a tun device, inside a network namespace of its own.
TEST(WintunProbe, RealChildCreatesAThrowAwayTunDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for tun and a network namespace";
  testsupport::TempDir tmp;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(10);
    base::Error err = native::ProbeWintunInChild(tmp.path());
    ::_exit(err ? 11 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
