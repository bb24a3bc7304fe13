// The system's beep: the display's bell while windows are shown on one; without a display
// nothing sounds. Every beep is counted.
#pragma once

#include <cstdint>

#include "platform/user/user.h"

constexpr UINT MB_ICONASTERISK = 0x0040;
BOOL MessageBeep(UINT type);

namespace platform::user {

// How many beeps the process asked for, with a display or without one.
uint32_t MessageBeepCount();

}  // namespace platform::user
