// Any bytes as a page's picture file (PNG, JPEG or GIF), its size read from its header and, when
// it has one, decoded to a size the first two bytes choose: never a crash, a read out of bounds,
// a hang or more memory than the picture at that size and the whole-picture limit allow.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/html/layout/pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 256 * 1024) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  int width = 0, height = 0;
  if (!platform::html::layout::PictureSize(bytes, &width, &height)) return 0;
  const int w = 1 + data[0] % (width < 96 ? width : 96), h = 1 + data[1] % (height < 96 ? height : 96);
  cairo_surface_t* surface = platform::html::layout::DecodePictureScaled(bytes, w, h, uint64_t{4} << 20);
  if (surface != nullptr) cairo_surface_destroy(surface);
  return 0;
}
