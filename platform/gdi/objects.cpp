// The GDI handle table and the objects it holds: device contexts, bitmaps and DIB sections,
// icons, brushes, pens and fonts. A handle is a slot index plus a generation, so a deleted
// handle is refused even after its slot is reused. Sizes are checked in 64 bits before any
// allocation; no object is ever reached through a caller's address.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/error.h"
#include "platform/gdi/gdi_internal.h"

namespace gdi::internal {
namespace {

// Largest bitmap side and area accepted: far beyond any screen, small enough that a hostile
// header cannot make us allocate gigabytes.
constexpr int64_t kMaxSide = 1 << 15;
// That is 67,108,864 pixels, or 256 MiB at four bytes each: 8192 by 8192 just fits, while 32768 by
// 32768 passes the side check and fails here.
constexpr int64_t kMaxPixels = int64_t{1} << 26;

// A slot without an object is free. The generation runs from 1 to 255 and changes at each removal,
// which is what tells an old handle from a new one.
struct Slot {
  std::shared_ptr<Object> object;
  uint32_t generation = 1;
};

// Slots are never taken out of the vector, so an index stays valid once given. The free list holds
// the empty slots' indices, and live counts the filled ones.
struct Table {
  std::mutex lock;
  std::vector<Slot> slots;
  std::vector<uint32_t> free;
  size_t live = 0;
};
// Never destroyed, so handles still work for code that runs during static destruction.
Table& TheTable() {
  static auto* t = new Table();
  return *t;
}

// Handles carry 0x5 in their top bits so they never look like small kernel handle values.
constexpr uintptr_t kTagBits = uintptr_t{0x5} << 28;
// Tag in bits 28 to 31, index in bits 8 to 27, generation in bits 0 to 7: index 2 with generation
// 1 becomes 0x50000201.
HANDLE Encode(uint32_t index, uint32_t generation) {
  return reinterpret_cast<HANDLE>(kTagBits | (static_cast<uintptr_t>(index) << 8) | (generation & 0xFF));
}
// Undoes Encode and checks the form only; whether the slot exists and still holds that generation
// is for Lookup and Remove to decide under the lock.
bool Decode(HANDLE h, uint32_t* index, uint32_t* generation) {
  auto v = reinterpret_cast<uintptr_t>(h);
  // Everything above bit 27 must equal the tag, so on a 64-bit build a value with high bits set is
  // refused too.
  if ((v & ~uintptr_t{0x0FFFFFFF}) != kTagBits) return false;
  *index = static_cast<uint32_t>((v & 0x0FFFFFFF) >> 8);
  *generation = static_cast<uint32_t>(v & 0xFF);
  return true;
}

}  // namespace

// Gives the object a handle and the table a share in its ownership. Takes the table lock, so it
// must not be called with that lock held. When the table is full it sets the last error and
// returns null, and the object goes with its last reference.
HANDLE Insert(std::shared_ptr<Object> object) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  uint32_t index;
  if (!t.free.empty()) {
    index = t.free.back();
    t.free.pop_back();
  } else {
    // The handle has 20 bits for the index; a larger one would run into the tag bits.
    if (t.slots.size() >= (1u << 20)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    index = static_cast<uint32_t>(t.slots.size());
    t.slots.emplace_back();
  }
  t.slots[index].object = std::move(object);
  ++t.live;
  return Encode(index, t.slots[index].generation);
}

// The returned pointer shares ownership, so an object in use survives its removal by another
// thread. Null covers a malformed handle, an empty slot and an outdated generation alike.
std::shared_ptr<Object> Lookup(HANDLE handle) {
  uint32_t index, generation;
  if (handle == nullptr || !Decode(handle, &index, &generation)) return nullptr;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  if (index >= t.slots.size()) return nullptr;
  Slot& s = t.slots[index];
  // After slot 2 is emptied its generation moves from 1 to 2, so 0x50000201 is refused even when a
  // new object sits there.
  if (!s.object || (s.generation & 0xFF) != generation) return nullptr;
  return s.object;
}

// Takes the object out of the table and frees its slot. Other holders of a shared pointer keep the
// object alive; only the handle ends at once. Stock objects are refused.
bool Remove(HANDLE handle) {
  uint32_t index, generation;
  if (handle == nullptr || !Decode(handle, &index, &generation)) return false;
  std::shared_ptr<Object> dropped;  // destroyed outside the lock
  Table& t = TheTable();
  // Locals are destroyed in reverse order, so this lock, declared after dropped, is released
  // before the object goes. The order of the two declarations matters.
  std::lock_guard<std::mutex> lock(t.lock);
  if (index >= t.slots.size()) return false;
  Slot& s = t.slots[index];
  if (!s.object || (s.generation & 0xFF) != generation || s.object->stock) return false;
  dropped = std::move(s.object);
  s.object.reset();
  s.generation = (s.generation + 1) & 0xFF;
  // Zero is skipped, so after 255 comes 1 and no handle carries generation 0.
  if (s.generation == 0) s.generation = 1;
  t.free.push_back(index);
  --t.live;
  return true;
}

// No value means drawing is not clipped. A window without a shape gives that, and so does one
// whose shape has no rectangles.
std::optional<std::vector<RECT>> WindowShapeClip(HWND hwnd) {
  std::vector<RECT> shape;
  if (hwnd == nullptr || !platform::user::GetWindowShape(hwnd, &shape) || shape.empty()) return std::nullopt;
  return UnionOf(shape);
}

// Makes a zero-filled bitmap of one 32-bit word per pixel. Returns null for a size outside the
// limits without setting the last error; callers that want one set it themselves.
std::shared_ptr<BitmapObj> NewBitmap(int width, int height, bool dib, bool bottomUp) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      static_cast<int64_t>(width) * height > kMaxPixels) {
    return nullptr;
  }
  auto b = std::make_shared<BitmapObj>();
  b->width = width;
  b->height = height;
  b->dib = dib;
  b->bottomUp = bottomUp;
  b->memory.assign(static_cast<size_t>(width) * height, 0);
  return b;
}

