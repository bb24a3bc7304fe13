// Popup menus that code below the menu layer shows (a page's own context menu): the items and
// where, handed to the menu layer, which installs the runner that shows them. Without a runner
// (no menu layer, as in most tests) nothing is shown and nothing is chosen.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/user/user.h"

namespace platform::user {

struct PopupMenuItem {
  std::string text;  // as shown (UTF-8); empty for a separator
  UINT command = 0;  // what choosing it answers; 0 for a separator
};

// Shows the items as a popup menu owned by `owner` at the screen point and answers the chosen
// command, 0 for none.
using PopupMenuRunner = std::function<UINT(HWND owner, const std::vector<PopupMenuItem>& items, POINT screen)>;
void SetPopupMenuRunner(PopupMenuRunner runner);
UINT RunPopupMenu(HWND owner, const std::vector<PopupMenuItem>& items, POINT screen);

}  // namespace platform::user
