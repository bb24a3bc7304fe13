// Small window helpers the whole window layer uses instead of the raw calls: parents that are
// never the desktop or an owner, and the top-level ancestor of any window.
#pragma once

#include <vector>

#include "platform/gdi/gdi.h"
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

// The work area a window is placed in: that of the monitor of the first visible window up its
// parent chain (a child) or owner chain (a top-level window), the window itself not counted;
// when there is none, that of the monitor the window itself lies on. False (and the screen)
// when no monitor answers.
bool GetWindowWorkArea(HWND window, RECT* work);
// The right and bottom edges of that work area; 0 (and the screen size) when no monitor
// answers.
int GetWorkAreaEdges(SIZE* edges, HWND window);
// Centres the window on its work area; shows it unless flag 0x4 or already visible.
int CenterWindowOnWorkArea(HWND window, UINT flags);
// Centres the window over its owner, kept on the work area (inside the owner's client area
// for a child-modal box).
int CenterWindowOnOwner(HWND window, HWND owner, UINT flags);
// Centres the window on its work area, stepping away from the listed windows already there.
int CascadeCenterWindow(HWND window, UINT flags, const std::vector<HWND>& windows);
// Places the window at (x, y) inside the work area of the monitor under the cursor (the
// virtual screen when the cursor is on none): the place is kept inside it, the size cut to fit.
int PlaceOnCursorMonitor(HWND window, int x, int y, int width, int height, UINT flags);
// The window kept where it is, cut to fit the monitor under the cursor.
int PlaceWindowOnItsMonitor(HWND window);
// Registers the window as a tool of the tooltip control: the tip, kept above other windows,
// watches the window's mouse input and asks the window's owner for its text (TTN_GETDISPINFOA)
// when the pointer has rested 600 ms; its lines may be as wide as the screen. The tooltip.
HWND AddWindowTooltip(HWND window, HWND tooltip);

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

// ---- The pointer and the windows under it ----
// The window under the pointer; null over none of this program's windows.
HWND WindowFromCursor();
// The shown, enabled direct child of the window under the pointer; the window itself over no
// such child; null when the pointer is outside it.
HWND ChildWindowFromCursor(HWND window);
// True when the screen point lies over another window than `window` (or over none of it):
// the top-level window of what is at that point within `window`'s parent chain differs.
bool IsPointOverOtherWindow(int x, int y, HWND window);
// The pointer's position, with x and/or y replaced by the given values when they are not -1.
int GetCursorPosOverride(POINT* point, int x, int y);
// No drag pending: both -1.
int ResetDragStart(int* x, int* y);

// A button of a "NOACTIVATE" window looks and acts pressed without activating it. Phase 0 (the
// pointer moved): pressed exactly while the primary button is held over it; phase 1 (button
// down): pressed; phase 3 (button up): released, and the parent is told of the click by a
// posted WM_COMMAND. False when the window is not of that kind (the caller goes on normally).
bool NoActivateButtonMouse(HWND button, int phase);

// ---- Containers and menus ----
// The window a popup menu window (or a control inside one) stands for: the menu's owner
// window; any other window stands for itself.
HWND MapMenuWindow(HWND window);
// How to find the owner of a menu window that holds a live menu record (null for any other
// window): installed by the menu layer.
using MenuOwnerLookup = HWND (*)(HWND menuWindow);
void SetMenuOwnerLookup(MenuOwnerLookup lookup);
// The first window carrying "VYRBASECONTAINER" (a container's own window), from the mapped
// window up through its parents; null when none. The parent form does not test the start.
HWND FindBaseContainerWindow(HWND window);
HWND FindParentBaseContainerWindow(HWND window);
// False when the window or its container's window carries "VYRDISABLEUSERINPUT".
bool IsUserInputEnabled(HWND window);

// ---- Kinds of windows ----
// The class "#32770" (case ignored).
bool IsDialogWindow(HWND window);
// A BUTTON marked "BUTTON::RADIOBUTTON".
bool IsRadioButton(HWND window);
// The answer to WM_GETDLGCODE for a container control: a BUTTON wants all keys as a button
// (and as a radio button when marked one), any other control all keys, a STATIC as a static.
LRESULT DialogCodeForControl(HWND window);
// The frame widths of the window (GetWindowInfo); 0 for a non-window.
int GetWindowBorderWidth(HWND window);
int GetWindowBorderHeight(HWND window);

// ---- Small safe forms ----
HWND ActivateIfVisible(HWND window);
int ForegroundWindowExt(HWND window);
int UpdateWindowIfValid(HWND window);
int InvalidateRectIfValid(HWND window, const RECT* rect, BOOL erase);
int InvalidateWindowNoErase(HWND window);
// Restores the window's owner when it is minimised. 0 when either is not a window.
int RestoreOwnerIfIconic(HWND window);
int ClientRectToScreen(RECT* rect, HWND window);
// Creates the window and sets its title again, for classes that ignore the creation title.
HWND CreateWindowSetText(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y, int width,
                         int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// WM_ERASEBKGND with the DC: sent on the window's thread, from another thread bounded to
// 250 ms (0 then).
LRESULT SendEraseBackground(HWND window, HDC dc);
// The parent erases its background into the DC as the window at (x, y) of its own sees it.
LRESULT PaintParentBackground(HWND window, int x, int y, HWND parent, HDC dc);

// ---- Dialogs ----
// A dialog from a template the container registered ("BLANK", "MESSAGEBOXDETAILS").
HWND CreateDialogFromTemplate(HINSTANCE instance, const char* templateName, HWND parent,
                              INT_PTR (*proc)(HWND, UINT, WPARAM, LPARAM), LPARAM init);
// The empty tool pop-up of the slides and screen captures, hidden, with the given dialog
// procedure (null: one that leaves everything to the default).
HWND CreateBlankDialog(HWND parent, HINSTANCE instance, INT_PTR (*proc)(HWND, UINT, WPARAM, LPARAM) = nullptr);

}  // namespace vyr::ui
