// The presenter's side of the clipboard: what its connection sets up and what its event thread
// hands over. Only the presenter calls these.
#pragma once

#include <xcb/xcb.h>

namespace platform::user {

// Set up on a new connection: the names and the window that receives the selection's text.
void DesktopClipboardConnect(xcb_connection_t* c, xcb_window_t root);
// On the event thread: the owner's answer (true when it was the answer to the clipboard's
// request).
bool DesktopClipboardSelectionNotify(xcb_connection_t* c, const xcb_selection_notify_event_t* e);
// On the event thread: another program asks for the text this process holds, or another
// owner took the selection (true when it was about the clipboard).
bool DesktopClipboardSelectionRequest(xcb_connection_t* c, const xcb_selection_request_event_t* e);
bool DesktopClipboardSelectionClear(const xcb_selection_clear_event_t* e);
// The connection goes away: a waiting reader gives up at once.
void DesktopClipboardDisconnect();

}  // namespace platform::user
