// A document shown in a window: painting renders the view into the window's surface, a new
// size is a new view (and the page's resize event), the window's place on the screen is the
// page's screen place, and the window's mouse, wheel and keyboard messages become page input.
// A burst of input is painted once, after its last message. The container's window procedure
// hands its messages here first.
#pragma once

#include "platform/html/document/dom.h"
#include "platform/user/user.h"

namespace platform::html {

// True when the message was the page's; *result then holds the procedure's answer.
bool PageWindowMessage(Document* doc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                       LRESULT* result);

// Repaints the window when the page changed since it was last painted (script may change it
// at any time); at most one layout and paint however many changes came before.
void RefreshPageWindow(Document* doc, HWND hwnd);

// Asks the window to look at its page again once the messages waiting now are handled: a change
// made outside its own input and script (a frame's page loaded later) is shown then.
void PostPageRefresh(HWND hwnd);

}  // namespace platform::html
