// Drawing pictures: one-time preparation under a lock (a picture is never premultiplied
// twice, whichever threads draw it first), blends and copies, tiles, meshes, icons, colour
// brushes, box placement and memory DCs. Pixel reads stay inside the bitmap.
#include "ui/image/draw.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/text.h"

namespace {

// Prepares pictures for alpha blending and draws them whole, tiled or as stretchable frames, with
// helpers for brushes, pens, handles, box placement and off-screen DCs. Tiles and meshes are cut
// into rectangles that go through SKINDrawImage, which prepares the picture under this
// process-wide lock and then either blends it or copies it opaquely. Preparation rewrites the
// bitmap's own pixels, so the prepared flag on the shared object decides whether that work may
// still happen. Off-screen drawing runs in a pair: CreateMemoryDC fills a MemoryDC, and
// FlushMemoryDC puts the result on the target and takes the DC apart.
std::mutex& PrepareLock() {
  static std::mutex m;
  return m;
}

// Rounds down: channel 200 at alpha 128 gives 25600 / 255 = 100. The result never exceeds the
// alpha as long as the channel is at most 255, which AlphaBlend expects of its source.
uint8_t Premultiply(uint32_t c, uint32_t a) { return static_cast<uint8_t>(c * a / 255); }

uint32_t Channel(uint32_t color, int shift) { return (color >> shift) & 0xFF; }

// Selects a bitmap into a scratch DC for the length of a copy.
class BitmapDC {
 public:
  explicit BitmapDC(HBITMAP bitmap) : dc_(CreateCompatibleDC(nullptr)) { previous_ = SelectObject(dc_, bitmap); }
  // The old object goes back first, so the bitmap is no longer selected anywhere when the DC is
  // deleted and can be selected into another DC or freed.
  ~BitmapDC() {
    SelectObject(dc_, previous_);
    DeleteDC(dc_);
  }
  HDC get() const { return dc_; }

 private:
  HDC dc_;
  HGDIOBJ previous_ = nullptr;
};

}  // namespace

