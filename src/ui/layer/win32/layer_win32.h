#pragma once
// The window layer over Win32 (user32, gdi32, shell32, comctl32, uxtheme).

#include <memory>

#include "ui/layer/layer.h"

namespace ui::layer::win32 {

// One per process, made and used on the UI thread.
std::unique_ptr<Layer> NewWin32Layer();

}  // namespace ui::layer::win32