// Finds the pixels a DC draws on at the moment of the call. A window's surface is asked for anew
// each time, and the view only points at it, so it should not be kept beyond the drawing at hand.
bool DcObj::Surface(PixelView* view) {
  if (window != nullptr) {
    int w = 0, h = 0;
    uint32_t* px = GetWindowSurface(window, &w, &h);
    if (px == nullptr) return false;
    view->pixels = px;
    view->width = w;
    view->height = h;
    view->stride = w;
    return true;
  }
  // The DC holds a handle, not the object, so a bitmap deleted while selected makes this fail
  // instead of drawing into released memory.
  auto b = LookupAs<BitmapObj>(state.bitmap, Kind::Bitmap);
  if (!b || b->memory.empty()) return false;
  *view = b->View();
  return true;
}

}  // namespace gdi::internal

using namespace gdi::internal;

namespace {

// Creates the stock objects on first use and hands out the same handles from then on. They are
// marked stock, which makes Remove refuse them. An index out of range, or one not filled below,
// gives null.
HANDLE StockObject(int which) {
  static HANDLE stock[18] = {};
  static std::once_flag once;
  std::call_once(once, [] {
    auto brush = [](uint32_t rgb, bool null) {
      auto b = std::make_shared<BrushObj>();
      b->stock = true;
      b->null = null;
      b->solid = 0xFF000000u | rgb;
      return Insert(b);
    };
    stock[WHITE_BRUSH] = brush(0xFFFFFF, false);
    stock[BLACK_BRUSH] = brush(0x000000, false);
    stock[NULL_BRUSH] = brush(0, true);
    auto pen = std::make_shared<PenObj>();
    pen->stock = true;
    pen->style = PS_NULL;
    stock[NULL_PEN] = Insert(pen);
    // One pixel, given by CreateCompatibleDC to a new memory DC, so that drawing has a surface
    // before a real bitmap is selected.
    auto placeholder = NewBitmap(1, 1, false, false);
    placeholder->stock = true;
    stock[15] = Insert(placeholder);
    // The dialog font: the default family at 8 points on a 96 dpi screen.
    auto gui = std::make_shared<FontObj>();
    gui->stock = true;
    // 8 * 96 / 72 is 10.67 pixels, rounded to 11.
    gui->style.height = 11;
    stock[DEFAULT_GUI_FONT] = Insert(gui);
  });
  return which >= 0 && which < 18 ? stock[which] : nullptr;
}

std::shared_ptr<DcObj> Dc(HDC dc) { return LookupAs<DcObj>(dc, Kind::Dc); }

// A COLORREF keeps red in its lowest byte, while pixels here keep blue there: 0x00563412 becomes
// 0xFF123456, with alpha set to opaque.
uint32_t ArgbFromColorRef(COLORREF c) {
  return 0xFF000000u | (static_cast<uint32_t>(GetRValue(c)) << 16) |
         (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

}  // namespace

namespace gdi {

// False for a dead handle as well as for a DC whose surface can't be had; view is then not to be
// used.
bool GetDCPixels(HDC dc, PixelView* view) {
  auto d = Dc(dc);
  return d && d->Surface(view);
}

bool GetBitmapPixels(HBITMAP bitmap, PixelView* view) {
  auto b = LookupAs<BitmapObj>(bitmap, Kind::Bitmap);
  if (!b || b->memory.empty()) return false;
  *view = b->View();
  return true;
}

bool IsDIBSection(HBITMAP bitmap) {
  auto b = LookupAs<BitmapObj>(bitmap, Kind::Bitmap);
  return b && b->dib;
}

// Stock objects count as well once they have been created, so a leak check should compare two
// readings rather than expect zero.
size_t LiveObjectCount() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.lock);
  return t.live;
}

bool GetFontStyle(HFONT font, TextStyle* style) {
  auto f = LookupAs<FontObj>(font, Kind::Font);
  if (!f) return false;
  *style = f->style;
  return true;
}

}  // namespace gdi

