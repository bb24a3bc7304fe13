// An icon's pixels, top row first, each 0xAARRGGBB with straight alpha: the reader the window
// layer is given for the desktop's picture of a window, and the tray's source.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/user/window_frame.h"

namespace gdi {

// Colour bitmaps without any alpha take their transparency from the mask (black: shown).
bool ReadIconPixels(HICON icon, platform::user::IconPixels* out);

}  // namespace gdi
