// How a skinned container window paints itself: its skin's layers for the whole window in a
// double buffer, then its caption in the active or inactive look, copied to the window with
// its visible children left out; the shape of the window clips what shows.
#pragma once

#include "platform/user/user.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

constexpr UINT WM_PRINT_MESSAGE = 0x0317;
constexpr UINT WM_PRINTCLIENT_MESSAGE = 0x0318;

// Answers WM_PAINT (and WM_PRINT or WM_PRINTCLIENT with the DC in wParam). Unskinned windows
// and windows with "PAINTING::DEFAULT" get the default processing. 1 when nothing was to be
// painted, else 0.
LRESULT PaintSkinnedWindow(HWND window, SkinHandle skin, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace vyr::ui