HGDIOBJ GetStockObject(int which) { return StockObject(which); }

// The DC passed in is ignored, as every surface here has the same 32-bit format.
HDC CreateCompatibleDC(HDC) {
  auto d = std::make_shared<DcObj>();
  d->state.bitmap = StockObject(15);
  d->state.brush = StockObject(WHITE_BRUSH);
  d->state.pen = StockObject(NULL_PEN);
  return Insert(d);
}

BOOL DeleteDC(HDC dc) {
  auto d = Dc(dc);
  // A window's DC is refused here; it has to go back through ReleaseDC, which also presents what
  // was drawn.
  if (!d || d->window != nullptr) return FALSE;
  return Remove(dc) ? TRUE : FALSE;
}

// Each call makes a new DC with default state, so nothing carries over from an earlier one. No
// bitmap is selected: Surface goes to the window instead.
HDC GetDC(HWND hwnd) {
  if (hwnd == nullptr || !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto d = std::make_shared<DcObj>();
  d->window = hwnd;
  d->state.brush = StockObject(WHITE_BRUSH);
  d->state.pen = StockObject(NULL_PEN);
  // A shaped window is drawn only inside its shape.
  d->state.clip = WindowShapeClip(hwnd);
  return Insert(d);
}

int ReleaseDC(HWND hwnd, HDC dc) {
  auto d = Dc(dc);
  // The DC must belong to this very window; otherwise it stays alive and 0 is returned.
  if (!d || d->window != hwnd) return 0;
  if (!Remove(dc)) return 0;
  // What was drawn shows on the display without waiting for the window's next paint.
  platform::user::PresentDrawing(hwnd);
  return 1;
}

// Stores the new handle in the DC and returns the one it replaces, for the caller to select back
// later. The DC takes no ownership of the object. Null means that nothing was changed.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto d = Dc(dc);
  auto o = Lookup(object);
  if (!d || !o) return nullptr;
  HGDIOBJ previous = nullptr;
  switch (o->kind) {
    case Kind::Bitmap:
      // A window's DC draws on the window's own surface, so it takes no bitmap.
      if (d->window != nullptr) return nullptr;
      previous = d->state.bitmap;
      d->state.bitmap = object;
      // A new surface starts unclipped, as a freshly selected bitmap does in GDI.
      d->state.clip.reset();
      return previous;
    case Kind::Brush:
      previous = d->state.brush;
      d->state.brush = object;
      return previous;
    case Kind::Pen:
      previous = d->state.pen;
      d->state.pen = object;
      return previous;
    case Kind::Font:
      previous = d->state.font;
      d->state.font = object;
      return previous;
    case Kind::Region: {
      auto r = std::static_pointer_cast<RegionObj>(o);
      SelectClipRgn(dc, object);
      // For a region the result is a code, not a handle, and must not be selected back. A region
      // with any rectangles reports COMPLEXREGION, even when it has just one.
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(r->rects.empty() ? NULLREGION : COMPLEXREGION));
    }
    default:
      return nullptr;
  }
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  auto d = Dc(dc);
  if (!d) return nullptr;
  switch (type) {
    case OBJ_PEN: return d->state.pen;
    case OBJ_BRUSH: return d->state.brush;
    case OBJ_FONT: return d->state.font;
    case OBJ_BITMAP: return d->state.bitmap;
    default: return nullptr;
  }
}

