// Fuzz target: PNG files from anywhere (skins and remote images reach the reader). Decoding
// ends in an image or null; a decoded image converts to a DIB section of its own size.
#include <cstddef>
#include <cstdint>

#include "ui/image/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = PNGReadImage(data, size);
  if (image) {
    int32_t alpha = 0;
    HBITMAP dib = PNGToDIBSection(image.get(), &alpha);
    if (dib != nullptr) DeleteObject(dib);
  }
  // The raw inflate over the same bytes, into a small bounded buffer.
  uint8_t out[4096];
  uint32_t outSize = sizeof out;
  uint32_t inSize = static_cast<uint32_t>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size);
  InflateStream(out, &outSize, data, &inSize);
  return 0;
}
