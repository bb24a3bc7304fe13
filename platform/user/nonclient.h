// The frame a window draws for itself: mouse presses on parts of a window that answer the hit
// test with something other than its client area become non-client messages, and the default
// processing turns a press on a caption or a border into the system's move and size loop, a
// double click on a caption into maximising, and the system commands into what they ask.
// Windows without a window-manager frame (skinned windows) are moved and sized this way.
#pragma once

#include "platform/types.h"
#include "platform/user/user.h"

constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
constexpr UINT WM_NCRBUTTONUP = 0x00A5;
constexpr UINT WM_NCRBUTTONDBLCLK = 0x00A6;
constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
constexpr UINT WM_NCMBUTTONUP = 0x00A8;
constexpr UINT WM_NCMBUTTONDBLCLK = 0x00A9;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_SIZING = 0x0214;
constexpr UINT WM_MOVING = 0x0216;
constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;

// System commands (WM_SYSCOMMAND's wParam; the low four bits belong to the system).
constexpr WPARAM SC_SIZE = 0xF000;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_MOUSEMENU = 0xF090;
constexpr WPARAM SC_KEYMENU = 0xF100;
constexpr WPARAM SC_RESTORE = 0xF120;

namespace platform::user {

// Called by the desktop once the window under the pointer answered the hit test for a button
// press: the press that follows on this thread goes to the window as its non-client message
// when the code names a caption, a border or a frame button.
void RememberPressHitTest(HWND hwnd, UINT mouseMessage, LRESULT hit);
// Rewrites a button message about to be dispatched into its non-client form (wParam the hit
// code, lParam the screen point) when the hit test said so; the release of such a press
// follows it. False when the message stays as it is.
bool ToNonClientMessage(MSG* msg);
// DefWindowProc's answers to the non-client button messages and to WM_SYSCOMMAND. Sets
// `handled` false for any other message.
LRESULT DefaultNonClientAnswer(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled);

}  // namespace platform::user
