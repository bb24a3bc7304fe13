// The keyboard of a dialog window: Tab and Shift+Tab move the focus between its controls that
// are tab stops (visible and enabled, in their creation order, into controls that hold
// controls of their own), Return presses the button that has the focus or else the dialog's
// default button, Escape cancels. A control that asks for the keys itself (WM_GETDLGCODE)
// keeps them.
#pragma once

#include "platform/user/user.h"

constexpr UINT DM_GETDEFID = 0x0400;  // WM_USER: answers MAKELONG(id, DC_HASDEFID)
constexpr WORD DC_HASDEFID = 0x534B;
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTTAB = 0x0002;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;

// The next (or previous) tab stop after `control` in the dialog, going round; the first (or
// last) one when `control` is none of them; null when the dialog has none.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// TRUE when the message was one of the dialog's navigation keys and has been carried out (it
// must then be neither translated nor dispatched); FALSE for everything else, and for a Tab
// with no other control to go to.
BOOL IsDialogMessageA(HWND dialog, MSG* msg);
