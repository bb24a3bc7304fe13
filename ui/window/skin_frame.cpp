#include "ui/window/skin_frame.h"

#include "platform/user/input.h"
#include "ui/skin/paint.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {

int SkinFrameLayer(VYRBASESKIN* skin) {
  if (skin == nullptr || skin->layerCount <= 0) return -1;
  SkinStateSet* set = SKINSelectStateSet(skin->customName, skin, skin->paintFlags);
  const int first = set != nullptr && set->listed > 0 ? set->order[0] : 0;
  return first >= 0 && first < skin->layerCount ? first : 0;
}

int SkinBorderHitTest(int x, HWND window, int y) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record)) return HTNOWHERE;
  VYRBASESKIN* skin = record->skin.get();
  const int frame = SkinFrameLayer(skin);
  if (frame < 0) return HTNOWHERE;
  const SkinLayer& layer = skin->layers[frame];
  const int M = layer.resizeSides;
  const int B = layer.resizeBorder;
  if (M == 0) return HTNOWHERE;
  POINT p{};
  GetCursorPos(&p);
  if (x != -1) p.x = x;
  if (y != -1) p.y = y;
  RECT w{};
  if (!GetWindowRect(window, &w)) return HTNOWHERE;
  const int zone = SKINLayoutLayer(frame, skin, p.x, p.y, w);
  auto outside = [&](LONG px, LONG py) { return px < w.left || px >= w.right || py < w.top || py >= w.bottom; };
  const bool nearLeft = outside(p.x - B, p.y), nearRight = outside(p.x + B, p.y);
  const bool nearTop = outside(p.x, p.y - B), nearBottom = outside(p.x, p.y + B);
  const bool left = M & kResizeLeft, top = M & kResizeTop, right = M & kResizeRight, bottom = M & kResizeBottom;
  // A corner: both of its edges, or the one that is on.
  auto corner = [](bool nearA, bool onA, int codeA, bool nearB, bool onB, int codeB, int both) {
    if (nearA && nearB) {
      if (onA && onB) return both;
      if (onA) return codeA;
      if (onB) return codeB;
      return HTNOWHERE;
    }
    if (nearA && onA) return codeA;
    if (nearB && onB) return codeB;
    return HTNOWHERE;
  };
  switch (zone) {
    case 1: return corner(nearLeft, left, HTLEFT, nearTop, top, HTTOP, HTTOPLEFT);
    case 2: return nearTop && top ? HTTOP : HTNOWHERE;
    case 3: return corner(nearRight, right, HTRIGHT, nearTop, top, HTTOP, HTTOPRIGHT);
    case 4: return nearLeft && left ? HTLEFT : HTNOWHERE;
    case 6: return nearRight && right ? HTRIGHT : HTNOWHERE;
    case 7: return corner(nearLeft, left, HTLEFT, nearBottom, bottom, HTBOTTOM, HTBOTTOMLEFT);
    case 8: return nearBottom && bottom ? HTBOTTOM : HTNOWHERE;
    case 9: return corner(nearRight, right, HTRIGHT, nearBottom, bottom, HTBOTTOM, HTBOTTOMRIGHT);
    default: return HTNOWHERE;
  }
}

int GetSkinClientRect(HWND window, RECT* out) {
  RECT w{};
  if (out == nullptr || !GetWindowRect(window, &w)) return 0;
  *out = RECT{0, 0, w.right - w.left, w.bottom - w.top};
  SkinHandle skin = GetWindowSkin(window);
  if (!skin.IsValid()) {
    // A container window's own skin is the one of its record.
    BaseWindowHandle record = GetTopBaseWindow(window);
    if (IsBaseWindowHandleValid(record) && record->window == window) skin = record->skin;
  }
  if (!skin.IsValid()) return 1;
  if (skin->definitions == nullptr) {
    RECT client{};
    GetClientRect(window, &client);
    *out = RECT{0, 0, client.right, client.bottom};
    return 1;
  }
  const int frame = SkinFrameLayer(skin.get());
  if (frame < 0) return 1;
  const SkinRect& area = skin->layers[frame].client.area;
  ApplyRectInsetsEx(out, RECT{area.left, area.top, area.right, area.bottom}, false);
  return 1;
}

int AppBarSizingCode(int edge, int code) {
  if (edge == 0) return code == HTRIGHT ? code : HTNOWHERE;
  if (edge == 2) return code == HTLEFT ? code : HTNOWHERE;
  return code;
}

}  // namespace vyr::ui
