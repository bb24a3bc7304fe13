// The container's PNG reader: every standard non-interlaced PNG (grey, grey with alpha, RGB,
// RGBA, palette; 1 to 16 bits; one zlib stream over any number of IDAT chunks; all five
// filters on every row), decoded into 8-bit RGB or RGBA rows, and the 32-bit DIB section the
// painters blend. Sizes are checked before anything is allocated; a file outside the format
// fails with null, never with a partial image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi.h"

// Decoded image: `height` rows of 1 + bytesPerPixel * width bytes, each a filter-type byte
// (always 0 once decoded) followed by the pixels R, G, B[, A].
struct PNGImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bytesPerPixel = 0;  // 3 (RGB) or 4 (RGBA)
  std::vector<uint8_t> rows;
  const uint8_t* Row(uint32_t y) const { return rows.data() + static_cast<size_t>(y) * RowSize() + 1; }
  size_t RowSize() const { return 1 + static_cast<size_t>(bytesPerPixel) * width; }
};

// Largest image the reader accepts (pixels); a header above it fails before allocation.
constexpr uint64_t kPNGMaxPixels = uint64_t{1} << 26;

// Decodes a PNG file held in memory; null when it is not a PNG this reader accepts.
std::unique_ptr<PNGImage> PNGReadImage(const uint8_t* data, size_t size);
// Opens the file (virtual package files included), reads it and decodes it.
std::unique_ptr<PNGImage> ReadPNGFile(std::string_view path);

// A 32-bit bottom-up DIB section of the image, pixels blue, green, red, alpha, not
// premultiplied (RGB images get alpha 255). `perPixelAlpha` is set to 1 when any alpha is
// not 255. Null for an image of another pixel size or when the section cannot be made.
HBITMAP PNGToDIBSection(const PNGImage* image, int32_t* perPixelAlpha);

// Raw DEFLATE (RFC 1951) into a bounded buffer. 0 success, 1 output full, 2 input ended
// before the last block; negative codes for invalid data:
//   -1 block type 3; -2 stored LEN/NLEN mismatch; -3 too many length or distance codes;
//   -4 bad code-length code; -5/-6 bad repeat of code lengths; -7 bad literal/length
//   lengths; -8 bad distance lengths; -9 undecodable code; -10 distance too far back.
// On 0 and negative codes the in/out sizes receive the bytes written and consumed; on 1 and
// 2 they are left as they were.
int InflateStream(uint8_t* output, uint32_t* outputSize, const uint8_t* input, uint32_t* inputSize);

// The PNG predictor: a = left, b = above, c = upper-left.
uint8_t PaethPredictor(int a, int b, int c);
