#include "ui/window/skin_frame.h"

#include <mutex>

#include "platform/gdi/gdi.h"
#include "platform/user/input.h"
#include "platform/window/window_region.h"
#include "ui/image/image.h"
#include "ui/skin/paint.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {

int SkinFrameLayer(VYRBASESKIN* skin) {
  if (skin == nullptr || skin->layerCount <= 0) return -1;
  SkinStateSet* set = SKINSelectStateSet(skin->customName, skin, skin->paintFlags);
  const int first = set != nullptr && set->listed > 0 ? set->order[0] : 0;
  return first >= 0 && first < skin->layerCount ? first : 0;
}

int SkinBorderHitTest(int x, HWND window, int y) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record)) return HTNOWHERE;
  VYRBASESKIN* skin = record->skin.get();
  const int frame = SkinFrameLayer(skin);
  if (frame < 0) return HTNOWHERE;
  const SkinLayer& layer = skin->layers[frame];
  const int M = layer.resizeSides;
  const int B = layer.resizeBorder;
  if (M == 0) return HTNOWHERE;
  POINT p{};
  GetCursorPosOverride(&p, x, y);
  RECT w{};
  if (!GetWindowRect(window, &w)) return HTNOWHERE;
  const int zone = SKINLayoutLayer(frame, skin, p.x, p.y, w);
  // A point is beyond an edge when it lies over a window other than this one (a window inside
  // it counts as itself); a window inside another ends at its own rectangle.
  const bool topLevel = (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) == 0;
  auto outside = [&](LONG px, LONG py) {
    if (topLevel) return IsPointOverOtherWindow(px, py, window);
    return px < w.left || px >= w.right || py < w.top || py >= w.bottom;
  };
  const bool nearLeft = outside(p.x - B, p.y), nearRight = outside(p.x + B, p.y);
  const bool nearTop = outside(p.x, p.y - B), nearBottom = outside(p.x, p.y + B);
  const bool left = M & kResizeLeft, top = M & kResizeTop, right = M & kResizeRight, bottom = M & kResizeBottom;
  // A corner: both of its edges, or the one that is on.
  auto corner = [](bool nearA, bool onA, int codeA, bool nearB, bool onB, int codeB, int both) {
    if (nearA && nearB) {
      if (onA && onB) return both;
      if (onA) return codeA;
      if (onB) return codeB;
      return HTNOWHERE;
    }
    if (nearA && onA) return codeA;
    if (nearB && onB) return codeB;
    return HTNOWHERE;
  };
  switch (zone) {
    case 1: return corner(nearLeft, left, HTLEFT, nearTop, top, HTTOP, HTTOPLEFT);
    case 2: return nearTop && top ? HTTOP : HTNOWHERE;
    case 3: return corner(nearRight, right, HTRIGHT, nearTop, top, HTTOP, HTTOPRIGHT);
    case 4: return nearLeft && left ? HTLEFT : HTNOWHERE;
    case 6: return nearRight && right ? HTRIGHT : HTNOWHERE;
    case 7: return corner(nearLeft, left, HTLEFT, nearBottom, bottom, HTBOTTOM, HTBOTTOMLEFT);
    case 8: return nearBottom && bottom ? HTBOTTOM : HTNOWHERE;
    case 9: return corner(nearRight, right, HTRIGHT, nearBottom, bottom, HTBOTTOM, HTBOTTOMRIGHT);
    default: return HTNOWHERE;
  }
}

int GetSkinClientRect(HWND window, RECT* out) {
  RECT w{};
  if (out == nullptr || !GetWindowRect(window, &w)) return 0;
  *out = RECT{0, 0, w.right - w.left, w.bottom - w.top};
  SkinHandle skin = GetWindowSkin(window);
  if (!skin.IsValid()) {
    // A container window's own skin is the one of its record.
    BaseWindowHandle record = GetTopBaseWindow(window);
    if (IsBaseWindowHandleValid(record) && record->window == window) skin = record->skin;
  }
  if (!skin.IsValid()) return 1;
  if (skin->definitions == nullptr) {
    RECT client{};
    GetClientRect(window, &client);
    *out = RECT{0, 0, client.right, client.bottom};
    return 1;
  }
  const int frame = SkinFrameLayer(skin.get());
  if (frame < 0) return 1;
  const SkinRect& area = skin->layers[frame].client.area;
  ApplyRectInsetsEx(out, RECT{area.left, area.top, area.right, area.bottom}, false);
  return 1;
}