// Applies the colour effect and premultiplies in place, once per object. The flag stands for the
// whole object and not for the rectangle given, which is why SKINDrawImage passes the full bitmap.
// A bitmap that is no DIB section returns 0 and stays unprepared, since its pixels cannot be
// reached directly.
int SKINPrepareImage(HBITMAP bitmap, int32_t width, int32_t height, int32_t x, int32_t y, BitmapObject* object,
                     const SkinImageEffect* effect) {
  if (object == nullptr || x < 0 || y < 0) return 0;
  std::lock_guard<std::mutex> lock(PrepareLock());
  // Tested under the lock: a second thread waits here, then finds the flag set and leaves the
  // pixels alone. Premultiplying twice would darken translucent pixels, 200 at alpha 128 going to
  // 100 and then to 50.
  if (object->prepared) return 1;
  gdi::PixelView v;
  if (!gdi::IsDIBSection(bitmap) || !gdi::IsDIBSection(object->handle) || !gdi::GetBitmapPixels(bitmap, &v)) return 0;
  // Cuts the rectangle to the bitmap so the row writes below stay inside it.
  width = std::min(width, v.width - x);
  height = std::min(height, v.height - y);
  SkinImageEffect e = effect != nullptr ? *effect : SkinImageEffect{};
  int32_t ax = std::max(0, e.areaLeft), ay = std::max(0, e.areaTop);
  int32_t aw = e.areaWidth < 0 ? v.width : e.areaWidth, ah = e.areaHeight < 0 ? v.height : e.areaHeight;
  // An area of four zeros, as opposed to a zero width alone, means the whole bitmap. A negative
  // width or height also stands for the bitmap's full extent.
  if (e.areaLeft == 0 && e.areaTop == 0 && e.areaWidth == 0 && e.areaHeight == 0) {
    aw = v.width;
    ah = v.height;
  }
  auto inArea = [&](int px, int py) { return px >= ax && px < ax + aw && py >= ay && py < ay + ah; };
  uint32_t fore = static_cast<uint32_t>(e.first), back = static_cast<uint32_t>(e.second);
  bool any = false;
  for (int py = y; py < y + height; ++py) {
    uint32_t* row = v.Row(py);
    for (int px = x; px < x + width; ++px) {
      uint32_t p = row[px];
      uint32_t a = p >> 24, r = Channel(p, 16), g = Channel(p, 8), b = Channel(p, 0);
      uint32_t c[3] = {b, g, r};  // blue, green, red
      if (inArea(px, py)) {
        // The effect bits are tested in order and the first match wins, so a picture gets one
        // recolouring even when several bits are set.
        if (e.type & SKIN_EFFECT_MCB) {
          for (int i = 0; i < 3; ++i) {
            uint32_t f = Channel(fore, i * 8), k = Channel(back, i * 8);
            // The green channel weighs the first colour against the second, and red scales the
            // second. With g = 255 the second colour drops out and f = 200 gives 200 * 255 >> 8 =
            // 199; with g = 0 just the second colour scaled by red remains.
            c[i] = (f * g + (k * r / 256) * (255 - g)) >> 8;
          }
        } else if (e.type & SKIN_EFFECT_DLB) {
          // The light picture lies directly above the area; rows outside the bitmap are not read.
          int src = py - ah;
          if (src >= 0 && src < v.height) {
            // The light value is the green channel of the pixel one area height further up. Rows
            // are handled from top to bottom, so a light row inside the prepared rectangle has
            // already been premultiplied when it is read here.
            uint32_t lv = Channel(v.Row(src)[px], 8);
            for (int i = 0; i < 3; ++i) {
              uint32_t k = Channel(back, i * 8), f = Channel(fore, i * 8);
              uint32_t ch = k * lv >> 8;
              c[i] = ((255 - g) * ch + f * g) >> 8;
            }
          }
        } else if (e.type & SKIN_EFFECT_GCB) {
          // Weighted grey with weights that add up to 100: r = 100, g = 200, b = 50 gives (11800 +
          // 550 + 3000) / 100 = 153.
          uint32_t grey = (g * 59 + b * 11 + r * 30) / 100;
          c[0] = c[1] = c[2] = grey;
        }
      }
      // The alpha byte is kept as it was; effects change colour only, and premultiplying comes
      // last so that it works on the recoloured channels.
      row[px] = (a << 24) | (uint32_t{Premultiply(c[2], a)} << 16) | (uint32_t{Premultiply(c[1], a)} << 8) |
                Premultiply(c[0], a);
      any = any || a != 255;
    }
  }
  object->prepared = 1;
  // A fully opaque picture can take the cheaper plain copy. The constant-alpha effect needs
  // blending even then, because its alpha is applied by AlphaBlend at draw time.
  object->perPixelAlpha = (any || (e.type & SKIN_EFFECT_ACB)) ? 1 : 0;
  return 1;
}

// Copies without regard to alpha. A negative source size means the smaller of bitmap and
// destination, so a bitmap of 120 pixels is cropped to a destination of 100, while one of 16 is
// stretched to fill it.
int SKINBlitImage(HDC dc, int32_t sx, int32_t sy, int32_t sw, HBITMAP bitmap, int32_t sh, const RECT& dest) {
  BITMAP bm{};
  if (GetObjectA(bitmap, sizeof bm, &bm) == 0) return 0;
  int32_t dw = dest.right - dest.left, dh = dest.bottom - dest.top;
  if (sw < 0) sw = std::min(bm.bmWidth, dw);
  if (sh < 0) sh = std::min(bm.bmHeight, dh);
  BitmapDC src(bitmap);
  if (sw == dw && sh == dh) return BitBlt(dc, dest.left, dest.top, dw, dh, src.get(), sx, sy, SRCCOPY);
  return StretchBlt(dc, dest.left, dest.top, dw, dh, src.get(), sx, sy, sw, sh, SRCCOPY);
}

