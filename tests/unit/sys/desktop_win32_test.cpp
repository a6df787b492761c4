// The start-up entry as the system keeps it: a REG_SZ value under the
// current user's Run key (a name of its own, so the product's stays).
#include <gtest/gtest.h>

#include "sys/desktop.h"

namespace {

constexpr char kName[] = "NimbarClientUnitTest";

TEST(UiStartEntryWin32, TheRunValueIsWrittenReadBackAndRemovedOnce) {
  const std::string value = "\"C:\\Program Files\\澜桥速联\\marlo.exe\"";
  ASSERT_FALSE(sys::SetAutostart(kName, value));
  EXPECT_EQ(sys::ReadAutostart(kName), value);
  EXPECT_FALSE(sys::RemoveAutostart(kName));
  EXPECT_EQ(sys::ReadAutostart(kName), std::nullopt);
  EXPECT_FALSE(sys::RemoveAutostart(kName));  // a missing value is not an error
}

TEST(UiStartEntryWin32, TheHostNameIsKnown) {
  auto h = sys::HostName();
  ASSERT_TRUE(h.has_value());
  EXPECT_FALSE(h->empty());
}

}  // namespace
