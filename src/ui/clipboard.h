#pragma once
// Writing text to the clipboard, retrying while another program holds it.

#include <string_view>

#include "base/clock.h"
#include "ui/layer/layer.h"

namespace ui {

// Up to 8 attempts to open the clipboard, 30, 50, … 170 ms apart (0.8 s in
// all). A text holding a zero character, or one the system does not take,
// fails without further attempts.
bool copyTextToClipboard(layer::Layer& l, base::Clock& clock, layer::Handle owner, std::string_view text);

}  // namespace ui
