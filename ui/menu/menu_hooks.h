// What the menu layer gives the window layer: the open popup menu hidden on window changes,
// the edit controls' context menu, a page's own context menu, the cursor slot of popup menu
// windows, and the window a popup menu window stands for.
#pragma once

#include <vector>

#include "platform/user/popup_menu.h"
#include "platform/user/user.h"
#include "ui/window/child_controls.h"
#include "ui/window/cursors.h"

namespace vyr::ui {

// The edit context menu: the items as the popup menu "VYRCCEditContextMenu" (class text
// "#vyrcc#edit context menu", owner the control, 300 pixels wide), tracked visible at the
// screen point; the chosen item's command, 0 for none. The menu is gone when this returns.
UINT RunEditContextMenu(HWND edit, const std::vector<EditMenuItem>& items, POINT screen);
// A page's own context menu (the browser's, where the application lets it show): the popup
// menu "VYRCCPageContextMenu" (class text "#vyrcc#page context menu") owned by the browser's
// window, 300 pixels wide as the edit's, at the screen point; the chosen command, 0 for none.
UINT RunPageContextMenu(HWND owner, const std::vector<platform::user::PopupMenuItem>& items, POINT screen);
// The cursor slot of the menu record behind a popup menu window; null for any other window.
CursorSlot* MenuWindowCursorSlot(HWND top);
// The owner of a popup menu window with a live menu record; null for any other window.
HWND MenuWindowOwner(HWND window);
// Installs the five above into the window layer and the page's menu into the platform's.
void InstallMenuWindowHooks();

}  // namespace vyr::ui
