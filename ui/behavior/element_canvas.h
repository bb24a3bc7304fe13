// A device context over the element's part of the painted view: the view's pixels under the
// element are copied in, a painter draws with element coordinates (0, 0 at the element's top
// left), and what it drew goes back into the view when the canvas ends. Parts of the element
// outside the view are drawn and dropped. Elements larger than 16,384 pixels a side get no
// canvas (dc() is null), so a page cannot make a painter allocate without bound.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"

namespace vyr::ui {

class ElementCanvas {
 public:
  static constexpr int kLargestSide = 16384;
  ElementCanvas(uint32_t* view, int viewWidth, int viewHeight, int stride, int left, int top, int right, int bottom);
  ~ElementCanvas();
  ElementCanvas(const ElementCanvas&) = delete;
  ElementCanvas& operator=(const ElementCanvas&) = delete;

  HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  RECT Bounds() const { return RECT{0, 0, width_, height_}; }
  // A square pen dot of `size` pixels centred on (x, y) in a premultiplied colour, clipped to
  // the canvas.
  void Dot(int x, int y, int size, uint32_t color);
  // A pen line from (x0, y0) to (x1, y1), both ends included.
  void Line(int x0, int y0, int x1, int y1, int size, uint32_t color);

 private:
  void Transfer(bool intoCanvas);
  uint32_t* view_;
  int viewWidth_, viewHeight_, stride_, left_, top_, width_, height_;
  HBITMAP bitmap_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  uint32_t* bits_ = nullptr;
};

}  // namespace vyr::ui
