// The mouse pointer's shape and the windows under it: the system cursors, the current cursor
// (one for the desktop, observable headless and shown on the display by the presenter), the
// window under a screen point, and the hit test plus WM_SETCURSOR that the desktop sends to the
// window under the pointer when it moves or a button goes down.
#pragma once

#include <vector>

#include "platform/types.h"
#include "platform/user/user.h"

constexpr UINT WM_NCHITTEST = 0x0084;

// Hit-test codes: where on a window a point lies (the answer of WM_NCHITTEST).
constexpr int HTERROR = -2;
constexpr int HTTRANSPARENT = -1;
constexpr int HTNOWHERE = 0;
constexpr int HTCLIENT = 1;
constexpr int HTCAPTION = 2;
constexpr int HTSYSMENU = 3;
constexpr int HTMINBUTTON = 8;
constexpr int HTMAXBUTTON = 9;
constexpr int HTLEFT = 10;
constexpr int HTRIGHT = 11;
constexpr int HTTOP = 12;
constexpr int HTTOPLEFT = 13;
constexpr int HTTOPRIGHT = 14;
constexpr int HTBOTTOM = 15;
constexpr int HTBOTTOMLEFT = 16;
constexpr int HTBOTTOMRIGHT = 17;
constexpr int HTBORDER = 18;
constexpr int HTCLOSE = 20;

// The system cursors, by their resource numbers.
inline LPCSTR MakeIntResourceA(WORD id) { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)); }
#define IDC_ARROW MakeIntResourceA(32512)
#define IDC_IBEAM MakeIntResourceA(32513)
#define IDC_WAIT MakeIntResourceA(32514)
#define IDC_CROSS MakeIntResourceA(32515)
#define IDC_UPARROW MakeIntResourceA(32516)
#define IDC_SIZENWSE MakeIntResourceA(32642)
#define IDC_SIZENESW MakeIntResourceA(32643)
#define IDC_SIZEWE MakeIntResourceA(32644)
#define IDC_SIZENS MakeIntResourceA(32645)
#define IDC_SIZEALL MakeIntResourceA(32646)
#define IDC_NO MakeIntResourceA(32648)
#define IDC_HAND MakeIntResourceA(32649)
#define IDC_APPSTARTING MakeIntResourceA(32650)

// A system cursor (null instance and one of the IDC_ numbers): the same handle every time,
// never destroyed. Anything else: null with ERROR_RESOURCE_NAME_NOT_FOUND (1814); the
// container loads its own cursors from files through the image layer.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// Makes the cursor the one the pointer shows (null: none) and gives the previous one. Any
// cursor handle is taken: system cursors and cursors made by the drawing layer.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// The deepest shown, enabled window whose rectangle (and shape, when it has one) holds the
// screen point: top-level windows in their stacking order, topmost ones first, then their
// children, the last made on top. Null over no window.
HWND WindowFromPoint(POINT point);

namespace platform::user {

// The IDC_ number of a system cursor handle; 0 for any other handle.
int SystemCursorId(HCURSOR cursor);
// The system cursor DefWindowProc shows for a hit-test code: the sizing arrows over the
// borders, the arrow elsewhere; null for HTCLIENT (the window class's cursor is used there).
HCURSOR CursorForHitTest(int hitTest);
// The glyph of the X cursor font that shows the cursor on the display: the look-alike of a
// system cursor, the left pointer for any other.
int CursorFontGlyph(HCURSOR cursor);
// What the desktop does when the pointer (at GetCursorPos) moves over `target` or a button
// goes down there: WM_NCHITTEST, then WM_SETCURSOR with the target, the hit-test code and the
// mouse message. Nothing while a window holds the mouse capture. The hit-test code comes back.
// `at`, when given, is where the pointer was when the move or press happened (the pointer may
// have gone on since); otherwise where it is now.
LRESULT DeliverSetCursor(HWND target, UINT mouseMessage, const POINT* at = nullptr);
// Every cursor SetCursor was given since the last call (oldest first), then forgets them.
std::vector<HCURSOR> TakeCursorHistory();

}  // namespace platform::user
