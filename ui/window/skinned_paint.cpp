/*
 * Draws the skin's layers and then the caption into a memory DC of the window's full size and
 * flushes that to the target DC, so the caption lies over the layers and partial drawing stays off
 * the screen.
 */
#include "ui/window/skinned_paint.h"

#include <mutex>

#include "platform/gdi/gdi.h"
#include "ui/image/draw.h"
#include "ui/skin/paint.h"
#include "ui/window/captions.h"
#include "ui/window/window_record.h"

namespace vyr::ui {

LRESULT PaintSkinnedWindow(HWND window, SkinHandle skin, UINT message, WPARAM wParam, LPARAM lParam) {
  if (GetPropA(window, kPaintingDefaultProperty) || !skin.IsValid() || skin->definitions == nullptr) {
    return DefWindowProcA(window, message, wParam, lParam);
  }
  const bool painting = message == WM_PAINT;
  RECT update{};
  // This return comes before BeginPaint, so it leaves no EndPaint owed.
  if (painting && !GetUpdateRect(window, &update, FALSE)) return 1;
  PAINTSTRUCT ps{};
  HDC dc = painting ? BeginPaint(window, &ps) : reinterpret_cast<HDC>(wParam);
  if (dc == nullptr) return 0;
  RECT r{};
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  // Children paint themselves: the window never draws over them.
  ExcludeVisibleChildren(window, dc, nullptr);
  MemoryDC memory;
  const RECT whole{0, 0, width, height};
  if (width > 0 && height > 0 && CreateMemoryDC(dc, &memory, width, height, &whole, nullptr) != nullptr) {
    SKINPaintLayers(skin.get(), memory.dc, &whole, 0, 0, width, height);
    PaintSkinCaption(window, memory.dc, GetActiveWindow() == window, skin);
    FlushMemoryDC(&memory, dc, false);
  }
  // Only WM_PAINT got its DC from BeginPaint; one passed in wParam stays the caller's.
  if (painting) EndPaint(window, &ps);
  return 0;
}

}  // namespace vyr::ui