// Pushes a copy of the whole state, clip and origin included. The result is the new depth, counted
// from 1, which RestoreDC accepts; 0 means failure.
int SaveDC(HDC dc) {
  auto d = Dc(dc);
  if (!d) return 0;
  d->saved.push_back(d->state);
  return static_cast<int>(d->saved.size());
}

BOOL RestoreDC(HDC dc, int saved) {
  auto d = Dc(dc);
  if (!d) return FALSE;
  int count = static_cast<int>(d->saved.size());
  // Negative values count back from the latest save: with three saved, -1 is level 3 and -3 is
  // level 1. Zero stays 0 and is refused below.
  int level = saved < 0 ? count + saved + 1 : saved;
  if (level < 1 || level > count) return FALSE;
  d->state = d->saved[level - 1];
  // The restored level goes too, along with those above it: restoring level 2 of 3 leaves one.
  d->saved.resize(level - 1);
  return TRUE;
}

BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous) {
  auto d = Dc(dc);
  if (!d) return FALSE;
  // Copied out before the change, so the caller gets the origin to put back.
  if (previous != nullptr) *previous = d->state.origin;
  d->state.origin = POINT{x, y};
  return TRUE;
}

BOOL GetViewportOrgEx(HDC dc, POINT* origin) {
  auto d = Dc(dc);
  if (!d || origin == nullptr) return FALSE;
  *origin = d->state.origin;
  return TRUE;
}

BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* previous) {
  auto d = Dc(dc);
  if (!d) return FALSE;
  if (previous != nullptr) *previous = d->state.origin;
  // Adds to the current origin, so offsets accumulate over calls, unlike SetViewportOrgEx.
  d->state.origin.x += dx;
  d->state.origin.y += dy;
  return TRUE;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  auto d = Dc(dc);
  // The failure value can't be mistaken for a colour, whose top byte is zero.
  if (!d) return 0xFFFFFFFF;
  COLORREF old = d->state.textColor;
  d->state.textColor = color;
  return old;
}
COLORREF GetTextColor(HDC dc) {
  auto d = Dc(dc);
  return d ? d->state.textColor : 0xFFFFFFFF;
}
COLORREF SetBkColor(HDC dc, COLORREF color) {
  auto d = Dc(dc);
  if (!d) return 0xFFFFFFFF;
  COLORREF old = d->state.bkColor;
  d->state.bkColor = color;
  return old;
}
int SetBkMode(HDC dc, int mode) {
  auto d = Dc(dc);
  if (!d) return 0;
  int old = d->state.bkMode;
  d->state.bkMode = mode;
  return old;
}

// ---- Bitmaps ----

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
  // Cleared first, so that each failure below leaves the caller with a null pointer.
  if (bits != nullptr) *bits = nullptr;
  if (info == nullptr) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Every DIB section is 32-bit here: that is all the painters make, and all they address.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != 32 || h.biCompression != BI_RGB ||
      h.biHeight == INT32_MIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A positive height means the first row in memory is the bottom one. INT32_MIN was refused above
  // because it can't be negated.
  bool bottomUp = h.biHeight > 0;
  auto b = NewBitmap(h.biWidth, bottomUp ? h.biHeight : -h.biHeight, true, bottomUp);
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The caller writes through this address for as long as the bitmap lives, so the pixel memory
  // must not be resized or replaced after this.
  void* memory = b->memory.data();
  HBITMAP handle = Insert(b);
  // If the table was full, the bitmap is released on return, so its address is not given out.
  if (handle != nullptr && bits != nullptr) *bits = memory;
  return handle;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  auto b = NewBitmap(width, height, false, false);
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return Insert(b);
}

