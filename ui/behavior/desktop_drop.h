// Files dragged onto the container's windows from other programs on the display reach the
// same drop targets as drags between the container's windows: the page under the pointer
// hears the drag enter, move and leave and chooses the effect, and a drop hands it the file
// list (kind 1, one argument per file).
#pragma once

#include "platform/user/desktop_drop.h"

namespace vyr::ui {

// What a drag from another program does on a window's thread (installed with the behaviors).
DWORD HandleDesktopDrag(const platform::user::DesktopDrag& drag);
void InstallDesktopDrops();

}  // namespace vyr::ui
