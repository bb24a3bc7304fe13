// The element canvas: a 32-bit DIB section the size of the element, filled from and written
// back to the painted view row by row, clipped to the view.
#include "ui/behavior/element_canvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vyr::ui {

// Lends a painter a private copy of the element's pixels and hands the result back. The
// constructor copies the part inside the view into a bitmap selected into a memory DC, Dot, Line
// and GDI calls on dc() draw there, and the destructor copies it back. The view memory must
// therefore outlive the canvas, and anything else written to that part of the view meanwhile is
// overwritten.
ElementCanvas::ElementCanvas(uint32_t* view, int viewWidth, int viewHeight, int stride, int left, int top, int right,
                             int bottom)
    : view_(view), viewWidth_(viewWidth), viewHeight_(viewHeight), stride_(stride), left_(left), top_(top),
      width_(right - left), height_(bottom - top) {
  if (view == nullptr || width_ <= 0 || height_ <= 0 || width_ > kLargestSide || height_ > kLargestSide) return;
  BITMAPINFO info{};
  // The negative height puts row 0 at the top, and 32-bit pixels need no row padding, so pixel (x,
  // y) is bits_[y * width_ + x].
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width_, -height_, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap_ == nullptr || bits == nullptr) return;
  bits_ = static_cast<uint32_t*>(bits);
  dc_ = CreateCompatibleDC(nullptr);
  previous_ = SelectObject(dc_, bitmap_);
  Transfer(true);
}

ElementCanvas::~ElementCanvas() {
  if (dc_ != nullptr) {
    Transfer(false);
    // GDI does not delete a bitmap properly while a DC holds it, so the old one is selected back
    // first.
    SelectObject(dc_, previous_);
    DeleteDC(dc_);
  }
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
}

void ElementCanvas::Dot(int x, int y, int size, uint32_t color) {
  if (bits_ == nullptr) return;
  // Size 3 covers -1 to 1; size 4 covers -1 to 2, the extra pixel falling right and below.
  const int from = -(size - 1) / 2;
  for (int dy = from; dy < from + size; ++dy) {
    for (int dx = from; dx < from + size; ++dx) {
      const int px = x + dx, py = y + dy;
      if (px >= 0 && py >= 0 && px < width_ && py < height_) bits_[static_cast<size_t>(py) * width_ + px] = color;
    }
  }
}

void ElementCanvas::Line(int x0, int y0, int x1, int y1, int size, uint32_t color) {
  if (bits_ == nullptr) return;
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  // Bresenham's steps; bounded so that far-off ends cannot hold the painter.
  for (int steps = 0; steps <= 4 * kLargestSide; ++steps) {
    Dot(x0, y0, size, color);
    if (x0 == x1 && y0 == y1) break;
    // From (0, 0) to (3, 1) the dots land on (0, 0), (1, 0), (2, 1) and (3, 1).
    const int e2 = 2 * error;
    if (e2 >= dy) {
      error += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      error += dx;
      y0 += sy;
    }
  }
}

void ElementCanvas::Transfer(bool intoCanvas) {
  const int x0 = std::max(0, left_), x1 = std::min(viewWidth_, left_ + width_);
  const int y0 = std::max(0, top_), y1 = std::min(viewHeight_, top_ + height_);
  // A negative width would become a huge size_t in memcpy; with no rows in view the loop simply
  // does not run.
  if (x0 >= x1) return;
  for (int y = y0; y < y1; ++y) {
    uint32_t* viewRow = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(view_) + static_cast<size_t>(y) * stride_);
    // With left_ at -10, x0 is 0 and the copy starts at canvas column 10.
    uint32_t* canvasRow = bits_ + static_cast<size_t>(y - top_) * width_ + (x0 - left_);
    const size_t bytes = static_cast<size_t>(x1 - x0) * 4;
    if (intoCanvas) {
      std::memcpy(canvasRow, viewRow + x0, bytes);
    } else {
      std::memcpy(viewRow + x0, canvasRow, bytes);
    }
  }
}

}  // namespace vyr::ui