// The result of the preparation is not checked: a bitmap that cannot be prepared goes to the plain
// copy below. Negative source sizes follow the same rule as in SKINBlitImage, but are resolved
// here because AlphaBlend needs real ones.
int SKINDrawImage(const RECT& dest, int32_t sourceHeight, const ImageDrawRequest& request) {
  BitmapObject* object = request.bitmap.get();
  if (object == nullptr) return 0;
  BITMAP bm{};
  if (GetObjectA(object->handle, sizeof bm, &bm) == 0) return 0;
  int32_t dw = dest.right - dest.left, dh = dest.bottom - dest.top;
  int32_t sw = request.sourceWidth < 0 ? std::min(bm.bmWidth, dw) : request.sourceWidth;
  int32_t sh = sourceHeight < 0 ? std::min(bm.bmHeight, dh) : sourceHeight;
  SKINPrepareImage(object->handle, bm.bmWidth, bm.bmHeight, 0, 0, object, &object->effect);
  // The request's own DC takes precedence over the one in its text context.
  HDC target = request.dc != nullptr ? request.dc : request.context.dc;
  if (object->perPixelAlpha && gdi::IsDIBSection(object->handle)) {
    BYTE alpha = (request.context.fadeMode & 2) ? static_cast<BYTE>(std::clamp(request.context.fadeValue, 0, 255)) : 255;
    // The picture's own constant alpha replaces the fade value; the two are not multiplied.
    if (object->effect.type & SKIN_EFFECT_ACB) alpha = static_cast<BYTE>(std::clamp(object->effect.first, 0, 255));
    BitmapDC src(object->handle);
    return AlphaBlend(target, dest.left, dest.top, dw, dh, src.get(), request.sourceX, request.sourceY, sw, sh,
                      BLENDFUNCTION{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA});
  }
  return SKINBlitImage(target, request.sourceX, request.sourceY, sw, object->handle, sh, dest);
}

int SKINDrawTiles(HDC dc, const RECT& rect, const BitmapHandle& bitmap, const TextDrawContext& context) {
  // The size check also guards the loops: a step of 0 would never reach the far edge.
  if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return 0;
  for (int32_t x = rect.left; x < rect.right; x += bitmap->width) {
    for (int32_t y = rect.top; y < rect.bottom; y += bitmap->height) {
      // The last tile in each direction is cut rather than squeezed. With a bitmap 32 wide and a
      // rectangle from 0 to 100, tiles start at 0, 32, 64 and 96, and the last is 4 wide. The
      // source size below is the same as the tile, which keeps the copy unscaled.
      RECT tile{x, y, std::min<LONG>(x + bitmap->width, rect.right), std::min<LONG>(y + bitmap->height, rect.bottom)};
      ImageDrawRequest r;
      r.sourceWidth = tile.right - tile.left;
      r.context = context;
      r.bitmap = bitmap;
      r.dc = dc;
      SKINDrawImage(tile, tile.bottom - tile.top, r);
    }
  }
  return 1;
}

// Draws a frame from a picture divided by four x and four y cut positions. Flag 1 draws the left
// column, 2 the top edge, 4 the bottom edge and 8 the right column; the middle cell is left to
// SKINFillMeshCentre. In piece mode the edges start at the rectangle's own origin instead of at
// their place in the full frame.
int SKINDrawMesh(HDC dc, POINT source, const RECT& dest, const int32_t x[4], bool pieceMode, int32_t flags,
                 const BitmapHandle& bitmap, const int32_t y[4], const TextDrawContext& context) {
  const int32_t X = dest.left, Y = dest.top, W = dest.right - dest.left, H = dest.bottom - dest.top;
  auto copy = [&](int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    // Dropping empty pieces here matters because SKINDrawImage reads a negative source size as a
    // request for its default.
    if (w <= 0 || h <= 0) return;
    ImageDrawRequest r;
    r.sourceX = sx;
    r.sourceY = sy;
    r.sourceWidth = w;
    r.context = context;
    r.bitmap = bitmap;
    r.dc = dc;
    SKINDrawImage(RECT{dx, dy, dx + w, dy + h}, h, r);
  };
  // Repeats a segment of `step` pixels from `start` up to `limit`; the last copy is cut at the
  // limit, so a length that is no multiple of the segment leaves no gap before the far
  // corner. A step of 0 or less makes one (empty) copy.
  auto repeat = [](int32_t start, int32_t step, int32_t limit, auto fn) {
    if (step <= 0) {
      fn(start, step);
      return;
    }
    // For a start of 4, a step of 16 and a limit of 50 the copies begin at 4, 20 and 36, the last
    // one cut to 14.
    for (int32_t at = start; at < limit; at += step) fn(at, std::min(step, limit - at));
  };
  const int32_t sx = source.x, sy = source.y;
  const int32_t leftW = x[1] - x[0], midW = x[2] - x[1], rightW = x[3] - x[2];
  const int32_t topH = y[1] - y[0], midH = y[2] - y[1], bottomH = y[3] - y[2];
  // Edges run to the far edge of the rectangle; the far corner is drawn over their last copy.
  if ((flags & 1) && leftW > 0) {
    copy(sx + x[0], sy + y[0], X, Y, x[1], y[1]);
    repeat(Y + y[1], midH, Y + H, [&](int32_t at, int32_t len) { copy(sx + x[0], sy + y[1], X, at, x[1], len); });
    // Drawn after the repeated edge, which has run on to the bottom of the rectangle, so the
    // corner has to cover it.
    copy(sx + x[0], sy + y[2], X, Y + H - bottomH, x[1], bottomH);
  }
  if ((flags & 2) && midW > 0) {
    int32_t start = pieceMode ? X : X + x[1];
    repeat(start, midW, X + W, [&](int32_t at, int32_t len) { copy(sx + x[1], sy + y[0], at, Y, len, y[1]); });
  }
  if ((flags & 4) && midW > 0) {
    int32_t start = pieceMode ? X : X + x[1];
    int32_t top = pieceMode ? Y : Y + H - bottomH;
    repeat(start, midW, X + W, [&](int32_t at, int32_t len) { copy(sx + x[1], sy + y[2], at, top, len, bottomH); });
  }
  if ((flags & 8) && rightW > 0) {
    int32_t left = pieceMode ? X : X + W - rightW;
    copy(sx + x[2], sy + y[0], left, Y, rightW, topH);
    repeat(Y + y[1], midH, Y + H,
           [&](int32_t at, int32_t len) { copy(sx + x[2], sy + y[1], left, at, rightW, len); });
    copy(sx + x[2], sy + y[2], left, Y + H - bottomH, rightW, bottomH);
  }
  return 1;
}

