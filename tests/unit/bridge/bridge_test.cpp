/*
 * Loads the progress bridge library and checks its callback and address calls. A handler is
 * installed first; the bridge then hands out a C callback that formats printf-style arguments and
 * passes the finished text, the caller's context pointer and the level to that handler. Bad
 * address input must fail without effect, and restore with nothing added must be harmless.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/oc_progress_bridge.h"
#include "sys/sys.h"

namespace {

// Each pointer stays null when the library or that symbol cannot be loaded, so the test can check
// all four at once.
struct Bridge {
  void (*setHandler)(oc_progress_handler) = nullptr;
  oc_progress_callback (*getCallback)() = nullptr;
  int (*add)(int, const char*, const char*) = nullptr;
  void (*restore)() = nullptr;
};

Bridge loadBridge() {
  Bridge b;
  auto lib = sys::LoadDynamicLibrary(MARLO_TEST_BRIDGE);
  if (!lib) return b;
  auto get = [&](const char* name) { auto s = sys::FindSymbol(*lib, name); return s ? *s : nullptr; };
  b.setHandler = reinterpret_cast<void (*)(oc_progress_handler)>(get("oc_set_progress_handler"));
  b.getCallback = reinterpret_cast<oc_progress_callback (*)()>(get("oc_get_progress_callback"));
  b.add = reinterpret_cast<int (*)(int, const char*, const char*)>(get("oc_add_ipv4_address"));
  b.restore = reinterpret_cast<void (*)()>(get("oc_restore_ipv4_address"));
  return b;
}

// The handler is a captureless lambda, so it can convert to a C function pointer; it therefore
// records into globals, guarded because a call can come from another thread.
std::mutex g_mu;
std::vector<std::string> g_seen;

TEST(ProgressBridge, FormatsMessagesOfAnyLengthFromAnyThread) {
  Bridge b = loadBridge();
  ASSERT_TRUE(b.setHandler && b.getCallback && b.add && b.restore);
  b.setHandler([](void* priv, int level, const char* msg) {
    std::lock_guard lock(g_mu);
    g_seen.push_back(std::to_string(level) + "|" + static_cast<const char*>(priv) + "|" + msg);
    return 0;
  });
  oc_progress_callback cb = b.getCallback();
  // The context pointer given to the callback reaches the handler unchanged, so it appears in the
  // recorded line.
  char tag[] = "ctx";
  cb(tag, 1, "Connected to %s:%d\n", "198.18.3.1", 443);
  // A 5000-byte argument checks that long messages arrive whole; the second call runs on another
  // thread.
  std::string longText(5000, 'y');
  std::thread([&] { cb(tag, 0, "%s!", longText.c_str()); }).join();

  std::lock_guard lock(g_mu);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0], "1|ctx|Connected to 198.18.3.1:443\n");
  EXPECT_EQ(g_seen[1], "0|ctx|" + longText + "!");
  // Bad input is refused without touching any interface.
  EXPECT_NE(b.add(1, "not-an-address", "255.255.255.0"), 0);
  // A first argument of 0 is refused, like the unparsable address.
  EXPECT_NE(b.add(0, "10.0.0.1", "255.255.255.0"), 0);
  b.restore();  // nothing added: harmless
}

}  // namespace
