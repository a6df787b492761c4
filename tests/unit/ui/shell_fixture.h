#pragma once
// A headless layer on fake time with a main window and the shell's fonts,
// in Chinese unless a test switches; the language is put back afterwards.

#include <gtest/gtest.h>

#include "base/i18n.h"
#include "fakes/fake_time.h"
#include "ui/layer/headless/headless_layer.h"
#include "ui/theme.h"

namespace uitest {

struct MainEvents : ui::layer::WindowEvents {
  std::vector<int> commands;
  void onCommand(ui::layer::Handle, int id, int) override { commands.push_back(id); }
};

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    wasEnglish_ = base::englishUI();
    base::SetEnglish(false);
    fonts = ui::CreateFonts(layer);
    ASSERT_FALSE(layer.registerClass(ui::layer::WindowClass{"NimbarClientWin7Main", ui::kColorBg, 0}));
    ui::layer::WindowDesc desc;
    desc.kind = ui::layer::WindowKind::Frame;
    desc.className = "NimbarClientWin7Main";
    desc.title = "main";
    desc.rect = ui::layer::Rect::At(0, 0, 580, 480);
    desc.visible = true;
    auto w = layer.createWindow(desc, &mainEvents);
    ASSERT_TRUE(w.ok());
    main = *w;
  }
  void TearDown() override {
    base::SetEnglish(wasEnglish_);
    EXPECT_TRUE(layer.violations().empty());
  }

  fakes::FakeTime time;
  ui::layer::headless::HeadlessLayer layer{time, time};
  ui::Fonts fonts;
  MainEvents mainEvents;
  ui::layer::Handle main = 0;

 private:
  bool wasEnglish_ = false;
};

}  // namespace uitest
