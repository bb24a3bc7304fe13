// Pixel transfers and fills: BitBlt, StretchBlt (nearest pixel), premultiplied AlphaBlend,
// brushes, pens, the XOR focus rectangle, and the anti-aliased shapes and gradients drawn
// with cairo. Every write is clipped to the surface and to the DC's clip region.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_cairo.h"

using namespace gdi::internal;

namespace {

// Draws into 32-bit pixel surfaces reached through DC handles. The direct operations add the DC's
// origin to the caller's coordinates, and those that write let ForEachClipped pick the parts they
// may touch. Rounded shapes and gradients go through CairoTarget, which lays a cairo surface over
// the same pixels with the DC's clip and origin. Pixels carry alpha in the top byte and
// premultiplied colour, so plain ARGB colours are multiplied on the way in, here or by cairo.
std::shared_ptr<DcObj> Dc(HDC dc) { return LookupAs<DcObj>(dc, Kind::Dc); }

RECT DeviceRect(const DcObj& d, int x, int y, int w, int h) {
  return RECT{x + d.state.origin.x, y + d.state.origin.y, x + d.state.origin.x + w, y + d.state.origin.y + h};
}

// Reads the source pixel for a destination pixel, nearest-pixel scaled; false outside the
// source surface (such pixels are left alone).
struct SourceMap {
  PixelView view;
  int sx, sy, sw, sh;  // device coordinates of the source rectangle
  int dw, dh;
  RECT dest;
  bool At(int px, int py, uint32_t* out) const {
    // Offsets count from the unclipped destination, so clipping does not shift the image.
    // Stretching 2 pixels to 4 reads source columns 0, 0, 1, 1. The product is 64-bit to avoid
    // overflow, and Transfer has already turned away a zero dw or dh.
    int64_t x = sx + (dw == sw ? px - dest.left : static_cast<int64_t>(px - dest.left) * sw / dw);
    int64_t y = sy + (dh == sh ? py - dest.top : static_cast<int64_t>(py - dest.top) * sh / dh);
    if (x < 0 || y < 0 || x >= view.width || y >= view.height) return false;
    *out = view.Row(static_cast<int>(y))[x];
    return true;
  }
};

// A null blend means a plain copy of all four bytes. Negative sizes fail, so nothing is mirrored;
// an empty rectangle succeeds without drawing.
BOOL Transfer(HDC dest, int x, int y, int w, int h, HDC source, int sx, int sy, int sw, int sh,
              const BLENDFUNCTION* blend) {
  auto d = Dc(dest), s = Dc(source);
  if (!d || !s || w < 0 || h < 0 || sw < 0 || sh < 0) return FALSE;
  if (w == 0 || h == 0 || sw == 0 || sh == 0) return TRUE;
  PixelView dv, svw;
  if (!d->Surface(&dv) || !s->Surface(&svw)) return FALSE;
  SourceMap map{svw, sx + s->state.origin.x, sy + s->state.origin.y, sw, sh, w, h, DeviceRect(*d, x, y, w, h)};
  // Copy through a scratch row when source and destination share pixels.
  bool same = dv.pixels == svw.pixels;
  std::vector<uint32_t> snapshot;
  // The whole surface is copied, since a stretched read can land on a row already written. Width
  // and height are unchanged, so the bounds test in At still holds.
  if (same) {
    snapshot.resize(static_cast<size_t>(svw.width) * svw.height);
    for (int row = 0; row < svw.height; ++row)
      std::copy(svw.Row(row), svw.Row(row) + svw.width, snapshot.begin() + static_cast<ptrdiff_t>(row) * svw.width);
    map.view.pixels = snapshot.data();
    map.view.stride = svw.width;
  }
  ForEachClipped(*d, dv, map.dest, [&](RECT part) {
    for (int py = part.top; py < part.bottom; ++py) {
      uint32_t* row = dv.Row(py);
      for (int px = part.left; px < part.right; ++px) {
        uint32_t sp;
        if (!map.At(px, py, &sp)) continue;
        if (blend == nullptr) {
          row[px] = sp;
          continue;
        }
        uint32_t ca = blend->SourceConstantAlpha;
        uint32_t out = 0;
        // Source channels already include their alpha, so they are scaled by the constant alpha
        // alone. With source alpha 51, red 51, constant 255 and destination red 200, the result is
        // 51 + 200 * 204 / 255 = 211.
        if (blend->AlphaFormat & AC_SRC_ALPHA) {
          uint32_t sa = Mul255(sp >> 24, ca);
          for (int shift = 0; shift < 32; shift += 8) {
            uint32_t sc = Mul255((sp >> shift) & 0xFF, ca);
            uint32_t dc = (row[px] >> shift) & 0xFF;
            out |= std::min<uint32_t>(255, sc + Mul255(dc, 255 - sa)) << shift;
          }
        } else {
          for (int shift = 0; shift < 32; shift += 8) {
            // The source's own alpha byte is replaced by 255. With constant alpha 51, source 255
            // over destination 100 gives 51 + 80 = 131.
            uint32_t sc = shift == 24 ? 255 : (sp >> shift) & 0xFF;
            uint32_t dc = (row[px] >> shift) & 0xFF;
            out |= (Mul255(sc, ca) + Mul255(dc, 255 - ca)) << shift;
          }
        }
        row[px] = out;
      }
    }
  });
  return TRUE;
}

}  // namespace

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD) {
  return Transfer(dest, x, y, width, height, source, sx, sy, width, height, nullptr);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh, DWORD) {
  return Transfer(dest, x, y, width, height, source, sx, sy, sw, sh, nullptr);
}

BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh,
                BLENDFUNCTION blend) {
  if (blend.BlendOp != AC_SRC_OVER) return FALSE;
  return Transfer(dest, x, y, width, height, source, sx, sy, sw, sh, &blend);
}

COLORREF GetPixel(HDC dc, int x, int y) {
  auto d = Dc(dc);
  PixelView v;
  if (!d || !d->Surface(&v)) return 0xFFFFFFFF;
  x += d->state.origin.x;
  y += d->state.origin.y;
  if (x < 0 || y < 0 || x >= v.width || y >= v.height) return 0xFFFFFFFF;
  uint32_t p = v.Row(y)[x];
  // COLORREF keeps red in the low byte where the pixel keeps blue: 0xFF112233 comes back as
  // 0x00332211.
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  auto d = Dc(dc);
  PixelView v;
  if (!d || !d->Surface(&v)) return 0xFFFFFFFF;
  RECT r = DeviceRect(*d, x, y, 1, 1);
  // Stays the error value when the pixel is clipped away, as the callback then does not run.
  COLORREF result = 0xFFFFFFFF;
  ForEachClipped(*d, v, r, [&](RECT part) {
    v.Row(part.top)[part.left] = 0xFF000000u | (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color);
    result = color;
  });
  return result;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  auto d = Dc(dc);
  auto b = LookupAs<BrushObj>(brush, Kind::Brush);
  if (!d || !b || rect == nullptr) return 0;
  // Painting nothing counts as success, which lets Rectangle draw an outline alone.
  if (b->null) return 1;
  PixelView v;
  if (!d->Surface(&v)) return 0;
  RECT r = *rect;
  OffsetRect(&r, d->state.origin.x, d->state.origin.y);
  ForEachClipped(*d, v, r, [&](RECT part) {
    for (int y = part.top; y < part.bottom; ++y) {
      uint32_t* row = v.Row(y);
      for (int x = part.left; x < part.right; ++x) {
        // Patterns are aligned to the surface origin, as GDI aligns brushes.
        row[x] = b->pattern ? b->patternPixels[static_cast<size_t>(y % b->patternHeight) * b->patternWidth +
                                               x % b->patternWidth]
                            : b->solid;
      }
    }
  });
  return 1;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  auto d = Dc(dc);
  if (!d) return FALSE;
  // Stays in the caller's coordinates, because FillRect adds the origin itself.
  RECT inner{left, top, right, bottom};
  auto pen = LookupAs<PenObj>(d->state.pen, Kind::Pen);
  if (pen && pen->style != PS_NULL && pen->width > 0) {
    HBRUSH line = CreateSolidBrush(pen->color);
    int w = pen->width;
    RECT edges[4] = {{left, top, right, top + w}, {left, bottom - w, right, bottom},
                     {left, top, left + w, bottom}, {right - w, top, right, bottom}};
    for (RECT& e : edges) FillRect(dc, &e, line);
    DeleteObject(line);
    InflateRect(&inner, -w, -w);
  }
  FillRect(dc, &inner, d->state.brush);
  return TRUE;
}

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
  auto d = Dc(dc);
  PixelView v;
  if (!d || rect == nullptr || !d->Surface(&v)) return FALSE;
  RECT r = *rect;
  OffsetRect(&r, d->state.origin.x, d->state.origin.y);
  // XOR leaves the alpha byte alone and undoes itself, so no pixel may be flipped twice within one
  // call.
  auto flip = [&](int x, int y) {
    ForEachClipped(*d, v, RECT{x, y, x + 1, y + 1}, [&](RECT p) { v.Row(p.top)[p.left] ^= 0x00FFFFFF; });
  };
  // Every other pixel of the frame, so that drawing the same rectangle again restores it.
  for (int x = r.left; x < r.right; x += 2) {
    flip(x, r.top);
    // In a frame one row high both edges are the same row, and a second flip would cancel the
    // first.
    if (r.bottom - 1 > r.top) flip(x, r.bottom - 1);
  }
  // Keeps clear of the top and bottom rows, which are done. A 5 by 5 frame flips columns 0, 2, 4
  // in rows 0 and 4, then row 2 in columns 0 and 4.
  for (int y = r.top + 2; y < r.bottom - 1; y += 2) {
    flip(r.left, y);
    if (r.right - 1 > r.left) flip(r.right - 1, y);
  }
  return TRUE;
}

