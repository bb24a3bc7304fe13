// The shared second half of the container's own window procedures: a top-level container
// window's moves, sizes, visibility, activation, enabling, focus and user move and size
// sessions become script events of its container; close requests and destroys run on the
// window's own thread; and the window record is torn down in a fixed order when it goes.
#pragma once

#include "platform/user/cursor.h"
#include "platform/user/nonclient.h"
#include "platform/user/user.h"

namespace vyr::ui {

// Marks the application window (made with WB_MAINWINDOW): the container ends when it goes.
constexpr const char* kApplicationWindowProperty = "VYRCC::APPLICATIONWINDOW";

// The procedure every container class ends in; a window without a valid record gets the
// default processing.
LRESULT CommonWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CommonWindowProcEntry(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// "CMSG_DESTROYWND" and "CMSG_ADJUSTWINDOWCHILDREN".
UINT DestroyWindowMessage();
UINT AdjustWindowChildrenMessage();

// 1 when the window takes the user's input: its record's input is not disabled and neither
// the window, its container's window nor its top-level window carries "VYRDISABLEUSERINPUT".
int CanWindowTakeInput(HWND window);

}  // namespace vyr::ui
