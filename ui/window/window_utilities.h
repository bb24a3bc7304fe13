// Small window helpers the whole window layer uses instead of the raw calls: parents that are
// never the desktop or an owner, and the top-level ancestor of any window.
#pragma once

#include "platform/user/user.h"

namespace vyr::ui {

// The parent of a child window; null for a top-level window (an owner is never a parent) and
// for a handle that is not a window.
HWND GetParentNoDesktop(HWND window);
// The owner of a top-level window; null for a child or a non-window.
HWND GetOwnerNoDesktop(HWND window);
// Climbs the parents while the window is a child; null for a non-window.
HWND GetTopLevelAncestor(HWND window);

}  // namespace vyr::ui