namespace gdi {

bool FillRectColor(HDC dc, const RECT& rect, uint32_t argb) {
  auto d = Dc(dc);
  PixelView v;
  if (!d || !d->Surface(&v)) return false;
  RECT r = rect;
  OffsetRect(&r, d->state.origin.x, d->state.origin.y);
  uint32_t a = argb >> 24;
  // Converted once before the loop to match the surface: 0x80FF0000 becomes 0x80800000.
  uint32_t pre = (a << 24) | (Mul255((argb >> 16) & 0xFF, a) << 16) | (Mul255((argb >> 8) & 0xFF, a) << 8) |
                 Mul255(argb & 0xFF, a);
  ForEachClipped(*d, v, r, [&](RECT part) {
    for (int y = part.top; y < part.bottom; ++y) {
      uint32_t* row = v.Row(y);
      for (int x = part.left; x < part.right; ++x) {
        if (a == 255) {
          row[x] = pre;
          continue;
        }
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          out |= (((pre >> shift) & 0xFF) + Mul255((row[x] >> shift) & 0xFF, 255 - a)) << shift;
        }
        row[x] = out;
      }
    }
  });
  return true;
}

// Wraps the DC's own pixels without copying; cairo does not own them, so they must outlast this
// object. A failed setup creates no context, so callers test ok() before drawing. The stride
// counts pixels, hence the factor 4.
CairoTarget::CairoTarget(HDC dc) {
  auto d = Dc(dc);
  PixelView v;
  if (!d || !d->Surface(&v) || v.width <= 0 || v.height <= 0) return;
  surface_ = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(v.pixels), CAIRO_FORMAT_ARGB32,
                                                 v.width, v.height, v.stride * 4);
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    return;
  }
  cr_ = cairo_create(surface_);
  // Clip rectangles are in surface coordinates, so they are applied before the translation. A clip
  // that is set but holds no rectangles gives an empty path, and cairo_clip then blocks all
  // drawing.
  if (d->state.clip) {
    for (const RECT& r : *d->state.clip) cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_clip(cr_);
  }
  cairo_translate(cr_, d->state.origin.x, d->state.origin.y);
}

CairoTarget::~CairoTarget() {
  if (cr_ != nullptr) cairo_destroy(cr_);
  if (surface_ != nullptr) {
    // Finishes pending drawing, so that code reading the pixels directly sees it.
    cairo_surface_flush(surface_);
    cairo_surface_destroy(surface_);
  }
}

// cairo multiplies the colour by alpha itself, so premultiplied values must not be passed here.
void SetSourceArgb(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        (argb >> 24) / 255.0);
}

namespace {
// Diameters run top left, top right, bottom right, bottom left, and cairo joins the arcs with
// straight lines. A zero beside non-zero ones counts as 1: {8, 0, 0, 8} gives radii 4, 0.5, 0.5,
// 4.
void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, const int diameters[4]) {
  cairo_new_path(cr);
  if (diameters[0] == 0 && diameters[1] == 0 && diameters[2] == 0 && diameters[3] == 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  double r[4];
  for (int i = 0; i < 4; ++i) r[i] = std::max(1, diameters[i]) / 2.0;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + r[0], y + r[0], r[0], M_PI, 1.5 * M_PI);
  cairo_arc(cr, x + w - r[1], y + r[1], r[1], 1.5 * M_PI, 2 * M_PI);
  cairo_arc(cr, x + w - r[2], y + h - r[2], r[2], 0, 0.5 * M_PI);
  cairo_arc(cr, x + r[3], y + h - r[3], r[3], 0.5 * M_PI, M_PI);
  cairo_close_path(cr);
}
}  // namespace

