// Measuring a popup menu and placing it on its monitor: the menu opens downward and to the
// right where it fits, flips upward or to the left where it does not, keeps opening to the
// left once it did, and gets scroll buttons when its items do not fit on the monitor.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/gdi/gdi.h"
#include "ui/menu/menu_model.h"

namespace vyr::ui {

constexpr uint32_t MENU_ALIGN_LEFT = 0x1;
constexpr uint32_t MENU_ALIGN_UP = 0x2;
constexpr uint32_t MENU_ALIGN_RIGHT = 0x4;
constexpr uint32_t MENU_ALIGN_DOWN = 0x8;
constexpr int kMenuSeparatorHeight = 10;
constexpr int kMenuScrollButtonHeight = 16;

// Measures an item's text (bold or not); the layout keeps the width on the item.
using MenuTextMeasure = std::function<SIZE(const std::string& text, bool bold)>;

struct MenuSize {
  int32_t width = 0;
  int32_t naturalHeight = 0;
  bool arrows = false;
};
// The width and natural height of the menu's items (the item heights are those of
// `MenuItemHeight`).
MenuSize MeasurePopupMenu(VMENUWINDOW* menu, const MenuTextMeasure& measure);
int32_t MenuItemHeight(const MenuItem& item, const MenuTextMeasure& measure);

struct MenuPlacementInput {
  RECT bounds{};          // the monitor under the cursor
  POINT position{};       // requested screen position
  int32_t width = 0;      // measured width (before the frame)
  int32_t naturalHeight = 0;
  int32_t requestedWidth = -1, requestedHeight = -1;
  RECT frame{};           // the skin frame's left, top, right, bottom
  bool submenu = false;
  int32_t openerHeight = 0;  // height of the item that opened a submenu
  uint32_t placementMode = 0;
  bool opensLeft = false;
};

struct MenuPlacement {
  RECT rect{};  // screen rectangle of the menu window
  uint32_t alignment = 0;
  bool opensLeft = false;
  bool scrollButtons = false;
};

MenuPlacement PlacePopupMenu(const MenuPlacementInput& in);

}  // namespace vyr::ui
