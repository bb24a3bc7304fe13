// Drawing the open list of a drop-down list with cairo and pango, in the page's control font,
// and the focus ring pixel by pixel.
#include "platform/html/layout/option_list.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>

#include "platform/gdi/font_substitutes.h"

namespace platform::html::layout {

// Both functions paint straight into the caller's 32-bit pixels and keep no state between calls.
// The list goes through a cairo surface laid over that memory: white ground and frame first, then
// one pango layout reused for each row. The focus ring skips cairo and flips pixels itself, so a
// second call with the same rectangle restores them.
void DrawOptionList(uint32_t* pixels, int width, int height, int stride, const Rect& rect,
                    const std::vector<std::string>& texts, int first, int rows, int chosen) {
  if (pixels == nullptr || width <= 0 || height <= 0 || rect.width <= 0 || rect.height <= 0) return;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels),
                                                                 CAIRO_FORMAT_ARGB32, width, height, stride);
  cairo_t* cr = cairo_create(surface);
  cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_save(cr);
  cairo_translate(cr, 0.5, 0.5);
  cairo_rectangle(cr, rect.x, rect.y, rect.width - 1, rect.height - 1);
  cairo_stroke(cr);
  cairo_restore(cr);

  PangoLayout* text = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, gdi::SubstituteFontFamily("Arial").c_str());
  pango_font_description_set_absolute_size(font, 13 * PANGO_SCALE);
  pango_layout_set_font_description(text, font);
  // Three pixels stay free on each side. A negative width would mean no limit to pango, hence the
  // floor of 0.
  pango_layout_set_width(text, std::max(0, rect.width - 6) * PANGO_SCALE);
  pango_layout_set_ellipsize(text, PANGO_ELLIPSIZE_END);
  for (int row = 0; row < rows; ++row) {
    const int index = first + row;
    // A negative `first` draws no rows, since the loop ends at once.
    if (index < 0 || index >= static_cast<int>(texts.size())) break;
    // With rect.y 100, row 2 starts at 100 + 1 + 32 = 133. Rows are not cut to `rect`, so its
    // height should be rows * 16 + 2.
    const int top = rect.y + 1 + row * kOptionRowHeight;
    if (index == chosen) {
      cairo_rectangle(cr, rect.x + 1, top, rect.width - 2, kOptionRowHeight);
      cairo_set_source_rgb(cr, 0x33 / 255.0, 0x99 / 255.0, 0xFF / 255.0);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
    } else {
      // The source colour outlasts a row, so black is set again after a highlighted one.
      cairo_set_source_rgb(cr, 0, 0, 0);
    }
    pango_layout_set_text(text, texts[index].c_str(), -1);
    cairo_move_to(cr, rect.x + 3, top);
    pango_cairo_show_layout(cr, text);
  }
  pango_font_description_free(font);
  g_object_unref(text);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

void DrawFocusRing(uint32_t* pixels, int width, int height, int stride, const Rect& rect) {
  if (pixels == nullptr || rect.width <= 0 || rect.height <= 0) return;
  auto invert = [&](int x, int y) {
    // The dots keep their place on the screen's grid, so two edges meet on a dot.
    if (x < 0 || y < 0 || x >= width || y >= height || ((x + y) & 1) != 0) return;
    // `stride` counts bytes, `x` pixels. The XOR leaves alpha alone.
    uint32_t* p = reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(pixels) + static_cast<size_t>(y) * stride) + x;
    *p ^= 0x00FFFFFFu;
  };
  const int right = rect.x + rect.width - 1, bottom = rect.y + rect.height - 1;
  for (int x = rect.x; x <= right; ++x) {
    invert(x, rect.y);
    // In a rectangle one pixel high, a second flip would undo the first.
    if (bottom != rect.y) invert(x, bottom);
  }
  // The corners were flipped with the horizontal edges.
  for (int y = rect.y + 1; y < bottom; ++y) {
    invert(rect.x, y);
    if (right != rect.x) invert(right, y);
  }
}

}  // namespace platform::html::layout
