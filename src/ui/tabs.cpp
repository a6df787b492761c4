/*
 * Names, places, creates, relabels and shows the three tab buttons along the bottom of the control
 * page, finding each one by its id in navCtrls.
 */
#include "ui/tabs.h"

#include "base/i18n.h"

namespace ui {

std::string tabButtonText(int tab, bool selected) {
  std::string t;
  switch (tab) {
    case tabConnect:
      t = base::S("Connect", "连接");
      break;
    case tabAccount:
      t = base::S("Account", "账户");
      break;
    default:
      t = base::S("Settings", "设置");
      break;
  }
  return selected ? "\u25CF " + t : t;
}

layer::Rect tabButtonRect(int tab) {
  constexpr int xs[] = {28, 200, 372};
  // xs is indexed by tab, so tab must be 0, 1 or 2; the buttons are 164 wide at steps of 172,
  // which leaves 8 between them.
  return layer::Rect::At(xs[tab], 460, 164, 44);
}

void createTabButtons(layer::Layer& l, layer::Handle host, const Fonts& fonts) {
  for (int tab = 0; tab < 3; ++tab) {
    // The loop index serves both as the tab passed to the text and rect helpers and as the index
    // into navCtrls; only the Connect button gets the bold font.
    layer::ControlDesc desc{layer::ControlClass::Button, tabButtonText(tab, false), tabButtonRect(tab), navCtrls[tab],
                            tab == tabConnect ? fonts.bold : fonts.ui, layer::kTabStop | layer::kInitiallyHidden};
    l.createControl(host, desc);
  }
}

void labelTabButtons(layer::Layer& l, layer::Handle host, int selected) {
  for (int tab = 0; tab < 3; ++tab) {
    if (layer::Handle b = l.findControl(host, navCtrls[tab])) l.setText(b, tabButtonText(tab, tab == selected));
  }
}

void showTabButtons(layer::Layer& l, layer::Handle host, bool shown) {
  for (int id : navCtrls) {
    if (layer::Handle b = l.findControl(host, id)) l.show(b, shown ? layer::ShowCommand::Show : layer::ShowCommand::Hide);
  }
}

}  // namespace ui
