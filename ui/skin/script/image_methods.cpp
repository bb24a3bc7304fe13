/*
 * Measures laid-out text and rescales image files for script, and plugs both operations into the
 * shared image hooks. Each operation checks its input first, makes its own device contexts and
 * bitmaps, and frees them before it returns, so nothing is kept between calls. Installation reads
 * the hook set in force, replaces two entries and writes the set back, which leaves hooks put
 * there by others in place.
 */
#include "ui/skin/script/image_methods.h"

#include <memory>

#include "platform/gdi/gdi.h"
#include "platform/text.h"
#include "services/methods/input_methods.h"
#include "ui/image/draw.h"
#include "ui/image/image.h"
#include "ui/markup/markup.h"
#include "ui/values/values.h"

bool SKINMeasureWindowText(HWND window, const std::string& text, const std::string& rectangle, uint32_t flags,
                           int* width, int* height) {
  if (window == nullptr || !IsWindow(window) || width == nullptr || height == nullptr) return false;
  SkinRect parsed;
  ParseSkinRect(rectangle.c_str(), &parsed, nullptr);
  RECT r{parsed.left, parsed.top, parsed.right, parsed.bottom};
  HDC dc = GetWindowDC(window);
  if (dc == nullptr) return false;
  TextDrawContext context;
  context.dc = dc;
  std::unique_ptr<VYRTEXTOUT> cache;
  // The renderer changes r to the space the text takes, and the results below are read from it.
  DrawTextWithFont(&cache, context, platform::AnsiToWide(text), &r, GetSystemFontFace(), GetSystemFontSize(), 0,
                   flags);
  ReleaseDC(window, dc);
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return true;
}

bool SKINResizeImageFile(const std::string& source, const std::string& destination, int width, int height,
                         bool keepAspect) {
  if (source.empty() || destination.empty() || width <= 0) return false;
  BitmapHandle image = SKINLoadImage(source, 0, nullptr);
  if (!image || image->handle == nullptr || image->type != IMAGE_BITMAP || image->width <= 0 || image->height <= 0) return false;
  // The product is formed in 64 bits and the quotient is cut: 400 x 300 at width 200 gives height
  // 150, while 1000 x 1 at width 100 gives 0 and is refused below.
  const int64_t newHeight = keepAspect ? int64_t{width} * image->height / image->width : height;
  if (newHeight <= 0 || newHeight > 32767 || width > 32767) return false;
  HBITMAP scaled = Create32BitDIBSection(width, static_cast<int32_t>(newHeight));
  if (scaled == nullptr) return false;
  HDC from = CreateCompatibleDC(nullptr);
  HDC to = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFrom = SelectObject(from, static_cast<HGDIOBJ>(image->handle));
  HGDIOBJ oldTo = SelectObject(to, scaled);
  const BOOL drawn = StretchBlt(to, 0, 0, width, static_cast<int>(newHeight), from, 0, 0, image->width,
                                image->height, SRCCOPY);
  // Both bitmaps leave their DCs before saving and deletion, as a bitmap still selected into a DC
  // cannot be deleted.
  SelectObject(from, oldFrom);
  SelectObject(to, oldTo);
  DeleteDC(from);
  DeleteDC(to);
  const bool saved = drawn && SaveImageFileByExtension(destination, scaled) != 0;
  DeleteObject(scaled);
  return saved;
}

void SKINInstallImageMethods() {
  VYRCCImageHooks hooks = VYRCCGetImageHooks();
  hooks.measureText = &SKINMeasureWindowText;
  hooks.resizeImage = &SKINResizeImageFile;
  VYRCCSetImageHooks(hooks);
}
