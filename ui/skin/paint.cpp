// Skin painting, the layer cache and hit testing. The hit test samples the layer image with
// rows counted from the top of the picture, inside the image only; frames and states are
// clamped to the frames an image has.
#include "ui/skin/paint.h"

#include <algorithm>
#include <atomic>

#include <cstring>

#include "core/messages.h"
#include "core/runtime/logging.h"
#include "platform/text.h"
#include "platform/gdi/font_substitutes.h"
#include "platform/user/input.h"
#include "ui/markup/markup.h"

namespace {

// Draws skins built from layers and finds the layers under a point. SKINLoadImages comes first,
// because it loads the pictures and sets the frame counts. SKINPaintLayers then prepares a cache
// for the requested size, chooses a frame for each layer from the paint flags and the state set,
// and draws the layers, the skin's image, the caption and the overlay in that order. Hit testing
// stores hover marks in the layers, and the next paint reads them. The painting entry points take
// the skin's recursive paintLock, so one can call another while holding it.
std::atomic<SkinZoomedProbe> g_zoomed{nullptr};

// The four mesh positions on an axis are cuts through one state frame, not through the whole
// picture. With x = 0, 10, 20, 30 a frame is 30 wide, however many frames stand side by side.
int32_t LayerWidth(const SkinLayer& l) { return l.mesh.x[3] - l.mesh.x[0]; }
int32_t LayerHeight(const SkinLayer& l) { return l.mesh.y[3] - l.mesh.y[0]; }

// An icon or cursor has a handle but no BITMAP to read, so it counts as unreadable here and stays
// out of the layer cache and the hit test.
bool Readable(const BitmapHandle& b) {
  BITMAP bm{};
  return b && b->handle != nullptr && GetObjectA(b->handle, sizeof bm, &bm) != 0;
}

void LoadMask(SkinImage* image, VYRBASESKIN* skin) {
  if (image->maskFile.empty() || image->mask) return;
  GDIObjectHandle mask = SKINLoadMaskRegion(image->maskFile, image, skin);
  // An unreadable mask leaves the image unmasked; it is asked for again on the next load.
  if (mask->handle != nullptr) image->mask = std::move(mask);
}

void LoadImageDef(SkinImage* image, VYRBASESKIN* skin) {
  // A failed load leaves a null handle, so the next call tries again; a picture that did load is
  // kept.
  if (image->file.empty() || (image->bitmap && image->bitmap->handle != nullptr)) return;
  image->bitmap = SKINLoadBitmap(image, skin, image->file, image->width);
  if (image->bitmap->handle == nullptr) return;
  LoadMask(image, skin);
}

// A DIB section is copied into a 32-bit DIB section, which has room for its alpha; other pictures
// get a compatible bitmap. A width or height of 0 or less gives null, as happens for the middle
// pieces of a mesh when the target is no wider than its two side columns.
HBITMAP BitmapLike(HBITMAP like, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  if (gdi::IsDIBSection(like)) return Create32BitDIBSection(width, height);
  return CreateCompatibleBitmap(nullptr, width, height);
}

// A frame of the cache: a new bitmap with its own DC while it is drawn.
struct CanvasDC {
  HDC dc;
  HGDIOBJ previous;
  // GDI lets a bitmap be selected into one DC at a time. Each CanvasDC therefore sits in a block
  // of its own, and the bitmap is free again before the cache draws from it.
  explicit CanvasDC(HBITMAP b) : dc(CreateCompatibleDC(nullptr)) { previous = SelectObject(dc, b); }
  ~CanvasDC() {
    SelectObject(dc, previous);
    DeleteDC(dc);
  }
};

// A raw copy is marked as neither prepared nor alpha, so the painter still prepares it on its
// first draw. Marking it prepared would leave that step out.
BitmapHandle Wrap(HBITMAP bitmap, const BitmapObject& image, bool prepared) {
  BitmapHandle h = NewBitmapObjectHandle(bitmap);
  h->effect = image.effect;
  h->prepared = prepared ? 1 : 0;
  h->perPixelAlpha = prepared ? image.perPixelAlpha : 0;
  return h;
}

}  // namespace

// Builds one bitmap per layer with the state frames side by side. A static layer keeps its own
// size: three frames 30 wide make a strip 90 wide. A mesh layer is drawn at the target size: at W
// = 200 the same three frames make a strip 600 wide, with frame k starting at k * 200.
// PaintLayerStrip relies on these offsets.
void SKINBuildLayerStrips(VYRBASESKIN* skin, int32_t W, int32_t H) {
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  TextDrawContext none;
  for (int i = 0; i < skin->layerCount; ++i) {
    SkinLayer& l = skin->layers[i];
    // Cleared before the tests, so a layer passed over below does not keep a strip of an earlier
    // size.
    l.frameStrip = BitmapHandle();
    if ((l.type != SKIN_LAYER_STATIC && l.type != SKIN_LAYER_MESH) || !Readable(l.image.bitmap) || l.frameCount <= 0)
      continue;
    const BitmapObject& img = *l.image.bitmap.get();
    int32_t w = LayerWidth(l), h = LayerHeight(l);
    if (l.type == SKIN_LAYER_STATIC) {
      HBITMAP strip = BitmapLike(img.handle, l.frameCount * w, h);
      if (strip == nullptr) continue;
      {
        CanvasDC c(strip);
        for (int k = 0; k < l.frameCount; ++k)
          SKINBlitImage(c.dc, k * w, 0, w, img.handle, h, RECT{k * w, 0, (k + 1) * w, h});
      }
      // Raw copies of the image: prepared on their first draw, once.
      l.frameStrip = Wrap(strip, img, false);
    } else {
      HBITMAP strip = BitmapLike(img.handle, l.frameCount * W, H);
      if (strip == nullptr) continue;
      {
        CanvasDC c(strip);
        none.dc = c.dc;
        for (int k = 0; k < l.frameCount; ++k) {
          // Frames are w apart in the picture but W apart in the strip.
          RECT frame{k * W, 0, (k + 1) * W, H};
          SKINDrawMeshColumns(POINT{k * w, 0}, c.dc, l.mesh.scan, frame, l.mesh.y, l.mesh.x, l.image.bitmap, none);
          // The centre is filled with the frame's back colour. A frame beyond the last colour
          // state takes that last state's colour.
          SKINFillMeshCentre(frame, l.mesh.x, l.mesh.y, c.dc, skin->Colors(i, std::min(k, kSkinStates - 1)).back);
        }
      }
      // Drawn through the image painter: already premultiplied.
      BitmapObject& src = *l.image.bitmap.get();
      l.frameStrip = Wrap(strip, src, true);
      // Set whatever the picture itself had, because the strip's pixels now carry alpha.
      l.frameStrip->perPixelAlpha = 1;
    }
  }
}

