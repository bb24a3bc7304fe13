// Tree view wheel and key stepping.
#include "ui/controls/tree_keys.h"

#include <cstdlib>

namespace vyr::ui {

WheelLines AccumulateWheelDelta(int32_t* pending, int32_t delta) {
  // In 64 bits: a pending rest and a delta near the limits cannot overflow the sum.
  const int64_t sum = static_cast<int64_t>(*pending) + delta;
  WheelLines lines;
  lines.count = static_cast<int32_t>(std::llabs(sum) / 120);
  lines.lineUp = sum > 0;
  *pending = static_cast<int32_t>(sum % 120);
  return lines;
}

int32_t NextSelectableItem(const std::vector<bool>& selectable, int32_t caret, int direction) {
  const auto count = static_cast<int32_t>(selectable.size());
  if (direction == 0 || count == 0) return -1;
  int32_t index = caret;
  if (index < 0 || index >= count) index = direction > 0 ? -1 : count;
  // Each step moves one way, so the walk ends at either end at the latest.
  for (index += direction; index >= 0 && index < count; index += direction)
    if (selectable[static_cast<size_t>(index)]) return index;
  return -1;
}

}  // namespace vyr::ui
