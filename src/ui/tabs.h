#pragma once
// The three tab buttons along the bottom of the control page; the selected
// one carries the "● " marker.

#include <array>
#include <string>

#include "ui/ids.h"
#include "ui/layer/layer.h"
#include "ui/theme.h"

namespace ui {

inline constexpr std::array<int, 3> navCtrls{idTabConnect, idTabAccount, idTabSettings};

std::string tabButtonText(int tab, bool selected);
layer::Rect tabButtonRect(int tab);

// Creates the three buttons on the host, hidden, texts without the marker.
void createTabButtons(layer::Layer& l, layer::Handle host, const Fonts& fonts);
// Texts in the current language, the selected tab's with the marker.
void labelTabButtons(layer::Layer& l, layer::Handle host, int selected);
void showTabButtons(layer::Layer& l, layer::Handle host, bool shown);

}  // namespace ui