// The cache for large targets. A strip would hold frameCount * W * H pixels, which is 2,160,000
// for three frames at 1200 by 600. Here a mesh layer keeps only its four edges for each frame, and
// PaintLayerFrames fills the centre with colour on each paint. A static layer keeps each frame as
// a whole bitmap.
void SKINBuildLayerPieces(VYRBASESKIN* skin, int32_t W, int32_t H) {
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  TextDrawContext none;
  for (int i = 0; i < skin->layerCount; ++i) {
    SkinLayer& l = skin->layers[i];
    l.framePieces.clear();
    if ((l.type != SKIN_LAYER_STATIC && l.type != SKIN_LAYER_MESH) || !Readable(l.image.bitmap) || l.frameCount <= 0)
      continue;
    const BitmapObject& img = *l.image.bitmap.get();
    int32_t w = LayerWidth(l), h = LayerHeight(l);
    l.framePieces.resize(static_cast<size_t>(l.frameCount));
    for (int k = 0; k < l.frameCount; ++k) {
      // A piece that cannot be made stays empty, and DrawBitmapPart passes over an empty one.
      SkinFramePieces& p = l.framePieces[k];
      if (l.type == SKIN_LAYER_STATIC) {
        HBITMAP whole = BitmapLike(img.handle, w, h);
        if (whole == nullptr) continue;
        {
          CanvasDC c(whole);
          SKINBlitImage(c.dc, k * w, 0, w, img.handle, h, RECT{0, 0, w, h});
        }
        p.whole = Wrap(whole, img, false);
        continue;
      }
      const int32_t* x = l.mesh.x;
      const int32_t* y = l.mesh.y;
      // The width between the side columns: with x = 0, 10, 20, 30 and W = 1200 it is 1200 - 10 -
      // 10 = 1180.
      int32_t M = W - (x[1] - x[0]) - (x[3] - x[2]);
      struct Piece {
        BitmapHandle* slot;
        int32_t pw, ph, flag;
      } pieces[] = {{&p.left, x[1] - x[0], H, 1}, {&p.right, x[3] - x[2], H, 8}, {&p.top, M, y[1] - y[0], 2},
                    {&p.bottom, M, y[3] - y[2], 4}};
      // The flag names the one edge to draw: 1 left, 2 top, 4 bottom, 8 right. Each edge is drawn
      // from 0, 0 of its own bitmap, so it needs no source offset when painted.
      for (const Piece& piece : pieces) {
        HBITMAP b = BitmapLike(img.handle, piece.pw, piece.ph);
        if (b == nullptr) continue;
        {
          CanvasDC c(b);
          none.dc = c.dc;
          SKINDrawMesh(c.dc, POINT{k * w, 0}, RECT{0, 0, piece.pw, piece.ph}, x, true, piece.flag, l.image.bitmap, y, none);
        }
        *piece.slot = Wrap(b, *l.image.bitmap.get(), true);
        (*piece.slot)->perPixelAlpha = 1;
      }
    }
  }
}

namespace {

// Draws only what lies in both dest and update, and moves the source start by what was cut off.
// With dest from 10 to 110 and update from 40 to 60, the part starts at 40, is 20 wide and is read
// from sx + 30. Source and target have the same scale. A null update draws the whole of dest.
void DrawBitmapPart(HDC dc, const BitmapHandle& b, const RECT& dest, int32_t sx, int32_t sy, const RECT* update,
                    const TextDrawContext& ctx) {
  if (!b) return;
  RECT part = dest;
  if (update != nullptr && !IntersectRect(&part, &dest, update)) return;
  ImageDrawRequest r;
  r.sourceX = sx + (part.left - dest.left);
  r.sourceY = sy + (part.top - dest.top);
  r.sourceWidth = part.right - part.left;
  r.context = ctx;
  r.bitmap = b;
  r.dc = dc;
  SKINDrawImage(part, part.bottom - part.top, r);
}

// Places one frame of the picture, at its own size, in the area by the layer's alignment. Painting
// and hit testing both use this box, so the place that reacts is the place that was drawn.
RECT StaticBox(VYRBASESKIN* skin, int index, const RECT& area) {
  const SkinLayer& l = skin->layers[index];
  RECT box = area;
  SkinIntPair pos = SKINLayerPosition(index, skin);
  POINT offsets{pos.first, pos.second};
  PlaceBoxInRect(LayerHeight(l), LayerWidth(l), &box, &offsets, l.staticAlignment);
  return box;
}

// Paints a layer from the pieces of SKINBuildLayerPieces. A result of 0 means the layer has no
// pieces, and SKINPaintLayers then tries PaintLayerStrip. Returning 0 after drawing would let the
// layer be painted twice.
int PaintLayerFrames(VYRBASESKIN* skin, const RECT* update, int i, int32_t frame, const RECT& area,
                     const TextDrawContext& ctx, HDC dc) {
  SkinLayer& l = skin->layers[i];
  if (l.type != SKIN_LAYER_STATIC && l.type != SKIN_LAYER_MESH) return 0;
  if (l.framePieces.empty()) return 0;
  frame = std::clamp(frame, 0, static_cast<int32_t>(l.framePieces.size()) - 1);
  SkinFramePieces& p = l.framePieces[frame];
  if (l.type == SKIN_LAYER_STATIC) {
    DrawBitmapPart(dc, p.whole, StaticBox(skin, i, area), 0, 0, update, ctx);
    return 1;
  }
  const int32_t* x = l.mesh.x;
  const int32_t* y = l.mesh.y;
  int32_t lw = x[1] - x[0], rw = x[3] - x[2], th = y[1] - y[0], bh = y[3] - y[2];
  // The side columns take the full height, corners included, and the top and bottom rows fit
  // between them. No pixel is then blended twice, which would show where the picture is half
  // transparent. In an area 1200 wide with columns of 10, the rows run from 10 to 1190.
  DrawBitmapPart(dc, p.left, RECT{area.left, area.top, area.left + lw, area.bottom}, 0, 0, update, ctx);
  DrawBitmapPart(dc, p.right, RECT{area.right - rw, area.top, area.right, area.bottom}, 0, 0, update, ctx);
  DrawBitmapPart(dc, p.top, RECT{area.left + lw, area.top, area.right - rw, area.top + th}, 0, 0, update, ctx);
  DrawBitmapPart(dc, p.bottom, RECT{area.left + lw, area.bottom - bh, area.right - rw, area.bottom}, 0, 0, update, ctx);
  SKINFillMeshCentre(area, x, y, dc, skin->Colors(i, std::min(frame, kSkinStates - 1)).back);
  return 1;
}

// Paints one frame out of the strip. For a mesh layer the frame's offset is counted in cacheWidth,
// so area must have the width the strip was built for; a wider one would read into the next frame.
int PaintLayerStrip(VYRBASESKIN* skin, const RECT* update, int i, int32_t frame, const RECT& area,
                    const TextDrawContext& ctx, HDC dc) {
  SkinLayer& l = skin->layers[i];
  if (!l.frameStrip || (l.type != SKIN_LAYER_STATIC && l.type != SKIN_LAYER_MESH)) return 0;
  frame = std::clamp(frame, 0, std::max(0, l.frameCount - 1));
  if (l.type == SKIN_LAYER_STATIC) {
    DrawBitmapPart(dc, l.frameStrip, StaticBox(skin, i, area), frame * LayerWidth(l), 0, update, ctx);
  } else {
    DrawBitmapPart(dc, l.frameStrip, area, frame * skin->cacheWidth, 0, update, ctx);
  }
  return 1;
}

bool ValidLayer(const VYRBASESKIN* skin, int layer) {
  // Both limits count: layerCount says how many layers are in use, kSkinMaxLayers how many there
  // is room for.
  return skin != nullptr && layer >= 0 && layer < std::min(skin->layerCount, kSkinMaxLayers);
}

bool DisplayAllows(const VYRBASESKIN* skin, const SkinLayer& l) {
  // The conditions concern the top-level window, not the control that wears the skin. Every bit
  // that is set must hold, so asking for both maximized and not maximized hides the layer for
  // good. Until a probe is installed, a window counts as not maximized.
  if (l.display == 0) return true;
  HWND top = skin->window != nullptr ? GetAncestorRoot(skin->window) : nullptr;
  if (top == nullptr) top = skin->window;
  SkinZoomedProbe probe = g_zoomed.load();
  bool zoomed = probe != nullptr && top != nullptr && probe(top);
  bool active = top != nullptr && GetActiveWindow() == top;
  if ((l.display & SKIN_DISPLAY_MAXIMIZED) && !zoomed) return false;
  if ((l.display & SKIN_DISPLAY_NOT_MAXIMIZED) && zoomed) return false;
  if ((l.display & SKIN_DISPLAY_ACTIVATED) && !active) return false;
  if ((l.display & SKIN_DISPLAY_NOT_ACTIVATED) && active) return false;
  return true;
}

// The right and bottom insets are counted inwards from those edges. Insets larger than the
// rectangle give an empty or inverted one, which callers test with IsRectEmpty where it matters.
RECT Shrunk(const RECT& r, const SkinRect& insets) {
  return RECT{r.left + insets.left, r.top + insets.top, r.right - insets.right, r.bottom - insets.bottom};
}

}  // namespace

