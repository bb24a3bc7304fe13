// Regions as banded rectangle lists (the form GetRegionData writes), their arithmetic, the
// region data block and DC clipping. A region block from a file is validated before it
// becomes a region: header size, type, count against the block size, and no inverted
// rectangles.
#include <algorithm>
#include <cstring>

#include "platform/error.h"
#include "platform/gdi/gdi_internal.h"

namespace gdi::internal {
namespace {

using Spans = std::vector<std::pair<LONG, LONG>>;  // sorted, disjoint [left, right)

// The horizontal spans covered in the band from y0 to y1. Callers cut bands at every top and
// bottom edge of their rectangles, so a rectangle either spans the whole band or misses it, and
// the test needs no partial case.
Spans SpansAt(const std::vector<RECT>& rects, LONG y0, LONG y1) {
  Spans s;
  for (const RECT& r : rects) {
    if (r.top <= y0 && r.bottom >= y1) s.emplace_back(r.left, r.right);
  }
  std::sort(s.begin(), s.end());
  Spans merged;
  for (auto& p : s) {
    // Touching spans merge as well as overlapping ones: [0, 5) and [5, 9) become [0, 9). This
    // keeps a single form for equal areas.
    if (!merged.empty() && p.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, p.second);
    } else {
      merged.push_back(p);
    }
  }
  return merged;
}

// Tests only the left end of an interval. CombineSpans cuts at every span edge, so no edge lies
// within an interval and that one point decides for all of it.
bool Inside(const Spans& s, LONG x0) {
  for (auto& p : s) {
    if (x0 >= p.first && x0 < p.second) return true;
  }
  return false;
}

// Cuts the line at every edge of both inputs and keeps the pieces the mode selects. [0, 10) minus
// [4, 6) has cuts 0, 4, 6, 10 and leaves [0, 4) and [6, 10).
Spans CombineSpans(const Spans& a, const Spans& b, int mode) {
  std::vector<LONG> xs;
  for (auto& p : a) xs.insert(xs.end(), {p.first, p.second});
  for (auto& p : b) xs.insert(xs.end(), {p.first, p.second});
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  Spans out;
  for (size_t i = 0; i + 1 < xs.size(); ++i) {
    bool ia = Inside(a, xs[i]), ib = Inside(b, xs[i]);
    bool in = mode == RGN_AND ? (ia && ib) : mode == RGN_OR ? (ia || ib) : mode == RGN_XOR ? (ia != ib) : (ia && !ib);
    if (!in) continue;
    // Rejoins neighbouring kept pieces, since a cut from one input may not be an edge of the
    // result.
    if (!out.empty() && out.back().second == xs[i]) {
      out.back().second = xs[i + 1];
    } else {
      out.emplace_back(xs[i], xs[i + 1]);
    }
  }
  return out;
}

// Appends a band, merging it into the band above when that one ends here with equal spans.
void AppendBand(std::vector<RECT>& out, size_t& lastBandStart, LONG y0, LONG y1, const Spans& spans) {
  // An empty band leaves a gap. The next band's top then differs from the last bottom, so the two
  // are not merged across it.
  if (spans.empty()) return;
  // The last band is the tail of the list, so the count from its start is its number of spans. The
  // first test also covers SIZE_MAX, the mark for no band yet.
  if (lastBandStart < out.size() && out[lastBandStart].bottom == y0 && out.size() - lastBandStart == spans.size()) {
    bool same = true;
    for (size_t i = 0; i < spans.size(); ++i) {
      const RECT& r = out[lastBandStart + i];
      if (r.left != spans[i].first || r.right != spans[i].second) {
        same = false;
        break;
      }
    }
    if (same) {
      for (size_t i = lastBandStart; i < out.size(); ++i) out[i].bottom = y1;
      return;
    }
  }
  lastBandStart = out.size();
  for (auto& p : spans) out.push_back(RECT{p.first, y0, p.second, y1});
}

}  // namespace

// Works band by band between successive distinct y edges. The OR of (0,0,10,10) and (5,5,15,15)
// has edges 0, 5, 10, 15 and gives three rectangles: x 0 to 10, 0 to 15 and 5 to 15. Two empty
// inputs have no edges and give an empty list. The result is a new list, so neither input is
// changed.
std::vector<RECT> Combine(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode) {
  std::vector<LONG> ys;
  for (const RECT& r : a) ys.insert(ys.end(), {r.top, r.bottom});
  for (const RECT& r : b) ys.insert(ys.end(), {r.top, r.bottom});
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<RECT> out;
  size_t last = SIZE_MAX;
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    Spans s = CombineSpans(SpansAt(a, ys[i], ys[i + 1]), SpansAt(b, ys[i], ys[i + 1]), mode);
    AppendBand(out, last, ys[i], ys[i + 1], s);
  }
  return out;
}

