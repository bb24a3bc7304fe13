// The caption a skinned window draws itself: the rectangle the skin's title record gives
// (negative values taken from the window's content rectangle) and the title text drawn in it
// with the skin's title font and its active or inactive colours.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/user/user.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

// Always 1 (0 without a skin or an out rectangle).
int GetCaptionTextRect(SkinHandle skin, HWND window, RECT* out);
// Draws the window's title when it has one, is top-level and not minimised and the skin has a
// title font: the back colour (when not 0) fills the caption rectangle, the title is drawn in
// the text colour (bold from weight 700), on `dc` or, when null, on the window's own DC.
// 1 when drawn, else 0.
int PaintSkinCaption(HWND window, HDC dc, bool active, SkinHandle skin);
// The content rectangle with the frame layer's footer area taken off as well (message boxes).
int GetSkinClientRect2(HWND window, RECT* out);

}  // namespace vyr::ui