// Size and row order come from header, the pixel format from info. The rows are converted to 32
// bits and stored top row first, whatever their order in the source.
HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT) {
  if (header == nullptr || header->biHeight == INT32_MIN) return nullptr;
  int width = header->biWidth;
  bool bottomUp = header->biHeight > 0;
  int height = bottomUp ? header->biHeight : -header->biHeight;
  auto b = NewBitmap(width, height, false, false);
  if (!b) return nullptr;
  // Without CBM_INIT, or without bits or info, the bitmap keeps its zero pixels and is still
  // returned.
  if ((init & CBM_INIT) && bits != nullptr && info != nullptr) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    int bpp = h.biBitCount;
    const auto* src = static_cast<const uint8_t*>(bits);
    // Source rows are padded to four bytes: five pixels at 24 bits are 120 bits, so a row takes 16
    // bytes.
    int64_t rowBytes = ((static_cast<int64_t>(bpp) * width + 31) / 32) * 4;
    // A zero count means the full palette, such as 16 colours at 4 bits.
    uint32_t colors = h.biClrUsed != 0 ? h.biClrUsed : (bpp <= 8 ? (1u << bpp) : 0);
    // Bit-field masks follow the 40-byte header; 16-bit images default to 5-5-5.
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bpp == 32) {
      masks[0] = 0xFF0000;
      masks[1] = 0xFF00;
      masks[2] = 0xFF;
    }
    if (h.biCompression == BI_BITFIELDS) std::memcpy(masks, info->bmiColors, sizeof masks);
    // Widens one masked channel to eight bits, rounding to nearest. With mask 0x03E0 a field value
    // of 16 gives (16 * 255 + 15) / 31 = 132, and the full value 31 gives 255.
    auto channel = [](uint32_t v, uint32_t mask) -> uint32_t {
      // Has to come before the bit count below, whose result is undefined for zero.
      if (mask == 0) return 0;
      int shift = __builtin_ctz(mask);
      uint32_t m = mask >> shift;
      uint32_t value = (v >> shift) & m;
      return m == 0 ? 0 : (value * 255 + m / 2) / m;
    };
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = src + rowBytes * y;
      int line = bottomUp ? height - 1 - y : y;
      uint32_t* out = b->memory.data() + static_cast<size_t>(line) * width;
      for (int x = 0; x < width; ++x) {
        uint32_t argb = 0;
        if (bpp <= 8) {
          int perByte = 8 / bpp;
          // The leftmost pixel sits in the high bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0;
          // at 1 bit, x = 0 shifts by 7.
          int shift = 8 - bpp * (x % perByte + 1);
          uint32_t index = (row[x / perByte] >> shift) & ((1u << bpp) - 1);
          // An index past the palette becomes opaque black instead of reading beyond the colour
          // table.
          if (index < colors) {
            const RGBQUAD& q = info->bmiColors[index];
            argb = 0xFF000000u | (q.rgbRed << 16) | (q.rgbGreen << 8) | q.rgbBlue;
          } else {
            argb = 0xFF000000u;
          }
        } else if (bpp == 16) {
          // Built from single bytes, so the source needs no alignment.
          uint32_t v = row[x * 2] | (row[x * 2 + 1] << 8);
          argb = 0xFF000000u | (channel(v, masks[0]) << 16) | (channel(v, masks[1]) << 8) |
                 channel(v, masks[2]);
        } else if (bpp == 24) {
          argb = 0xFF000000u | (row[x * 3 + 2] << 16) | (row[x * 3 + 1] << 8) | row[x * 3];
        } else if (bpp == 32) {
          uint32_t v = row[x * 4] | (row[x * 4 + 1] << 8) | (row[x * 4 + 2] << 16) |
                       (static_cast<uint32_t>(row[x * 4 + 3]) << 24);
          if (h.biCompression == BI_BITFIELDS) {
            argb = 0xFF000000u | (channel(v, masks[0]) << 16) | (channel(v, masks[1]) << 8) |
                   channel(v, masks[2]);
          } else {
            argb = v;  // the fourth byte is kept as it is, as a 32-bit DDB keeps it
          }
        }
        out[x] = argb;
      }
    }
  }
  return Insert(b);
}