// The union of any rectangles, by a sweep over their top and bottom edges, so that a mask of
// many one-pixel-high runs is built in one pass.
std::vector<RECT> UnionOf(std::vector<RECT> rects) {
  // Empty rectangles must go first: SpansAt would otherwise return zero-width spans for them, and
  // these would end up in the region.
  rects.erase(std::remove_if(rects.begin(), rects.end(),
                             [](const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }),
              rects.end());
  // With the tops in order, each rectangle enters the active list once, as the sweep reaches it.
  std::sort(rects.begin(), rects.end(), [](const RECT& x, const RECT& y) { return x.top < y.top; });
  std::vector<LONG> ys;
  for (const RECT& r : rects) ys.insert(ys.end(), {r.top, r.bottom});
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<RECT> out;
  std::vector<RECT> active;
  size_t next = 0;
  size_t last = SIZE_MAX;
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    LONG y0 = ys[i], y1 = ys[i + 1];
    // Drops rectangles that ended at or above this band, so SpansAt looks only at those that can
    // cover it rather than at the full list.
    active.erase(std::remove_if(active.begin(), active.end(), [&](const RECT& r) { return r.bottom <= y0; }),
                 active.end());
    while (next < rects.size() && rects[next].top <= y0) active.push_back(rects[next++]);
    AppendBand(out, last, y0, y1, SpansAt(active, y0, y1));
  }
  return out;
}

// The list is ordered by band, so the leftmost or rightmost edge may be in any entry and all are
// compared. An empty list gives the zero rectangle.
RECT BoundsOf(const std::vector<RECT>& rects) {
  if (rects.empty()) return RECT{0, 0, 0, 0};
  RECT b = rects.front();
  for (const RECT& r : rects) {
    b.left = std::min(b.left, r.left);
    b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::max(b.bottom, r.bottom);
  }
  return b;
}

}  // namespace gdi::internal

using namespace gdi::internal;

namespace {

// The shared pointer keeps the region object alive for the rest of the call. Callers check it for
// null before use.
std::shared_ptr<RegionObj> Rgn(HRGN r) { return LookupAs<RegionObj>(r, Kind::Region); }

int Complexity(const std::vector<RECT>& rects) {
  return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Accepts corners in either order: left 10, right 2 becomes 2 to 10. A rectangle without area
// becomes an empty list, so region lists hold no empty entries and Complexity can go by the count
// alone.
std::vector<RECT> RectList(int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (left == right || top == bottom) return {};
  return {RECT{left, top, right, bottom}};
}

}  // namespace

namespace gdi {
// Returns a copy. An unknown handle and an empty region both give an empty list, so the caller
// cannot tell them apart.
std::vector<RECT> RegionRects(HRGN region) {
  auto r = Rgn(region);
  return r ? r->rects : std::vector<RECT>{};
}
}  // namespace gdi

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto r = std::make_shared<RegionObj>();
  r->rects = RectList(left, top, right, bottom);
  return Insert(r);
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (rect == nullptr) return nullptr;
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
  auto r = Rgn(region);
  if (!r) return FALSE;
  r->rects = RectList(left, top, right, bottom);
  return TRUE;
}

// The destination must already exist, as its contents are replaced in place. It may also be one of
// the sources, because Combine finishes its new list before the assignment; PathRegion builds up
// its region this way.
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  auto d = Rgn(dest), ra = Rgn(a);
  if (!d || !ra) return RGN_ERROR;
  // A copy is settled before b is looked up, so b may be null in this mode.
  if (mode == RGN_COPY) {
    d->rects = ra->rects;
    return Complexity(d->rects);
  }
  auto rb = Rgn(b);
  if (!rb || mode < RGN_AND || mode > RGN_DIFF) return RGN_ERROR;
  d->rects = Combine(ra->rects, rb->rects, mode);
  return Complexity(d->rects);
}

int OffsetRgn(HRGN region, int dx, int dy) {
  auto r = Rgn(region);
  if (!r) return RGN_ERROR;
  // One shift for all rectangles keeps their order and banding, so the list needs no rebuilding.
  for (RECT& rc : r->rects) OffsetRect(&rc, dx, dy);
  return Complexity(r->rects);
}

int GetRgnBox(HRGN region, RECT* box) {
  auto r = Rgn(region);
  if (!r || box == nullptr) return RGN_ERROR;
  *box = BoundsOf(r->rects);
  return Complexity(r->rects);
}

