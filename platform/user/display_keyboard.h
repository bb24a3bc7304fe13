// The keyboard of the display the presenter shows windows on, as its X server knows it: the
// layout its keys follow (changed at any time, by the user or a tool), what a key event means
// for the window with the focus, and which keys are held down now, in every program.
#pragma once

#include <xcb/xcb.h>

#include <vector>

#include "platform/types.h"
#include "platform/user/presenter_keys.h"

namespace platform::user {

// The presenter's connection opened: the server's layout is read, and its changes followed.
// A server without the keyboard extension gets the standard layout.
void DisplayKeyboardConnect(xcb_connection_t* c);
// The connection is about to close.
void DisplayKeyboardDisconnect();
// An event of the keyboard extension (a new keyboard or map): the layout is read again. False
// for other events.
bool DisplayKeyboardEvent(xcb_connection_t* c, const xcb_generic_event_t* event);
// The messages of one key event of the display (see KeyboardLayout::Key).
std::vector<KeyMessage> DisplayKeyMessages(uint8_t keycode, uint16_t state, bool press, bool repeat);
// The focus moved between windows: a dead key pressed before no longer waits.
void DisplayKeyboardFocusMoved();

// Fills `down` (indexed by virtual-key code) with 1 for each key held down on the display's
// keyboard and 0 for the others. False, leaving `down` alone, without a display.
bool DisplayKeysDown(BYTE down[256]);

}  // namespace platform::user
