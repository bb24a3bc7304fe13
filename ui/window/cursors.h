// The cursor a container window shows: an override cursor held in its skin's current-cursor
// slot (taken and released in pairs; the last release empties the slot), else the hand, wait
// or arrow cursor its properties ask for ("HANDCURSOR", "WAITCURSOR", "ARROWCURSOR"), from its
// skin when the skin defines one, else the system's. WM_SETCURSOR is answered from these.
#pragma once

#include "platform/user/cursor.h"
#include "platform/user/user.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

// Cursor kinds.
constexpr int kCursorNone = 0;
constexpr int kCursorHand = 1;
constexpr int kCursorWait = 3;
constexpr int kCursorArrow = 4;

// An override-cursor slot: the cursor and how many holders it has.
struct CursorSlot {
  HCURSOR cursor = nullptr;
  int32_t useCount = 0;
};
// Popup menu windows keep a slot of their own in their menu record: the menu layer installs
// how to find it from a top-level window (null when the window is no menu window).
using MenuCursorSlotLookup = CursorSlot* (*)(HWND top);
void SetMenuCursorSlotLookup(MenuCursorSlotLookup lookup);

// The skin's own hand, wait or arrow cursor (kind 1, 3, 4), loaded once from its definition;
// null when the skin defines none or it does not load.
HCURSOR GetSkinCursor(VYRBASESKIN* skin, int kind);
// The cursor in the slot of the window's own skin, else of its top-level window's skin, else
// of the menu record of its top-level window; null when none is set.
HCURSOR GetWindowCursorHandle(HWND window);
// 0 without a valid window record; the kind the properties ask for (hand first, then wait,
// then arrow); else the kind of the override cursor when it is one of the skin's three; else 0.
int GetWindowCursorKind(HWND window);
// Answers WM_SETCURSOR: 1 when a cursor was set, 0 to let the system choose.
int ApplyWindowCursor(HWND window);
// Takes (cursor) or releases (null) the window's override cursor and clears the cursor
// properties on release. Every take counts, the same cursor again too, so takes and releases
// pair up; the slot empties when the last holder releases it. After a change the cursor is
// applied: ApplyWindowCursor's result; 0 when nothing changed. `handled`, when given, tells
// whether the window had a slot to act on (a skin of its own or a menu record).
int SetWindowCursor(HCURSOR cursor, HWND window, bool* handled = nullptr);
// The holders of the window's own skin slot (0 without one), for the modal states and tests.
int32_t WindowCursorUseCount(HWND window);

}  // namespace vyr::ui