BOOL PtInRegion(HRGN region, int x, int y) {
  auto r = Rgn(region);
  if (!r) return FALSE;
  for (const RECT& rc : r->rects) {
    if (x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom) return TRUE;
  }
  return FALSE;
}

// Comparing entry by entry is enough because Combine and UnionOf write equal areas as equal lists:
// bands from top to bottom, spans from left to right, neighbours merged. Code that stores
// rectangles in another form would break this.
BOOL EqualRgn(HRGN a, HRGN b) {
  auto ra = Rgn(a), rb = Rgn(b);
  if (!ra || !rb) return FALSE;
  if (ra->rects.size() != rb->rects.size()) return FALSE;
  for (size_t i = 0; i < ra->rects.size(); ++i) {
    if (std::memcmp(&ra->rects[i], &rb->rects[i], sizeof(RECT)) != 0) return FALSE;
  }
  return TRUE;
}

// Meant to be called twice: first with no buffer to learn the size, then with one to fill. With a
// 32-byte header and 16-byte rectangles, a region of two needs 64 bytes. A buffer that is too
// small gets nothing and the call returns 0.
DWORD GetRegionData(HRGN region, DWORD size, void* data) {
  auto r = Rgn(region);
  if (!r) return 0;
  DWORD needed = static_cast<DWORD>(sizeof(RGNDATAHEADER) + r->rects.size() * sizeof(RECT));
  if (data == nullptr || size == 0) return needed;
  if (size < needed) return 0;
  RGNDATAHEADER h{};
  h.dwSize = sizeof h;
  h.iType = RDH_RECTANGLES;
  h.nCount = static_cast<DWORD>(r->rects.size());
  h.nRgnSize = static_cast<DWORD>(r->rects.size() * sizeof(RECT));
  h.rcBound = BoundsOf(r->rects);
  // The block is written with memcpy because the caller's buffer need not be aligned for the
  // header.
  std::memcpy(data, &h, sizeof h);
  if (!r->rects.empty()) {
    std::memcpy(static_cast<uint8_t*>(data) + sizeof h, r->rects.data(), r->rects.size() * sizeof(RECT));
  }
  return needed;
}

