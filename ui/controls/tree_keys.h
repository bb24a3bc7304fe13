// Wheel and arrow-key stepping of the container's tree views, apart from the control: the
// wheel keeps what is left of a notch for the next turn, and the arrow keys move the caret
// past items that may not be selected, ending (never looping) when none is left that way.
#pragma once

#include <cstdint>
#include <vector>

namespace vyr::ui {

struct WheelLines {
  int32_t count = 0;   // line scrolls to post
  bool lineUp = false;  // SB_LINEUP when the sum is positive, else SB_LINEDOWN
};
// Adds a wheel delta to the pending rest; every whole 120 of the sum gives one line, the rest
// (with the sum's sign) stays pending.
WheelLines AccumulateWheelDelta(int32_t* pending, int32_t delta);

// The next visible item from the caret (index into the visible items) in the direction (+1
// down, -1 up) that may be selected; -1 when there is none before the end. A caret of -1
// starts before the first item (down) or after the last (up).
int32_t NextSelectableItem(const std::vector<bool>& selectable, int32_t caret, int direction);

}  // namespace vyr::ui
