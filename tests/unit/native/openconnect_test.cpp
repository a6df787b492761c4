/*
 * Tests the bridge to the OpenConnect library: how text crosses into C strings and back, how
 * loading fails, which command pipes are accepted, and one short session on the real library. Load
 * failures come first because the process loads the library only once; after the real library
 * loads, the rest of that test calls into it.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "native/openconnect.h"
#include "native/socket.h"

namespace {

TEST(OpenConnectText, CStringAndGoStringBounds) {
  // cString yields a pointer that owns its copy, so the test reads it through get().
  EXPECT_STREQ(native::cString("anyconnect").get(), "anyconnect");
  // A string with an embedded NUL cannot become a C string without being cut, so the result is
  // null instead.
  EXPECT_EQ(native::cString(std::string("a\0b", 3)).get(), nullptr);
  EXPECT_STREQ(native::cString("").get(), "");
  // With emptyIsNull set, an empty string gives null instead of an empty C string.
  EXPECT_EQ(native::cString("", /*emptyIsNull=*/true).get(), nullptr);
  EXPECT_EQ(native::GoString(nullptr), "");
  EXPECT_EQ(native::GoString("tun0"), "tun0");
  // GoString stops at 1048577 bytes when no terminator lies within that bound, so the
  // twice-as-long buffer comes back cut to exactly that size.
  std::string huge(2 * 1048577, 'x');  // no terminator within the bound
  EXPECT_EQ(native::GoString(huge.c_str()).size(), 1048577u);
}

// One process, one load: the failures first, then the real library where
// this platform has one.
TEST(OpenConnectLoad, FailuresNameTheLibraryThenTheRealOneWorks) {
  // Neither name loads, so the error begins with the prefix naming libopenconnect.
  base::Error noLib = native::LoadOpenConnectFrom({"libnone-a.dll", "libnone-b.dll"}, MARLO_TEST_BRIDGE);
  ASSERT_TRUE(noLib);
  EXPECT_EQ(noLib.Text().rfind("加载 libopenconnect 失败: ", 0), 0u) << noLib.Text();

  EXPECT_TRUE(native::ValidCmdPipe(5));
  // Both zero and -1 are rejected by SendCmd with the plain invalid-argument error, whereas 5 is
  // accepted.
  for (native::CmdPipe bad : {native::CmdPipe(0), native::CmdPipe(-1)}) {
    base::Error err = native::SendCmd(bad, 'x');
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), native::InvalidArgumentError().Text());
  }

#ifdef _WIN32
  GTEST_SKIP() << "no libopenconnect.dll in the Windows test run";
#else
  // The library loads but the bridge does not, so the error names oc_progress_bridge instead.
  base::Error noBridge = native::LoadOpenConnectFrom({"libopenconnect.so.5"}, "liboc_none_bridge.so");
  ASSERT_TRUE(noBridge);
  EXPECT_EQ(noBridge.Text().rfind("加载 oc_progress_bridge 失败: ", 0), 0u) << noBridge.Text();

  // The second name is tried when the first does not load.
  base::Error ok = native::LoadOpenConnectFrom({"libopenconnect-missing.so", "libopenconnect.so.5"}, MARLO_TEST_BRIDGE);
  ASSERT_FALSE(ok) << ok.Text();
  EXPECT_EQ(native::InitSSL(), 0);
  EXPECT_TRUE(native::HasProgressBridge());
  EXPECT_TRUE(native::HasDtlsCipherQuery());

  native::Vpninfo v = native::VpninfoNew("AnyConnect-compatible OpenConnect VPN Agent", nullptr, nullptr, nullptr,
                                         native::RegisterProgress([](void*, int, const char*) { return 0; }), nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(native::SetProtocol(v, "anyconnect"), 0);
  EXPECT_EQ(native::ParseURL(v, "https://198.18.3.1/"), 0);
  native::IPInfo info = native::GetIPInfo(v);
  // Before any connection, GetIPInfo reports not ok with an MTU of 0, and the DTLS cipher is
  // empty.
  EXPECT_FALSE(info.ok);
  EXPECT_EQ(info.mtu, 0);
  EXPECT_EQ(native::GetDtlsCipher(v), "");
  native::CmdPipe pipe = native::SetupCmdPipe(v);
  EXPECT_TRUE(native::ValidCmdPipe(pipe));
  EXPECT_FALSE(native::SendCmd(pipe, 'x'));
  native::VpninfoFree(v);
#endif
}

}  // namespace
