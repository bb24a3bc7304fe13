// Small window helpers the whole window layer uses instead of the raw calls: parents that are
// never the desktop or an owner, and the top-level ancestor of any window.
#pragma once

#include <vector>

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

namespace vyr::ui {

// Moves and sizes without ever activating; a window painted over its parent ("TRANSPARENT")
// gets SWP_NOCOPYBITS, and another thread's window SWP_ASYNCWINDOWPOS. 0 for a non-window.
int SetWindowPosExt(UINT flags, HWND window, HWND insertAfter, int x, int y, int cx, int cy);
// Shows with a remembered maximised or minimised state ("SHOWWINDOW::MAXIMIZED",
// "SHOWWINDOW::MINIMIZED", removed by any show) and updates the window on its own thread.
int ShowWindowExt(int command, HWND window);
// Never hides an application bar ("VYRAPPBAR"): 0.
int HideWindowExt(HWND window);
// Destroys the window on its own thread; from another thread (or with `alwaysPost`) posts
// the destroy request "CMSG_DESTROYWND" to it. 0 for a null window.
int DestroyWindowAnyThread(HWND window, bool alwaysPost);

// Right and bottom edges included.
bool PtInRectInclusive(const RECT& rect, int x, int y);
// Shrinks a rectangle by insets; a negative left or top inset measures from the right or
// bottom edge. With `sizeMode` the right and bottom insets are a width and a height. The
// rectangle never gets a negative size.
void ApplyRectInsetsEx(RECT* rect, const RECT& insets, bool sizeMode);
// A screen rectangle as (x, y, width, height) relative to the window's top-left corner, with
// negative x or y clipped to 0 (the size shrinking by the clipped amount). 0 for a non-window.
int ScreenRectToWindowRect(RECT* rect, HWND window);

// Centres the window on the screen's work area; shows it unless flag 0x4 or already visible.
int CenterWindowOnWorkArea(HWND window, UINT flags);
// Centres the window over its owner, kept on the work area (inside the owner's client area
// for a child-modal box).
int CenterWindowOnOwner(HWND window, HWND owner, UINT flags);
// Centres the window on the work area, stepping away from the listed windows already there.
int CascadeCenterWindow(HWND window, UINT flags, const std::vector<HWND>& windows);
// Places the window at (x, y) on the screen, the size cut to fit; negative x or y become 0.
int PlaceOnCursorMonitor(HWND window, int x, int y, int width, int height, UINT flags);

// Drag detection: a drag starts once the pointer moved 3 pixels from the press with the
// primary button held. Releasing the button forgets the press (both -1).
bool IsDragThresholdExceeded(int* y, int* x);

// Runs the system's move loop as if the window's caption were pressed at the cursor: the
// capture is let go, then the caption's press and release are sent. 1.
int MoveWindowByCaptionDrag(HWND window);

// 0 "Internet Explorer_Server" and unknown classes, 1 list view, 2 tree view, 3 list box,
// 4 tooltips, 5 header, 6 tab control.
int GetControlKindByClass(HWND window);
// The first child (at any depth) whose class and text match, case ignored; an empty class or
// text matches any.
HWND FindChildWindowByClassAndText(HWND window, const char* className, const char* text);

// "HWNDCAPTUREMOUSE" holds a value plus one so that 0 can be stored.
int GetCaptureMouseValue(HWND window);
int ReleaseMouseCapture(HWND window);

// PeekMessage that leaves WM_QUIT for the outer loop: taking it reposts it, sets `quit` and
// answers 0.
BOOL PeekMessageExt(MSG* msg, UINT filterMin, UINT filterMax, UINT remove, bool* quit);

}  // namespace vyr::ui
