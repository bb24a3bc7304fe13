// Hover over the links of a window's markup text: while the pointer is over a link, the link's
// runs are drawn hot (underlined), the window shows the hand cursor and the link's rectangle
// is remembered; a 100 ms thread timer ends the hover once the pointer has left it.
#pragma once

#include "platform/user/user.h"
#include "ui/markup/markup.h"

namespace vyr::ui {

constexpr const char* kWindowTextOutProperty = "WINDOW::VYRTEXTOUT";
constexpr const char* kTextOutManagerProperty = "VYRTEXTOUT::MANAGER";

// What "VYRTEXTOUT::MANAGER" points to: the window showing markup and the rectangle of the
// link under the pointer (empty when none), in the window's client coordinates.
struct TextOutManager {
  HWND window = nullptr;
  RECT hot{0, 0, 0, 0};
};

// With a valid window record: the window asks for the hand cursor ("HANDCURSOR"); 1. Else 0.
int SetHandCursor(HWND window);

// Updates the link hover of `layout` for the point (x, y) relative to the layout, which the
// target's window shows shifted down by `verticalOffset`. 1 when the point is on a link
// (its runs are now hot and the target's rectangle is the link's), else 0.
int TrackTextOutHover(VYRTEXTOUT* layout, int y, TextOutManager* target, int x, int verticalOffset);

// The hover timer: ends the hover of the layout whose record carries this timer when the
// cursor is outside the window or outside the hot rectangle.
void HotTextTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

// Mouse-move handling of a window with a markup layout and a manager: the client point in
// lParam goes to TrackTextOutHover. 0 when the window has no such pair.
int TrackWindowTextOutHover(HWND window, LPARAM lParam);

// Start-up: every window that first shows markup text gets its "VYRTEXTOUT::MANAGER" record,
// so its links follow the pointer. ReleaseTextOutManager frees it when the window goes.
void InstallTextOutHover();
void ReleaseTextOutManager(HWND window);

// The timer watching the hover of the layout; 0 when no hover is watched.
UINT_PTR TextOutHoverTimer(const VYRTEXTOUT* layout);

}  // namespace vyr::ui
