// What the page's controls draw over the page: the open list of a drop-down list (the options
// below their control, the chosen one highlighted, as the system's list of a combo box looks),
// and the dotted focus ring of the control that has the keyboard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/html/layout/page_layout.h"

namespace platform::html::layout {

// The height of one option's row.
inline constexpr int kOptionRowHeight = 16;

// Draws `rows` options from `first` into the view bitmap at `rect` (view coordinates), with a
// one-pixel frame; `chosen` is highlighted. Parts outside the bitmap are left out.
void DrawOptionList(uint32_t* pixels, int width, int height, int stride, const Rect& rect,
                    const std::vector<std::string>& texts, int first, int rows, int chosen);

// Draws a one-pixel dotted rectangle just inside `rect` (view coordinates), every other pixel
// inverted so that it shows on any colour, as the system draws a focus rectangle. Parts outside
// the bitmap are left out.
void DrawFocusRing(uint32_t* pixels, int width, int height, int stride, const Rect& rect);

}  // namespace platform::html::layout
