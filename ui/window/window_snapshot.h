// A picture of a window as it is now: its own pixels with those of its shown children over
// them at their places, in a bitmap of the window's size (the caller deletes it).
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/user/user.h"

namespace vyr::ui {

// Null for a window that is gone or has no size.
HBITMAP TakeWindowSnapshot(HWND window);

}  // namespace vyr::ui
