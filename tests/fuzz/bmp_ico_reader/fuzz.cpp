// Fuzz target: BMP, ICO and CUR files. Every reader ends in a handle or null, never reading
// outside the bytes it was given.
#include <cstddef>
#include <cstdint>

#include "ui/image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryImageReader reader{data, size};
  BMPReadBitmap(&reader);
  DeleteGDIHandle(&reader.bitmap);
  ICOReadIcon(&reader, 0);
  DeleteGDIHandle(&reader.icon);
  ICOReadIcon(&reader, 16);
  DeleteGDIHandle(&reader.icon);
  CURReadCursor(&reader);
  DeleteGDIHandle(&reader.cursor);
  return 0;
}
