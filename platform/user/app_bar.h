// Application bars, headless: the stand-in keeps each registered bar (window, callback message,
// edge, reserved rectangle, state) and answers the shell's queries about them. A proposed
// place is kept out of the strips other bars on the same edge reserved; nothing draws. Bars
// whose windows have gone are forgotten.
#pragma once

#include <vector>

#include "platform/types.h"
#include "platform/user/user.h"

constexpr DWORD ABM_NEW = 0x0;
constexpr DWORD ABM_REMOVE = 0x1;
constexpr DWORD ABM_QUERYPOS = 0x2;
constexpr DWORD ABM_SETPOS = 0x3;
constexpr DWORD ABM_GETSTATE = 0x4;
constexpr DWORD ABM_GETTASKBARPOS = 0x5;
constexpr DWORD ABM_ACTIVATE = 0x6;
constexpr DWORD ABM_WINDOWPOSCHANGED = 0x9;
constexpr DWORD ABM_SETSTATE = 0xA;
constexpr UINT ABE_LEFT = 0;
constexpr UINT ABE_TOP = 1;
constexpr UINT ABE_RIGHT = 2;
constexpr UINT ABE_BOTTOM = 3;
constexpr UINT ABS_AUTOHIDE = 0x1;
constexpr UINT ABS_ALWAYSONTOP = 0x2;
constexpr WPARAM ABN_STATECHANGE = 0x0;
constexpr WPARAM ABN_POSCHANGED = 0x1;
constexpr WPARAM ABN_FULLSCREENAPP = 0x2;

// The record of the 32-bit shell interface is 36 bytes; cbSize is checked against it.
constexpr DWORD APPBARDATA_SIZE = 36;
struct APPBARDATA {
  DWORD cbSize;
  HWND hWnd;
  UINT uCallbackMessage;
  UINT uEdge;
  RECT rc;
  LPARAM lParam;
};

UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA* data);

namespace platform::user {

// What the shell holds for a registered bar, for tests.
struct AppBarRecord {
  HWND window = nullptr;
  UINT callbackMessage = 0;
  UINT edge = 0;
  RECT reserved{};
  UINT state = ABS_ALWAYSONTOP;
};
std::vector<AppBarRecord> RegisteredAppBars();

}  // namespace platform::user
