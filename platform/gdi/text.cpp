// Fonts and text through pango: measuring, single-line output and DrawText's rectangle
// layout. Face names go through the one substitute table, so "Segoe UI" or "Tahoma" in a
// skin finds the installed family that page layout uses too.
#include <pango/pangocairo.h>

#include <algorithm>
#include <mutex>

#include "platform/gdi/font_substitutes.h"
#include "platform/gdi/gdi_cairo.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/text.h"

using namespace gdi::internal;

namespace {

// Pango takes UTF-8, so all text is converted before a layout is made.
std::string Utf8(const std::u16string& text) { return platform::WideToUtf8(text); }

// One fontmap context for measuring; pango's font map is not safe across threads, so every
// layout made here is made under this lock.
std::mutex& PangoLock() {
  static std::mutex m;
  return m;
}

// The caller owns the description and must free it, as MakeLayout does.
PangoFontDescription* Describe(const gdi::TextStyle& style) {
  PangoFontDescription* d = pango_font_description_new();
  std::string family = gdi::SubstituteFontFamily(style.face);
  pango_font_description_set_family(d, family.c_str());
  // An absolute size is in device units rather than points, scaled by PANGO_SCALE (1024): height
  // 16 gives 16384. Heights below 1 are raised to one pixel.
  pango_font_description_set_absolute_size(d, std::max(1, style.height) * PANGO_SCALE);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(std::clamp(style.weight, 100, 1000)));
  pango_font_description_set_style(d, style.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

// Callers hold PangoLock for as long as they use the layout, and release it with g_object_unref.
// The layout keeps its own copy of the font description and its own reference to the attributes,
// so both are let go here.
PangoLayout* MakeLayout(cairo_t* cr, const gdi::TextStyle& style, const std::string& utf8) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* d = Describe(style);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  if (style.underline || style.strikeOut) {
    PangoAttrList* attrs = pango_attr_list_new();
    // The list takes ownership of each inserted attribute, so they are not freed separately.
    if (style.underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (style.strikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  // The length is in bytes, not characters.
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  return layout;
}

// A scratch context for measuring without a target.
cairo_t* MeasureContext() {
  // Created on first use and kept for the life of the process. All threads share this context, so
  // it may be used only under PangoLock.
  static cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  static cairo_t* cr = cairo_create(s);
  return cr;
}

// An unknown DC yields the default style, so callers that must fail on one check the handle
// themselves.
gdi::TextStyle StyleOf(HDC dc) {
  gdi::TextStyle style;
  auto d = LookupAs<DcObj>(dc, Kind::Dc);
  if (d) gdi::GetFontStyle(d->state.font, &style);
  return style;
}

// A negative count means the text ends at its terminator. Otherwise exactly that many units are
// read, and the buffer must hold them.
std::u16string Counted(LPCWSTR text, int count) {
  if (text == nullptr) return {};
  if (count < 0) return std::u16string(text);
  return std::u16string(text, static_cast<size_t>(count));
}

}  // namespace

namespace gdi {

// This is the logical size, not the inked area: blanks count towards the width, and empty text
// still has the height of a line.
SIZE MeasureText(const TextStyle& style, const std::u16string& text) {
  std::lock_guard<std::mutex> lock(PangoLock());
  PangoLayout* layout = MakeLayout(MeasureContext(), style, Utf8(text));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return SIZE{w, h};
}

int FontAscent(const TextStyle& style) {
  std::lock_guard<std::mutex> lock(PangoLock());
  PangoLayout* layout = MakeLayout(MeasureContext(), style, "Xg");
  // The distance from the layout's top to the first baseline, with the fraction dropped: 12800
  // units are 12.5 pixels and give 12.
  int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
  g_object_unref(layout);
  return baseline;
}

// The point is the top left of the layout, not the baseline; add FontAscent to y to find the
// baseline.
bool DrawTextAt(HDC dc, const TextStyle& style, const std::u16string& text, int x, int y, uint32_t argb) {
  CairoTarget t(dc);
  if (!t.ok()) return false;
  std::lock_guard<std::mutex> lock(PangoLock());
  PangoLayout* layout = MakeLayout(t.cr(), style, Utf8(text));
  SetSourceArgb(t.cr(), argb);
  cairo_move_to(t.cr(), x, y);
  pango_cairo_show_layout(t.cr(), layout);
  g_object_unref(layout);
  return true;
}

}  // namespace gdi

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
  if (size == nullptr || LookupAs<DcObj>(dc, Kind::Dc) == nullptr) return FALSE;
  *size = gdi::MeasureText(StyleOf(dc), Counted(text, count));
  return TRUE;
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) {
  if (metrics == nullptr || LookupAs<DcObj>(dc, Kind::Dc) == nullptr) return FALSE;
  // Read before the lock is taken. One layout then supplies all the values; calling MeasureText or
  // FontAscent under the lock would deadlock, as the mutex is not recursive.
  gdi::TextStyle style = StyleOf(dc);
  std::lock_guard<std::mutex> lock(PangoLock());
  PangoLayout* layout = MakeLayout(MeasureContext(), style, "Xg");
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
  g_object_unref(layout);
  *metrics = TEXTMETRICA{};
  metrics->tmHeight = h;
  metrics->tmAscent = baseline;
  // Ascent and descent add up to the height by construction: height 19 with baseline 15 leaves 4.
  metrics->tmDescent = h - baseline;
  // An estimate from the two-letter sample: 17 pixels for "Xg" give an average of 8.
  metrics->tmAveCharWidth = w / 2;
  metrics->tmMaxCharWidth = w;
  metrics->tmWeight = style.weight;
  return TRUE;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  auto d = LookupAs<DcObj>(dc, Kind::Dc);
  if (!d) return FALSE;
  COLORREF c = d->state.textColor;
  // A COLORREF has red in its low byte, while the target format has it above green and blue, so
  // the channels are reordered and the alpha is set to opaque: 0x000000FF becomes 0xFFFF0000.
  uint32_t argb = 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
  return gdi::DrawTextAt(dc, StyleOf(dc), Counted(text, count), x, y, argb) ? TRUE : FALSE;
}

int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
  auto d = LookupAs<DcObj>(dc, Kind::Dc);
  if (!d || rect == nullptr) return 0;
  gdi::TextStyle style = StyleOf(dc);
  std::string utf8 = Utf8(Counted(text, count));
  int width = rect->right - rect->left;
  int height = rect->bottom - rect->top;
  // Shared by the measuring and drawing branches, so that a rectangle from DT_CALCRECT matches
  // what is drawn with the same flags.
  auto layoutFor = [&](cairo_t* cr) {
    PangoLayout* layout = MakeLayout(cr, style, utf8);
    if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) {
      // Setting a width is what makes pango wrap. The wrap mode breaks between words first and
      // inside a word only when it does not fit on a line. A width below 1 is raised, since a
      // negative one would mean no limit.
      pango_layout_set_width(layout, std::max(1, width) * PANGO_SCALE);
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else if (format & DT_END_ELLIPSIS) {
      pango_layout_set_width(layout, std::max(1, width) * PANGO_SCALE);
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    // Line breaks in the text then no longer start new lines.
    if (format & DT_SINGLELINE) pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_alignment(layout, (format & DT_CENTER)  ? PANGO_ALIGN_CENTER
                                       : (format & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                             : PANGO_ALIGN_LEFT);
    return layout;
  };
  // Measures only, so the DC needs no surface. The top left corner stays and the other two edges
  // move to fit the text.
  if (format & DT_CALCRECT) {
    std::lock_guard<std::mutex> lock(PangoLock());
    PangoLayout* layout = layoutFor(MeasureContext());
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    rect->right = rect->left + w;
    rect->bottom = rect->top + h;
    return h;
  }
  gdi::CairoTarget t(dc);
  if (!t.ok()) return 0;
  std::lock_guard<std::mutex> lock(PangoLock());
  PangoLayout* layout = layoutFor(t.cr());
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  int y = rect->top;
  // Vertical placement applies to single lines only. A 16-pixel line centred in a height of 40
  // starts 12 below the top.
  if (format & DT_SINGLELINE) {
    if (format & DT_BOTTOM) y = rect->bottom - h;
    else if (format & DT_VCENTER) y = rect->top + (height - h) / 2;
  }
  int x = rect->left;
  // When the layout has a width, pango has already aligned the lines within it, and moving x as
  // well would shift them twice.
  if (!((format & DT_WORDBREAK) || (format & DT_END_ELLIPSIS))) {
    // Without a layout width pango aligns within the text's own width: place it here.
    if (format & DT_CENTER) x = rect->left + (width - w) / 2;
    else if (format & DT_RIGHT) x = rect->right - w;
  }
  if (!(format & DT_NOCLIP)) {
    // The clip narrows whatever clip the context already has. It must come before the move below,
    // because cairo_clip consumes the path and the current point with it.
    cairo_rectangle(t.cr(), rect->left, rect->top, width, height);
    cairo_clip(t.cr());
  }
  COLORREF c = d->state.textColor;
  cairo_set_source_rgb(t.cr(), GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  cairo_move_to(t.cr(), x, y);
  pango_cairo_show_layout(t.cr(), layout);
  g_object_unref(layout);
  // The height of the text, which can exceed that of the rectangle even when the output was
  // clipped.
  return h;
}
