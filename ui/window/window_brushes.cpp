/*
 * Gives controls the text colour, background colour and brush of their skin, and fills their
 * background. AnswerControlColor picks a paint state and passes it to SetControlBackgroundBrush,
 * which keeps the brush as a property of the control and replaces it on each call.
 * PaintControlBackground needs no kept brush: it fills with the skin's colour or falls back to the
 * parent's background.
 */
#include "ui/window/window_brushes.h"

#include <mutex>

#include "ui/image/draw.h"
#include "ui/skin/paint.h"
#include "ui/window/skin_frame.h"
#include "ui/window/window_events.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

constexpr DWORD kReadOnlyEdit = 0x0800;  // ES_READONLY

}  // namespace

HBRUSH SetControlBackgroundBrush(HWND control, HDC dc, int32_t paintState) {
  // The old brush is first replaced in the device context, because GDI does not delete a brush
  // properly while it is selected there.
  if (HANDLE old = GetPropA(control, kBackgroundBrushProperty)) {
    if (dc != nullptr) SelectObject(dc, GetStockObject(NULL_BRUSH));
    DeleteObject(old);
    RemovePropA(control, kBackgroundBrushProperty);
  }
  // State -1 only frees the kept brush and makes no new one.
  if (paintState == -1) return nullptr;
  SkinHandle skin = GetWindowSkin(control);
  if (!skin.IsValid()) return nullptr;
  uint32_t fore = 0, back = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    SKINSelectStateSet(skin->customName, skin.get(), skin->paintFlags);
    const int frame = SkinFrameLayer(skin.get());
    if (frame >= 0) {
      // Only the low 16 bits choose the colours; without a frame layer both stay 0, which is
      // black.
      const int32_t state = paintState & 0xFFFF;
      fore = SKINGetColorAreaRecord(frame, skin.get(), state);
      back = SKINGetColorAreaColor(frame, skin.get(), state);
    }
  }
  if (dc != nullptr) {
    SetColorText(fore, dc);
    SetColorBk(back, dc);
  }
  HBRUSH brush = CreateColorBrush(dc, back);
  if (brush != nullptr) SetPropA(control, kBackgroundBrushProperty, brush);
  // The control's property still owns this brush, so the caller must not delete it. It is valid
  // until the next call for the same control.
  return brush;
}

int PaintControlBackground(HWND window, HDC dc, const RECT& rect) {
  HWND top = GetTopLevelAncestor(window);
  SkinHandle skin = GetWindowSkin(window);
  if (top != nullptr && FindBrowserHostChild(top) != nullptr && skin.IsValid()) {
    const int32_t state = GetButtonPaintState(window);
    uint32_t color = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
      color = SKINGetColorAreaColor(0, skin.get(), state & 0xFFFF);
    }
    return gdi::FillRectColor(dc, rect, color) ? 1 : 0;
  }
  const POINT offset{rect.left, rect.top};
  return top != nullptr ? SKINPaintParentBackground(rect, dc, window, top, &offset) : 0;
}

HBRUSH AnswerControlColor(WPARAM dc, LPARAM control) {
  HWND child = reinterpret_cast<HWND>(control);
  char name[32] = {};
  GetClassNameA(child, name, sizeof name);
  const bool readOnlyEdit = std::string_view(name) == "EDIT" && (GetWindowLongA(child, GWL_STYLE) & kReadOnlyEdit);
  return SetControlBackgroundBrush(child, reinterpret_cast<HDC>(dc),
                                   readOnlyEdit ? SKIN_PAINT_DISABLED : GetButtonPaintState(child));
}

}  // namespace vyr::ui