// Turns a list such as "left, center" into mesh flags. Commas count as blanks, case is ignored and
// unknown words are skipped; a list without a known word draws nothing.
int SKINDrawMeshColumns(POINT source, HDC dc, const std::string& scan, const RECT& dest, const int32_t y[4],
                        const int32_t x[4], const BitmapHandle& bitmap, const TextDrawContext& context) {
  int32_t flags = 0;
  std::string words = scan;
  std::replace(words.begin(), words.end(), ',', ' ');
  std::istringstream in(words);
  for (std::string w; in >> w;) {
    w = platform::ToLowerAscii(w);
    if (w == "left") flags |= 1;
    if (w == "center") flags |= 2 | 4;
    if (w == "right") flags |= 8;
  }
  int saved = SaveDC(dc);
  // Corners keep their full size, so in a rectangle smaller than the corners they would spill over
  // its edges. The saved DC state brings the caller's clipping back afterwards.
  IntersectClipRect(dc, dest.left, dest.top, dest.right, dest.bottom);
  SKINDrawMesh(dc, source, dest, x, false, flags, bitmap, y, context);
  RestoreDC(dc, saved);
  return 1;
}

void SKINFillMeshCentre(const RECT& rect, const int32_t x[4], const int32_t y[4], HDC dc, uint32_t color) {
  // The cell left inside the four borders. When the borders take up the whole rectangle it is
  // empty and nothing is filled.
  RECT c{rect.left + (x[1] - x[0]), rect.top + (y[1] - y[0]), rect.right - (x[3] - x[2]), rect.bottom - (y[3] - y[2])};
  if (IsRectEmpty(&c)) return;
  // Colour 0 yields the stock null brush, which paints nothing and which DeleteObject may be given
  // without harm.
  HBRUSH brush = CreateColorBrush(dc, color);
  FillRect(dc, &c, brush);
  DeleteObject(brush);
}

// A negative width or height is replaced by that of the icon's colour bitmap.
int SKINDrawIcon(int32_t width, int32_t height, HDC dc, HICON icon, int32_t x, int32_t y) {
  if (width < 0 || height < 0) {
    ICONINFO ii{};
    if (!GetIconInfo(icon, &ii)) return 0;
    BITMAP bm{};
    GetObjectA(ii.hbmColor, sizeof bm, &bm);
    if (width < 0) width = bm.bmWidth;
    if (height < 0) height = bm.bmHeight;
    // GetIconInfo creates new bitmaps for the caller, so they must be freed here or each call
    // would leak GDI objects.
    DeleteObject(ii.hbmColor);
    if (ii.hbmMask != nullptr) DeleteObject(ii.hbmMask);
  }
  return DrawIconEx(dc, x, y, icon, width, height, 0, nullptr, 0);
}