// A null out asks for the size needed, and a buffer smaller than that gets 0 with nothing written.
// Kinds other than bitmaps and fonts report 0.
int GetObjectA(HGDIOBJ object, int size, void* out) {
  auto o = Lookup(object);
  if (!o) return 0;
  if (o->kind == Kind::Bitmap) {
    auto b = std::static_pointer_cast<BitmapObj>(o);
    if (out == nullptr) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmWidth = b->width;
    bm.bmHeight = b->height;
    bm.bmWidthBytes = b->width * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    // Only a DIB section shows its pixel address; null marks the other bitmaps as
    // device-dependent.
    bm.bmBits = b->dib ? b->memory.data() : nullptr;
    std::memcpy(out, &bm, sizeof bm);
    return sizeof(BITMAP);
  }
  if (o->kind == Kind::Font) {
    auto f = std::static_pointer_cast<FontObj>(o);
    if (out == nullptr) return sizeof(LOGFONTA);
    if (size < static_cast<int>(sizeof(LOGFONTA))) return 0;
    LOGFONTA lf{};
    // Negative means character height in a LOGFONT. CreateFontIndirectA drops the sign, so this
    // structure creates a font of the same height again.
    lf.lfHeight = -f->style.height;
    lf.lfWeight = f->style.weight;
    lf.lfItalic = f->style.italic;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", f->style.face.c_str());
    std::memcpy(out, &lf, sizeof lf);
    return sizeof(LOGFONTA);
  }
  return 0;
}

// Device contexts and icons are refused, having DeleteDC, ReleaseDC and DestroyIcon of their own.
// A stock object reports success but stays, as callers commonly delete whatever they were given.
BOOL DeleteObject(HGDIOBJ object) {
  auto o = Lookup(object);
  if (!o || o->kind == Kind::Dc || o->kind == Kind::Icon) return FALSE;
  if (o->stock) return TRUE;
  return Remove(object) ? TRUE : FALSE;
}

int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT) {
  auto b = LookupAs<BitmapObj>(bitmap, Kind::Bitmap);
  if (!b || info == nullptr) return 0;
  BITMAPINFOHEADER& h = info->bmiHeader;
  // Without a buffer this is a query: the header is filled in to describe the bitmap as 32-bit and
  // bottom-up, ready to be passed back with a buffer.
  if (bits == nullptr) {
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = b->width;
    h.biHeight = b->height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(b->width) * 4 * b->height;
    return b->height;
  }
  // There is no scaling and no palette output, so the width must match and only 24 or 32 bits are
  // served.
  if (h.biWidth != b->width || (h.biBitCount != 32 && h.biBitCount != 24)) return 0;
  bool bottomUp = h.biHeight > 0;
  int64_t rowBytes = ((static_cast<int64_t>(h.biBitCount) * b->width + 31) / 32) * 4;
  PixelView v = b->View();
  auto* out = static_cast<uint8_t*>(bits);
  UINT copied = 0;
  for (UINT i = 0; i < lines; ++i) {
    int64_t scan = static_cast<int64_t>(start) + i;  // scan lines count from the bottom
    if (scan >= b->height) break;
    int y = bottomUp ? b->height - 1 - static_cast<int>(scan) : static_cast<int>(scan);
    const uint32_t* row = v.Row(y);
    // Output rows count from the first line requested, so the buffer needs room for those lines
    // only.
    uint8_t* dst = out + rowBytes * i;
    for (int x = 0; x < b->width; ++x) {
      uint32_t p = row[x];
      if (h.biBitCount == 32) {
        std::memcpy(dst + x * 4, &p, 4);
      } else {
        dst[x * 3] = p & 0xFF;
        dst[x * 3 + 1] = (p >> 8) & 0xFF;
        dst[x * 3 + 2] = (p >> 16) & 0xFF;
      }
    }
    ++copied;
  }
  return static_cast<int>(copied);
}

