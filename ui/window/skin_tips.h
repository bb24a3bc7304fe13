// The tip text of the skin layer under the pointer (the close button's "Close", say), for the
// tooltip a skinned window shows over its skin.
#pragma once

#include <optional>
#include <string>

#include "platform/user/user.h"

namespace vyr::ui {

// The tip of the hit layer under the cursor (the state set's tip layer, when it names one,
// stands for any hit) in the skin of the window's record; `item` (when given) is -1 first and
// then the layer's index. None without a record, without layers the state set hit-tests, or
// without a hit.
std::optional<std::string> GetSkinTooltipAtCursor(HWND window, int* item);

}  // namespace vyr::ui