namespace {

bool IsEmptyRegion(HRGN region) {
  RECT box{};
  return region == nullptr || GetRgnBox(region, &box) == RGN_ERROR || box.right <= box.left || box.bottom <= box.top;
}

// The region of the frame layer's image, made from its opaque pixels (the first frame of the
// strip) when the skin asks for it or has none yet. An image without transparent pixels gives
// a made but empty handle: the frame is the whole rectangle.
void MakeFrameImageRegion(VYRBASESKIN* skin, const SkinLayer& layer) {
  SkinResources& res = skin->resources;
  if (res.frameImageRegion && res.regionRequest == 0) return;
  const BitmapHandle& image = layer.image.bitmap;
  // Not loaded yet: asked for again once it is.
  if (!image || image->handle == nullptr || image->type != IMAGE_BITMAP) return;
  const RECT frame{0, 0, layer.mesh.x[3] - layer.mesh.x[0], layer.mesh.y[3] - layer.mesh.y[0]};
  const bool sized = frame.right > 0 && frame.bottom > 0;
  res.frameImageRegion = NewGDIObjectHandle(RegionFromAlpha(sized ? &frame : nullptr, static_cast<HBITMAP>(image->handle)));
  res.regionRequest = 0;
}

}  // namespace

int BuildWindowRegion(HWND window, SkinHandle skin) {
  if (!skin.IsValid() || skin->definitions == nullptr) return 0;
  RECT w{};
  GetWindowRect(window, &w);
  const int width = w.right - w.left, height = w.bottom - w.top;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  SkinResources& res = skin->resources;
  if (res.windowRegion && res.windowRegion->handle != nullptr) return 1;
  const int frame = SkinFrameLayer(skin.get());
  if (frame < 0 || width <= 0 || height <= 0) return 1;
  const SkinLayer& layer = skin->layers[frame];
  HRGN region = nullptr;
  if (layer.type == SKIN_LAYER_VECTOR) {
    // The outline the frame is painted with, its pen inside the window.
    const int corners[4] = {layer.vectorCorners.left, layer.vectorCorners.top, layer.vectorCorners.right,
                            layer.vectorCorners.bottom};
    region = gdi::RoundRectRegion(0, 0, width, height, corners);
  } else {
    MakeFrameImageRegion(skin.get(), layer);
    HRGN image = res.frameImageRegion ? static_cast<HRGN>(res.frameImageRegion->handle) : nullptr;
    if (image != nullptr) {
      // The content area stays whole; the frame around it keeps the image's opaque pixels,
      // corners in place and edges repeated as the layer's slices lay them.
      RECT content{0, 0, width, height};
      const SkinRect& area = layer.client.area;
      ApplyRectInsetsEx(&content, RECT{area.left, area.top, area.right, area.bottom}, false);
      region = CreateRectRgnIndirect(&content);
      const SkinScan& mesh = layer.mesh;
      if (mesh.x[3] != mesh.x[0] || mesh.y[3] != mesh.y[0]) {
        SKINBuildMaskRegion(POINT{0, 0}, SIZE{width, height}, image, region, mesh.y, mesh.x);
      } else {
        CombineRgn(region, region, image, RGN_OR);
      }
    }
  }
  if (region != nullptr) {
    HRGN bounds = CreateRectRgn(0, 0, width, height);
    CombineRgn(region, region, bounds, RGN_AND);
    DeleteObject(bounds);
    res.windowRegion = NewGDIObjectHandle(region);
  }
  return 1;
}

int ApplyWindowRegion(HWND window, SkinHandle skin) {
  BuildWindowRegion(window, skin);
  HRGN copy = nullptr;
  if (skin.IsValid()) {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    HRGN cached = skin->resources.windowRegion ? static_cast<HRGN>(skin->resources.windowRegion->handle) : nullptr;
    // The window gets a copy: the system owns what it is given, the skin keeps its own.
    if (!IsEmptyRegion(cached)) {
      copy = CreateRectRgn(0, 0, 0, 0);
      CombineRgn(copy, cached, nullptr, RGN_COPY);
    }
  }
  if (copy != nullptr) {
    if (!SetWindowRgn(window, copy, TRUE)) DeleteObject(copy);
    return 1;
  }
  // No shape for this size (an empty one would hide the window): a shape made for another
  // size or skin goes.
  HRGN had = CreateRectRgn(0, 0, 0, 0);
  if (GetWindowRgn(window, had) != 0) SetWindowRgn(window, nullptr, FALSE);
  DeleteObject(had);
  return 1;
}

int ReleaseWindowGdiObjects(HWND window) {
  if (window == nullptr || !IsWindow(window)) return 0;
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (IsBaseWindowHandleValid(record) && record->window == window && record->captionFont != nullptr) {
    DeleteObject(record->captionFont);
    record->captionFont = nullptr;
  }
  SetWindowRgn(window, nullptr, FALSE);
  return 1;
}

int AppBarSizingCode(int edge, int code) {
  if (edge == 0) return code == HTRIGHT ? code : HTNOWHERE;
  if (edge == 2) return code == HTLEFT ? code : HTNOWHERE;
  return code;
}

}  // namespace vyr::ui