// Transforms are not supported, so a non-null one is refused rather than ignored.
HRGN ExtCreateRegion(const void* transform, DWORD size, const void* data) {
  if (transform != nullptr || data == nullptr || size < sizeof(RGNDATAHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RGNDATAHEADER h;
  std::memcpy(&h, data, sizeof h);
  // Computed in 64 bits: a count of 0x10000000 times 16 bytes would wrap to 0 in 32 bits and pass
  // the size check.
  uint64_t needed = sizeof h + static_cast<uint64_t>(h.nCount) * sizeof(RECT);
  if (h.dwSize != sizeof h || h.iType != RDH_RECTANGLES || needed > size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Allocated only after the size check, so the count can be no larger than the block really
  // holds.
  std::vector<RECT> rects(h.nCount);
  if (h.nCount != 0) std::memcpy(rects.data(), static_cast<const uint8_t*>(data) + sizeof h, h.nCount * sizeof(RECT));
  for (const RECT& r : rects) {
    // Only inverted rectangles are refused. Those of zero width or height pass here and are
    // dropped by UnionOf.
    if (r.left > r.right || r.top > r.bottom) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  auto region = std::make_shared<RegionObj>();
  // The block's rectangles may overlap or come in any order; the union brings them into the banded
  // form that EqualRgn relies on.
  region->rects = UnionOf(std::move(rects));
  return Insert(region);
}

int SelectClipRgn(HDC dc, HRGN region) { return ExtSelectClipRgn(dc, region, RGN_COPY); }

// The region is taken in surface coordinates, without the DC's origin. In the state, an unset clip
// means no limit, while a set but empty list means nothing can be drawn.
int ExtSelectClipRgn(HDC dc, HRGN region, int mode) {
  auto d = LookupAs<DcObj>(dc, Kind::Dc);
  if (!d) return RGN_ERROR;
  // A window DC never draws outside its window's shape, whatever the clip.
  const std::optional<std::vector<RECT>> shape = WindowShapeClip(d->window);
  if (region == nullptr) {
    if (mode != RGN_COPY) return RGN_ERROR;
    // A null region removes the caller's clip and falls back to the window's shape, or to no clip
    // when there is none.
    d->state.clip = shape;
    return SIMPLEREGION;
  }
  auto r = Rgn(region);
  if (!r) return RGN_ERROR;
  if (mode == RGN_COPY) {
    d->state.clip = shape ? Combine(*shape, r->rects, RGN_AND) : r->rects;
  } else {
    std::vector<RECT> current;
    if (d->state.clip) {
      // Without a clip, the whole surface is the starting area, so that a difference has something
      // to cut from: 100x50 minus (0,0,10,50) leaves (10,0,100,50). Without a surface the start is
      // empty.
      current = *d->state.clip;
    } else {
      PixelView v;
      if (d->Surface(&v)) current = {RECT{0, 0, v.width, v.height}};
    }
    d->state.clip = Combine(current, r->rects, mode);
  }
  return Complexity(*d->state.clip);
}

// The bounds of the clip within the surface, in the DC's own coordinates. With origin (20, 10), a
// clip of (20,10,120,60) inside the surface is reported as (0,0,100,50).
int GetClipBox(HDC dc, RECT* box) {
  auto d = LookupAs<DcObj>(dc, Kind::Dc);
  if (!d || box == nullptr) return RGN_ERROR;
  PixelView v;
  RECT surface{0, 0, 0, 0};
  if (d->Surface(&v)) surface = RECT{0, 0, v.width, v.height};
  RECT b = surface;
  if (d->state.clip) {
    RECT c = BoundsOf(*d->state.clip);
    if (!IntersectRect(&b, &surface, &c)) SetRectEmpty(&b);
  }
  // Subtracts the origin that IntersectClipRect adds, so a box read here can be passed back there
  // unchanged.
  OffsetRect(&b, -d->state.origin.x, -d->state.origin.y);
  *box = b;
  return IsRectEmpty(&b) ? NULLREGION : SIMPLEREGION;
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  auto d = LookupAs<DcObj>(dc, Kind::Dc);
  if (!d) return RGN_ERROR;
  // The rectangle comes in the DC's coordinates, while the clip is kept in surface coordinates, so
  // the origin is added to all four edges.
  HRGN r = CreateRectRgn(left + d->state.origin.x, top + d->state.origin.y, right + d->state.origin.x,
                         bottom + d->state.origin.y);
  int result = ExtSelectClipRgn(dc, r, RGN_AND);
  // The clip holds its own copy of the rectangles, so the temporary region can be deleted at once.
  DeleteObject(r);
  return result;
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
  auto d = LookupAs<DcObj>(dc, Kind::Dc);
  if (!d) return RGN_ERROR;
  HRGN r = CreateRectRgn(left + d->state.origin.x, top + d->state.origin.y, right + d->state.origin.x,
                         bottom + d->state.origin.y);
  // The difference removes the rectangle from the current clip, or from the whole surface when no
  // clip is set.
  int result = ExtSelectClipRgn(dc, r, RGN_DIFF);
  DeleteObject(r);
  return result;
}

// ---- Rectangles ----

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
  if (rect == nullptr) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}
BOOL SetRectEmpty(RECT* rect) { return SetRect(rect, 0, 0, 0, 0); }
BOOL IsRectEmpty(const RECT* rect) {
  return rect == nullptr || rect->left >= rect->right || rect->top >= rect->bottom;
}
// The result is built in a local first, so out may be the same rectangle as a or b.
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (out == nullptr || a == nullptr || b == nullptr) return FALSE;
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  // Edges are half-open, so rectangles that only touch, such as 0 to 10 and 10 to 20, do not
  // intersect. The output is then emptied, not left as it was.
  if (r.left >= r.right || r.top >= r.bottom) {
    SetRectEmpty(out);
    return FALSE;
  }
  *out = r;
  return TRUE;
}
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
  if (out == nullptr || a == nullptr || b == nullptr) return FALSE;
  // An empty rectangle adds nothing. Taking minimums with a zero one would stretch the result to
  // the origin.
  if (IsRectEmpty(a)) {
    *out = *b;
  } else if (IsRectEmpty(b)) {
    *out = *a;
  } else {
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return !IsRectEmpty(out);
}
BOOL OffsetRect(RECT* rect, int dx, int dy) {
  if (rect == nullptr) return FALSE;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return TRUE;
}
// Each side moves, so the width changes by twice dx. Negative values shrink and may invert the
// rectangle: 0 to 10 by -6 becomes 6 to 4, which IsRectEmpty reports as empty.
BOOL InflateRect(RECT* rect, int dx, int dy) {
  if (rect == nullptr) return FALSE;
  rect->left -= dx;
  rect->right += dx;
  rect->top -= dy;
  rect->bottom += dy;
  return TRUE;
}
// The right and bottom edges are outside, so a point on the border of two adjoining rectangles
// belongs to just one.
BOOL PtInRect(const RECT* rect, POINT pt) {
  return rect != nullptr && pt.x >= rect->left && pt.x < rect->right && pt.y >= rect->top && pt.y < rect->bottom;
}
