// The open list of a page's drop-down list: the options drawn over the page below their
// control, the chosen one highlighted, as the system's list of a combo box looks.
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

}  // namespace platform::html::layout
