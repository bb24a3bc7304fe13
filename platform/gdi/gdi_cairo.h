// A cairo context over a DC's pixels with the DC's clip and viewport origin applied; used by
// the shape, gradient and text files of platform/gdi only.
#pragma once

#include <cairo.h>

#include "platform/gdi/gdi.h"

namespace gdi {

class CairoTarget {
 public:
  explicit CairoTarget(HDC dc);
  ~CairoTarget();
  CairoTarget(const CairoTarget&) = delete;
  CairoTarget& operator=(const CairoTarget&) = delete;
  bool ok() const { return cr_ != nullptr; }
  cairo_t* cr() const { return cr_; }

 private:
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

void SetSourceArgb(cairo_t* cr, uint32_t argb);

}  // namespace gdi
