/*
 * Makes the Linux description the one Current uses unless Use chose another.
 */
#include "ui/desktop.h"

namespace ui::desktop {

Facts Platform() { return Linux(); }

}  // namespace ui::desktop
