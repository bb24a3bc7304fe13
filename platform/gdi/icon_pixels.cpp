/*
 * Turns an icon handle into a top-down pixel array by reading its colour bitmap and, when no pixel
 * has any alpha, working out opacity from the mask.
 */
#include "platform/gdi/icon_pixels.h"

#include <algorithm>

namespace gdi {

bool ReadIconPixels(HICON icon, platform::user::IconPixels* out) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return false;
  auto rows = [](HBITMAP bitmap, int* width, int* height, std::vector<uint32_t>* pixels) {
    BITMAPINFO bi{};
    // With null bits this call only fills in the header, whose size and format the second call
    // then reuses.
    if (bitmap == nullptr || GetDIBits(nullptr, bitmap, 0, 0, nullptr, &bi, DIB_RGB_COLORS) == 0) return false;
    *width = bi.bmiHeader.biWidth;
    *height = bi.bmiHeader.biHeight;
    if (*width <= 0 || *height <= 0) return false;
    bi.bmiHeader.biHeight = -*height;  // top row first
    pixels->assign(static_cast<size_t>(*width) * static_cast<size_t>(*height), 0);
    return GetDIBits(nullptr, bitmap, 0, static_cast<UINT>(*height), pixels->data(), &bi, DIB_RGB_COLORS) == *height;
  };
  bool read = rows(info.hbmColor, &out->width, &out->height, &out->argb);
  std::vector<uint32_t> mask;
  int maskWidth = 0, maskHeight = 0;
  const bool anyAlpha =
      std::any_of(out->argb.begin(), out->argb.end(), [](uint32_t p) { return (p >> 24) != 0; });
  // One index serves both arrays, so a mask of another size is not used; the icon then becomes
  // fully opaque, as it does without a mask.
  if (read && !anyAlpha && rows(info.hbmMask, &maskWidth, &maskHeight, &mask) && maskWidth == out->width &&
      maskHeight == out->height) {
    for (size_t i = 0; i < out->argb.size(); ++i) {
      // The mask's own top byte is ignored: mask 0xFF000000 counts as black and turns colour
      // 0x00112233 into 0xFF112233.
      if ((mask[i] & 0xFFFFFFu) == 0) out->argb[i] |= 0xFF000000u;
    }
  } else if (read && !anyAlpha) {
    for (uint32_t& p : out->argb) p |= 0xFF000000u;
  }
  // A failed read also gets here, so both copies are released either way.
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return read;
}

}  // namespace gdi
