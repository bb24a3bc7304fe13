// Figure paths replayed onto cairo: fills and outlines on a DC's surface, and the region of a
// path from an unsmoothed coverage mask.
#include "platform/gdi/path.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/gdi/gdi_cairo.h"
#include "platform/gdi/gdi_internal.h"

namespace gdi {

void Path::Reset() { steps_.clear(); }

// The comparisons are negated so that NaN is refused along with negative sizes, while zero is
// accepted. A refused step adds nothing and leaves its status for LastStatus().
PathStatus Path::AddRectangle(double x, double y, double width, double height) {
  if (!(width >= 0) || !(height >= 0)) return Fail(PathStatus::InvalidParameter);
  steps_.push_back(Step{Step::Rectangle, x, y, width, height, 0, 0});
  return PathStatus::Ok;
}

PathStatus Path::AddArc(double x, double y, double width, double height, double startDegrees, double sweepDegrees) {
  // Zero is refused here, unlike for rectangles: Replay scales a unit circle by half the box, and
  // a zero scale has no inverse, which puts the cairo context into an error state.
  if (!(width > 0) || !(height > 0)) return Fail(PathStatus::InvalidParameter);
  steps_.push_back(Step{Step::Arc, x, y, width, height, startDegrees, sweepDegrees});
  return PathStatus::Ok;
}

PathStatus Path::CloseFigure() {
  steps_.push_back(Step{Step::Close, 0, 0, 0, 0, 0, 0});
  return PathStatus::Ok;
}

namespace {

// Coordinates pass through the context's transform as each step is added, so a caller that needs
// an offset must set it before the replay, as PathRegion does.
void Replay(cairo_t* cr, const Path& path) {
  cairo_new_path(cr);
  for (const Path::Step& s : path.Steps()) {
    switch (s.kind) {
      case Path::Step::Rectangle:
        cairo_rectangle(cr, s.x, s.y, s.width, s.height);
        break;
      case Path::Step::Arc: {
        // Unit circle scaled to the ellipse box; cairo joins it to the current point.
        double a0 = s.start * M_PI / 180.0, a1 = (s.start + s.sweep) * M_PI / 180.0;
        // The box becomes a centre and two radii: x 10, width 20 gives centre 20 and radius 10.
        // The restore undoes the scaling, so a later stroke keeps an even pen width, while the
        // points already added stay in the path.
        cairo_save(cr);
        cairo_translate(cr, s.x + s.width / 2, s.y + s.height / 2);
        cairo_scale(cr, s.width / 2, s.height / 2);
        // cairo_arc raises the end angle by full turns until it is past the start, so 0 to -90
        // would run 270 degrees forwards. The negative variant goes back the 90 degrees asked for.
        if (s.sweep >= 0) {
          cairo_arc(cr, 0, 0, 1, a0, a1);
        } else {
          cairo_arc_negative(cr, 0, 0, 1, a0, a1);
        }
        cairo_restore(cr);
        break;
      }
      case Path::Step::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

}  // namespace

bool FillPath(HDC dc, const Path& path, uint32_t argb, bool antialias) {
  CairoTarget t(dc);
  if (!t.ok()) return false;
  cairo_set_antialias(t.cr(), antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  Replay(t.cr(), path);
  SetSourceArgb(t.cr(), argb);
  cairo_fill(t.cr());
  return true;
}

bool StrokePath(HDC dc, const Path& path, uint32_t argb, double width, bool antialias) {
  CairoTarget t(dc);
  if (!t.ok()) return false;
  cairo_set_antialias(t.cr(), antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  Replay(t.cr(), path);
  SetSourceArgb(t.cr(), argb);
  cairo_set_line_width(t.cr(), width);
  cairo_stroke(t.cr());
  return true;
}

HRGN PathRegion(const Path& path) {
  // The mask covers the path's integer bounds; pixels outside it cannot be inside the path.
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* pcr = cairo_create(probe);
  // The fill extents ignore the surface size and the clip, so a 1x1 probe can measure a path of
  // any size.
  Replay(pcr, path);
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  cairo_fill_extents(pcr, &x0, &y0, &x1, &y1);
  cairo_destroy(pcr);
  cairo_surface_destroy(probe);
  // Rounding goes outwards: x from 1.2 to 4.6 gives left 1 and width 4. A bare cast would turn
  // -0.5 into 0 and cut off a column.
  int left = static_cast<int>(std::floor(x0)), top = static_cast<int>(std::floor(y0));
  int width = static_cast<int>(std::ceil(x1)) - left, height = static_cast<int>(std::ceil(y1)) - top;
  if (path.Empty() || width <= 0 || height <= 0) return CreateRectRgn(0, 0, 0, 0);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return CreateRectRgn(0, 0, 0, 0);
  }
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // Moves the bounds' corner to mask pixel (0, 0); the runs add left and top back.
  cairo_translate(cr, -left, -top);
  Replay(cr, path);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  // Rows are padded, so the stride can exceed the width.
  int stride = cairo_image_surface_get_stride(s);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  for (int row = 0; row < height; ++row) {
    int start = -1;
    // Goes one column past the edge, without reading it, so that a run touching the right side is
    // closed too.
    for (int col = 0; col <= width; ++col) {
      bool in = col < width && data[row * stride + col] >= 128;
      if (in && start < 0) start = col;
      if (!in && start >= 0) {
        // The right edge is exclusive: with left 10, columns 2 to 4 inside end at col 5 and give
        // 12 to 15.
        HRGN run = CreateRectRgn(left + start, top + row, left + col, top + row + 1);
        CombineRgn(region, region, run, RGN_OR);
        DeleteObject(run);
        start = -1;
      }
    }
  }
  cairo_surface_destroy(s);
  return region;
}

}  // namespace gdi
