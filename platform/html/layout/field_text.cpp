// A field's text set by pango in the field's font: carets, hits and lines from the one layout
// that paints it.
#include "platform/html/layout/field_text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::html::layout {

namespace {

// Floors toward negative infinity, where an integer division would cut toward zero: with 1024
// units to the pixel, 1536 gives 1 and -1 gives -1.
int Pixels(int pangoUnits) { return static_cast<int>(std::floor(pangoUnits / double(PANGO_SCALE))); }

void SetColor(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// A hit's index and trailing count as a caret position.
size_t AfterTrailing(const std::string& text, int index, int trailing) {
  // The index is a byte offset while `trailing` counts characters, so each step skips the UTF-8
  // continuation bytes (10xxxxxx) and the caret lands on a character's boundary. In "éa", index 0
  // with trailing 1 gives 2.
  size_t at = static_cast<size_t>(std::clamp(index, 0, static_cast<int>(text.size())));
  for (; trailing > 0 && at < text.size(); --trailing) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

}  // namespace

// One bullet for each byte that starts a UTF-8 character: "aé" is three bytes and shows two
// bullets. Offsets in the result therefore need not match offsets in `value`.
std::string PasswordShown(const std::string& value) {
  std::string shown;
  for (char c : value) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) shown += kPasswordBullet;
  }
  return shown;
}

// Takes over the caller's reference to the layout, which the destructor drops. `text_` comes from
// the layout itself, so the byte indices pango returns apply to it directly.
FieldText::FieldText(PangoLayout* layout, int top, uint32_t color) : layout_(layout), top_(top), color_(color) {
  const char* text = layout_ != nullptr ? pango_layout_get_text(layout_) : nullptr;
  if (text != nullptr) text_ = text;
}

FieldText::~FieldText() {
  if (layout_ != nullptr) g_object_unref(layout_);
}

// `top_` is already added to y here, but no origin is: Paint adds that. An index past the end
// gives the caret after the last character.
Rect FieldText::Caret(size_t index) const {
  PangoRectangle strong;
  pango_layout_get_cursor_pos(layout_, static_cast<int>(std::min(index, text_.size())), &strong, nullptr);
  return Rect{Pixels(strong.x), top_ + Pixels(strong.y), 1, std::max(1, Pixels(strong.height))};
}

size_t FieldText::IndexAt(int x, int y) const {
  int index = 0, trailing = 0;
  const int height = Height();
  // A point above or below the text hits the first or last line. The inner max keeps the clamp's
  // bounds in order when the height is 0.
  y = std::clamp(y - top_, 0, std::max(0, height - 1));
  pango_layout_xy_to_index(layout_, x * PANGO_SCALE, y * PANGO_SCALE, &index, &trailing);
  size_t at = AfterTrailing(text_, index, trailing);
  // A point past a wrapped line's end stays on that line.
  const size_t end = LineEnd(std::min(static_cast<size_t>(std::max(index, 0)), text_.size()));
  // In "ab cd" wrapped after the space, a hit on that space's right half gives index 2, trailing
  // 1, so `at` is 3, the next line's start. LineEnd(2) is 2, which holds the caret on the first
  // line.
  return std::min(at, std::max(end, static_cast<size_t>(std::max(index, 0))));
}

size_t FieldText::LineStart(size_t index) const {
  int line = 0, x = 0;
  pango_layout_index_to_line_x(layout_, static_cast<int>(std::min(index, text_.size())), FALSE, &line, &x);
  PangoLayoutLine* l = pango_layout_get_line_readonly(layout_, line);
  return l != nullptr ? static_cast<size_t>(l->start_index) : 0;
}

size_t FieldText::LineEnd(size_t index) const {
  int line = 0, x = 0;
  pango_layout_index_to_line_x(layout_, static_cast<int>(std::min(index, text_.size())), FALSE, &line, &x);
  PangoLayoutLine* l = pango_layout_get_line_readonly(layout_, line);
  if (l == nullptr) return text_.size();
  // The length leaves out a line break, so a line ended by '\n' ends just before it.
  size_t end = static_cast<size_t>(l->start_index + l->length);
  // A line the wrapping ended ends before the space it broke at, so End stays on it.
  const bool last = line + 1 >= pango_layout_get_line_count(layout_);
  // With "ab cd" wrapped after the space, the first line's end goes from 3 to 2. The check against
  // start_index also keeps `end - 1` from wrapping below 0.
  if (!last && end > static_cast<size_t>(l->start_index) && end <= text_.size() && text_[end - 1] == ' ') --end;
  return std::min(end, text_.size());
}

// `lines` is signed, and `x` is passed in rather than taken from `index`, so a caller can hold one
// column over several moves. Moving above the first line gives 0, below the last the text's end.
size_t FieldText::LineMove(size_t index, int lines, int x) const {
  int line = 0, ignored = 0;
  pango_layout_index_to_line_x(layout_, static_cast<int>(std::min(index, text_.size())), FALSE, &line, &ignored);
  const int target = line + lines;
  if (target < 0) return 0;
  if (target >= pango_layout_get_line_count(layout_)) return text_.size();
  PangoLayoutLine* l = pango_layout_get_line_readonly(layout_, target);
  if (l == nullptr) return index;
  int hit = 0, trailing = 0;
  pango_layout_line_x_to_index(l, x * PANGO_SCALE, &hit, &trailing);
  size_t at = AfterTrailing(text_, hit, trailing);
  // Stepping past the last character hit can reach the next line's start; the clamp keeps the
  // result on the target line.
  return std::clamp(at, static_cast<size_t>(l->start_index), LineEnd(static_cast<size_t>(l->start_index)));
}

