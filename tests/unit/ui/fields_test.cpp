// Rules both window-layer backends share: cutting texts to system fields
// and which links may be opened.
#include <gtest/gtest.h>

#include "base/utf.h"
#include "fakes/fake_time.h"
#include "ui/layer/fields.h"
#include "ui/layer/headless/headless_layer.h"

namespace {

using ui::layer::CutUtf16;
using ui::layer::IsOpenableURL;

TEST(UiLayerFields, OnlyAbsoluteHttpsLinksWithAHostAreOpened) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://portal.example.com/service", true},
      {"HTTPS://portal.example.com", true},
      {"https://127.0.0.1:8443/help?x=1#top", true},
      {"https://user@portal.example.com/", true},
      {"https://[::1]:443/", true},
      {"http://portal.example.com/", false},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"https://:443/", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"\\\\server\\share\\tool.exe", false},
      {"C:\\Windows\\notepad.exe", false},
      {"https://host\\share", false},
      {"https://host name/", false},
      {"https://host/\r\nx", false},
      {"https://host:80a/", false},
      {"https://-host/", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOpenableURL(c.url), c.ok) << c.url;

  fakes::FakeTime time;
  ui::layer::headless::HeadlessLayer layer(time, time);
  EXPECT_FALSE(layer.openURL("file:///C:/x.exe"));
  EXPECT_TRUE(layer.openURL("https://portal.example.com/help"));
  EXPECT_EQ(layer.openedURLs(), (std::vector<std::string>{"https://portal.example.com/help"}));
}

TEST(UiLayerFields, TextsAreCutToTheFieldInUtf16UnitsNeverInsideAPair) {
  EXPECT_EQ(CutUtf16(std::string(127, 'a'), 127).size(), 127u);
  EXPECT_EQ(CutUtf16(std::string(128, 'a'), 127).size(), 127u);
  // Chinese characters are one unit each, however many bytes in UTF-8.
  std::string zh;
  for (int i = 0; i < 130; ++i) zh += "连";
  EXPECT_EQ(CutUtf16(zh, 127).size(), 127u);
  // A character outside the basic plane takes two units; a cut through it drops it whole.
  std::string s = std::string(126, 'a') + "\U0001F600";
  EXPECT_EQ(CutUtf16(s, 127), base::Utf8ToUtf16(std::string(126, 'a')));
  EXPECT_EQ(CutUtf16(s, 128).size(), 128u);
}

}  // namespace
