// Menu measuring and placement.
#include "ui/menu/menu_layout.h"

#include <algorithm>

namespace vyr::ui {
namespace {

// The no-icon flag wins when both flags are set.
int IconArea(uint32_t flags) {
  if (flags & MIF_NO_ICON_AREA) return 0;
  return (flags & MIF_LARGE_ICON) ? 32 : 16;
}

int MarkArea(const MenuItem& item) {
  return (item.flags & MIF_NO_MARK_AREA) || item.IsSeparator() ? 0 : 16;
}

}  // namespace

// Uses the same formula as MeasurePopupMenu, so the two must change together. A text 13 high
// beside a 16 pixel icon gives 16 + 8 = 24; a large icon gives 40.
int32_t MenuItemHeight(const MenuItem& item, const MenuTextMeasure& measure) {
  if (item.flags & MIF_SEPARATOR) return kMenuSeparatorHeight;
  const SIZE text = measure(item.text, (item.flags & MIF_BOLD) != 0);
  return std::max<int32_t>(text.cy, IconArea(item.flags)) + 8;
}

// Besides returning the totals, this stores each item's text width and height in the item. An
// invalid menu gives a default MenuSize.
MenuSize MeasurePopupMenu(VMENUWINDOW* menu, const MenuTextMeasure& measure) {
  MenuSize size;
  if (!VMenuWindowIsValid(menu)) return size;
  int32_t maxText = 0, icon = 16, mark = 16;
  for (auto& item : menu->items) {
    if (item->flags & (MIF_SUBMENU | MIF_CALLBACK)) size.arrows = true;
    icon = IconArea(item->flags);
    mark = MarkArea(*item);
    const SIZE text = measure(item->text, (item->flags & MIF_BOLD) != 0);
    item->textWidth = text.cx;
    maxText = std::max<int32_t>(maxText, text.cx);
    item->height = (item->flags & MIF_SEPARATOR) ? kMenuSeparatorHeight
                                                 : std::max<int32_t>(text.cy, IconArea(item->flags)) + 8;
    size.naturalHeight += item->height;
  }
  // For a single submenu item with mark, small icon and a text 100 wide: 16 + 16 + 100 + 24 + 16 =
  // 172.
  size.width = menu->requestedWidth > 0 ? menu->requestedWidth : mark + icon + maxText + 24 + (size.arrows ? 16 : 0);
  return size;
}

MenuPlacement PlacePopupMenu(const MenuPlacementInput& in) {
  MenuPlacement out;
  // Placement is computed relative to the bounds' corner, so bounds that do not start at 0,0 work
  // too; the corner is added back at the end.
  const int32_t W = in.bounds.right - in.bounds.left, H = in.bounds.bottom - in.bounds.top;
  int32_t x = in.position.x - in.bounds.left, y = in.position.y - in.bounds.top;
  int32_t width = in.width;
  const int32_t natural = in.naturalHeight;
  int32_t height = in.requestedHeight > 0 ? in.requestedHeight : natural;
  // -1 asks for the automatic size; only a request below -1 caps it.
  auto cap = [&]() {
    if (in.requestedWidth < -1) width = std::min(width, -in.requestedWidth);
    if (in.requestedHeight < -1) height = std::min(height, -in.requestedHeight);
  };
  // Capping comes before the frame is added, so it limits the content: a requested height of -200
  // with a frame of 2 + 2 allows 204 in all.
  cap();
  width += in.frame.left + in.frame.right;
  height += in.frame.top + in.frame.bottom;
  out.alignment = MENU_ALIGN_DOWN;

  if (in.placementMode & 0x2) {
    y -= height;
    out.alignment = MENU_ALIGN_UP;
  } else if (y + height > H) {
    // A submenu near the top keeps opening downwards, shortened to the space left. Without a
    // frame, natural 400 at y 300 in a height of 600 becomes 300 high and gets scroll buttons.
    if (in.submenu && y < natural && (H - y >= natural || H - y >= y)) {
      height = H - y;
    } else {
      // Without a frame, a submenu 200 high at y 500 with an opener 24 high moves to 324, so its
      // bottom is at 524, the opener's lower edge.
      if (in.submenu)
        y += in.openerHeight - natural;
      else
        y -= height;
      out.alignment = MENU_ALIGN_UP;
    }
  }
  if (x + width > W || in.opensLeft) {
    x = W - width;
    out.alignment |= MENU_ALIGN_LEFT;
    out.opensLeft = true;
  } else {
    out.alignment |= MENU_ALIGN_RIGHT;
  }
  // Opening upwards can give a negative y: 100 - 300 = -200 becomes 0, and the menu then covers
  // the requested point.
  x = std::max(x, 0);
  y = std::max(y, 0);
  if (width - x > W) x = 0, width = W;
  if (height - y > H) y = 0, height = H;
  x += in.bounds.left;
  y += in.bounds.top;
  // Compared only once the height is final, since the steps above may have shortened it.
  out.scrollButtons = natural + in.frame.top + in.frame.bottom > height;
  if (in.submenu) x += (out.alignment & MENU_ALIGN_LEFT) ? 1 : -1;
  out.rect = {x, y, x + width, y + height};
  return out;
}

}  // namespace vyr::ui
