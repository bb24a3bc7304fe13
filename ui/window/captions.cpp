/*
 * Works out where a skinned window's caption goes and paints its title there, and separately gives
 * the content rectangle less the footer. Painting copies the title settings under the skin's paint
 * lock, then draws from the copy with the lock released. The rectangle is computed by the same
 * function that callers can use alone, so both agree on the place.
 */
#include "ui/window/captions.h"

#include <memory>
#include <mutex>

#include "platform/text.h"
#include "ui/image/draw.h"
#include "ui/markup/markup.h"
#include "ui/skin/paint.h"
#include "ui/window/skin_frame.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

// Markup renderer flags of a caption: one line, ellipsis; 0x100 adds bold.
constexpr uint32_t kCaptionFormat = 0x100010;
constexpr uint32_t kCaptionBold = 0x100;

uint32_t Colour(int64_t value) { return value < 0 ? 0 : static_cast<uint32_t>(value); }

}  // namespace

int GetCaptionTextRect(SkinHandle skin, HWND window, RECT* out) {
  if (!skin.IsValid() || out == nullptr) return 0;
  SkinRect position;
  int32_t height = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    position = skin->title.position;
    height = skin->title.font.height;
  }
  RECT content{};
  GetSkinClientRect(window, &content);
  // Each side falls back on its own when negative. The top is settled before the bottom, which
  // builds on it: content top 30 and font height 16 give 30 to 46.
  out->left = position.left < 0 ? content.left : position.left;
  out->top = position.top < 0 ? content.top : position.top;
  // The right end mirrors the left inset inside the content rectangle.
  out->right = position.right < 0 ? content.right - position.left - content.left : position.right;
  // One line of the title font below the caption's top.
  out->bottom = position.bottom < 0 ? out->top + height : position.bottom;
  return 1;
}

int PaintSkinCaption(HWND window, HDC dc, bool active, SkinHandle skin) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record) || record->title.empty() || !skin.IsValid()) return 0;
  if ((GetWindowLongA(window, GWL_STYLE) & WS_CHILD) || IsIconic(window)) return 0;
  SkinTitle title;
  {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    title = skin->title;
  }
  if (title.font.height <= 0) return 0;
  HDC own = nullptr;
  // Remembers a DC obtained here, so that only this one is released at the end and the caller's is
  // left alone.
  if (dc == nullptr) dc = own = GetWindowDC(window);
  if (dc == nullptr) return 0;
  RECT rect{};
  GetCaptionTextRect(skin, window, &rect);
  const uint32_t back = Colour(active ? title.activeBack : title.inactiveBack);
  const int64_t foreValue = active ? title.activeFore : title.inactiveFore;
  // An unset text colour becomes 0xFF000000, while an unset back colour becomes 0 and skips the
  // fill.
  const uint32_t fore = foreValue < 0 ? 0xFF000000u : static_cast<uint32_t>(foreValue);
  if (back != 0) {
    HBRUSH brush = CreateColorBrush(dc, back);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
  }
  TextDrawContext context;
  context.dc = dc;
  const uint32_t format = title.font.weight < 700 ? kCaptionFormat : (kCaptionFormat | kCaptionBold);
  DrawTextWithFont(nullptr, context, platform::AnsiToWide(record->title), &rect, title.font.face, title.font.height,
                   fore, format);
  if (own != nullptr) ReleaseDC(window, own);
  return 1;
}

// Returns 0 only when the content rectangle itself fails; without a skin, definitions or frame
// layer it is left whole, with 1.
int GetSkinClientRect2(HWND window, RECT* out) {
  if (!GetSkinClientRect(window, out)) return 0;
  SkinHandle skin = GetWindowSkin(window);
  if (!skin.IsValid()) {
    BaseWindowHandle record = GetTopBaseWindow(window);
    // The record's skin stands in only when the record is this window's own, not that of another
    // window.
    if (IsBaseWindowHandleValid(record) && record->window == window) skin = record->skin;
  }
  if (!skin.IsValid() || skin->definitions == nullptr) return 1;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  const int frame = SkinFrameLayer(skin.get());
  if (frame < 0) return 1;
  // A reference into the skin, not a copy, so the lock must last until the insets are applied.
  const SkinRect& footer = skin->layers[frame].footer.area;
  ApplyRectInsetsEx(out, RECT{footer.left, footer.top, footer.right, footer.bottom}, false);
  return 1;
}

}  // namespace vyr::ui
