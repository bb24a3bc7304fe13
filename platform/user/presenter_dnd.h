// The presenter's side of drags from other programs on the display: what its event thread
// hands over and what a window's thread runs when the drag's messages reach it. Only the
// presenter calls these.
#pragma once

#include <xcb/xcb.h>

#include <functional>

#include "platform/user/user.h"

namespace platform::user {

// Messages posted to a top-level window's own thread while a drag is over it; dispatching
// hands them to HandleDesktopDragMessage. wParam: the drag's number (answers for a drag that
// has since ended are not sent).
constexpr UINT kDesktopDragPosition = 0x03F8;
constexpr UINT kDesktopDragLeave = 0x03F9;
constexpr UINT kDesktopDragDrop = 0x03FA;
bool IsDesktopDragMessage(UINT message);
void HandleDesktopDragMessage(const MSG& msg);

// Set up on a new connection: the protocol's names.
void DesktopDropConnect(xcb_connection_t* c);
// A new top-level X window says which protocol version it takes drops with.
void DesktopDropMarkAware(xcb_connection_t* c, xcb_window_t window);
// On the event thread: a client message for one of our windows (true when it was a drag's),
// and the answer to the request for the dropped data.
bool DesktopDropClientMessage(xcb_connection_t* c, const xcb_client_message_event_t* m, HWND window);
void DesktopDropSelectionNotify(xcb_connection_t* c, const xcb_selection_notify_event_t* e);
// The display is going away: the drag in progress ends.
void DesktopDropDisconnect();

// Runs `send` with the display's connection while the presenter holds it; false without one.
bool WithDisplayConnection(const std::function<void(xcb_connection_t*)>& send);

}  // namespace platform::user
