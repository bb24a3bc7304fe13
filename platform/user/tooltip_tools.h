// Tools whose mouse input a tooltip control watches (TTF_SUBCLASS): the tip shows when the
// pointer rests on the tool for the initial delay, with the text the tool's owner gives when
// asked (TTN_GETDISPINFOA for a tool added with LPSTR_TEXTCALLBACKA), and goes when the pointer
// leaves it, a button is pressed, TTM_POP comes or the pop delay ends.
#pragma once

#include <cstdint>

#include "platform/user/controls.h"

constexpr UINT TTF_SUBCLASS = 0x0010;
constexpr UINT TTM_SETDELAYTIME = WM_USER + 3;
constexpr UINT TTM_RELAYEVENT = WM_USER + 7;
// TTM_SETDELAYTIME: which delay (lParam's low word in milliseconds; -1 the default).
constexpr WPARAM TTDT_AUTOMATIC = 0, TTDT_RESHOW = 1, TTDT_AUTOPOP = 2, TTDT_INITIAL = 3;
// A tool text the owner gives when the tip is about to show.
inline const LPSTR LPSTR_TEXTCALLBACKA = reinterpret_cast<LPSTR>(static_cast<intptr_t>(-1));
// The tip asks the tool's owner for the text to show (lpszText, or szText when that is null).
constexpr UINT TTN_GETDISPINFOA = static_cast<UINT>(-520);
struct NMTTDISPINFOA {
  NMHDR hdr;
  LPSTR lpszText;
  char szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
};
