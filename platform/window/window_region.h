// The window region: the part of a window that shows on the screen and takes the mouse, in
// coordinates relative to the window's top-left corner. The display cuts the window to it.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/user/user.h"

// Makes `region` the window's region (null: the whole window again). On success the region
// belongs to the system and the caller must not use it any more; on failure it stays the
// caller's. With `redraw` the window is invalidated to be painted with its new outline.
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);
// Copies the window's region into `region` (an existing region); the region's complexity
// (NULLREGION, SIMPLEREGION, COMPLEXREGION), or ERROR (0) when the window has none or a
// handle is not valid.
int GetWindowRgn(HWND hwnd, HRGN region);
