// The keyboard of the display the presenter shows windows on, as its X server knows it: which
// keys are held down now, in every program, not only in the container's windows.
#pragma once

#include "platform/types.h"

namespace platform::user {

// Fills `down` (indexed by virtual-key code) with 1 for each key held down on the display's
// keyboard and 0 for the others. False, leaving `down` alone, without a display.
bool DisplayKeysDown(BYTE down[256]);

}  // namespace platform::user
