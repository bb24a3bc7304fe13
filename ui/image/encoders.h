// Files of a bitmap in the formats beside BMP; each answers the whole file, or nothing when the
// bitmap cannot be read or is too large for the format. Alpha is the bitmap's own where it has
// one (a DIB section), opaque otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/gdi.h"

// An 8-bit RGBA PNG (premultiplied pixels are written as they are stored).
std::vector<uint8_t> EncodePng(HBITMAP bitmap);
// Baseline JPEG of the bitmap's colours at `quality` (1 to 100); alpha is left out.
std::vector<uint8_t> EncodeJpeg(HBITMAP bitmap, int quality);
// GIF89a with one table of 256 colours: the picture's own colours when it has no more, otherwise
// the nearest of a fixed table of 6 x 7 x 6 levels; alpha is left out.
std::vector<uint8_t> EncodeGif(HBITMAP bitmap);
// Uncompressed 8-bit RGBA TIFF, its alpha marked unassociated and stored as the PNG writer
// stores it.
std::vector<uint8_t> EncodeTiff(HBITMAP bitmap);
