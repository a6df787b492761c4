/*
 * Checks the bridge library's IPv4 address calls without touching the host's network. A forked
 * child moves into a network namespace of its own, then adds, checks and restores an address
 * there, exiting with a distinct code at the first step that goes wrong, and the parent turns that
 * code into the test result.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/sys.h"

namespace {

// True when an interface holds the address.
bool hasAddress(const char* addr) {
  // Both sides are compared in network byte order, so no conversion is needed.
  in_addr want{};
  ::inet_pton(AF_INET, addr, &want);
  ifaddrs* list = nullptr;
  // If the interface list cannot be read, the address counts as absent.
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
        reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == want.s_addr)
      found = true;
  }
  ::freeifaddrs(list);
  return found;
}

// In a network namespace of its own, the bridge adds the tunnel address and
// its restore takes exactly that address away again.
TEST(ProgressBridgeAddress, AddsAndRestoresInAPrivateNamespace) {
  // unshare with CLONE_NEWNET needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  auto lib = sys::LoadDynamicLibrary(MARLO_TEST_BRIDGE);
  ASSERT_TRUE(lib);
  auto add = reinterpret_cast<int (*)(int, const char*, const char*)>(*sys::FindSymbol(*lib, "oc_add_ipv4_address"));
  auto restore = reinterpret_cast<void (*)()>(*sys::FindSymbol(*lib, "oc_restore_ipv4_address"));

  // Forking keeps the namespace change out of the test process; the child leaves through _exit, so
  // the parent's test framework never runs teardown in the child.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(10);
    if (hasAddress("192.168.99.50")) ::_exit(11);
    if (add(1, "192.168.99.50", "255.255.255.0") != 0) ::_exit(12);
    if (!hasAddress("192.168.99.50")) ::_exit(13);
    // Adding an address that is already present must fail.
    if (add(1, "192.168.99.50", "255.255.255.0") == 0) ::_exit(14);  // already there
    restore();
    if (hasAddress("192.168.99.50")) ::_exit(15);
    // A mask with non-contiguous one bits must be refused.
    if (add(1, "192.168.99.51", "255.0.255.0") == 0) ::_exit(16);  // not a mask
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit codes 10 to 16 identify the failing step above; 0 means all passed.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "step " << WEXITSTATUS(status) << " failed";
}

}  // namespace
