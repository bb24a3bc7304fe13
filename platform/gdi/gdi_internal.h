// The objects behind GDI handles, shared by the files of platform/gdi only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/gdi/gdi.h"

namespace gdi::internal {

using ::gdi::PixelView;
using ::gdi::TextStyle;

enum class Kind { Bitmap, Dc, Region, Brush, Pen, Font, Icon };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;  // never deleted
};

// Pixels are 32-bit BGRA. A bottom-up DIB keeps its first memory row as the bottom line.
struct BitmapObj : Object {
  BitmapObj() : Object(Kind::Bitmap) {}
  int width = 0;
  int height = 0;
  bool dib = false;
  bool bottomUp = false;
  std::vector<uint32_t> memory;
  PixelView View() {
    PixelView v;
    v.width = width;
    v.height = height;
    if (memory.empty()) return v;
    if (bottomUp) {
      v.pixels = memory.data() + static_cast<size_t>(height - 1) * width;
      v.stride = -width;
    } else {
      v.pixels = memory.data();
      v.stride = width;
    }
    return v;
  }
};

struct RegionObj : Object {
  RegionObj() : Object(Kind::Region) {}
  std::vector<RECT> rects;  // banded: sorted by top then left, bands never overlap
};

struct BrushObj : Object {
  BrushObj() : Object(Kind::Brush) {}
  bool null = false;
  uint32_t solid = 0;  // 0xFFRRGGBB for a solid brush
  bool pattern = false;
  int patternWidth = 0, patternHeight = 0;
  std::vector<uint32_t> patternPixels;  // top row first
};

struct PenObj : Object {
  PenObj() : Object(Kind::Pen) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct FontObj : Object {
  FontObj() : Object(Kind::Font) {}
  TextStyle style;
};

struct IconObj : Object {
  IconObj() : Object(Kind::Icon) {}
  bool isIcon = true;
  DWORD hotX = 0, hotY = 0;
  std::shared_ptr<BitmapObj> color;  // straight (not premultiplied) alpha
  std::shared_ptr<BitmapObj> mask;   // may be null
};

struct DcState {
  HGDIOBJ bitmap = nullptr;
  HGDIOBJ brush = nullptr;
  HGDIOBJ pen = nullptr;
  HGDIOBJ font = nullptr;
  POINT origin{0, 0};
  std::optional<std::vector<RECT>> clip;  // device coordinates; none = whole surface
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
};

struct DcObj : Object {
  DcObj() : Object(Kind::Dc) {}
  HWND window = nullptr;  // a window DC draws on the window surface
  DcState state;
  std::vector<DcState> saved;
  // The pixels the DC draws on now (window surface or selected bitmap).
  bool Surface(PixelView* view);
};

HANDLE Insert(std::shared_ptr<Object> object);
std::shared_ptr<Object> Lookup(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupAs(HANDLE handle, Kind kind) {
  auto o = Lookup(handle);
  if (!o || o->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(o);
}
bool Remove(HANDLE handle);

std::shared_ptr<BitmapObj> NewBitmap(int width, int height, bool dib, bool bottomUp);
// The clip of a window DC that no region narrows: the window's shape, or none.
std::optional<std::vector<RECT>> WindowShapeClip(HWND hwnd);

// Region arithmetic on banded rectangle lists.
std::vector<RECT> Combine(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode);
std::vector<RECT> UnionOf(std::vector<RECT> rects);
RECT BoundsOf(const std::vector<RECT>& rects);

// Calls `fn` with each part of the device rectangle that lies inside the surface and the clip.
template <class Fn>
void ForEachClipped(const DcObj& dc, const PixelView& view, RECT r, Fn fn) {
  RECT bounds{0, 0, view.width, view.height};
  RECT clipped;
  if (!IntersectRect(&clipped, &r, &bounds)) return;
  if (!dc.state.clip) {
    fn(clipped);
    return;
  }
  for (const RECT& c : *dc.state.clip) {
    RECT part;
    if (IntersectRect(&part, &clipped, &c)) fn(part);
  }
}

inline uint32_t Mul255(uint32_t a, uint32_t b) { return (a * b + 127) / 255; }

}  // namespace gdi::internal
