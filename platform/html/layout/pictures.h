// The pictures a page shows: PNG, JPEG and GIF (its first image), known by their first bytes,
// and SVG drawings, known by their first element. A bitmap's size comes from its header alone;
// it is decoded row by row straight to the size it is drawn at, so the whole picture is held
// only where the format leaves no other way. A drawing is drawn afresh at the size asked.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace platform::html::layout {

// The picture's size, when the bytes are a picture this page can show whose header claims no
// more pixels than its bytes can carry (and at most 2^26); false otherwise.
bool PictureSize(const std::string& bytes, int* width, int* height);

// Whether the picture is a drawing, which is drawn sharp at any size rather than scaled.
bool PictureIsDrawing(const std::string& bytes);

// Whether the bytes begin as SVG text does: its first element, after an optional byte order
// mark, XML declaration, comments and document type, is <svg>.
bool LooksLikeSvg(const std::string& bytes);

// An SVG drawing's own size as a picture: its width and height in absolute units, the one
// missing worked out from the proportions of its viewBox; the viewBox's size without either;
// 300 x 150 without any. False for text that is no drawing this system draws (see DrawSvg).
bool SvgSize(const std::string& text, int* width, int* height);

// Draws the SVG drawing into the rectangle (user space of `cr`), as its viewBox and
// preserveAspectRatio place it. A drawing never reaches files or the network: references other
// than to its own elements and data: addresses are not followed, and text that declares
// entities, is too long or is not well formed draws nothing (false).
bool DrawSvg(cairo_t* cr, const std::string& text, double x, double y, double width, double height);

// The box of the element `id` ("#name") of the SVG drawing, in the element's own user units:
// the area its geometry covers (a text's by its font's measures), its stroke left out, as SVG's
// getBBox gives it. False when the drawing or the element cannot be had.
bool SvgElementBounds(const std::string& text, const char* id, double* x, double* y, double* width,
                      double* height);

// The SVG drawing drawn on a transparent bitmap of `width` x `height` (premultiplied ARGB), as
// DrawSvg draws it; null when it draws nothing or the bitmap would pass 2^26 pixels.
cairo_surface_t* DrawnSvg(const std::string& text, int width, int height);

// Whether a page address names an SVG drawing: a path ending in ".svg", or data: of type
// image/svg+xml. Such a picture is read as SVG even when its start does not say so.
bool AddressNamesSvg(const std::string& url);

// Decodes the picture to `width` x `height` (each at least 1 and at most the picture's own; a
// drawing's any), each target pixel the average of the source pixels it covers, premultiplied
// ARGB. A format that needs the whole picture held at once (interlaced PNG and GIF, progressive
// JPEG) is decoded only when that fits `wholeLimit` bytes. Null when it cannot be decoded.
cairo_surface_t* DecodePictureScaled(const std::string& bytes, int width, int height, uint64_t wholeLimit);

}  // namespace platform::html::layout