// The requested width and height are ignored; the copy has the size of its source. A type that
// doesn't match the object's kind gives null.
HANDLE CopyImage(HANDLE image, UINT type, int, int, UINT flags) {
  auto o = Lookup(image);
  if (!o) return nullptr;
  if (type == IMAGE_BITMAP && o->kind == Kind::Bitmap) {
    auto b = std::static_pointer_cast<BitmapObj>(o);
    bool dib = (flags & LR_CREATEDIBSECTION) != 0;
    // The flag decides the row order as well, so the copy may differ from its source in it. That's
    // why the rows go through the views one by one and not as a single block.
    auto copy = NewBitmap(b->width, b->height, dib, dib);
    if (!copy) return nullptr;
    PixelView from = b->View(), to = copy->View();
    for (int y = 0; y < b->height; ++y) std::memcpy(to.Row(y), from.Row(y), static_cast<size_t>(b->width) * 4);
    return Insert(copy);
  }
  if ((type == IMAGE_ICON || type == IMAGE_CURSOR) && o->kind == Kind::Icon) {
    auto i = std::static_pointer_cast<IconObj>(o);
    // The new icon shares the colour and mask bitmaps with the original, so changing either in
    // place would show in both.
    auto copy = std::make_shared<IconObj>(*i);
    // Copying would carry the stock mark over, and DestroyIcon could then never remove the copy.
    copy->stock = false;
    return Insert(copy);
  }
  return nullptr;
}

// ---- Icons ----

HICON CreateIconIndirect(const ICONINFO* info) {
  if (info == nullptr) return nullptr;
  auto color = LookupAs<BitmapObj>(info->hbmColor, Kind::Bitmap);
  auto mask = LookupAs<BitmapObj>(info->hbmMask, Kind::Bitmap);
  if (!color) return nullptr;
  auto icon = std::make_shared<IconObj>();
  icon->isIcon = info->fIcon != FALSE;
  icon->hotX = info->xHotspot;
  icon->hotY = info->yHotspot;
  icon->color = std::make_shared<BitmapObj>(*color);
  if (mask) icon->mask = std::make_shared<BitmapObj>(*mask);
  return Insert(icon);
}

BOOL GetIconInfo(HICON icon, ICONINFO* info) {
  auto i = LookupAs<IconObj>(icon, Kind::Icon);
  if (!i || info == nullptr) return FALSE;
  info->fIcon = i->isIcon;
  info->xHotspot = i->hotX;
  info->yHotspot = i->hotY;
  // Each call makes new bitmaps, which the caller must release with DeleteObject; drawing on them
  // doesn't alter the icon.
  info->hbmColor = Insert(std::make_shared<BitmapObj>(*i->color));
  info->hbmMask = i->mask ? Insert(std::make_shared<BitmapObj>(*i->mask)) : nullptr;
  return TRUE;
}

BOOL DestroyIcon(HICON icon) {
  auto i = LookupAs<IconObj>(icon, Kind::Icon);
  // The kind is checked first, because Remove alone would take any handle.
  if (!i) return FALSE;
  return Remove(icon) ? TRUE : FALSE;
}

// Draws the icon scaled to cx by cy, taking its own size where these aren't positive, and places
// it relative to the DC's viewport origin. The flags and the brush are ignored.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
  auto i = LookupAs<IconObj>(icon, Kind::Icon);
  auto d = Dc(dc);
  if (!i || !d) return FALSE;
  PixelView view;
  if (!d->Surface(&view)) return FALSE;
  PixelView src = i->color->View();
  int w = cx > 0 ? cx : src.width;
  int h = cy > 0 ? cy : src.height;
  RECT r{x + d->state.origin.x, y + d->state.origin.y, x + d->state.origin.x + w, y + d->state.origin.y + h};
  ForEachClipped(*d, view, r, [&](RECT part) {
    for (int py = part.top; py < part.bottom; ++py) {
      // Measured from the full rectangle and not from the clipped part, so clipping doesn't shift
      // the picture. A 32-row icon drawn 16 high reads row 10 for the fifth row below the top.
      int sy = static_cast<int>(static_cast<int64_t>(py - r.top) * src.height / h);
      for (int px = part.left; px < part.right; ++px) {
        int sx = static_cast<int>(static_cast<int64_t>(px - r.left) * src.width / w);
        uint32_t s = src.Row(sy)[sx];
        uint32_t a = s >> 24;
        if (i->mask && a == 0) {
          // An icon without alpha: the AND mask says which pixels are transparent.
          PixelView m = i->mask->View();
          bool transparent = (m.Row(sy)[sx] & 0xFFFFFF) != 0;
          if (!transparent) {
            view.Row(py)[px] = s | 0xFF000000u;
          }
          // Where the mask is set the destination pixel is left as it was.
          continue;
        }
        uint32_t& dpx = view.Row(py)[px];
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          // The icon's colours are not premultiplied, so they are weighted here. Alpha enters as
          // it is; multiplying it too would apply it twice.
          uint32_t sc = shift == 24 ? a : Mul255((s >> shift) & 0xFF, a);
          uint32_t dc2 = (dpx >> shift) & 0xFF;
          out |= (sc + Mul255(dc2, 255 - a)) << shift;
        }
        dpx = out;
      }
    }
  });
  return TRUE;
}

