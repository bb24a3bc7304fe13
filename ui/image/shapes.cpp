// Fills, gradients and rounded rectangles in pixel units, clip helpers, and saving a bitmap
// through the encoder its file extension names.
#include <algorithm>
#include <cstring>

#include "platform/file.h"
#include "platform/replace_file.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "ui/image/draw.h"
#include "ui/image/encoders.h"

int GdiplusFillGradientRect(HDC dc, const RECT& box, uint32_t first, uint32_t second, float angle, bool centred) {
  int w = box.right - box.left, h = box.bottom - box.top;
  if (angle == 0 && centred) {
    gdi::FillGradientRect(dc, box.left, box.top, w, h, {first, second, first}, {0.0, 0.5, 1.0}, 0);
  } else {
    gdi::FillGradientRect(dc, box.left, box.top, w, h, {first, second}, {0.0, 1.0}, angle);
  }
  return 1;
}

int GdiplusFillRect(HDC dc, const RECT& box, uint32_t color, bool gradient, uint32_t second, int32_t gradientFlags) {
  if (gradient) return GdiplusFillGradientRect(dc, box, color, second, 0, gradientFlags != 0);
  gdi::FillRectColor(dc, box, color);
  return 1;
}

HRGN GdiplusDrawRoundRect(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, const int32_t diameters[4],
                          int32_t lineWidth, uint32_t lineColor, uint32_t fillColor, int32_t flags) {
  double fx = x, fy = y, fw = width, fh = height;
  if (!(flags & ROUNDRECT_INSET_PEN) && lineWidth > 1) {
    // The pen is centred on the path: move the shape in by half the pen.
    fx += lineWidth / 2.0;
    fy += lineWidth / 2.0;
    fw -= lineWidth;
    fh -= lineWidth;
  }
  if (flags & ROUNDRECT_REGION_ONLY) {
    // The path leaves out its last row and column; one more each way gives the region the
    // rectangle's full size.
    gdi::Path path;
    GdiplusAddRoundRectPath(static_cast<int32_t>(fx), static_cast<int32_t>(fy), static_cast<int32_t>(fw) + 1,
                            static_cast<int32_t>(fh) + 1, &path, diameters);
    return gdi::PathRegion(path);
  }
  int d[4] = {diameters[0], diameters[1], diameters[2], diameters[3]};
  gdi::FillRoundRect(dc, fx, fy, fw, fh, d, fillColor, lineColor, lineWidth, (flags & ROUNDRECT_INSET_PEN) != 0,
                     !(flags & ROUNDRECT_NO_ANTIALIAS));
  return nullptr;
}

int GdiplusAddRoundRectPath(int32_t x, int32_t y, int32_t width, int32_t height, gdi::Path* path,
                            const int32_t diameters[4]) {
  if (path == nullptr) return 0;
  path->Reset();
  if (diameters[0] == 0 && diameters[1] == 0 && diameters[2] == 0 && diameters[3] == 0) {
    path->AddRectangle(x, y, width - 1, height - 1);
    path->CloseFigure();
    return 1;
  }
  int32_t d[4];
  for (int i = 0; i < 4; ++i) d[i] = diameters[i] == 0 ? 1 : diameters[i];
  // The last pixel column and row are the shape's edge, hence the - 1.
  path->AddArc(x, y, d[0], d[0], 180, 90);
  path->AddArc(x + width - d[1] - 1, y, d[1], d[1], 270, 90);
  path->AddArc(x + width - d[2] - 1, y + height - d[2] - 1, d[2], d[2], 0, 90);
  path->AddArc(x, y + height - d[3] - 1, d[3], d[3], 90, 90);
  path->CloseFigure();
  return 1;
}

HRGN CopyClipRegion(HDC dc) {
  // The clip box is the one shape every DC can report; the clip rectangles themselves are
  // the DC's own business.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  RECT box;
  POINT origin{0, 0};
  GetViewportOrgEx(dc, &origin);
  if (GetClipBox(dc, &box) != RGN_ERROR) {
    OffsetRect(&box, origin.x, origin.y);
    SetRectRgn(region, box.left, box.top, box.right, box.bottom);
  }
  return region;
}

