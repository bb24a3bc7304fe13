// Keyboard and mouse state of the headless desktop: the asynchronous key table that synthetic
// key events and tests change, the scan codes of the virtual keys, and the few system metrics
// that input code asks for. No real input device is read.
#pragma once

#include <bitset>
#include <vector>

#include "platform/types.h"
#include "platform/user/user.h"

constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_CANCEL = 0x03;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_F1 = 0x70;

constexpr DWORD KEYEVENTF_EXTENDEDKEY = 0x0001;
constexpr DWORD KEYEVENTF_KEYUP = 0x0002;
constexpr UINT MAPVK_VK_TO_VSC = 0;
constexpr UINT MAPVK_VSC_TO_VK = 1;
constexpr UINT MAPVK_VK_TO_CHAR = 2;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_SWAPBUTTON = 23;
constexpr int SM_CXVSCROLL = 2;   // width of a vertical scroll bar
constexpr int SM_CYHSCROLL = 3;   // height of a horizontal scroll bar
constexpr int SM_CYVSCROLL = 20;  // height of a vertical scroll bar's arrow
constexpr int SM_CXHSCROLL = 21;  // width of a horizontal scroll bar's arrow

// The high bit (0x8000) is set while the key is down; the low bit once it was pressed since
// the previous call for that key.
SHORT GetAsyncKeyState(int virtualKey);
// The key as it was when the keyboard or mouse message this thread took last was made: down
// (0x8000) while it was held then. A thread that is behind its input still sees each key with
// the keys held at its press, however the keyboard stands now. A key message posted by a
// program tells of its own key only; a thread that has taken no keyboard or mouse message yet
// answers as the keyboard does now. A handler asks this for the keys held with the key it handles.
SHORT GetKeyState(int virtualKey);
void keybd_event(BYTE virtualKey, BYTE scanCode, DWORD flags, ULONG_PTR extraInfo);
UINT MapVirtualKeyA(UINT code, UINT mapType);
int GetSystemMetrics(int index);
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);

namespace platform::user {

// Called as a key message is dispatched: the thread's key state follows it.
void NoteKeyMessage(UINT message, WPARAM virtualKey);
// Posts a message the keyboard or the mouse made: it carries the keys down now, and the thread
// that takes it from its queue answers GetKeyState from them until it takes the next such one.
BOOL PostInputMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The same for a pointer message to the window holding the pointer: `screen` is the pointer's
// place on the screen, and the message's point (lParam) is worked out from it when the window's
// thread takes the message, where the window is then (a window its thread moves while the
// pointer is held hears the pointer where it is on the window, however far the thread is behind).
BOOL PostPointerMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const POINT* screen);
// Whether a release of a mouse button made for `hwnd` waits in its thread's queue or is being
// handled.
bool ButtonReleasePending(HWND hwnd);
// Whether a press or release of a mouse button made for one of the windows of `hwnd`'s thread
// waits in that thread's queue or is being handled: its handling may move the keyboard focus.
bool ButtonMessagePending(HWND hwnd);
// The keys down now (the table GetAsyncKeyState reads), and the calling thread taking an input
// message that carries such a table.
std::bitset<256> KeysDownNow();
void TakeInputKeys(const std::bitset<256>& keys);

// A synthetic key event as the desktop saw it, for tests.
struct KeyEventRecord {
  BYTE virtualKey;
  BYTE scanCode;
  DWORD flags;
};
// The events since the last call (oldest first), then forgets them.
std::vector<KeyEventRecord> TakeKeyEvents();
// Tests press and release keys and mouse buttons, and swap the buttons.
void SetKeyDown(int virtualKey, bool down);
void SetMouseButtonsSwapped(bool swapped);
// Forgets every pressed key (also as the calling thread's input messages told them), the swap
// and the recorded events.
void ResetInput();

}  // namespace platform::user