// ---- Brushes, pens, fonts ----

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_shared<BrushObj>();
  b->solid = ArgbFromColorRef(color);
  return Insert(b);
}

// Takes a packed image, with the pixels straight after the header. Only 32-bit patterns of up to
// 64 by 64 are accepted; others give null.
HBRUSH CreateDIBPatternBrushPt(const void* packed, UINT) {
  if (packed == nullptr) return nullptr;
  BITMAPINFOHEADER h;
  // Copied rather than cast, as the packed data may not be aligned for the header.
  std::memcpy(&h, packed, sizeof h);
  if (h.biSize != sizeof h || h.biBitCount != 32 || h.biWidth <= 0 || h.biWidth > 64 ||
      h.biHeight == 0 || h.biHeight > 64 || h.biHeight < -64) {
    return nullptr;
  }
  auto b = std::make_shared<BrushObj>();
  b->pattern = true;
  b->patternWidth = h.biWidth;
  b->patternHeight = h.biHeight > 0 ? h.biHeight : -h.biHeight;
  const auto* px = static_cast<const uint8_t*>(packed) + sizeof h;
  b->patternPixels.resize(static_cast<size_t>(b->patternWidth) * b->patternHeight);
  for (int y = 0; y < b->patternHeight; ++y) {
    int line = h.biHeight > 0 ? b->patternHeight - 1 - y : y;
    std::memcpy(&b->patternPixels[static_cast<size_t>(line) * b->patternWidth],
                px + static_cast<size_t>(y) * b->patternWidth * 4, static_cast<size_t>(b->patternWidth) * 4);
  }
  return Insert(b);
}

HPEN CreatePen(int style, int width, COLORREF color) {
  auto p = std::make_shared<PenObj>();
  p->style = style;
  p->width = width;
  // Kept as given, whereas CreateSolidBrush converts its colour with ArgbFromColorRef.
  p->color = color;
  return Insert(p);
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (font == nullptr) return nullptr;
  auto f = std::make_shared<FontObj>();
  // A face name may fill all 32 bytes without a terminator; the extra byte makes sure there is
  // one.
  char face[33];
  std::memcpy(face, font->lfFaceName, 32);
  face[32] = 0;
  f->style.face = face;
  // Cell height and character height are treated alike: 11 and -11 both give 11, and 0 picks a
  // default of 12.
  f->style.height = font->lfHeight == 0 ? 12 : (font->lfHeight < 0 ? -font->lfHeight : font->lfHeight);
  f->style.weight = font->lfWeight == 0 ? FW_NORMAL : font->lfWeight;
  f->style.italic = font->lfItalic != 0;
  f->style.underline = font->lfUnderline != 0;
  f->style.strikeOut = font->lfStrikeOut != 0;
  return Insert(f);
}

// Packs its arguments for CreateFontIndirectA, which keeps the height, weight, italic, underline,
// strike-out and face. Width, angles, character set, precisions, quality and pitch have no effect
// on the font made.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCSTR face) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  // Longer names are cut to 31 characters plus the terminator.
  if (face != nullptr) std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face);
  return CreateFontIndirectA(&lf);
}
