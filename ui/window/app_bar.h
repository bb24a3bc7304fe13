// Container windows docked to an edge of the screen as application bars: the shell reserves a
// strip for the window, which cannot be moved by the user and has no task-bar button while
// docked, and is placed again whenever the shell says the bars changed. The page hears
// "VYROnAfterAppBarPosChange" after each placement.
#pragma once

#include <cstdint>

#include "platform/user/user.h"

namespace vyr::ui {

constexpr const char* kAppBarProperty = "VYRAPPBAR";

struct VYRAPPBAR {
  HWND window = nullptr;
  int32_t edge = 0;           // 0 left, 1 top, 2 right, 3 bottom
  int32_t wasToolWindow = 0;  // WS_EX_TOOLWINDOW before the first docking
  int32_t thickness = -1;     // across the edge; -1 keeps the window's own width or height
  RECT saved{};               // the window's rectangle before its first placement as a bar
};

UINT AppBarMessage();             // "CMSG_APPBAR", the shell's notifications
UINT AppBarSetPositionMessage();  // "CMSG_APPBARSETPOSITION"

// Docks the window (edge 0-3, thickness or -1) or, docked already at another edge, moves its
// bar there; undocks with `attach` false (the window goes back to its rectangle before
// docking). The placement itself follows on the window's thread. False for a window without
// a record, an edge out of range, or an undock of a window that is not docked.
bool VYRAppBarAttachWindow(HWND window, int32_t edge, int32_t thickness, bool attach);

// The steps of docking (1) and undocking (0) for a record; always 1.
int AppBarAttach(int dock, VYRAPPBAR* bar);
// Computes and applies the docked place, reserves it with the shell and tells the page; 1.
int FireAppBarPosChangeEvent(VYRAPPBAR* bar);
// The shell's notification for a docked window (wParam: ABN_ code); DefWindowProc's answer.
LRESULT HandleAppBarNotification(HWND window, WPARAM code, LPARAM lParam);
// A destroyed window leaves the shell's bars and frees its record.
void AppBarRemoveOnDestroy(HWND window);

}  // namespace vyr::ui
