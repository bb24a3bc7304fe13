// A container window's size limits: its skin's extents (the maximised size and position, the
// largest and the smallest size the user or a script may give it), answered to
// WM_GETMINMAXINFO; a field of -1 leaves the system's value.
#pragma once

#include "platform/user/user.h"
#include "platform/user/window_frame.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

// The eight numbers in script order: max width, max height, max left, max top, max tracking
// width, max tracking height, min tracking width, min tracking height.
struct WindowExtents {
  int32_t values[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};
// Stores the numbers in the skin's extents. 0 without a skin.
int SetSkinExtents(VYRBASESKIN* skin, const WindowExtents& extents);
// Puts the skin's extents over the system's limits in `info`. 0 without a skin or limits.
int AnswerMinMaxInfo(VYRBASESKIN* skin, MINMAXINFO* info);
// Keeps a proposed new size of a top-level container window within its limits, whatever its
// frame style (the skin draws the frame).
void KeepWithinWindowExtents(HWND window, WINDOWPOS* pos);

}  // namespace vyr::ui
