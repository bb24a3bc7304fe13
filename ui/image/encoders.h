// Files of a bitmap in the formats beside BMP and PNG; each answers the whole file, or nothing
// when the bitmap cannot be read or is too large for the format.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/gdi.h"

// Baseline JPEG of the bitmap's colours at `quality` (1 to 100); alpha is left out.
std::vector<uint8_t> EncodeJpeg(HBITMAP bitmap, int quality);
// GIF89a with one table of 256 colours: the picture's own colours when it has no more, otherwise
// the nearest of a fixed table of 6 x 7 x 6 levels; alpha is left out.
std::vector<uint8_t> EncodeGif(HBITMAP bitmap);
// Uncompressed 8-bit RGBA TIFF, its alpha marked unassociated and stored as the PNG writer stores it.
std::vector<uint8_t> EncodeTiff(HBITMAP bitmap);