bool FillRoundRect(HDC dc, double x, double y, double width, double height, const int diameters[4], uint32_t fill,
                   uint32_t line, double lineWidth, bool insetPen, bool antialias) {
  CairoTarget t(dc);
  if (!t.ok()) return false;
  cairo_t* cr = t.cr();
  cairo_set_antialias(cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  RoundRectPath(cr, x, y, width, height, diameters);
  if (fill != 0) {
    SetSourceArgb(cr, fill);
    // Keeps the path, so that a centred pen can stroke the same outline.
    cairo_fill_preserve(cr);
  }
  if (lineWidth > 0 && line != 0) {
    // With a pen of 2 on a width of 100, the path starts 1 further in and is 98 wide, so the
    // stroke's outer side meets the shape's edge.
    if (insetPen) {
      // The pen lies inside the shape: stroke a path moved in by half the pen.
      RoundRectPath(cr, x + lineWidth / 2, y + lineWidth / 2, width - lineWidth, height - lineWidth, diameters);
    }
    SetSourceArgb(cr, line);
    cairo_set_line_width(cr, lineWidth);
    cairo_stroke(cr);
  }
  cairo_new_path(cr);
  return true;
}

// Draws the shape into a mask of one byte per pixel and turns each covered stretch of a row into a
// rectangle one pixel high, which UnionOf combines. An empty size gives an empty region, not a
// failure.
HRGN RoundRectRegion(int x, int y, int width, int height, const int diameters[4]) {
  if (width <= 0 || height <= 0) return CreateRectRgn(0, 0, 0, 0);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  RoundRectPath(cr, 0, 0, width, height, diameters);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  std::vector<RECT> runs;
  for (int row = 0; row < height; ++row) {
    int start = -1;
    // Goes one column past the edge to close a run that touches it: columns 2 to 5 of a row 6 wide
    // give start 2 and exclusive end 6.
    for (int col = 0; col <= width; ++col) {
      bool in = col < width && data[row * stride + col] >= 128;
      if (in && start < 0) start = col;
      if (!in && start >= 0) {
        runs.push_back(RECT{x + start, y + row, x + col, y + row + 1});
        start = -1;
      }
    }
  }
  cairo_surface_destroy(s);
  auto region = std::make_shared<RegionObj>();
  region->rects = UnionOf(std::move(runs));
  return Insert(region);
}

// Each colour needs its own position. At 0 degrees the colours run left to right, at 90 top to
// bottom, since y grows downward.
bool FillGradientRect(HDC dc, int x, int y, int width, int height, const std::vector<uint32_t>& colors,
                      const std::vector<double>& positions, double angleDegrees) {
  if (colors.size() != positions.size() || colors.empty() || width <= 0 || height <= 0) return false;
  CairoTarget t(dc);
  if (!t.ok()) return false;
  double rad = angleDegrees * M_PI / 180.0;
  double cx = x + width / 2.0, cy = y + height / 2.0;
  // The gradient line through the centre is long enough to reach the rectangle's corners.
  double half = (std::fabs(std::cos(rad)) * width + std::fabs(std::sin(rad)) * height) / 2.0;
  // For 200 by 100, half is 100 at 0 degrees and 50 at 90, so the line spans the width or the
  // height exactly.
  cairo_pattern_t* p = cairo_pattern_create_linear(cx - std::cos(rad) * half, cy - std::sin(rad) * half,
                                                   cx + std::cos(rad) * half, cy + std::sin(rad) * half);
  for (size_t i = 0; i < colors.size(); ++i) {
    uint32_t c = colors[i];
    cairo_pattern_add_color_stop_rgba(p, positions[i], ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                      (c & 0xFF) / 255.0, (c >> 24) / 255.0);
  }
  cairo_rectangle(t.cr(), x, y, width, height);
  cairo_set_source(t.cr(), p);
  cairo_fill(t.cr());
  // The context holds its own reference to the pattern, so this gives up only the local one.
  cairo_pattern_destroy(p);
  return true;
}

}  // namespace gdi