void SelectClipRegionAndDelete(HDC dc, HRGN region) {
  SelectClipRgn(dc, region);
  if (region != nullptr) DeleteObject(region);
}

namespace {

int SaveBmp(std::string_view path, HBITMAP bitmap) { return SaveBitmapFile(bitmap, path); }

// Writes what an encoder made, whole or not at all; 0 when it made nothing or the file could not
// be written.
int WriteEncoded(std::string_view path, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return 0;
  return ReplaceFileContentsA(std::string(path).c_str(), bytes.data(), static_cast<DWORD>(bytes.size())) ? 1 : 0;
}

// JPEG at the quality an encoder takes when it is given none.
constexpr int kJpegQuality = 75;

// Class ids of this system's own encoders.
constexpr ImageEncoder kEncoders[] = {
    {{0x5b1e2a01, 0x7c3d, 0x4f10, {0x9a, 0x61, 0x42, 0x4d, 0x50, 0x00, 0x00, 0x01}}, u"image/bmp", SaveBmp},
    {{0x5b1e2a01, 0x7c3d, 0x4f10, {0x9a, 0x61, 0x50, 0x4e, 0x47, 0x00, 0x00, 0x02}}, u"image/png",
     [](std::string_view path, HBITMAP bitmap) { return WriteEncoded(path, EncodePng(bitmap)); }},
    {{0x5b1e2a01, 0x7c3d, 0x4f10, {0x9a, 0x61, 0x4a, 0x50, 0x47, 0x00, 0x00, 0x03}}, u"image/jpeg",
     [](std::string_view path, HBITMAP bitmap) { return WriteEncoded(path, EncodeJpeg(bitmap, kJpegQuality)); }},
    {{0x5b1e2a01, 0x7c3d, 0x4f10, {0x9a, 0x61, 0x47, 0x49, 0x46, 0x00, 0x00, 0x04}}, u"image/gif",
     [](std::string_view path, HBITMAP bitmap) { return WriteEncoded(path, EncodeGif(bitmap)); }},
    {{0x5b1e2a01, 0x7c3d, 0x4f10, {0x9a, 0x61, 0x54, 0x49, 0x46, 0x00, 0x00, 0x05}}, u"image/tiff",
     [](std::string_view path, HBITMAP bitmap) { return WriteEncoded(path, EncodeTiff(bitmap)); }},
};
constexpr int kEncoderCount = static_cast<int>(sizeof kEncoders / sizeof kEncoders[0]);

}  // namespace

int FindImageEncoder(std::u16string_view mimeType, CLSID* clsid) {
  for (int i = 0; i < kEncoderCount; ++i) {
    if (mimeType != kEncoders[i].mimeType) continue;
    if (clsid != nullptr) *clsid = kEncoders[i].clsid;
    return i;
  }
  return -1;
}

const ImageEncoder* ImageEncoderAt(int index) {
  return index >= 0 && index < kEncoderCount ? &kEncoders[index] : nullptr;
}

int SaveImageFileByExtension(std::string_view path, HBITMAP bitmap) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return 0;
  const std::string ext = platform::ToLowerAscii(path.substr(dot + 1));
  static constexpr struct {
    const char* extension;
    const char16_t* mimeType;
  } kTypes[] = {{"bmp", u"image/bmp"},
                {"jpg", u"image/jpeg"},
                {"gif", u"image/gif"},
                {"tif", u"image/tiff"},
                {"png", u"image/png"}};
  for (const auto& t : kTypes) {
    if (ext != t.extension) continue;
    // A type without an encoder on this system saves nothing.
    const ImageEncoder* encoder = ImageEncoderAt(FindImageEncoder(t.mimeType, nullptr));
    return encoder != nullptr ? encoder->save(path, bitmap) : 0;
  }
  return 0;
}

namespace {

// Replaces the destination rectangle of `target` by the part of `mask` inside `from`.
void CopyRegionPart(HRGN target, HRGN mask, const RECT& from, int32_t dx, int32_t dy) {
  if (from.right <= from.left || from.bottom <= from.top) return;
  HRGN dest = CreateRectRgn(from.left + dx, from.top + dy, from.right + dx, from.bottom + dy);
  CombineRgn(target, target, dest, RGN_DIFF);
  HRGN part = CreateRectRgn(from.left, from.top, from.right, from.bottom);
  CombineRgn(part, part, mask, RGN_AND);
  OffsetRgn(part, dx, dy);
  CombineRgn(target, target, part, RGN_OR);
  DeleteObject(part);
  DeleteObject(dest);
}

}  // namespace

