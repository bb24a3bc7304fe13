// The keyboard as the window messages see it: X key symbols to virtual-key codes and to the
// characters that WM_CHAR carries, and the key-message lParam layout.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace platform::user {

// The virtual-key code of a key symbol (of the unshifted key); 0 for keys without one.
int VirtualKeyFromKeysym(uint32_t keysym);
// The character a key symbol types (UTF-32); 0 for keys that type none. With `control`, the
// letters give the control characters 1 to 26, as the system's keyboard layout does.
char32_t CharacterFromKeysym(uint32_t keysym, bool control);
// Keys whose messages carry the extended-key flag (the navigation block and right-hand keys).
bool IsExtendedKeysym(uint32_t keysym);
// lParam of WM_KEYDOWN/WM_KEYUP/WM_CHAR: repeat count 1, the scan code, the extended flag,
// the context (Alt) bit, the previous state and the transition state.
LPARAM KeyMessageLParam(int scanCode, bool extended, bool alt, bool wasDown, bool up);

}  // namespace platform::user
