// Folding runs of the same log line: exact counts, nothing lost.
#include "vpn/repeats.h"

#include <gtest/gtest.h>

#include "base/i18n.h"
#include "fakes/fake_time.h"

namespace {

using Lines = std::vector<vpn::RepeatFolder::Line>;

TEST(RepeatFolder, WritesTheFirstCountsTheRestAndSaysSoWhenTheRunEnds) {
  base::SetEnglish(true);
  fakes::FakeTime time;
  vpn::RepeatFolder f(time);
  bool started = false;
  EXPECT_EQ(f.Add("Error", "Connection refused", &started), (Lines{{"Error", "Connection refused"}}));
  EXPECT_EQ(f.Add("Error", "Connection refused", &started), (Lines{{"Error", "Connection refused"}}));
  EXPECT_FALSE(started);
  EXPECT_TRUE(f.Add("Error", "Connection refused", &started).empty());
  EXPECT_TRUE(started) << "the caller now asks for a flush after a pause";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.Add("Error", "Connection refused", &started).empty());
  EXPECT_FALSE(started);
  // Another line ends the run: its count first, then the line.
  EXPECT_EQ(f.Add("Info", "Connected", &started),
            (Lines{{"Error", "… repeated 4 more times: Connection refused"}, {"Info", "Connected"}}));
  // The same text at another level is another line.
  EXPECT_EQ(f.Add("Error", "Connected").size(), 1u);

  // A pause: flushed once it has lasted, asked again while it has not.
  f.Add("Error", "Connected");
  f.Add("Error", "Connected");
  bool running = false;
  EXPECT_TRUE(f.FlushIfQuiet(&running).empty());
  EXPECT_TRUE(running);
  time.Advance(vpn::kRepeatPause);
  EXPECT_EQ(f.FlushIfQuiet(&running), (Lines{{"Error", "… repeated 1 more times: Connected"}}));
  EXPECT_FALSE(running);
  EXPECT_TRUE(f.FlushIfQuiet(&running).empty());

  // A flood that never pauses: one count a minute, exact.
  Lines written;
  for (int i = 0; i < 1300; ++i) {  // 20 a second for 65 s
    time.Advance(base::Millis(50));
    for (auto& l : f.Add("Error", "Connected")) written.push_back(l);
  }
  EXPECT_EQ(written, (Lines{{"Error", "… repeated 1200 more times: Connected"}}));
  time.Advance(vpn::kRepeatPause);
  EXPECT_EQ(f.FlushIfQuiet(&running), (Lines{{"Error", "… repeated 100 more times: Connected"}}));
  base::SetEnglish(false);
}

}  // namespace
