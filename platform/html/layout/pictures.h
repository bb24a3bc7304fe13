// The pictures a page shows: PNG, JPEG and GIF (its first image), known by their first bytes.
// A picture's size comes from its header alone; it is decoded row by row straight to the size it
// is drawn at, so the whole picture is held only where the format leaves no other way.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace platform::html::layout {

// The picture's size, when the bytes are a picture this page can show whose header claims no
// more pixels than its bytes can carry (and at most 2^26); false otherwise.
bool PictureSize(const std::string& bytes, int* width, int* height);

// Decodes the picture to `width` x `height` (each at least 1 and at most the picture's own), each
// target pixel the average of the source pixels it covers, premultiplied ARGB. A format that
// needs the whole picture held at once (interlaced PNG and GIF, progressive JPEG) is decoded only
// when that fits `wholeLimit` bytes. Null when it cannot be decoded.
cairo_surface_t* DecodePictureScaled(const std::string& bytes, int width, int height, uint64_t wholeLimit);

}  // namespace platform::html::layout
