// The check boxes of list rows drawn from the application's "#messagebox.checkbox" skin class:
// its "selected" state set for a checked box, its "default" set for a clear one.
#pragma once

#include "platform/user/user.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

constexpr int kCheckBoxSkinSize = 16;

// The window's own copy of the check-box class with its images loaded; empty when the
// application defines no such class.
SkinHandle FindCheckBoxSkin(HWND window);
// Paints the skin's layers for the checked or clear state in the 16 x 16 square at (x, y).
// False when there is no skin or it painted nothing, so the caller draws the plain box.
bool PaintCheckBoxSkin(const SkinHandle& skin, HDC dc, int x, int y, bool checked);

}  // namespace vyr::ui
