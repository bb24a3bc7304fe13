/*
 * Builds short-lived popup menus for edit controls and pages, and resolves popup menu windows to
 * their menu records. InstallMenuWindowHooks registers the functions as plain pointers, through
 * which the other layers reach them. A run creates a record, fills it, tracks it and deletes it
 * before handing back the chosen command. The lookups go the other way, from a window handle
 * through class name and property to a live record.
 */
#include "ui/menu/menu_hooks.h"

#include "platform/text.h"
#include "ui/menu/menu_model.h"
#include "ui/menu/menu_window.h"
#include "ui/window/tracking_tooltips.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

constexpr const char* kMenuWindowClass = "VYRCC Menu Window";
constexpr const char* kMenuRecordProperty = "VMENUWINDOW";
constexpr int32_t kEditMenuWidth = 300;

}  // namespace

UINT RunEditContextMenu(HWND edit, const std::vector<EditMenuItem>& items, POINT screen) {
  VMENUWINDOW* menu = CreateVMenuWindowRecord("VYRCCEditContextMenu", "#vyrcc#edit context menu", edit, -1, -1);
  // A failed creation gives the same 0 as a menu closed without a choice, so the caller cannot
  // tell them apart.
  if (menu == nullptr) return 0;
  for (const EditMenuItem& item : items) {
    // Command 0 marks a separator, which keeps 0 free to mean that nothing was chosen.
    if (item.command != 0) AppendMenuCommandItem(item.text, menu, item.command);
    else AddMenuSeparator(-1, menu, nullptr);
  }
  // A positive width overrides the measured one in MeasurePopupMenu, so long texts do not widen
  // the menu.
  menu->requestedWidth = kEditMenuWidth;
  // The answer only: the edit procedure sends the chosen message to the control itself.
  const int32_t chosen = TrackPopupMenuLoop(menu, screen.x, screen.y, 0, MTF_VISIBLE, kMenuTargetScript);
  VMENUWINDOW_Delete(menu);
  // Negative results also count as no choice, so commands must stay within the positive int32_t
  // range.
  return chosen > 0 ? static_cast<UINT>(chosen) : 0;
}

UINT RunPageContextMenu(HWND owner, const std::vector<platform::user::PopupMenuItem>& items, POINT screen) {
  VMENUWINDOW* menu = CreateVMenuWindowRecord("VYRCCPageContextMenu", "#vyrcc#page context menu", owner, -1, -1);
  if (menu == nullptr) return 0;
  for (const platform::user::PopupMenuItem& item : items) {
    if (item.command != 0) AppendMenuCommandItem(item.text.c_str(), menu, item.command);
    else AddMenuSeparator(-1, menu, nullptr);
  }
  menu->requestedWidth = kEditMenuWidth;
  const int32_t chosen = TrackPopupMenuLoop(menu, screen.x, screen.y, 0, MTF_VISIBLE, kMenuTargetScript);
  VMENUWINDOW_Delete(menu);
  return chosen > 0 ? static_cast<UINT>(chosen) : 0;
}

// The result points into the menu record itself, so it must not be kept beyond the record's life.
CursorSlot* MenuWindowCursorSlot(HWND top) {
  if (top == nullptr || !IsWindow(top)) return nullptr;
  char name[64] = {};
  GetClassNameA(top, name, sizeof name);
  // The class is checked before the property is read, because the cast below is only right for a
  // property set on a menu window.
  if (!platform::EqualsNoCase(name, kMenuWindowClass)) return nullptr;
  auto* menu = static_cast<VMENUWINDOW*>(GetPropA(top, kMenuRecordProperty));
  return VMenuWindowIsValid(menu) ? &menu->cursorSlot : nullptr;
}

HWND MenuWindowOwner(HWND window) {
  if (window == nullptr || !IsWindow(window)) return nullptr;
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  if (!platform::EqualsNoCase(name, kMenuWindowClass)) return nullptr;
  auto* menu = static_cast<VMENUWINDOW*>(GetPropA(window, kMenuRecordProperty));
  // The owner can be destroyed before its menu, so its handle is tested as well as the record.
  return VMenuWindowIsValid(menu) && IsWindow(menu->ownerWindow) ? menu->ownerWindow : nullptr;
}

void InstallMenuWindowHooks() {
  SetMenuOwnerLookup(&MenuWindowOwner);
  SetPopupMenuHider(&HideCurrentPopupMenu);
  SetEditContextMenuRunner(&RunEditContextMenu);
  platform::user::SetPopupMenuRunner(&RunPageContextMenu);
  SetMenuCursorSlotLookup(&MenuWindowCursorSlot);
}

}  // namespace vyr::ui
