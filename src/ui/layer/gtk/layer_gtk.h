#pragma once
// The window layer over GTK 3 (the Linux desktop), with the tray as a
// StatusNotifier item and notifications through the desktop's service.

#include <memory>

#include "ui/layer/layer.h"

namespace ui::layer::gtk {

// One per process, made and used on the UI thread after gtk_init.
std::unique_ptr<Layer> NewGtkLayer();

}  // namespace ui::layer::gtk
