/*
 * Tests netcfg::ReadSized, which fills a buffer through a callback that takes a buffer and a room
 * count and returns a status code. The callback can ask for more room with the "more" code, and
 * ReadSized retries up to the attempt limit. GrowingTable reports a size that increases after
 * every call, so each case shows how many calls ReadSized makes as growth speeds up, and which
 * code it finally returns.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "netcfg/sized_read.h"

namespace {

// kOk and kMore are passed to ReadSized as its success and need-more codes; kBroken is any answer
// outside those two.
constexpr std::uint32_t kOk = 0, kMore = 122, kBroken = 87;

// A table that gains `growth` bytes after every call, as the forwarding
// table does while a bulk run adds routes.
struct GrowingTable {
  unsigned long size;
  unsigned long growth;
  int calls = 0;
  // Reports the size from before this call's growth. With a null buffer or too little room, it
  // writes that size to *room and returns kMore; otherwise it fills `now` bytes with 0xAB. For
  // example, with size 4000 and growth 600, the first call reports 4000 and the next one sees
  // 4600.
  std::uint32_t operator()(void* buf, unsigned long* room) {
    ++calls;
    unsigned long now = size;
    size += growth;
    if (!buf || *room < now) {
      *room = now;
      return kMore;
    }
    std::memset(buf, 0xAB, now);
    *room = now;
    return kOk;
  }
};

TEST(SizedRead, RetriesWhileTheTableGrows) {
  struct Case {
    const char* name;
    unsigned long size, growth;
    int attempts;
    std::uint32_t code;
    int calls;
  } cases[] = {
      {"steady table: size query, then read", 400, 0, 5, kOk, 2},
      {"grows a little between calls: the headroom absorbs it", 4000, 40, 5, kOk, 2},
      {"grows fast: asks again", 4000, 600, 5, kOk, 4},
      {"grows faster than any retry", 4000, 1000000, 4, kMore, 4},
  };
  // The calls column counts the first size query too: 2 means one query and one read. Growth of
  // 600 per call takes two extra rounds, and growth of 1000000 uses up all four attempts.
  for (const auto& c : cases) {
    GrowingTable t{c.size, c.growth};
    // std::ref makes ReadSized call this t, so t.calls counts the calls afterwards rather than a
    // copy's calls.
    netcfg::SizedRead r = netcfg::ReadSized(std::ref(t), kOk, kMore, c.attempts);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(t.calls, c.calls) << c.name;
    // The buffer is checked only on success; after kMore it need not hold any table bytes.
    if (r.code == kOk) {
      EXPECT_EQ(static_cast<unsigned char>(r.buf.at(0)), 0xAB) << c.name;
    }
  }
}

TEST(SizedRead, OtherAnswersEndAtOnce) {
  int calls = 0;
  auto broken = [&](void*, unsigned long*) {
    ++calls;
    return kBroken;
  };
  // Any other code ends the loop after the first call, even though four attempts remain.
  EXPECT_EQ(netcfg::ReadSized(broken, kOk, kMore, 5).code, kBroken);
  EXPECT_EQ(calls, 1);
}

}  // namespace
