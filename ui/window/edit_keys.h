// The keyboard layer of container windows and their child controls: key strokes go to the
// page first ("VYROnKeyDown", "VYROnKeyUp", "VYROnCharCode"; 8194 swallows the key), then
// Enter presses the default button, Tab and Shift+Tab move the focus along the page's order or
// the tab stops, Escape closes or minimises a window without a page, and an edit box inside a
// popup menu tells its menu whether it holds text.
#pragma once

#include "platform/user/user.h"

namespace vyr::ui {

constexpr UINT WM_PASTE = 0x0302;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr UINT CB_GETDROPPEDSTATE = 0x0157;

// The keys and buttons held now: left Shift 0x1, right Shift 0x2, left Ctrl 0x4, right Ctrl
// 0x8, left Alt 0x10, right Alt 0x20, left and right Windows 0x40, 0x80, Num, Caps and Scroll
// Lock 0x100, 0x200, 0x400, left, right and middle button 0x1000, 0x2000, 0x4000, Cancel
// 0x8000, Applications 0x10000.
uint32_t GetModifierKeyMask();

// The keyboard step of a window procedure. `topLevel`: from a top-level window's procedure
// (the default tail is `saved`, or DefWindowProc); otherwise from a child control's, where
// `passOn` tells whether the control should still get the message.
LRESULT HandleEditKeyMessage(HWND window, WNDPROC saved, UINT message, WPARAM wParam, LPARAM lParam, int topLevel,
                             bool* passOn = nullptr);
// 1 when Escape is left to others (a page decides, or a dropped list), 0 when it closed or
// minimised the window.
int HandleEscapeKey(HWND window);

// Subclasses a child control so that its keys go through HandleEditKeyMessage first.
bool SubclassKeyboardControl(HWND control);

}  // namespace vyr::ui