void SKINSetZoomedProbe(SkinZoomedProbe probe) { g_zoomed.store(probe); }
bool SKINZoomedProbeInstalled() { return g_zoomed.load() != nullptr; }

void SKINRectSize(const RECT& rect, SkinSizeRecord* out) {
  if (out == nullptr) return;
  out->valid = 1;
  out->width = rect.right - rect.left;
  out->height = rect.bottom - rect.top;
}

// Draws from the cache as it stands and does not prepare it. A layer that was cached as a strip
// therefore gives 0.
int SKINPaintLayerFrames(VYRBASESKIN* skin, const RECT* update, int layer, int32_t frame, int32_t left, int32_t top,
                         int32_t width, int32_t height, const TextDrawContext& context) {
  if (!ValidLayer(skin, layer) || context.dc == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  return PaintLayerFrames(skin, update, layer, frame, RECT{left, top, left + width, top + height}, context, context.dc);
}

// Takes the frame that the last paint left in currentFrame, and gives 0 when the layer has no
// strip.
int SKINPaintLayerStrip(int layer, VYRBASESKIN* skin, const RECT* update, int32_t left, int32_t top, int32_t width,
                        int32_t height, const TextDrawContext& context) {
  if (!ValidLayer(skin, layer) || context.dc == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  return PaintLayerStrip(skin, update, layer, skin->layers[layer].currentFrame,
                         RECT{left, top, left + width, top + height}, context, context.dc);
}

BitmapHandle SKINLoadBitmap(SkinImage* definition, VYRBASESKIN* skin, std::string_view path, int32_t size) {
  // A failed load still gives a wrapper, with a null handle inside, so callers test the inner
  // handle.
  if (path.empty()) return NewBitmapObjectHandle(nullptr);
  BitmapHandle bitmap = SKINLoadImage(path, size, definition != nullptr ? &definition->effect : nullptr);
  if (bitmap->handle == nullptr || definition == nullptr) return bitmap;
  BITMAP bm{};
  int32_t width = bitmap->width, height = bitmap->height;
  // The bitmap's real size is preferred to the size noted in the wrapper.
  if (GetObjectA(bitmap->handle, sizeof bm, &bm) != 0) {
    width = bm.bmWidth;
    height = bm.bmHeight;
  }
  // Icons and cursors have no bitmap to read; their own size stands in for it.
  if (width <= 0 || height <= 0) {
    VYRCCLogMessage("%s: %.*s - Failed to load.", skin != nullptr ? skin->name.c_str() : "",
                    static_cast<int>(path.size()), path.data());
    return bitmap;
  }
  // Only sizes left at 0 are filled in; a size the definition gives is kept.
  if (definition->width == 0) definition->width = width;
  if (definition->height == 0) definition->height = height;
  return bitmap;
}

// Makes the clip region of an image. A path ending in ".mask" is read as a stored region; any
// other path is loaded as a picture, and the region comes from its alpha. An icon, a cursor or a
// failed load gives a wrapper without a region.
GDIObjectHandle SKINLoadMaskRegion(std::string_view path, SkinImage* definition, VYRBASESKIN* skin) {
  size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && platform::EqualsNoCase(path.substr(dot + 1), "mask")) {
    return NewGDIObjectHandle(LoadMaskRegionFile(path));
  }
  BitmapHandle image = SKINLoadBitmap(definition, skin, path, 0);
  if (image->handle == nullptr || image->type != IMAGE_BITMAP) return NewGDIObjectHandle(nullptr);
  return NewGDIObjectHandle(RegionFromAlpha(nullptr, static_cast<HBITMAP>(image->handle)));
}

int SKINLoadImages(VYRBASESKIN* skin) {
  if (skin == nullptr) return 1;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  for (int i = 0; i < skin->layerCount; ++i) {
    SkinLayer& l = skin->layers[i];
    // Noted before loading, so the frame count is worked out only in the call that first brings
    // the picture in; later calls leave it alone.
    bool had = l.image.bitmap && l.image.bitmap->handle != nullptr;
    LoadImageDef(&l.image, skin);
    if (!had && Readable(l.image.bitmap) && l.type != SKIN_LAYER_VECTOR) {
      int32_t w = LayerWidth(l);
      // At most three frames are states. A strip 120 wide with frames of 30 holds four, so
      // frameCount becomes 3 and the fourth, from column 90, is left for the hit test as its mask.
      // A layer of width 0 keeps the count it had, which also avoids dividing by 0.
      if (w > 0) l.frameCount = std::min(3, l.image.bitmap->width / w);
    }
    LoadImageDef(&l.client.image, skin);
  }
  LoadImageDef(&skin->image, skin);
  LoadImageDef(&skin->imageList, skin);
  LoadImageDef(&skin->overlay, skin);
  return 1;
}

// Makes the cache fit the size of rect; its position plays no part. The cache is kept while the
// size stays the same, so a skin painted by turns at two sizes rebuilds it each time.
int SKINPrepareLayerCache(const RECT& rect, VYRBASESKIN* skin, HDC) {
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  int32_t W = rect.right - rect.left, H = rect.bottom - rect.top;
  if (skin->cacheValid && skin->cacheWidth == W && skin->cacheHeight == H) return 1;
  SKINResetLayerStates(skin);
  // An empty size gives 0, and SKINPaintLayers then draws nothing.
  if (W <= 0 || H <= 0) return 0;
  if (skin->layerCount > 0) {
    // Above 1000 wide or 200 high only pieces are kept. A target of 1000 by 200 still gets strips,
    // one of 1001 by 200 gets pieces.
    if (W > 1000 || H > 200) {
      SKINBuildLayerPieces(skin, W, H);
    } else {
      SKINBuildLayerStrips(skin, W, H);
    }
  }
  skin->cacheWidth = W;
  skin->cacheHeight = H;
  skin->cacheValid = 1;
  return 1;
}

// The three built-in names, and the empty one, all lead to a choice by paint flags, in which
// disabled wins over focused. Asking for "disabled" with neither flag set therefore gives the
// default set. Any other name gives customSet, which holds whatever SKINSetStateSet read last.
SkinStateSet* SKINSelectStateSet(std::string_view name, VYRBASESKIN* skin, int32_t paintFlags) {
  SkinStateSet* set;
  if (name.empty() || name == "default" || name == "focus" || name == "disabled") {
    set = (paintFlags & SKIN_PAINT_DISABLED) ? &skin->disabledSet
          : (paintFlags & SKIN_PAINT_FOCUSED) ? &skin->focusSet
                                              : &skin->defaultSet;
  } else {
    set = &skin->customSet;
  }
  // A set the skin does not define falls back to the default set. SKINPaintLayers notices this by
  // comparing pointers and then shows focus or disabling in its own way.
  return set->defined ? set : &skin->defaultSet;
}

// Makes a named set current. The built-in names are stored as an empty customName, which leaves
// the choice to the paint flags. Because "default" never equals that empty name, choosing it again
// does the whole work again, including the posted message.
int SKINSetStateSet(VYRBASESKIN* skin, std::string_view name) {
  if (skin == nullptr || name == skin->customName) return 0;
  if (name == "default" || name == "focus" || name == "disabled") {
    skin->customName.clear();
  } else {
    skin->customName = std::string(name);
    SKINReadStateSet(skin, skin->customName, &skin->customSet);
  }
  // Another set may give the window another outline, so the old region is dropped and a new one
  // requested.
  skin->resources.windowRegion = GDIObjectHandle();
  skin->resources.regionRequest = 1;
  // Only a window without a parent is told to size itself. The message is posted, so it is handled
  // after the current call and not in the middle of a paint.
  if (skin->window != nullptr && IsWindow(skin->window) && GetParent(skin->window) == nullptr) {
    PostMessageA(skin->window, WM_SIZE, 0, 0);
  }
  return 1;
}

// Values 0 to 2 are states and replace the low 16 bits, whatever set says. The three flag values
// are switched on or off by set and leave the state alone. Any other value changes nothing. The
// result is the value before the change, so a caller can put it back.
int32_t SKINSetPaintState(int32_t value, VYRBASESKIN* skin, bool set) {
  int32_t previous = skin->paintFlags;
  if (value >= 0 && value <= 2) {
    skin->paintFlags = (skin->paintFlags & ~0xFFFF) | value;
  } else if (value == SKIN_PAINT_DISABLED || value == SKIN_PAINT_FOCUSED || value == SKIN_PAINT_BEYOND_LAST) {
    skin->paintFlags = set ? (skin->paintFlags | value) : (skin->paintFlags & ~value);
  }
  return previous;
}

// The inner maximum keeps the upper bound at 0 or more for a layer without frames, where
// std::clamp would otherwise get bounds in the wrong order.
int32_t SKINClampFrame(int index, VYRBASESKIN* skin, int32_t state) {
  if (index < 0 || index >= kSkinMaxLayers) return 0;
  return std::clamp(state, 0, std::max(0, skin->layers[index].frameCount - 1));
}

namespace {
const SkinStateColors& ColorsFor(int index, VYRBASESKIN* skin, int32_t state) {
  index = std::clamp(index, 0, std::max(0, std::min(skin->layerCount, kSkinMaxLayers - 1)));
  // A layer can have fewer frames than there are colour states, or more, so the state is held to
  // the smaller number.
  state = std::clamp(state, 0, std::max(0, std::min(skin->layers[index].frameCount - 1, kSkinStates - 1)));
  return skin->Colors(index, state);
}
}  // namespace

// The names do not tell these two apart: Record gives the fore colour and Color the back colour.
uint32_t SKINGetColorAreaRecord(int index, VYRBASESKIN* skin, int32_t state) { return ColorsFor(index, skin, state).fore; }
uint32_t SKINGetColorAreaColor(int index, VYRBASESKIN* skin, int32_t state) { return ColorsFor(index, skin, state).back; }
uint32_t SKINGetLineColor(int index, VYRBASESKIN* skin, int32_t state) { return ColorsFor(index, skin, state).line; }

SkinIntPair SKINLayerPosition(int index, VYRBASESKIN* skin) {
  // Layer numbers come from window messages and scripts: only the 15 slots have a position.
  if (index < 0 || index >= kSkinMaxLayers) return SkinIntPair{0, 0};
  SkinStateSet* set = SKINSelectStateSet(skin->customName, skin, skin->paintFlags);
  const SkinIntPair& p = set->position[index];
  // The state set's position counts only when both halves are set; with one of them unset the
  // layer's own static position is used whole.
  if (p.first != SKIN_POSITION_UNSET && p.second != SKIN_POSITION_UNSET) return p;
  return skin->layers[index].staticPosition;
}

// A static layer answers with its placed box, a mesh or vector layer with the whole rectangle. For
// other types the result is 0 and out is left untouched.
int SKINGetLayerRect(int index, VYRBASESKIN* skin, int32_t left, RECT* out, int32_t top, int32_t right, int32_t bottom) {
  if (index < 0 || index >= kSkinMaxLayers || out == nullptr) return 0;
  const SkinLayer& l = skin->layers[index];
  RECT r{left, top, right, bottom};
  if (l.type == SKIN_LAYER_STATIC) {
    *out = StaticBox(skin, index, r);
    return 1;
  }
  if (l.type == SKIN_LAYER_MESH || l.type == SKIN_LAYER_VECTOR) {
    *out = r;
    return 1;
  }
  return 0;
}

// Names the mesh zone of a point, 1 to 9, left to right and then down. With cuts at 0, 10, 20, 30
// on both axes and a target of 100 by 100, the borders fall at 0, 10, 90 and 100. The point 50, 5
// is then in zone 2 and 50, 50 in zone 5. Borders belong to both sides and the first zone wins, so
// x = 10 in the top row is zone 1. Outside the rectangle the result is -1.
int SKINLayoutLayer(int index, VYRBASESKIN* skin, int32_t x, int32_t y, const RECT& r) {
  if (index < 0 || index >= kSkinMaxLayers) return -1;
  const SkinLayer& l = skin->layers[index];
  int32_t cols[4] = {r.left, r.left + (l.mesh.x[1] - l.mesh.x[0]), r.right - (l.mesh.x[3] - l.mesh.x[2]), r.right};
  int32_t rows[4] = {r.top, r.top + (l.mesh.y[1] - l.mesh.y[0]), r.bottom - (l.mesh.y[3] - l.mesh.y[2]), r.bottom};
  for (int zone = 0; zone < 9; ++zone) {
    int row = zone / 3, col = zone % 3;
    if (x >= cols[col] && x <= cols[col + 1] && y >= rows[row] && y <= rows[row + 1]) return zone + 1;
  }
  return -1;
}

// Returns the lowest layer marked as hovered that may take a click. It reads marks left by an
// earlier hit test and does not look at the pointer. A layer with no flags, a hidden one, one
// closed to clicks or an overdraw layer is passed over; -1 means there is none.
int SKINFirstClickableLayer(VYRBASESKIN* skin, std::string_view name) {
  SkinStateSet* set = SKINSelectStateSet(name, skin, skin->paintFlags);
  for (int i = 0; i < skin->layerCount; ++i) {
    int32_t f = set->flags[i];
    if (f == 0 || (f & (SKIN_SET_HIDDEN | SKIN_SET_NOMOUSECLICK))) continue;
    if (skin->layers[i].hover && !(skin->layers[i].property & SKIN_PROPERTY_OVERDRAW)) return i;
  }
  return -1;
}

// Tests a point against the first limit layers and tells whether any was hit. For a picture layer
// the point is carried back into one frame of the picture, and the alpha is then read in the mask
// frame that follows the state frames. With record set, the results become the layers' hover
// marks.
int SKINHitTestLayers(VYRBASESKIN* skin, int32_t x, int32_t y, int32_t width, int32_t height, int32_t limit,
                      bool record) {
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  // A skin without layers counts as hit everywhere.
  if (skin->layerCount == 0) return 1;
  int hitAny = 0;
  SkinStateSet* set = SKINSelectStateSet(skin->customName, skin, skin->paintFlags);
  for (int i = 0; i < std::min(limit, skin->layerCount); ++i) {
    SkinLayer& l = skin->layers[i];
    bool hit = false;
    if (l.type == SKIN_LAYER_VECTOR) {
      // A vector layer has no picture to sample, so it is hit at any point, even outside its
      // padding.
      hit = true;
    } else {
      if (!Readable(l.image.bitmap) || (set->flags[i] & SKIN_SET_NOHIT)) continue;
      const SkinRect& pad = set->padding[i];
      RECT test{pad.left, pad.top, width - pad.right, height - pad.bottom};
      if (x < test.left || x > test.right || y < test.top || y > test.bottom) {
        hit = false;
      } else {
        int32_t px = x, py = y;
        int32_t lw = LayerWidth(l), lh = LayerHeight(l);
        if (l.type == SKIN_LAYER_STATIC) {
          RECT box = StaticBox(skin, i, test);
          // A static frame is drawn at its own size, so the distance from its box is already the
          // place in the picture. Points outside the box fail the range test below.
          px = x - box.left;
          py = y - box.top;
        } else if (l.type == SKIN_LAYER_MESH) {
          const int32_t* mx = l.mesh.x;
          const int32_t* my = l.mesh.y;
          px = x - pad.left;
          py = y - pad.top;
          int zone = SKINLayoutLayer(i, skin, x, y, test);
          int32_t m = mx[2] - mx[1], mh = my[2] - my[1];
          if (zone == 2 || zone == 8) {
            // The distance from the middle column's start is wrapped to that column's width. With
            // mx = 0, 10, 20, 30, no padding and x = 57, off is 47 and px becomes 10 + 47 % 10 =
            // 17. An empty middle column falls back to its start, which avoids dividing by 0.
            int32_t off = px + mx[0] - mx[1];
            if (off > m) px = m > 0 ? mx[1] + off % m : mx[1];
          }
          if (zone == 4 || zone == 6) {
            int32_t off = py + my[0] - my[1];
            if (off > mh) py = mh > 0 ? my[1] + off % mh : my[1];
          }
          if (zone == 3 || zone == 6 || zone == 9) px += mx[3] - (width - pad.right);
          if (zone == 7 || zone == 8 || zone == 9) py += my[3] - height;
          if (zone == 5) {
            // The centre is painted as a plain fill, so one sample just inside it speaks for the
            // whole zone.
            px = mx[1] + 1;
            py = my[1] + 1;
          }
        }
        gdi::PixelView v;
        // Alpha can be read only from a DIB section; any other picture gives no hit here.
        if (px >= 0 && py >= 0 && px < lw && py < lh && gdi::IsDIBSection(l.image.bitmap->handle) &&
            gdi::GetBitmapPixels(l.image.bitmap->handle, &v)) {
          // The mask frame comes after the state frames. With three frames of 30 and px = 4, the
          // column read is 4 + 90 = 94.
          int64_t column = px + static_cast<int64_t>(l.frameCount) * lw;
          // Rows counted from the top of the picture; samples outside it miss. A strip that ends
          // with its last state frame has no mask: the layer's whole box is hit.
          if (column >= v.width) {
            hit = true;
          } else if (py < v.height) {
            hit = (v.Row(py)[column] >> 24) != 0;
          }
        }
      }
    }
    if (record) {
      // The comparison must come before hover is overwritten.
      l.hoverChanged = (hit ? 1 : 0) != l.hover ? 1 : 0;
      l.hover = hit ? 1 : 0;
    }
    hitAny |= hit ? 1 : 0;
  }
  // Worked out from the stored marks whatever record says; without record these are the marks of
  // an earlier test.
  skin->hoverLayer = SKINFirstClickableLayer(skin, skin->customName);
  return hitAny;
}

// While the button is held, pressedLayer is kept, so a layer pressed before the pointer left is
// still drawn pressed.
void SKINResetHover(VYRBASESKIN* skin, bool primaryButtonDown) {
  for (SkinLayer& l : skin->layers) l.hover = 0;
  skin->hoverLayer = -1;
  if (!primaryButtonDown) skin->pressedLayer = -1;
}

// Finds where an image goes inside a box of the given size, in that box's own coordinates. The
// area's right and bottom are insets: a width of 100 with insets 5 and 10 leaves 5 to 90. A
// missing picture, an alignment of -1, a negative index or an empty size gives 0 and leaves out
// alone.
int SKINImageRect(int32_t height, int32_t width, const SkinImage& image, RECT* out) {
  if (!image.bitmap || image.bitmap->handle == nullptr || image.alignment == -1 || image.index < 0 || image.width <= 0 ||
      image.height <= 0) {
    return 0;
  }
  RECT r{image.area.left, image.area.top, width - image.area.right, height - image.area.bottom};
  if (image.alignment != SKIN_KW_STRETCHED) {
    // The stored position is used only with alignment 0; a named alignment places the image
    // without it.
    POINT offsets{image.position.first, image.position.second};
    PlaceBoxInRect(image.height, image.width, &r, image.alignment == 0 ? &offsets : nullptr, image.alignment);
  }
  OffsetRect(&r, image.offsetLeft, image.offsetTop);
  *out = r;
  return 1;
}

// Draws an image for a layer or for the skin as a whole. With a layerIndex of 0 or more the image
// is placed inside rect and moved to it. With -1 it is placed by width and height and rect is not
// used. The mask is laid out by the full width and height in both cases.
int SKINDrawImageDef(const RECT& rect, int32_t height, SkinImage* image, int32_t width, int layerIndex,
                     int32_t paintFlags, const TextDrawContext& context, HDC dc) {
  if (image == nullptr || !image->bitmap || image->bitmap->handle == nullptr) return 0;
  RECT r;
  if (layerIndex >= 0) {
    if (!SKINImageRect(rect.bottom - rect.top, rect.right - rect.left, *image, &r)) return 0;
    OffsetRect(&r, rect.left, rect.top);
  } else if (!SKINImageRect(height, width, *image, &r)) {
    return 0;
  }
  // When pressed, a layer's image moves by one pixel along with the caption; an image of the skin
  // moves only if it is stateRelative.
  if ((paintFlags & 0xFFFF) == SKIN_STATE_DOWN && (layerIndex >= 0 || image->stateRelative)) OffsetRect(&r, 1, 1);
  int saved = 0;
  if (image->mask && image->mask->handle != nullptr) {
    // The region is built on the first draw with a mask and then kept on the image, so later draws
    // reuse it at the size it was built for until it is cleared.
    if (!image->region) {
      int32_t w = width - image->maskPosition.left - image->maskPosition.right;
      int32_t h = height - image->maskPosition.top - image->maskPosition.bottom;
      HRGN region = CreateRectRgn(0, 0, std::max(0, w), std::max(0, h));
      const SkinScan& v = image->maskVertex;
      // Cuts that span a distance mean a mask to be fitted to the size in slices; with no span on
      // either axis it is copied as it is.
      bool sliced = v.x[3] != v.x[0] || v.y[3] != v.y[0];
      if (sliced) {
        SKINBuildMaskRegion(POINT{0, 0}, SIZE{w, h}, image->mask->handle, region, v.y, v.x);
      } else {
        CombineRgn(region, image->mask->handle, nullptr, RGN_COPY);
      }
      // Cuts off whatever part of the mask reaches beyond its box.
      HRGN bounds = CreateRectRgn(0, 0, std::max(0, w), std::max(0, h));
      CombineRgn(region, region, bounds, RGN_AND);
      DeleteObject(bounds);
      image->region = NewGDIObjectHandle(region);
    }
    saved = SaveDC(dc);
    HRGN clip = CreateRectRgn(0, 0, 0, 0);
    // A copy is moved, so the stored region stays at 0, 0 for the next draw. Clip regions are in
    // device units and ignore the viewport origin, so the origin is added by hand; without it the
    // clip would be misplaced whenever SKINPaintLayers has moved the origin.
    CombineRgn(clip, image->region->handle, nullptr, RGN_COPY);
    POINT origin{0, 0};
    GetViewportOrgEx(dc, &origin);
    OffsetRgn(clip, image->maskPosition.left + origin.x, image->maskPosition.top + origin.y);
    ExtSelectClipRgn(dc, clip, RGN_AND);
    DeleteObject(clip);
  }
  std::string ext;
  size_t dot = image->file.rfind('.');
  if (dot != std::string::npos) {
    ext = platform::ToLowerAscii(std::string_view(image->file).substr(dot + 1));
  }
  if (ext == "ico" || ext == "icon") {
    SKINDrawIcon(image->width, image->height, dc, image->bitmap->handle, r.left, r.top);
  } else if (image->alignment == SKIN_KW_TILED) {
    SKINDrawTiles(dc, r, image->bitmap, context);
  } else {
    ImageDrawRequest req;
    // Images of a list stand side by side: index 2 at a width of 16 starts at column 32.
    req.sourceX = image->index * image->width;
    req.sourceWidth = image->width;
    req.context = context;
    req.bitmap = image->bitmap;
    req.dc = dc;
    SKINDrawImage(r, image->height, req);
  }
  if (saved != 0) RestoreDC(dc, saved);
  return 1;
}

// Draws a caption in rect with the layer's format text in front of it. An alignment of -1 means no
// caption. A font without a face is replaced as a whole by the system font, centred, so its own
// height and alignment are ignored too.
int SKINDrawCaptionText(const RECT& rect, VYRBASESKIN* skin, const std::string& text, uint32_t color,
                        const SkinFont& font, int layer, int32_t frame, const TextDrawContext& context) {
  if (font.alignment == -1) return 0;
  SkinFont f = font;
  if (f.face.empty()) {
    f.face = GetSystemFontFace();
    f.height = GetSystemFontSize();
    f.weight = 400;
    f.alignment = SKIN_KW_CENTER;
  }
  RECT r = rect;
  // Only the copy moves by a pixel when pressed; the caller's rectangle is unchanged.
  if (frame == SKIN_STATE_DOWN) OffsetRect(&r, 1, 1);
  std::string shown = text;
  if (layer >= 0 && layer < kSkinMaxLayers) {
    // The format is put before the text and goes through the same markup renderer, so it can style
    // what follows.
    const std::string& format = skin->Colors(layer, std::clamp(frame, 0, kSkinStates - 1)).format;
    if (!format.empty()) shown = format + shown;
  }
  // Alignment flags of the markup renderer: vertical top / bottom / centre with end
  // ellipsis, horizontal left / right / centre.
  uint32_t flags = f.alignment == SKIN_KW_TOP ? 0x80010u : f.alignment == SKIN_KW_BOTTOM ? 0x200010u : 0x100010u;
  flags |= f.alignment == SKIN_KW_LEFT ? 0x10000u : f.alignment == SKIN_KW_RIGHT ? 0x40000u : 0x20000u;
  if (f.weight >= FW_BOLD) flags |= TEXTOUT_BOLD;
  std::u16string wide = platform::AnsiToWide(shown);
  DrawTextWithFont(nullptr, context, wide, &r, f.face, f.height > 0 ? f.height : GetSystemFontSize(), color, flags);
  return 1;
}

// Paints the whole skin at x, y in the given size; update, in the skin's own coordinates, limits
// the cached picture layers. It returns 1 when something counted as painted. The hover marks,
// pressedLayer and the label must be set beforehand. The call leaves its traces in the skin:
// currentFrame and visible of the layers, and possibly the state in paintFlags.
int SKINPaintLayers(VYRBASESKIN* skin, HDC dc, const RECT* update, int32_t x, int32_t y, int32_t width,
                    int32_t height) {
  if (skin == nullptr || dc == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  if (!SKINPrepareLayerCache(RECT{0, 0, width, height}, skin, dc)) return 0;
  POINT previousOrigin{0, 0};
  bool moved = x != 0 || y != 0;
  if (moved) OffsetViewportOrgEx(dc, x, y, &previousOrigin);
  TextDrawContext ctx;
  ctx.dc = dc;
  SkinStateSet* set = SKINSelectStateSet(skin->customName, skin, skin->paintFlags);
  // Here the default set stands in, because no focus or disabled set is defined or neither flag is
  // on. Focus is then shown as the pointer-over state and disabling as the normal state, faded;
  // with both flags the disabled look wins. The changed state stays in paintFlags, so callers that
  // need the old value save it first.
  if (set == &skin->defaultSet) {
    if (skin->paintFlags & SKIN_PAINT_FOCUSED) skin->paintFlags = (skin->paintFlags & ~0xFFFF) | SKIN_STATE_OVER;
    if (skin->paintFlags & SKIN_PAINT_DISABLED) {
      skin->paintFlags = (skin->paintFlags & ~0xFFFF) | SKIN_STATE_NORMAL;
      ctx.fadeMode = 2;
      ctx.fadeValue = 60;
    }
  }
  int32_t state = skin->paintFlags & 0xFFFF;
  bool painted = skin->layerCount == 0;
  const RECT whole{0, 0, width, height};
  for (int i = 0; i < skin->layerCount; ++i) {
    SkinLayer& l = skin->layers[i];
    int32_t f = set->flags[i];
    const SkinRect& pad = set->padding[i];
    if (l.frameCount == 0 || l.enabled == 0) continue;
    int32_t frame = std::clamp(state, 0, std::max(0, l.frameCount - 1));
    l.currentFrame = frame;
    RECT area{pad.left, pad.top, width - pad.right, height - pad.bottom};
    bool visible;
    // A single layer is visible without any flag. Otherwise SHOWN makes a layer visible, HIT makes
    // it visible but at frame 0 until it is hovered, and a layer with neither stays out.
    if (skin->layerCount == 1 || (f & SKIN_SET_SHOWN)) {
      visible = true;
    } else if (f & SKIN_SET_HIT) {
      visible = true;
      if (!l.hover) frame = 0;
    } else {
      visible = false;
    }
    // A layer closed to presses shows the pointer-over frame instead of the pressed one, even if
    // it is pressedLayer.
    if (f & SKIN_SET_NOMOUSEDOWN) {
      if (frame == 2) frame = 1;
    } else if (i == skin->pressedLayer) {
      frame = 2;
    }
    // An overdraw layer adds something only in the other states. The test comes before forcedFrame
    // is applied, so forcing a frame does not bring back a layer hidden here.
    if (((l.property & SKIN_PROPERTY_OVERDRAW) || (f & SKIN_SET_OVERDRAW)) && frame == 0) visible = false;
    if (l.forcedFrame >= 0) frame = l.forcedFrame;
    if (frame < 0) visible = false;
    if (!DisplayAllows(skin, l)) visible = false;
    l.visible = visible ? 1 : 0;
    if (!visible) continue;
    // Set before the hidden test: a hidden layer draws nothing itself but still lets the skin's
    // image, the caption and the overlay appear.
    painted = true;
    if (f & SKIN_SET_HIDDEN) continue;
    // Needed again because the press and a forced frame can go past the layer's last frame. A
    // press on a layer with two frames asks for frame 2 and gets 1.
    frame = SKINClampFrame(i, skin, frame);
    l.currentFrame = frame;
    if (l.type == SKIN_LAYER_VECTOR) {
      const SkinStateColors& c = skin->Colors(i, std::min(frame, kSkinStates - 1));
      RECT inner = area;
      inner.left += l.mesh.x[1] - l.mesh.x[0];
      inner.top += l.mesh.y[1] - l.mesh.y[0];
      inner.right -= l.mesh.x[3] - l.mesh.x[2];
      inner.bottom -= l.mesh.y[3] - l.mesh.y[2];
      if (!IsRectEmpty(&inner)) {
        HBRUSH brush = CreateColorBrush(dc, c.back);
        FillRect(dc, &inner, brush);
        DeleteObject(brush);
      }
      int diameters[4] = {l.vectorCorners.left, l.vectorCorners.top, l.vectorCorners.right, l.vectorCorners.bottom};
      gdi::FillRoundRect(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, diameters, c.back,
                         c.line, l.vectorLineWidth, true, true);
    } else if (!PaintLayerFrames(skin, update, i, frame, area, ctx, dc)) {
      PaintLayerStrip(skin, update, i, frame, area, ctx, dc);
    }
    if (l.client.image.bitmap && l.client.image.bitmap->handle != nullptr) {
      SKINDrawImageDef(Shrunk(whole, l.client.area), height, &l.client.image, width, i, skin->paintFlags, ctx, dc);
    }
  }
  if (painted) SKINDrawImageDef(whole, height, &skin->image, width, -1, skin->paintFlags, ctx, dc);
  // Caption.
  int m = set->textLayer;
  int32_t f = 0;
  // Without a text layer the caption follows layer 0 and the skin's overall state. With one it
  // follows the frame that layer was just drawn in, so it also reacts to that layer's hover and
  // press.
  if (m < 0) {
    m = 0;
    f = state;
  } else {
    f = std::clamp(skin->layers[m].currentFrame, 0, std::max(0, skin->layers[m].frameCount - 1));
  }
  if (skin->layerCount > 0 && skin->layers[m].visible) {
    int colorLayer = std::min(m, skin->layerCount - 1);
    uint32_t color = skin->Colors(colorLayer, std::clamp(f, 0, std::max(0, std::min(skin->layers[colorLayer].frameCount - 1, 2)))).fore;
    // Clears the colour's top byte for a disabled caption; a label colour of its own replaces the
    // result on the next step.
    if (set == &skin->defaultSet && (skin->paintFlags & SKIN_PAINT_DISABLED)) color &= 0x00FFFFFF;
    // A label defined by the state set replaces the skin's label whole, its text included, so text
    // a caller has put in skin->label is then not shown.
    const SkinStateSetExtra& label = set->label.defined ? set->label : skin->label;
    if (label.hasColor) color = label.color;
    const SkinPart& part = label.hasArea ? label.part : skin->layers[m].client;
    const SkinFont& font = part.hasFont ? part.font : skin->layers[m].client.font;
    // A label's own area gives a position and a size, a layer's client area gives insets. An area
    // of 10, 5, 80, 20 is the rectangle 10, 5 to 90, 25 in the first case.
    RECT r = label.hasArea ? RECT{part.area.left, part.area.top, part.area.left + part.area.right,
                                  part.area.top + part.area.bottom}
                           : Shrunk(whole, part.area);
    RECT imageRect;
    // Moves the text's start past the layer's image, so the two do not overlap when the image
    // stands at the left.
    if (!label.hasArea && SKINImageRect(height, width, skin->layers[m].client.image, &imageRect)) {
      r.left += skin->layers[m].client.image.width;
    }
    if (!IsRectEmpty(&r) && !label.text.empty()) SKINDrawCaptionText(r, skin, label.text, color, font, m, f, ctx);
  }
  // Drawn last, so it lies over the caption as well.
  if (painted) SKINDrawImageDef(whole, height, &skin->overlay, width, -1, skin->paintFlags, ctx, dc);
  if (moved) SetViewportOrgEx(dc, previousOrigin.x, previousOrigin.y, nullptr);
  return painted ? 1 : 0;
}

// Works out the paint flags of a control from the window alone. A press, noted in either property,
// wins over the pointer; focus and disabling are added on top. Callers that want only the state
// mask it with 0xFFFF.
int32_t GetButtonPaintState(HWND window) {
  int32_t state = 0;
  if (GetPropA(window, "CLICKED") != nullptr || GetPropA(window, "PUSHED") != nullptr) {
    state = SKIN_STATE_DOWN;
  } else {
    // The window layer offers no point-to-window lookup: the cursor inside the window's
    // rectangle (on the screen, like the cursor) counts as over it.
    POINT p{0, 0};
    RECT r{0, 0, 0, 0};
    if (GetCursorPos(&p) && GetWindowRect(window, &r) && IsWindowVisible(window) && PtInRect(&r, p)) {
      state = SKIN_STATE_OVER;
    }
  }
  if (GetFocus() == window) state |= SKIN_PAINT_FOCUSED;
  if (!IsWindowEnabled(window)) state |= SKIN_PAINT_DISABLED;
  return state;
}

// Asks for a repaint of one layer's rectangle without erasing the background. The layer is placed
// in a box from 0, 0 to the client's right and bottom.
int SKINInvalidateLayer(int index, VYRBASESKIN* skin, const RECT& client) {
  RECT r;
  if (!SKINGetLayerRect(index, skin, 0, &r, 0, client.right, client.bottom)) return 0;
  if (skin->window == nullptr || !IsWindow(skin->window)) return 0;
  return InvalidateRect(skin->window, &r, FALSE);
}

BOOL PostAsyncScript(const std::string& script, HWND window) {
  size_t b = script.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return FALSE;
  size_t e = script.find_last_not_of(" \t\r\n");
  std::string trimmed = script.substr(b, e - b + 1);
  // The text is copied to the heap because the message is handled after this function has
  // returned. Once posted, the copy belongs to the receiver.
  char* copy = new char[trimmed.size() + 1];
  std::memcpy(copy, trimmed.c_str(), trimmed.size() + 1);
  if (!PostMessageA(window, CMSG_EXECUTEASYNCHSCRIPT, reinterpret_cast<WPARAM>(copy), 1)) {
    delete[] copy;  // nobody will receive it
    return FALSE;
  }
  return TRUE;
}

// Paints a list or menu item with layer 1, so a skin with fewer than two layers gives 0. It draws
// straight from the picture, not from the cache, so items of many sizes do not force a rebuild.
// The state comes from the argument, and the layer's currentFrame is put back at the end.
int SKINPaintListItem(VYRBASESKIN* skin, HDC dc, const RECT& item, int32_t state) {
  if (skin == nullptr || skin->layerCount < 2) return 0;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  SkinLayer& l = skin->layers[1];
  const int reserveClip = SKINClipMenuReserve(skin, dc);
  int32_t saved = l.currentFrame;
  int32_t frame = std::clamp(state & 0xFFFF, 0, std::max(0, l.frameCount - 1));
  TextDrawContext ctx;
  ctx.dc = dc;
  SkinStateSet* set = SKINSelectStateSet(skin->customName, skin, state);
  if (set == &skin->defaultSet) {
    // As in SKINPaintLayers: with no set of its own, focus shows as frame 1 and disabling as frame
    // 0, faded.
    if (state & SKIN_PAINT_FOCUSED) frame = std::min(1, std::max(0, l.frameCount - 1));
    if (state & SKIN_PAINT_DISABLED) {
      frame = 0;
      ctx.fadeMode = 2;
      ctx.fadeValue = 60;
    }
  }
  l.currentFrame = frame;
  int32_t w = LayerWidth(l), h = LayerHeight(l);
  if (l.type == SKIN_LAYER_STATIC && Readable(l.image.bitmap)) {
    RECT box = item;
    SkinIntPair pos = SKINLayerPosition(1, skin);
    POINT offsets{pos.first, pos.second};
    PlaceBoxInRect(h, w, &box, &offsets, l.staticAlignment);
    DrawBitmapPart(dc, l.image.bitmap, box, frame * w, 0, nullptr, ctx);
  } else if (l.type == SKIN_LAYER_MESH && Readable(l.image.bitmap)) {
    // A picture too narrow for the wanted frame is read at its first frame, which keeps the source
    // inside the picture.
    if (l.image.bitmap->width < w * (frame + 1)) frame = 0;
    SKINDrawMeshColumns(POINT{frame * w, 0}, dc, l.mesh.scan, item, l.mesh.y, l.mesh.x, l.image.bitmap, ctx);
    SKINFillMeshCentre(item, l.mesh.x, l.mesh.y, dc, skin->Colors(1, std::min(frame, kSkinStates - 1)).back);
  } else if (l.type == SKIN_LAYER_VECTOR) {
    RECT r = Shrunk(item, set->padding[1]);
    const SkinStateColors& c = skin->Colors(1, std::min(frame, kSkinStates - 1));
    int d[4] = {l.vectorCorners.left, l.vectorCorners.top, l.vectorCorners.right, l.vectorCorners.bottom};
    gdi::FillRoundRect(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, d, c.back, c.line, l.vectorLineWidth,
                       true, true);
  }
  l.currentFrame = saved;
  if (reserveClip) RestoreDC(dc, reserveClip);
  return 1;
}

// Sets the part of the menu that item painting must leave alone; an empty size clears it.
void SKINSetMenuReserve(VYRBASESKIN* skin, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (skin == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  SkinResources& r = skin->resources;
  if (width <= 0 || height <= 0) {
    r.menuReserveX = r.menuReserveY = r.menuReserveWidth = r.menuReserveHeight = 0;
    r.menuReserveRegion = GDIObjectHandle();
    return;
  }
  r.menuReserveX = x;
  r.menuReserveY = y;
  r.menuReserveWidth = width;
  r.menuReserveHeight = height;
  // The region starts at 0, 0 and shows that an area is set; its place is kept in menuReserveX and
  // menuReserveY.
  r.menuReserveRegion = NewGDIObjectHandle(CreateRectRgn(0, 0, width, height));
}

// Returns the saved DC level, which the caller must pass to RestoreDC after drawing. On 0 nothing
// was saved and there is nothing to restore.
int SKINClipMenuReserve(VYRBASESKIN* skin, HDC dc) {
  if (skin == nullptr || dc == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  const SkinResources& r = skin->resources;
  if (!r.menuReserveRegion || r.menuReserveWidth <= 0 || r.menuReserveHeight <= 0) return 0;
  const int saved = SaveDC(dc);
  if (saved == 0) return 0;
  // The area is cut out of whatever clip the caller set (never added to it), and the caller's
  // clip comes back whole afterwards.
  ExcludeClipRect(dc, r.menuReserveX, r.menuReserveY, r.menuReserveX + r.menuReserveWidth,
                  r.menuReserveY + r.menuReserveHeight);
  return saved;
}

// Paints one header item, or with a negative index the empty stretch after the last. It borrows
// the skin's flags and label for one SKINPaintLayers call and then puts them back. Items of equal
// size share the layer cache; a different size rebuilds it.
int SKINPaintHeaderItem(VYRBASESKIN* skin, HDC dc, const RECT& item, int32_t index, const std::string& text,
                        POINT cursor, bool buttonDown, bool disabled) {
  if (skin == nullptr || dc == nullptr || IsRectEmpty(&item)) return 0;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  int32_t state = 0;
  // PtInRect leaves out the right and bottom edges, so on the border between two items only the
  // right one lights up. The empty stretch never does.
  if (index >= 0 && PtInRect(&item, cursor)) state = buttonDown ? SKIN_STATE_DOWN : SKIN_STATE_OVER;
  // The bits of this item (beyond the last, disabled) hold for this item only: the next item
  // must not inherit them.
  const int32_t previousFlags = skin->paintFlags;
  skin->paintFlags = (skin->paintFlags & ~0xFFFF & ~(SKIN_PAINT_BEYOND_LAST | SKIN_PAINT_DISABLED)) | state |
                     (index < 0 ? SKIN_PAINT_BEYOND_LAST : 0) | (disabled ? SKIN_PAINT_DISABLED : 0);
  // Selecting the default set when it is already in force would only re-post the window's
  // sizing, once per item and paint.
  if (!skin->customName.empty()) SKINSetStateSet(skin, "default");
  const std::string previousText = skin->label.text;
  skin->label.text = text;
  const int32_t width = item.right - item.left, height = item.bottom - item.top;
  const int saved = SaveDC(dc);
  POINT origin{0, 0};
  OffsetViewportOrgEx(dc, item.left, item.top, &origin);
  const RECT whole{0, 0, width, height};
  SKINPaintLayers(skin, dc, &whole, 0, 0, width, height);
  // Also puts the viewport origin back, since it is part of the saved DC state.
  if (saved) RestoreDC(dc, saved);
  skin->label.text = previousText;
  skin->paintFlags = previousFlags;
  return 1;
}

int SKINPaintHeader(VYRBASESKIN* skin, HDC dc, const RECT& rect, const std::vector<SkinHeaderItem>& items,
                    POINT cursor, bool buttonDown, bool disabled) {
  if (skin == nullptr || dc == nullptr || IsRectEmpty(&rect)) return 0;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  gdi::FillRectColor(dc, rect, SKINGetColorAreaColor(0, skin, SKIN_STATE_NORMAL));
  // The furthest right edge painted so far. With items ending at 120 and 200 in a header 300 wide,
  // the stretch from 200 to 300 is painted last. Items with an empty rectangle are skipped, but
  // the others keep their index.
  LONG end = rect.left;
  for (size_t i = 0; i < items.size(); ++i) {
    if (IsRectEmpty(&items[i].rect)) continue;
    SKINPaintHeaderItem(skin, dc, items[i].rect, static_cast<int32_t>(i), items[i].text, cursor, buttonDown, disabled);
    end = std::max(end, items[i].rect.right);
  }
  const RECT beyond{end, rect.top, rect.right, rect.bottom};
  if (!IsRectEmpty(&beyond)) SKINPaintHeaderItem(skin, dc, beyond, -1, std::string(), cursor, buttonDown, disabled);
  return 1;
}

// A list skin has its item look in layer 1, as in SKINPaintListItem; a skin with a single layer
// answers from layer 0.
uint32_t SKINGetSeparatorColor(VYRBASESKIN* skin) { return skin->Colors(skin->layerCount > 1 ? 1 : 0, 0).separator; }
uint32_t SKINGetDisabledColor(VYRBASESKIN* skin) { return skin->Colors(skin->layerCount > 1 ? 1 : 0, 0).disabled; }

// The left and right insets together: what the text layer takes from the width available to the
// text.
int32_t SKINGetTextPadding(VYRBASESKIN* skin) {
  SkinStateSet* set = SKINSelectStateSet(skin->customName, skin, skin->paintFlags);
  int m = set->textLayer >= 0 ? set->textLayer : 0;
  const SkinRect& a = skin->layers[m].client.area;
  return a.left + a.right;
}

// The property is stored as 1 because GetProp answers null for a missing one. Removing it repaints
// the whole window, so what changed in the meantime becomes visible.
int SetPaintDisabled(HWND window, bool disabled) {
  if (window == nullptr || !IsWindow(window)) return 0;
  if (disabled) {
    SetPropA(window, "PAINT:DISABLED", reinterpret_cast<HANDLE>(uintptr_t{1}));
  } else {
    RemovePropA(window, "PAINT:DISABLED");
    InvalidateRect(window, nullptr, TRUE);
  }
  return 1;
}

namespace {
std::atomic<SkinWindowLookup> g_windowSkin{nullptr};

// The child's top-left corner in the top window's client coordinates.
bool OffsetInTop(HWND child, HWND top, POINT* out) {
  // Coordinates are converted only for the top window itself or a window inside it.
  if (child != top && !IsChild(top, child)) return false;
  POINT p{0, 0};
  if (!ClientToScreen(child, &p) || !ScreenToClient(top, &p)) return false;
  *out = p;
  return true;
}
}  // namespace

void SKINSetWindowSkinLookup(SkinWindowLookup lookup) { g_windowSkin.store(lookup); }

// Paints the top window's skin behind a child, on the child's own DC. The skin is drawn at its
// full size but shifted back by the child's place. For a child at 40, 30 it starts at -40, -30,
// and a rect from 0 to 20 across becomes 40 to 60 in update. The caller's offset is for a DC whose
// origin is not the child's corner. Before a lookup is installed the result is 0.
int SKINPaintParentBackground(const RECT& rect, HDC dc, HWND child, HWND top, const POINT* offset) {
  SkinWindowLookup lookup = g_windowSkin.load();
  if (lookup == nullptr || dc == nullptr || child == nullptr || top == nullptr) return 0;
  SkinHandle skin = lookup(top);
  POINT at;
  RECT topRect;
  if (!skin || !OffsetInTop(child, top, &at) || !GetClientRect(top, &topRect)) return 0;
  if (offset != nullptr) {
    at.x += offset->x;
    at.y += offset->y;
  }
  RECT update = rect;
  OffsetRect(&update, at.x, at.y);
  return SKINPaintLayers(skin.get(), dc, &update, -at.x, -at.y, topRect.right, topRect.bottom);
}

// Cuts the visible direct children out of the region and the DC's clip, either of which may be
// null, so painting the parent does not draw over them.
void ExcludeVisibleChildren(HWND window, HDC dc, HRGN region) {
  struct Ctx {
    HWND parent;
    HDC dc;
    HRGN region;
  } ctx{window, dc, region};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(data);
        // EnumChildWindows also visits children of children, which are left to their own parent.
        // Returning TRUE goes on to the next window.
        if (GetParent(child) != c->parent || !IsWindowVisible(child)) return TRUE;
        RECT r;
        if (!GetWindowRect(child, &r)) return TRUE;
        MapWindowPoints(nullptr, c->parent, reinterpret_cast<POINT*>(&r), 2);
        if (c->region != nullptr) {
          HRGN cut = CreateRectRgn(r.left, r.top, r.right, r.bottom);
          CombineRgn(c->region, c->region, cut, RGN_DIFF);
          DeleteObject(cut);
        }
        if (c->dc != nullptr) ExcludeClipRect(c->dc, r.left, r.top, r.right, r.bottom);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
}

// Takes the client area out of the clip, so that what is drawn afterwards lands only on the border
// around it. The area comes from the first layer listed in the state set, or from layer 0 when
// none is listed.
void SKINClipTextLayerClient(VYRBASESKIN* skin, const RECT& rect, HDC dc) {
  if (skin == nullptr || dc == nullptr) return;
  SkinStateSet* set = SKINSelectStateSet(skin->customName, skin, skin->paintFlags);
  int first = set->listed > 0 ? set->order[0] : 0;
  RECT client = Shrunk(rect, skin->layers[first].client.area);
  if (!IsRectEmpty(&client)) ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);
}
