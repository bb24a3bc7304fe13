/*
 * Hit-tests the skin's layers at the cursor with the paint code's own test, under the skin's paint
 * lock, and returns a copy of the chosen layer's tip.
 */
#include "ui/window/skin_tips.h"

#include <mutex>

#include "platform/user/input.h"
#include "ui/skin/paint.h"
#include "ui/window/window_record.h"

namespace vyr::ui {

std::optional<std::string> GetSkinTooltipAtCursor(HWND window, int* item) {
  if (item != nullptr) *item = -1;
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record) || !record->skin.IsValid()) return std::nullopt;
  VYRBASESKIN* skin = record->skin.get();
  POINT p{};
  GetCursorPos(&p);
  ScreenToClient(window, &p);
  HWND owner = skin->window != nullptr && IsWindow(skin->window) ? skin->window : window;
  RECT r{};
  GetWindowRect(owner, &r);
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  SkinStateSet* set = SKINSelectStateSet(skin->customName, skin, skin->paintFlags);
  bool tested = false;
  for (int i = 0; i < kSkinMaxLayers && !tested; ++i) tested = (set->flags[i] & SKIN_SET_HIT) != 0;
  if (!tested) return std::nullopt;
  if (!SKINHitTestLayers(skin, p.x, p.y, r.right - r.left, r.bottom - r.top, skin->layerCount, true)) {
    return std::nullopt;
  }
  // A tip layer of 0 or more replaces the hovered one: with hoverLayer 2 and tipLayer 5 the answer
  // is layer 5. The range check below covers both sources, so neither can index outside the skin's
  // layers.
  int index = skin->hoverLayer;
  if (set->tipLayer >= 0) index = set->tipLayer;
  if (index < 0 || index >= skin->layerCount) return std::nullopt;
  if (item != nullptr) *item = index;
  return skin->layers[index].tip;
}

}  // namespace vyr::ui
