/*
 * Makes the Windows description the one Current uses unless Use chose another.
 */
#include "ui/desktop.h"

namespace ui::desktop {

Facts Platform() { return Windows(); }

}  // namespace ui::desktop