// Draws the bitmap held by a memory DC onto the target, pixel for pixel from its top left corner,
// and leaves the memory DC as it was found.
int SKINBlendDCBitmap(HDC memoryDC, HDC target, const RECT& dest) {
  // The bitmap leaves the memory DC while it is drawn, so it is selected in one DC at a time.
  HBITMAP placeholder = CreateCompatibleBitmap(memoryDC, 1, 1);
  if (placeholder == nullptr) return 0;
  HGDIOBJ held = SelectObject(memoryDC, placeholder);
  BITMAP bm{};
  if (held == nullptr || held == HGDI_ERROR || GetObjectA(held, sizeof bm, &bm) == 0) {
    if (held != nullptr && held != HGDI_ERROR) SelectObject(memoryDC, held);
    DeleteObject(placeholder);
    return 0;
  }
  // Not owned: the memory DC's owner frees it. What was drawn into a 32-bit memory DC is
  // premultiplied already, so it must not be prepared a second time.
  BitmapHandle object(new BitmapObject());
  object->handle = held;
  object->RefreshSize();
  object->owns = 0;  // RefreshSize claims the handle
  object->prepared = 1;
  // A DIB section is blended by its alpha; another kind of bitmap is copied opaquely.
  object->perPixelAlpha = gdi::IsDIBSection(static_cast<HBITMAP>(held)) ? 1 : 0;
  ImageDrawRequest request;
  request.sourceWidth = dest.right - dest.left;
  request.bitmap = object;
  request.dc = target;
  int result = SKINDrawImage(dest, dest.bottom - dest.top, request);
  // The bitmap returns before the placeholder is deleted, since GDI does not delete a bitmap that
  // is still selected into a DC.
  SelectObject(memoryDC, held);
  DeleteObject(placeholder);
  return result;
}

// The caller deletes the brush. Colours are 0xAARRGGBB. Alpha 0 on an ordinary target gives a
// solid brush, so 0x00FF0000 is plain red there; other cases use a one-pixel 32-bit pattern whose
// alpha byte is part of the brush.
HBRUSH CreateColorBrush(HDC target, uint32_t color) {
  if (color == 0) return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  uint32_t a = color >> 24;
  bool dibTarget = target != nullptr && gdi::IsDIBSection(GetCurrentObject(target, OBJ_BITMAP));
  if (a == 0 && !dibTarget) return CreateSolidBrush(RGB(Channel(color, 16), Channel(color, 8), Channel(color, 0)));
  uint8_t packed[sizeof(BITMAPINFOHEADER) + 4] = {};
  BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(packed, &h, sizeof h);
  // Bytes in memory order blue, green, red, alpha. 0x80FF0000 becomes 0, 0, 128, 128.
  packed[sizeof h] = Premultiply(Channel(color, 0), a);
  packed[sizeof h + 1] = Premultiply(Channel(color, 8), a);
  packed[sizeof h + 2] = Premultiply(Channel(color, 16), a);
  packed[sizeof h + 3] = static_cast<uint8_t>(a);
  return CreateDIBPatternBrushPt(packed, DIB_RGB_COLORS);
}

// Alpha is ignored, as GDI pens have none. Nothing to draw gives a null pen instead of a null
// handle, so callers can select and delete the result in the same way.
HPEN CreateColorPen(uint32_t color, int width) {
  if (width == 0 || color == 0) return CreatePen(PS_NULL, 0, 0);
  return CreatePen(PS_SOLID, width, RGB(Channel(color, 16), Channel(color, 8), Channel(color, 0)));
}

// Colour 0 means "leave the DC's colour alone". The return value is the colour passed in, not the
// previous one that SetBkColor reports.
uint32_t SetColorBk(uint32_t color, HDC dc) {
  if (color != 0 && dc != nullptr) SetBkColor(dc, RGB(Channel(color, 16), Channel(color, 8), Channel(color, 0)));
  return color;
}