int FieldText::Width() const {
  PangoRectangle logical;
  pango_layout_get_extents(layout_, nullptr, &logical);
  return static_cast<int>(std::ceil(logical.width / double(PANGO_SCALE)));
}

int FieldText::Height() const {
  PangoRectangle logical;
  pango_layout_get_extents(layout_, nullptr, &logical);
  return static_cast<int>(std::ceil(logical.height / double(PANGO_SCALE)));
}

int FieldText::LineHeight() const { return Caret(0).height; }

// Paints in layers: the text, the highlight, the selected text again, then the caret. `pixels`
// stays the caller's, and `stride` is in bytes.
void FieldText::Paint(uint32_t* pixels, int width, int height, int stride, int originX, int originY,
                      const Rect& clip, size_t selectionStart, size_t selectionEnd, size_t caret,
                      const cairo_matrix_t* matrix) const {
  if (pixels == nullptr || width <= 0 || height <= 0 || clip.width <= 0 || clip.height <= 0) return;
  cairo_matrix_t check;
  // The inversion overwrites its argument, hence the copy. A matrix without an inverse, such as a
  // scale by 0, would put the cairo context into an error state, so nothing is painted.
  if (matrix != nullptr && (check = *matrix, cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS)) return;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels),
                                                                 CAIRO_FORMAT_ARGB32, width, height, stride);
  cairo_t* cr = cairo_create(surface);
  if (matrix != nullptr) cairo_set_matrix(cr, matrix);
  cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
  cairo_clip(cr);
  const int top = originY + top_;
  cairo_move_to(cr, originX, top);
  SetColor(cr, color_);
  pango_cairo_show_layout(cr, layout_);

  selectionStart = std::min(selectionStart, text_.size());
  selectionEnd = std::min(selectionEnd, text_.size());
  if (selectionStart < selectionEnd) {
    // The highlight over each line's selected part, the text drawn again over it in its colour.
    std::vector<Rect> parts;
    PangoLayoutIter* it = pango_layout_get_iter(layout_);
    do {
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      const int lineStart = line->start_index, lineEnd = line->start_index + line->length;
      const int from = std::max(lineStart, static_cast<int>(selectionStart));
      const int to = std::min(lineEnd, static_cast<int>(selectionEnd));
      int* ranges = nullptr;
      int count = 0;
      // One stretch of text can yield several ranges where writing directions mix.
      if (from < to) pango_layout_line_get_x_ranges(line, from, to, &ranges, &count);
      for (int i = 0; i < count; ++i) {
        // The left edge rounds down and the right edge up, so glyphs partly covering a pixel are
        // covered: a right edge at 1025 units becomes 2.
        const int x0 = Pixels(ranges[2 * i]), x1 = Pixels(ranges[2 * i + 1] + PANGO_SCALE - 1);
        parts.push_back(Rect{originX + x0, top + Pixels(logical.y), std::max(1, x1 - x0),
                             std::max(1, Pixels(logical.height))});
      }
      g_free(ranges);
      // A selected line break shows as a little highlight after its line's text.
      if (static_cast<int>(selectionStart) <= lineEnd && lineEnd < static_cast<int>(selectionEnd) &&
          lineEnd < static_cast<int>(text_.size()) && text_[lineEnd] == '\n') {
        int x = 0;
        pango_layout_line_index_to_x(line, lineEnd, FALSE, &x);
        parts.push_back(Rect{originX + Pixels(x), top + Pixels(logical.y), 4, std::max(1, Pixels(logical.height))});
      }
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    for (const Rect& r : parts) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    SetColor(cr, kSelectionBackground);
    // The path is kept so that the next call can clip to the same rectangles, which confines the
    // recoloured text to the highlight.
    cairo_fill_preserve(cr);
    cairo_clip(cr);
    cairo_move_to(cr, originX, top);
    SetColor(cr, kSelectionText);
    pango_cairo_show_layout(cr, layout_);
    // A further cairo_clip can only narrow the region, so the highlight's clip is dropped and the
    // caller's set again before the caret is drawn.
    cairo_reset_clip(cr);
    cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
    cairo_clip(cr);
  }
  if (caret != std::string::npos) {
    const Rect c = Caret(caret);
    // The caret inverts nothing: a steady line in the text's colour, kept inside the clip's
    // right edge so that a caret after the last character still shows.
    const int x = std::min(originX + c.x, clip.Right() - 1);
    // Adds `originY` rather than `top`, since Caret has already counted `top_`.
    cairo_rectangle(cr, x, originY + c.y, 1, c.height);
    SetColor(cr, color_);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  // Pending drawing must reach `pixels` before the caller reads them.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

}  // namespace platform::html::layout
