// A child-modal message box lives inside its owner window: whenever the owner (or any window
// that may host one, such as a box's page body) moves or changes size, the box is placed again
// and the window's contents re-fitted. The message box layer installs the sizer; the window
// procedures only report the moves and sizes.
#pragma once

#include <functional>

#include "platform/user/user.h"

namespace vyr::ui {

// Re-places what lives inside `window` after it moved or changed size; answers 1.
using ChildModalSizer = std::function<int(HWND window)>;
void SetChildModalSizer(ChildModalSizer sizer);

// From WM_MOVE and WM_SIZE of a window: runs the installed sizer for it. 0 when none is
// installed, else the sizer's answer.
int SizeChildModalContents(HWND window);

}  // namespace vyr::ui
