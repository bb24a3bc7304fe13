// The shared second half of the container's own window procedures: a top-level container
// window's moves, sizes, visibility, activation, enabling, focus and user move and size
// sessions become script events of its container; close requests and destroys run on the
// window's own thread; and the window record is torn down in a fixed order when it goes.
#pragma once

#include "platform/user/cursor.h"
#include "platform/user/user.h"

namespace vyr::ui {

// Messages this procedure knows that the user layer does not name.
constexpr UINT WM_SIZING = 0x0214;
constexpr UINT WM_MOVING = 0x0216;
constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_RESTORE = 0xF120;
constexpr WPARAM SC_KEYMENU = 0xF100;
constexpr WPARAM SC_MOUSEMENU = 0xF090;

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
// the window nor its top-level window carries "VYRDISABLEUSERINPUT".
int CanWindowTakeInput(HWND window);

}  // namespace vyr::ui
