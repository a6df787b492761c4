// The update flow's texts.
#include "ui/update_flow.h"

#include <gtest/gtest.h>

#include "base/i18n.h"

namespace {

TEST(UiUpdateTexts, ByteCountsChooseTheirUnitAfterRounding) {
  struct {
    std::int64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1048575, "1.0 MB"},  // not "1024.0 KB"
      {1572864, "1.5 MB"},
      {1073741823, "1.0 GB"},
      {std::int64_t{2048} << 30, "2048.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::formatByteCount(c.n), c.want) << c.n;
}

TEST(UiUpdateTexts, ProgressShowsAHundredPercentOnlyAtTheFullSize) {
  bool was = base::englishUI();
  base::SetEnglish(true);
  EXPECT_EQ(ui::formatDownloadProgress("win7-v2.4.0", 5000, 0), "Downloading win7-v2.4.0 (4.9 KB)");
  EXPECT_EQ(ui::formatDownloadProgress("win7-v2.4.0", 1048575, 1048576),
            "Downloading win7-v2.4.0 (99% · 1.0 MB / 1.0 MB)");
  EXPECT_EQ(ui::formatDownloadProgress("win7-v2.4.0", 1048576, 1048576),
            "Downloading win7-v2.4.0 (100% · 1.0 MB / 1.0 MB)");
  base::SetEnglish(false);
  EXPECT_EQ(ui::formatDownloadProgress("win7-v2.4.0", 0, 2048), "正在下载 win7-v2.4.0（0% · 0 B / 2.0 KB）");
  base::SetEnglish(was);
}

}  // namespace