uint32_t SetColorText(uint32_t color, HDC dc) {
  if (color != 0 && dc != nullptr) SetTextColor(dc, RGB(Channel(color, 16), Channel(color, 8), Channel(color, 0)));
  return color;
}

// Two failure values are tested because SelectObject can report either null or HGDI_ERROR.
bool IsValidGDIHandle(HANDLE handle) { return handle != nullptr && handle != HGDI_ERROR; }

HBITMAP CreateCompatibleBitmapFor(int32_t height, HDC dc, int32_t width) {
  if (height <= 0) return nullptr;
  return CreateCompatibleBitmap(dc, width, height);
}

// The field is cleared before anything is freed, so a second call on it does nothing. It is
// cleared even when the handle turns out not to be an icon.
void DestroyIconHandle(HICON* field) {
  if (field == nullptr || *field == nullptr) return;
  HICON icon = *field;
  *field = nullptr;
  ICONINFO info{};
  // Only a real icon is destroyed: any other handle is not this helper's to free.
  if (!GetIconInfo(icon, &info)) return;
  // These are the copies GetIconInfo made, separate from the icon destroyed below.
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DestroyIcon(icon);
}

// For DCs made with CreateCompatibleDC or CreateDC; one obtained from GetDC belongs in
// ReleaseHeldDC, with the same window it was taken from.
void DeleteHeldDC(HDC* field) {
  if (field == nullptr || *field == nullptr) return;
  HDC dc = *field;
  *field = nullptr;
  DeleteDC(dc);
}

void ReleaseHeldDC(HDC* field, HWND window) {
  if (field == nullptr || *field == nullptr) return;
  HDC dc = *field;
  *field = nullptr;
  ReleaseDC(window, dc);
}

void DestroyHeldCursor(HCURSOR* field) {
  if (field == nullptr || *field == nullptr) return;
  HCURSOR cursor = *field;
  *field = nullptr;
  DestroyCursor(cursor);
}

// The rectangle is the container on entry and the placed box on return. Known codes align the box
// to an edge or the middle; other codes use the offsets, and without offsets the rectangle
// collapses to an empty one at its top left corner.
void PlaceBoxInRect(int32_t boxHeight, int32_t boxWidth, RECT* rect, const POINT* offsets, int32_t code) {
  if (rect == nullptr) return;
  // Negative when the box is larger than the container; a centred box then sticks out on both
  // sides.
  int32_t freeW = (rect->right - rect->left) - boxWidth;
  int32_t freeH = (rect->bottom - rect->top) - boxHeight;
  int32_t x = 0, y = 0;
  bool placed = true;
  switch (static_cast<uint32_t>(code)) {
    case 0x80700000: x = 0; y = 0; break;
    case 0x80800000: x = 0; y = freeH; break;
    case 0x80900000: x = 0; y = freeH / 2; break;
    case 0x80C00000: x = freeW; y = 0; break;
    case 0x80D00000: x = freeW; y = freeH; break;
    case 0x80E00000: x = freeW; y = freeH / 2; break;
    case 0x81C00000: x = freeW / 2; y = 0; break;
    case 0x81D00000: x = freeW / 2; y = freeH; break;
    // Container {10, 10, 110, 60} and a box of 20 by 10 leave 80 and 40 free, so the box lands at
    // {50, 30, 70, 40}.
    case 0x81E00000: x = freeW / 2; y = freeH / 2; break;
    default: placed = false;
  }
  if (!placed) {
    if (offsets == nullptr) {
      rect->right = rect->left;
      rect->bottom = rect->top;
      return;
    }
    // A negative offset counts back from the far edge: -30 in a width of 100 gives x = 70.
    x = offsets->x < 0 ? (rect->right - rect->left) + offsets->x : offsets->x;
    y = offsets->y < 0 ? (rect->bottom - rect->top) + offsets->y : offsets->y;
  }
  LONG left = rect->left + x, top = rect->top + y;
  *rect = RECT{left, top, left + boxWidth, top + boxHeight};
}

// The positive height makes the rows bottom-up, and no pixel pointer is requested. New pixels
// start as zero, which is fully transparent when blended.
HBITMAP Create32BitDIBSection(int32_t width, int32_t height) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
}