void SKINBuildMaskRegion(POINT source, SIZE size, HRGN mask, HRGN target, const int32_t y[4], const int32_t x[4]) {
  if (target == nullptr || mask == nullptr) return;
  const int32_t sx = source.x, sy = source.y, W = size.cx, H = size.cy;
  const int32_t leftW = x[1] - x[0], midW = x[2] - x[1], rightW = x[3] - x[2];
  const int32_t midH = y[2] - y[1], bottomH = y[3] - y[2];
  // Copies the source rectangle (sx + fx, sy + fy, w, h) to (tx, ty).
  auto copy = [&](int32_t fx, int32_t fy, int32_t tx, int32_t ty, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    RECT from{sx + fx, sy + fy, sx + fx + w, sy + fy + h};
    CopyRegionPart(target, mask, from, tx - from.left, ty - from.top);
  };
  // Edges repeat up to the far corner; the last copy is cut there, so no strip of the target
  // between an edge and a corner is left out of the mask.
  auto repeat = [](int32_t start, int32_t step, int32_t limit, auto fn) {
    if (step <= 0) {
      fn(start, step);
      return;
    }
    for (int32_t at = start; at < limit; at += step) fn(at, std::min(step, limit - at));
  };
  if (leftW > 0) {
    copy(x[0], y[0], 0, 0, x[1], y[1]);
    repeat(y[1], midH, H - bottomH, [&](int32_t at, int32_t len) { copy(x[0], y[1], 0, at, x[1], len); });
    copy(x[0], y[2], 0, H - bottomH, x[1], bottomH);
  }
  if (midW > 0) {
    repeat(x[1], midW, W - rightW, [&](int32_t at, int32_t len) {
      copy(x[1], y[0], at, 0, len, y[1]);
      copy(x[1], y[2], at, H - bottomH, len, bottomH);
    });
  }
  if (rightW > 0) {
    copy(x[2], y[0], W - rightW, 0, rightW, y[1]);
    repeat(y[1], midH, H - bottomH,
           [&](int32_t at, int32_t len) { copy(x[2], y[1], W - rightW, at, rightW, len); });
    copy(x[2], y[2], W - rightW, H - bottomH, rightW, bottomH);
  }
}

HDC GetPaintMessageDC(UINT message, HWND window, RECT* clip, WPARAM wParam, LPARAM lParam, PAINTSTRUCT* paint) {
  HDC dc = nullptr;
  switch (message) {
    case WM_PAINT:
      if (paint == nullptr) return nullptr;
      dc = BeginPaint(window, paint);
      if (dc != nullptr && clip != nullptr) *clip = paint->rcPaint;
      return dc;
    case WM_NCPAINT:
      // wParam 1 is the whole window; anything above is the region to update.
      dc = wParam > 1 ? GetDCEx(window, reinterpret_cast<HRGN>(wParam),
                                DCX_WINDOW | DCX_CLIPCHILDREN | DCX_PARENTCLIP | DCX_INTERSECTRGN)
                      : GetWindowDC(window);
      break;
    case WM_PRINT:
    case WM_PRINTCLIENT:
      DefWindowProcA(window, message, wParam, lParam);
      dc = reinterpret_cast<HDC>(wParam);
      break;
    case WM_ERASEBKGND:
      dc = reinterpret_cast<HDC>(wParam);
      break;
    default:
      return nullptr;
  }
  if (dc != nullptr && clip != nullptr) GetClipBox(dc, clip);
  return dc;
}

bool ReleasePaintMessageDC(UINT message, HDC* held, HWND window) {
  if (message == WM_NCPAINT) {
    if (held != nullptr && *held != nullptr) {
      ReleaseDC(window, *held);
      *held = nullptr;
    }
    return true;
  }
  return message == WM_ERASEBKGND;
}