// Overwrites the structure without freeing what it held, so an earlier memory DC must be flushed
// first. A size that is not positive still returns a DC, with no bitmap of its own.
HDC CreateMemoryDC(HDC target, MemoryDC* memory, int32_t width, int32_t height, const RECT* source, HBITMAP like) {
  if (memory == nullptr) return nullptr;
  *memory = MemoryDC{};
  HDC dc = CreateCompatibleDC(target);
  if (dc == nullptr) return nullptr;
  HBITMAP bitmap = nullptr;
  if (width > 0 && height > 0) {
    // Without a model bitmap, or with a DIB section as model, the buffer keeps alpha. The other
    // branch asks for compatibility with the target and not with the new DC, whose initial bitmap
    // is monochrome.
    bitmap = (like != nullptr && gdi::IsDIBSection(like)) || like == nullptr ? Create32BitDIBSection(width, height)
                                                                             : CreateCompatibleBitmap(target, width, height);
  }
  if (bitmap != nullptr) {
    memory->previous = SelectObject(dc, bitmap);
    if (memory->previous == nullptr) {
      DeleteObject(bitmap);
      DeleteDC(dc);
      return nullptr;
    }
  }
  memory->dc = dc;
  memory->bitmap = bitmap;
  memory->bounds = RECT{0, 0, width, height};
  if (source != nullptr) {
    memory->target = *source;
    // Starts from what the target already shows, and the source rectangle becomes the place the
    // flush writes to.
    BitBlt(dc, 0, 0, source->right - source->left, source->bottom - source->top, target, source->left, source->top,
           SRCCOPY);
  } else {
    memory->target = RECT{0, 0, width, height};
  }
  return dc;
}

// With keep set the bitmap outlives the DC and the caller must delete it; otherwise it is freed
// and null is returned. A null target skips the drawing and just takes the memory DC apart.
HBITMAP FlushMemoryDC(MemoryDC* memory, HDC target, bool keep) {
  if (memory == nullptr || memory->dc == nullptr) return nullptr;
  BITMAP bm{};
  if (GetObjectA(memory->bitmap, sizeof bm, &bm) == 0) return nullptr;
  if (target != nullptr && !IsRectEmpty(&memory->target)) {
    int32_t w = memory->target.right - memory->target.left, h = memory->target.bottom - memory->target.top;
    if (gdi::IsDIBSection(memory->bitmap)) {
      // Treats the buffer as premultiplied, so pixels left at zero let the target show through.
      AlphaBlend(target, memory->target.left, memory->target.top, w, h, memory->dc, 0, 0, w, h,
                 BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
    } else {
      BitBlt(target, memory->target.left, memory->target.top, w, h, memory->dc, 0, 0, SRCCOPY);
    }
  }
  // The original object must be back in the DC before the bitmap is deleted or handed on.
  SelectObject(memory->dc, memory->previous);
  if (!keep) {
    DeleteObject(memory->bitmap);
    memory->bitmap = nullptr;
  }
  DeleteDC(memory->dc);
  memory->dc = nullptr;
  return memory->bitmap;
}

// Shows the part of the picture that fits the window, from its left or top edge unless a window
// property moves it to the right or bottom. A picture 300 wide in a window of 200 starts at 100 in
// the right-to-left case.
int DrawSlideBackground(HDC dc, HBITMAP bitmap, HWND window) {
  BITMAP bm{};
  RECT r{0, 0, 0, 0};
  if (bitmap == nullptr || GetObjectA(bitmap, sizeof bm, &bm) == 0 || !GetWindowRect(window, &r)) return 0;
  int32_t width = r.right - r.left, height = r.bottom - r.top;
  int32_t sx = 0, sy = 0;
  if (GetPropA(window, "SSW_OPTIMIZEFORRIGHTLEFT") != nullptr) {
    sx = bm.bmWidth - width;
  } else if (GetPropA(window, "SSW_OPTIMIZEFORBOTTOMTOP") != nullptr) {
    sy = bm.bmHeight - height;
  }
  // A picture smaller than the window is shown from its own edge, never from before it.
  sx = std::max(0, sx);
  sy = std::max(0, sy);
  return SKINBlitImage(dc, sx, sy, std::min<int32_t>(bm.bmWidth, width), bitmap, std::min<int32_t>(bm.bmHeight, height),
                       RECT{0, 0, width, height});
}
