// Fonts, text and drawing for the layout engine. Text is shaped by pango in a font map of this
// page's own (pango objects are not shared between threads), with hinting off so that text
// measures the same on every machine. Pictures are decoded by pictures.cpp.
#include "platform/html/layout/page_container.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <litehtml/el_anchor.h>
#include <litehtml/el_before_after.h>
#include <litehtml/el_body.h>
#include <litehtml/el_break.h>
#include <litehtml/el_div.h>
#include <litehtml/el_image.h>
#include <litehtml/el_para.h>
#include <litehtml/el_tr.h>
#include <litehtml/el_style.h>
#include <litehtml/el_table.h>
#include <litehtml/el_td.h>
#include <litehtml/el_text.h>

#include "platform/gdi/font_substitutes.h"
#include "platform/html/layout/css_values.h"
#include "platform/html/layout/field_text.h"
#include "platform/html/layout/fixed_table.h"
#include "platform/html/layout/box_style.h"
#include "platform/html/layout/flex_layout.h"
#include "platform/html/layout/font_faces.h"
#include "platform/html/layout/pictures.h"
#include "platform/html/layout/presentational_hints.h"
#include "platform/html/layout/transforms.h"
#include "platform/text.h"

namespace platform::html::layout {

struct PageContainer::Font {
  PangoFontDescription* description = nullptr;
  // The thread's, or the page's own for a font whose families name a face the page brings: the
  // page's faces serve only the text that names them, never as another family's fallback.
  PangoContext* context = nullptr;
  unsigned int decoration = 0;
  int ascent = 0;
  int descent = 0;
  double letterSpacing = 0;  // pixels after each letter
  double wordSpacing = 0;    // pixels more after each space
  // All a text's width depends on besides the text: fonts of different documents of the page
  // that agree in it measure a text alike.
  std::string measure;
};

struct PageContainer::Picture {
  std::string bytes;  // the file as fetched, decoded again whenever a copy is needed
  int width = 0;
  int height = 0;
  bool drawing = false;  // SVG: drawn afresh at each size asked, larger than its own too
  struct Copy {
    int wantWidth = 0;  // the size asked for (the picture's own at most)
    int wantHeight = 0;
    int width = 0;  // the size decoded: smaller when the budgets left no room for more
    int height = 0;
    cairo_surface_t* surface = nullptr;
    uint64_t paint = 0;  // the last paint that drew it
    uint64_t Bytes() const { return uint64_t{4} * static_cast<uint64_t>(width) * static_cast<uint64_t>(height); }
  };
  std::vector<Copy> copies;
};

namespace {

constexpr int kMaxFontPixels = 2048;

// The engine asks for a font by its family, size, weight, style and decoration only, and knows
// no letter or word spacing nor small capitals: an element's own ride in the family it asks for,
// after this mark ("<mark>3,0", "<mark>0,0,small-caps"), so that each has fonts of its own that
// measure and draw with it.
constexpr char kSpacingMark = '\x1F';

// The families of a CSS font-family list, each mapped to an installed family, or to the private
// family of a face the page brings (`pageFonts`, when it declares any; `own` is then set when
// one was).
std::string FamilyList(const char* faceName, PageFonts* pageFonts = nullptr, bool* own = nullptr) {
  std::string list = faceName != nullptr ? faceName : "";
  std::string out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(start, comma - start);
    auto notSpace = [](unsigned char c) { return !std::isspace(c) && c != '"' && c != '\''; };
    auto b = std::find_if(name.begin(), name.end(), notSpace);
    auto e = std::find_if(name.rbegin(), name.rend(), notSpace).base();
    name = b < e ? std::string(b, e) : std::string();
    if (!name.empty()) {
      if (!out.empty()) out += ",";
      const std::string ownFamily = pageFonts != nullptr ? pageFonts->OwnFamily(name) : std::string();
      out += ownFamily.empty() ? gdi::SubstituteFontFamily(name) : ownFamily;
      if (!ownFamily.empty() && own != nullptr) *own = true;
    }
    start = comma + 1;
  }
  if (out.empty()) out = gdi::SubstituteFontFamily("");
  return out;
}

}  // namespace

std::string InstalledFamilies(const std::string& cssFamilies) { return FamilyList(cssFamilies.c_str()); }

namespace {

// A box as the engine hands it over may lie anywhere in the int range (a page's absurd lengths
// wrap in the engine's own sums). Its edges are brought within a range whose sums stay exact,
// each edge on its own, so nothing that can reach a screen moves.
litehtml::position Tamed(int64_t x, int64_t y, int64_t width, int64_t height) {
  constexpr int64_t kFar = int64_t{1} << 29;
  const int64_t left = std::clamp(x, -kFar, kFar), top = std::clamp(y, -kFar, kFar);
  const int64_t right = std::clamp(x + width, -kFar, kFar), bottom = std::clamp(y + height, -kFar, kFar);
  return litehtml::position(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                            static_cast<int>(bottom - top));
}
litehtml::position Tamed(const litehtml::position& p) { return Tamed(p.x, p.y, p.width, p.height); }

void SetColor(cairo_t* cr, const litehtml::web_color& c) {
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

// Paints `g` over the clip, its geometry taken from `box`, as CSS places a gradient in a box.
void PaintGradient(cairo_t* cr, const Gradient& g, const litehtml::position& box) {
  const double w = box.width, h = box.height;
  if (w <= 0 || h <= 0 || g.stops.empty()) return;
  constexpr double kPi = 3.14159265358979323846;
  const double cx = box.x + (g.radial ? (g.centerXFraction ? g.centerX * w : g.centerX) : w / 2);
  const double cy = box.y + (g.radial ? (g.centerYFraction ? g.centerY * h : g.centerY) : h / 2);
  // The line (linear) or ray (radial) the stops lie on: its length and its direction.
  double length = 0, dx = 0, dy = 0, scaleY = 1;
  if (!g.radial) {
    double angle = g.angle;
    if (g.corner != 0) {
      // The line runs so that the corners beside the one named share its middle colour.
      const double a = std::atan2(h, w) * 180 / kPi;
      angle = g.corner == 1 ? a : g.corner == 2 ? 180 - a : g.corner == 3 ? 180 + a : 360 - a;
    }
    dx = std::sin(angle * kPi / 180);
    dy = -std::cos(angle * kPi / 180);
    length = std::fabs(w * dx) + std::fabs(h * dy);
  } else {
    const double left = cx - box.x, right = box.x + w - cx, top = cy - box.y, bottom = box.y + h - cy;
    double rx = 0, ry = 0;
    if (g.radiusX >= 0) {
      rx = g.radiusXFraction ? g.radiusX * w : g.radiusX;
      ry = g.circle ? rx : (g.radiusYFraction ? g.radiusY * h : g.radiusY);
    } else {
      const bool closest = g.extent == 1 || g.extent == 3;
      const double sx = closest ? std::min(left, right) : std::max(left, right);
      const double sy = closest ? std::min(top, bottom) : std::max(top, bottom);
      const bool corner = g.extent == 0 || g.extent == 3;
      if (g.circle) {
        rx = ry = corner ? std::hypot(sx, sy) : (closest ? std::min(sx, sy) : std::max(sx, sy));
      } else {
        rx = corner ? sx * std::sqrt(2.0) : sx;
        ry = corner ? sy * std::sqrt(2.0) : sy;
      }
    }
    if (rx <= 0 || ry <= 0) {
      // No room for the ray: the last colour everywhere.
      const CssColor& c = g.stops.back().color;
      cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
      cairo_paint(cr);
      return;
    }
    length = rx;
    scaleY = rx / ry;
  }
  const std::vector<GradientStop> stops = PlaceStops(g, length);
  // The stretch of the line the pattern spans: the stops' own for a repeating gradient, else at
  // least the whole line.
  double from = stops.front().offset, to = stops.back().offset;
  if (!g.repeating) from = std::min(from, 0.0), to = std::max(to, 1.0);
  if (g.radial) from = std::max(from, 0.0);  // a ray begins at its centre
  if (to - from <= 1e-9) {
    const CssColor& c = stops.back().color;
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
    cairo_paint(cr);
    return;
  }
  cairo_pattern_t* pattern = nullptr;
  if (!g.radial) {
    const double x0 = cx - dx * length / 2, y0 = cy - dy * length / 2;
    pattern = cairo_pattern_create_linear(x0 + dx * length * from, y0 + dy * length * from, x0 + dx * length * to,
                                          y0 + dy * length * to);
  } else {
    pattern = cairo_pattern_create_radial(0, 0, std::max(0.0, from) * length, 0, 0, to * length);
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, 1, scaleY);
    cairo_matrix_translate(&m, -cx, -cy);
    cairo_pattern_set_matrix(pattern, &m);
  }
  for (const GradientStop& s : stops) {
    cairo_pattern_add_color_stop_rgba(pattern, (s.offset - from) / (to - from), s.color.r / 255.0, s.color.g / 255.0,
                                      s.color.b / 255.0, s.color.a / 255.0);
  }
  cairo_pattern_set_extend(pattern, g.repeating ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
  cairo_set_source(cr, pattern);
  cairo_paint(cr);
  cairo_pattern_destroy(pattern);
}

// A rounded rectangle's path, its corners' radii (x, y) in the order top left, top right, bottom
// right, bottom left; a corner of no width is square.
void RoundedPath(cairo_t* cr, double x, double y, double w, double h, const double (&radii)[8]) {
  if (radii[0] <= 0 && radii[2] <= 0 && radii[4] <= 0 && radii[6] <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  auto corner = [&](double cx, double cy, double rx, double ry, double from, double to) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, std::max(ry, 1e-3));
    cairo_arc(cr, 0, 0, 1, from, to);
    cairo_restore(cr);
  };
  // Corners whose radii add up to more than their side are all made smaller by one factor until
  // they fit: a box 2em wide and 1em high with 2em corners is a pill.
  double fit = 1;
  auto side = [&](double length, double a, double b) {
    if (a + b > length && a + b > 0) fit = std::min(fit, std::max(length, 0.0) / (a + b));
  };
  side(w, radii[0], radii[2]);
  side(w, radii[6], radii[4]);
  side(h, radii[1], radii[7]);
  side(h, radii[3], radii[5]);
  const double tlx = radii[0] * fit, tly = radii[1] * fit, trx = radii[2] * fit, try_ = radii[3] * fit,
               brx = radii[4] * fit, bry = radii[5] * fit, blx = radii[6] * fit, bly = radii[7] * fit;
  cairo_new_sub_path(cr);
  if (trx > 0) corner(x + w - trx, y + try_, trx, try_, -M_PI / 2, 0);
  else cairo_line_to(cr, x + w, y);
  if (brx > 0) corner(x + w - brx, y + h - bry, brx, bry, 0, M_PI / 2);
  else cairo_line_to(cr, x + w, y + h);
  if (blx > 0) corner(x + blx, y + h - bly, blx, bly, M_PI / 2, M_PI);
  else cairo_line_to(cr, x, y + h);
  if (tlx > 0) corner(x + tlx, y + tly, tlx, tly, M_PI, 3 * M_PI / 2);
  else cairo_line_to(cr, x, y);
  cairo_close_path(cr);
}

void RoundedRect(cairo_t* cr, const litehtml::position& p, const litehtml::border_radiuses& r) {
  const double radii[8] = {static_cast<double>(r.top_left_x),     static_cast<double>(r.top_left_y),
                           static_cast<double>(r.top_right_x),    static_cast<double>(r.top_right_y),
                           static_cast<double>(r.bottom_right_x), static_cast<double>(r.bottom_right_y),
                           static_cast<double>(r.bottom_left_x),  static_cast<double>(r.bottom_left_y)};
  RoundedPath(cr, p.x, p.y, p.width, p.height, radii);
}

// Decoded images a page may hold, and all pages of the process together: a full screen of
// pictures at their drawn size fits either many times over.
constexpr uint64_t kPageImageBudget = uint64_t{64} << 20;
constexpr uint64_t kProcessImageBudget = uint64_t{256} << 20;
// A page holding less than this keeps copies a paint did not reach, for the next one.
constexpr uint64_t kPageImageKeep = kPageImageBudget / 4;
constexpr size_t kCopiesPerPicture = 2;

std::atomic<uint64_t> gProcessDecoded{0};

}  // namespace

namespace {

// Making a font map reads the font configuration: one per thread serves all its pages.
struct ThreadFonts {
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  ThreadFonts() {
    fontMap = pango_cairo_font_map_new();
    context = MakeTextContext(fontMap);
  }
  ~ThreadFonts() {
    g_object_unref(context);
    g_object_unref(fontMap);
  }
};

}  // namespace

PangoContext* MakeTextContext(PangoFontMap* fontMap) {
  PangoContext* context = pango_font_map_create_context(fontMap);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_cairo_context_set_resolution(context, 96.0);
  return context;
}

PangoContext* ThreadTextContext() {
  thread_local ThreadFonts fonts;
  return fonts.context;
}

PageContainer::PageContainer() = default;

void PageContainer::BeginDocument() {
  importedInDocument_.clear();
  holdsSticky_ = false;
  if (fonts_) fonts_->BeginDocument();
}

void PageContainer::DeclareFontFaces(const std::string& text, const std::string& base, const std::string& media,
                                     const std::shared_ptr<litehtml::document>& document) {
  if (!MayHoldFontFaces(text)) return;
  litehtml::media_features features;
  get_media_features(features);
  auto holds = [&](const std::string& condition) {
    if (condition.empty() || !document) return true;
    litehtml::media_query_list::ptr list = litehtml::media_query_list::create_from_string(condition, document);
    if (!list) return true;
    list->apply_media_features(features);
    return list->is_used();
  };
  if (!holds(media)) return;
  for (const FontFaceRule& rule : ReadFontFaces(text)) {
    if (!std::all_of(rule.media.begin(), rule.media.end(), holds)) continue;
    if (!fonts_) fonts_ = std::make_unique<PageFonts>(fetcher_);
    fonts_->Declare(rule, base.empty() ? baseUrl_ : base);
  }
}

PageContainer::~PageContainer() {
  fonts_.reset();
  DropCopies(0, true);
  for (ShadowMask& m : shadowMasks_) cairo_surface_destroy(m.surface);
}

uint64_t PageContainer::ProcessDecodedImageBytes() { return gProcessDecoded.load(); }

void PageContainer::BeginPaint() { ++paint_; }

void PageContainer::EndPaint() {
  // What this paint did not reach is off the screen: a page that holds more than a little
  // gives it back, and decodes it again when a paint reaches it.
  if (decodedBytes_ > kPageImageKeep) DropCopies(0, false);
}

void PageContainer::DropCopies(uint64_t bytes, bool evenDrawn) {
  while (decodedBytes_ > bytes) {
    Picture::Copy* oldest = nullptr;
    Picture* owner = nullptr;
    for (auto& [url, picture] : pictures_) {
      if (!picture) continue;
      for (Picture::Copy& c : picture->copies) {
        if (!evenDrawn && c.paint == paint_) continue;
        if (oldest == nullptr || c.paint < oldest->paint) {
          oldest = &c;
          owner = picture.get();
        }
      }
    }
    if (oldest == nullptr) return;
    cairo_surface_destroy(oldest->surface);
    decodedBytes_ -= oldest->Bytes();
    gProcessDecoded -= oldest->Bytes();
    owner->copies.erase(owner->copies.begin() + (oldest - owner->copies.data()));
  }
}

std::string PageContainer::ResolveUrl(const std::string& url, const std::string& base) {
  if (url.empty()) return base;
  size_t colon = url.find(':');
  size_t slash = url.find('/');
  if (colon != std::string::npos && colon > 1 && (slash == std::string::npos || colon < slash)) {
    return url;  // has a scheme (a one-letter "scheme" is a drive)
  }
  if (base.empty()) return url;
  if (url[0] == '/' || url[0] == '\\') {
    size_t scheme = base.find("://");
    if (scheme == std::string::npos) return url;
    size_t root = base.find('/', scheme + 3);
    return (root == std::string::npos ? base : base.substr(0, root)) + url;
  }
  size_t cut = base.find_last_of("/\\");
  if (cut == std::string::npos) return url;
  // A sheet in its own folder names its pictures from there ("../images/a.png"): "." and ".."
  // are taken here, as the files are found by their folders' own names; never above the root
  // (the host of a web address, the drive of a file's).
  const size_t scheme = base.find("://");
  const size_t rootEnd = scheme != std::string::npos ? base.find('/', scheme + 3) : base.find_first_of("/\\");
  const size_t root = rootEnd == std::string::npos || rootEnd > cut ? cut + 1 : rootEnd + 1;
  std::string folder = base.substr(0, cut + 1);
  const size_t pathEnd = std::min(url.find_first_of("?#"), url.size());
  size_t at = 0;
  while (at < pathEnd) {
    size_t end = url.find_first_of("/\\", at);
    const bool last = end == std::string::npos || end >= pathEnd;
    if (last) end = pathEnd;
    const std::string_view segment(url.data() + at, end - at);
    if (segment == "..") {
      if (folder.size() > root) {
        folder.pop_back();
        folder.erase(std::max(folder.find_last_of("/\\") + 1, root));
      }
    } else if (segment != ".") {
      folder.append(url, at, last ? end - at : end + 1 - at);
    }
    at = last ? pathEnd : end + 1;
  }
  return folder + url.substr(pathEnd);
}

PangoLayout* PageContainer::MakeLayout(const Font& font, const char* text) const {
  PangoLayout* layout = pango_layout_new(font.context);
  pango_layout_set_font_description(layout, font.description);
  pango_layout_set_text(layout, text, -1);
  if (font.decoration & (litehtml::font_decoration_underline | litehtml::font_decoration_linethrough |
                         litehtml::font_decoration_overline)) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (font.decoration & litehtml::font_decoration_underline) {
      pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    }
    if (font.decoration & litehtml::font_decoration_overline) {
      pango_attr_list_insert(attrs, pango_attr_overline_new(PANGO_OVERLINE_SINGLE));
    }
    if (font.decoration & litehtml::font_decoration_linethrough) {
      pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  return layout;
}

int PageContainer::SpaceLetters(PangoLayout* layout, const Font& font) {
  int64_t width = 0;
  const char* text = pango_layout_get_text(layout);
  const int letters = static_cast<int>(std::lround(font.letterSpacing * PANGO_SCALE));
  const int words = static_cast<int>(std::lround(font.wordSpacing * PANGO_SCALE));
  for (GSList* line = pango_layout_get_lines(layout); line != nullptr; line = line->next) {
    int64_t lineWidth = 0;
    for (GSList* r = static_cast<PangoLayoutLine*>(line->data)->runs; r != nullptr; r = r->next) {
      auto* run = static_cast<PangoGlyphItem*>(r->data);
      PangoGlyphString* glyphs = run->glyphs;
      for (int i = 0; i < glyphs->num_glyphs && (letters != 0 || words != 0); ++i) {
        // The spacing goes after a cluster's last glyph, so letters shaped together stay so.
        if (i + 1 < glyphs->num_glyphs && glyphs->log_clusters[i + 1] == glyphs->log_clusters[i]) continue;
        const char* at = text + run->item->offset + glyphs->log_clusters[i];
        const bool space = *at == ' ' || (at[0] == '\xC2' && at[1] == '\xA0');
        glyphs->glyphs[i].geometry.width += letters + (space ? words : 0);
      }
      for (int i = 0; i < glyphs->num_glyphs; ++i) lineWidth += glyphs->glyphs[i].geometry.width;
    }
    width = std::max(width, lineWidth);
  }
  return static_cast<int>(std::clamp<int64_t>(width, INT32_MIN / 2, INT32_MAX / 2));
}

PangoLayout* PageContainer::FieldLayout(litehtml::uint_ptr handle, const char* text, int width, int* top) const {
  auto* font = reinterpret_cast<const Font*>(handle);
  if (font == nullptr || text == nullptr) return nullptr;
  PangoLayout* layout = MakeLayout(*font, text);
  if (width >= 0) {
    pango_layout_set_width(layout, std::max(width, 1) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // Lines as far apart as the engine sets them: the font's ascent and descent.
    PangoRectangle logical;
    pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, 0), nullptr, &logical);
    const int gap = (font->ascent + font->descent) * PANGO_SCALE - logical.height;
    if (gap > 0) pango_layout_set_spacing(layout, gap);
  }
  // As draw_text places a run: its baseline the font's ascent below the line's top.
  if (top != nullptr) *top = font->ascent - pango_layout_get_baseline(layout) / PANGO_SCALE;
  return layout;
}

litehtml::uint_ptr PageContainer::create_font(const litehtml::tchar_t* faceName, int size,
                                              int weight, litehtml::font_style italic,
                                              unsigned int decoration,
                                              litehtml::font_metrics* fm) {
  auto* font = new Font();
  font->decoration = decoration;
  std::string face = faceName != nullptr ? faceName : "";
  bool smallCaps = false;
  if (const size_t mark = face.find(kSpacingMark); mark != std::string::npos) {
    // Lengths as PixelText writes them: "3px,0px".
    font->letterSpacing = std::clamp(std::strtod(face.c_str() + mark + 1, nullptr), -1e3, 1e3);
    if (const size_t comma = face.find(',', mark); comma != std::string::npos) {
      font->wordSpacing = std::clamp(std::strtod(face.c_str() + comma + 1, nullptr), -1e3, 1e3);
    }
    smallCaps = face.find(",small-caps", mark) != std::string::npos;
    face.erase(mark);
  }
  font->description = pango_font_description_new();
  if (smallCaps) pango_font_description_set_variant(font->description, PANGO_VARIANT_SMALL_CAPS);
  PageFonts* pageFonts = fonts_ && fonts_->Declared() ? fonts_.get() : nullptr;
  bool own = false;
  pango_font_description_set_family(font->description, FamilyList(face.c_str(), pageFonts, &own).c_str());
  font->context = own && fonts_->Context() != nullptr ? fonts_->Context() : ThreadTextContext();
  // The font library cannot make glyphs of absurd sizes that a page may ask for.
  pango_font_description_set_absolute_size(font->description, std::clamp(size, 1, kMaxFontPixels) * PANGO_SCALE);
  pango_font_description_set_weight(font->description,
                                    static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
  pango_font_description_set_style(
      font->description, italic == litehtml::fontStyleItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  PangoFontMetrics* metrics = pango_context_get_metrics(font->context, font->description, nullptr);
  font->ascent = static_cast<int>(std::ceil(pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE)));
  font->descent = static_cast<int>(std::ceil(pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE)));
  pango_font_metrics_unref(metrics);
  // The context tells the page's own faces from the system's; a context lives as long as the
  // page (its own) or its thread, so its address names it while the widths are kept.
  char* described = pango_font_description_to_string(font->description);
  font->measure = std::string(described) + "|" + std::to_string(reinterpret_cast<uintptr_t>(font->context)) + "|" +
                  std::to_string(font->letterSpacing) + "," + std::to_string(font->wordSpacing) + "|" +
                  std::to_string(decoration) + '\0';
  g_free(described);
  if (fm != nullptr) {
    fm->ascent = font->ascent;
    fm->descent = font->descent;
    fm->height = font->ascent + font->descent;
    PangoLayout* x = MakeLayout(*font, "x");
    PangoRectangle ink;
    pango_layout_get_pixel_extents(x, &ink, nullptr);
    g_object_unref(x);
    fm->x_height = ink.height > 0 ? ink.height : font->ascent / 2;
    fm->draw_spaces = italic == litehtml::fontStyleItalic || decoration != 0;
  }
  return reinterpret_cast<litehtml::uint_ptr>(font);
}

void PageContainer::delete_font(litehtml::uint_ptr handle) {
  auto* font = reinterpret_cast<Font*>(handle);
  if (font == nullptr) return;
  pango_font_description_free(font->description);
  delete font;
}

int PageContainer::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr handle) {
  auto* font = reinterpret_cast<Font*>(handle);
  if (font == nullptr || text == nullptr) return 0;
  widthKey_.assign(font->measure).append(text);
  if (auto kept = widths_.find(widthKey_); kept != widths_.end()) return kept->second;
  PangoLayout* layout = MakeLayout(*font, text);
  const int width = SpaceLetters(layout, *font);
  g_object_unref(layout);
  // A spacing below nothing may draw letters over each other, never make a text less than none.
  const int pixels = std::max(0, static_cast<int>(std::lround(width / double(PANGO_SCALE))));
  if (widths_.size() >= kMaxKeptWidths) widths_.clear();
  widths_.emplace(widthKey_, pixels);
  return pixels;
}

std::vector<std::pair<size_t, int>> PageContainer::ClusterEnds(const char* text, litehtml::uint_ptr handle) {
  std::vector<std::pair<size_t, int>> ends;
  auto* font = reinterpret_cast<Font*>(handle);
  if (font == nullptr || text == nullptr || *text == 0) return ends;
  PangoLayout* layout = MakeLayout(*font, text);
  SpaceLetters(layout, *font);
  // The text is one line of runs side by side; each cluster's start and width, by its offset.
  std::vector<std::pair<size_t, int64_t>> starts;  // (offset, x where it ends)
  int64_t x = 0;
  PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
  for (GSList* r = line != nullptr ? line->runs : nullptr; r != nullptr; r = r->next) {
    auto* run = static_cast<PangoGlyphItem*>(r->data);
    const PangoGlyphString* glyphs = run->glyphs;
    for (int i = 0; i < glyphs->num_glyphs; ++i) {
      x += glyphs->glyphs[i].geometry.width;
      const size_t offset = static_cast<size_t>(run->item->offset) + static_cast<size_t>(glyphs->log_clusters[i]);
      if (!starts.empty() && starts.back().first == offset) starts.back().second = x;
      else starts.emplace_back(offset, x);
    }
  }
  g_object_unref(layout);
  std::sort(starts.begin(), starts.end());
  const size_t length = std::strlen(text);
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1].first : length;
    ends.emplace_back(end, static_cast<int>(std::lround(starts[i].second / double(PANGO_SCALE))));
  }
  return ends;
}

void PageContainer::SetHiddenText(std::vector<litehtml::position> areas) {
  for (litehtml::position& area : areas) area = Tamed(area);
  hiddenText_ = std::move(areas);
}

void PageContainer::SetFieldAreas(std::vector<litehtml::position> areas) {
  for (litehtml::position& area : areas) area = Tamed(area);
  fieldAreas_ = std::move(areas);
}

void PageContainer::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text,
                              litehtml::uint_ptr handle, litehtml::web_color color,
                              const litehtml::position& given) {
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  auto* font = reinterpret_cast<Font*>(handle);
  const litehtml::position pos = Tamed(given);
  if (cr == nullptr || font == nullptr || text == nullptr) return;
  for (const litehtml::position& area : hiddenText_) {
    if (pos.x >= area.x && pos.right() <= area.right() && pos.y >= area.y && pos.bottom() <= area.bottom()) return;
  }
  for (const litehtml::position& area : fieldAreas_) {
    if (pos.x >= area.x && pos.x < area.right() && pos.y >= area.y && pos.y < area.bottom()) return;
  }
  static const char kEllipsis[] = "\xE2\x80\xA6";
  if (!ellipsisEdges_.empty() && ellipsisEdges_.back()) {
    EllipsisEdge& edge = *ellipsisEdges_.back();
    const int64_t middle = int64_t{pos.y} + pos.height / 2;
    auto line = std::find_if(edge.lines.begin(), edge.lines.end(),
                             [&](const CutLine& l) { return middle >= l.top && middle < l.bottom; });
    if (line == edge.lines.end()) {
      if (pos.x >= edge.right) return;
    } else {
      // Kept: the characters that end before the room the ellipsis takes at the edge. The
      // ellipsis follows the last of them, shaped with it: a text kept whole waits to learn
      // whether it is the last; one cut is.
      const int64_t limit = int64_t{edge.right} - text_width(kEllipsis, handle);
      const std::string whole(text);
      if (whole.find_first_not_of(" \t\n\r\f") == std::string::npos) {
        if (pos.right() <= limit) DrawRun(cr, text, *font, color, pos);
        return;
      }
      if (!line->met) {
        line->met = true;  // the ellipsis at the start of the line's text if nothing is kept
        line->run = Tamed(pos.x, pos.y, 0, pos.height), line->font = handle, line->color = color;
      }
      if (line->done || pos.x >= limit) return;
      if (int64_t{pos.x} + text_width(text, handle) <= limit) {
        FlushKept(cr, &*line);
        line->text = whole, line->run = pos, line->font = handle, line->color = color;
        return;
      }
      std::vector<size_t> ends;  // where each character ends
      for (size_t i = 1; i <= whole.size(); ++i) {
        if (i == whole.size() || (static_cast<unsigned char>(whole[i]) & 0xC0) != 0x80) ends.push_back(i);
      }
      size_t low = 0, high = ends.size();  // the most characters that end before the limit
      while (low < high) {
        const size_t mid = (low + high + 1) / 2;
        if (int64_t{pos.x} + text_width(whole.substr(0, ends[mid - 1]).c_str(), handle) <= limit) {
          low = mid;
        } else {
          high = mid - 1;
        }
      }
      if (low == 0) return;
      FlushKept(cr, &*line);
      line->done = true;
      const std::string kept = whole.substr(0, ends[low - 1]) + kEllipsis;
      DrawRun(cr, kept.c_str(), *font, color, pos);
      return;
    }
  }
  DrawRun(cr, text, *font, color, pos);
}

void PageContainer::DrawRun(cairo_t* cr, const char* text, const Font& font, const litehtml::web_color& color,
                            const litehtml::position& pos) {
  cairo_save(cr);
  ApplyClips(cr);
  PangoLayout* layout = MakeLayout(font, text);
  SpaceLetters(layout, font);
  // The box's bottom less the descent is the baseline the engine placed the text on.
  int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
  const double top = static_cast<double>(pos.bottom()) - font.descent - baseline;
  if (textShadows_ != nullptr) DrawTextShadows(cr, layout, pos.x, top, color);
  SetColor(cr, color);
  cairo_move_to(cr, pos.x, top);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_restore(cr);
}

void PageContainer::PushEllipsisEdge(std::optional<int> right, const litehtml::position& box,
                                     const std::vector<std::pair<int, int>>& lines) {
  if (!right) {
    ellipsisEdges_.emplace_back();
    return;
  }
  EllipsisEdge edge;
  edge.right = *right;
  edge.box = Tamed(box);
  for (const auto& [top, bottom] : lines) {
    CutLine line;
    line.top = top;
    line.bottom = bottom;
    edge.lines.push_back(line);
  }
  ellipsisEdges_.emplace_back(std::move(edge));
}

void PageContainer::PopEllipsisEdge(litehtml::uint_ptr hdc) {
  if (ellipsisEdges_.empty()) return;
  std::optional<EllipsisEdge> edge = std::move(ellipsisEdges_.back());
  ellipsisEdges_.pop_back();
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  if (!edge || cr == nullptr) return;
  // The engine no longer cuts to the block's box here: what is drawn now is cut to it.
  cairo_save(cr);
  cairo_rectangle(cr, edge->box.x, edge->box.y, edge->box.width, edge->box.height);
  cairo_clip(cr);
  for (const CutLine& line : edge->lines) {
    if (line.font == 0 || line.done) continue;
    const std::string text = line.text + "\xE2\x80\xA6";
    DrawRun(cr, text.c_str(), *reinterpret_cast<const Font*>(line.font), line.color, line.run);
  }
  cairo_restore(cr);
}

void PageContainer::FlushKept(cairo_t* cr, CutLine* line) {
  if (line->text.empty()) return;
  DrawRun(cr, line->text.c_str(), *reinterpret_cast<const Font*>(line->font), line->color, line->run);
  line->text.clear();
}

int PageContainer::pt_to_px(int pt) const { return static_cast<int>(std::lround(pt * 96.0 / 72.0)); }

int PageContainer::get_default_font_size() const { return 16; }

const litehtml::tchar_t* PageContainer::get_default_font_name() const { return "Times New Roman"; }

std::string ListMarkerText(litehtml::list_style_type type, int64_t number) {
  // Letters count as a spreadsheet's columns do (a..z, aa..): each place one of the letters.
  auto letters = [&](const std::vector<std::string>& alphabet) {
    if (number < 1) return std::to_string(number);
    std::string text;
    for (int64_t n = number; n > 0; n = (n - 1) / static_cast<int64_t>(alphabet.size())) {
      text.insert(0, alphabet[static_cast<size_t>((n - 1) % static_cast<int64_t>(alphabet.size()))]);
    }
    return text;
  };
  auto latin = [&](char a) {
    std::vector<std::string> alphabet;
    for (char c = a; c < a + 26; ++c) alphabet.emplace_back(1, c);
    return letters(alphabet);
  };
  auto roman = [&](bool upper) {
    if (number < 1 || number > 3999) return std::to_string(number);
    static const std::pair<int, const char*> kDigits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                                          {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                                                          {5, "v"},    {4, "iv"},   {1, "i"}};
    std::string text;
    int64_t left = number;
    for (const auto& [value, digits] : kDigits) {
      for (; left >= value; left -= value) text += digits;
    }
    if (upper) {
      for (char& c : text) c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  };
  switch (type) {
    case litehtml::list_style_type_decimal_leading_zero:
      return number >= 0 && number < 10 ? "0" + std::to_string(number) : std::to_string(number);
    case litehtml::list_style_type_lower_alpha:
    case litehtml::list_style_type_lower_latin:
      return latin('a');
    case litehtml::list_style_type_upper_alpha:
    case litehtml::list_style_type_upper_latin:
      return latin('A');
    case litehtml::list_style_type_lower_roman:
      return roman(false);
    case litehtml::list_style_type_upper_roman:
      return roman(true);
    case litehtml::list_style_type_lower_greek:
      return letters({"α", "β", "γ", "δ", "ε", "ζ", "η", "θ", "ι", "κ", "λ", "μ", "ν", "ξ", "ο", "π", "ρ", "σ", "τ",
                      "υ", "φ", "χ", "ψ", "ω"});
    default:
      return std::to_string(number);
  }
}

void PageContainer::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) {
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  if (cr == nullptr) return;
  const litehtml::position p = Tamed(marker.pos);
  // A list-style-image stands for the marker, drawn as a background of the marker's box; one
  // that cannot be had leaves the type's.
  const std::string base = marker.baseurl != nullptr ? marker.baseurl : "";
  if (!marker.image.empty() && p.width > 0 && p.height > 0 && Find(marker.image, base) != nullptr) {
    litehtml::background_paint picture;
    picture.image = marker.image;
    picture.baseurl = base;
    picture.repeat = litehtml::background_repeat_no_repeat;
    picture.color.alpha = 0;
    picture.clip_box = picture.origin_box = picture.border_box = p;
    picture.image_size.width = p.width;
    picture.image_size.height = p.height;
    picture.position_x = p.x;
    picture.position_y = p.y;
    draw_background(hdc, picture);
    return;
  }
  if (marker.marker_type == litehtml::list_style_type_none) return;
  const bool shape = marker.marker_type == litehtml::list_style_type_circle ||
                     marker.marker_type == litehtml::list_style_type_disc ||
                     marker.marker_type == litehtml::list_style_type_square;
  if (!shape && marker.font != 0) {
    // A number or letters, ending where the shapes end.
    const std::string number = ListMarkerText(marker.marker_type, marker.index) + ".";
    const int width = text_width(number.c_str(), marker.font);
    draw_text(hdc, number.c_str(), marker.font, marker.color, Tamed(int64_t{p.x} - width + p.width, p.y, width, p.height));
    return;
  }
  cairo_save(cr);
  ApplyClips(cr);
  SetColor(cr, marker.color);
  cairo_new_path(cr);  // text drawn before left a current point, which the shape would be joined to
  if (marker.marker_type == litehtml::list_style_type_circle) {
    cairo_set_line_width(cr, 1);
    cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0 - 0.5, 0, 2 * M_PI);
    cairo_stroke(cr);
  } else if (marker.marker_type == litehtml::list_style_type_square) {
    cairo_rectangle(cr, p.x, p.y, p.width, p.height);
    cairo_fill(cr);
  } else {
    cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

PageContainer::Picture* PageContainer::Find(const std::string& src, const std::string& base) {
  std::string url = ResolveUrl(src, base.empty() ? baseUrl_ : base);
  auto it = pictures_.find(url);
  if (it != pictures_.end()) return it->second.get();
  std::unique_ptr<Picture> picture;
  std::string bytes;
  int width = 0, height = 0;
  if (fetcher_ && fetcher_(url, &bytes)) {
    bool drawing = PictureIsDrawing(bytes);
    bool known = PictureSize(bytes, &width, &height);
    // Named a drawing, it is read as one even when its start does not say so.
    if (!known && AddressNamesSvg(url)) drawing = known = SvgSize(bytes, &width, &height);
    if (known) {
      picture = std::make_unique<Picture>();
      picture->width = width;
      picture->height = height;
      picture->drawing = drawing;
      picture->bytes = std::move(bytes);
    }
  }
  Picture* found = picture.get();
  pictures_[url] = std::move(picture);
  return found;
}

bool PageContainer::PictureSizeOf(const std::string& url, int* width, int* height) {
  const Picture* picture = Find(url, std::string());
  *width = picture != nullptr ? picture->width : 0;
  *height = picture != nullptr ? picture->height : 0;
  return picture != nullptr;
}

cairo_surface_t* PageContainer::Decoded(Picture& picture, int width, int height) {
  // Never larger than the picture itself: a larger one is drawn scaled up. A drawing is drawn
  // at the size it shows, up to a size no screen shows.
  constexpr int kMostDrawnSide = 8192;
  int w = std::clamp(width, 1, picture.drawing ? kMostDrawnSide : picture.width);
  int h = std::clamp(height, 1, picture.drawing ? kMostDrawnSide : picture.height);
  const int wantWidth = w, wantHeight = h;
  for (Picture::Copy& c : picture.copies) {
    if (c.wantWidth == w && c.wantHeight == h) {
      c.paint = paint_;
      return c.surface;
    }
  }
  auto shrinkTo = [&](uint64_t bytes) {
    const uint64_t need = uint64_t{4} * static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (need <= bytes) return;
    const double scale = std::sqrt(static_cast<double>(bytes) / static_cast<double>(need));
    w = std::max(1, static_cast<int>(w * scale));
    h = std::max(1, static_cast<int>(h * scale));
  };
  shrinkTo(kPageImageBudget);
  // Room in the page first (this picture's own other sizes first of all), then in the process.
  while (picture.copies.size() >= kCopiesPerPicture) {
    auto oldest = std::min_element(picture.copies.begin(), picture.copies.end(),
                                   [](const Picture::Copy& a, const Picture::Copy& b) { return a.paint < b.paint; });
    cairo_surface_destroy(oldest->surface);
    decodedBytes_ -= oldest->Bytes();
    gProcessDecoded -= oldest->Bytes();
    picture.copies.erase(oldest);
  }
  const uint64_t need = uint64_t{4} * static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  if (decodedBytes_ + need > kPageImageBudget) DropCopies(kPageImageBudget - need, true);
  const uint64_t others = gProcessDecoded.load();
  if (others + need > kProcessImageBudget) {
    DropCopies(0, false);
    const uint64_t now = gProcessDecoded.load();
    if (now >= kProcessImageBudget) return nullptr;
    shrinkTo(kProcessImageBudget - now);
  }
  cairo_surface_t* surface = picture.drawing ? DrawnSvg(picture.bytes, w, h)
                                             : DecodePictureScaled(picture.bytes, w, h, kPageImageBudget);
  if (surface == nullptr) return nullptr;
  Picture::Copy copy{wantWidth, wantHeight, w, h, surface, paint_};
  decodedBytes_ += copy.Bytes();
  gProcessDecoded += copy.Bytes();
  picture.copies.push_back(copy);
  return surface;
}

void PageContainer::load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                               bool) {
  // A gradient is painted, not fetched.
  if (src != nullptr && std::strncmp(src, kGradientScheme, std::strlen(kGradientScheme)) != 0)
    Find(src, baseurl != nullptr ? baseurl : "");
}

void PageContainer::get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                                   litehtml::size& sz) {
  const bool gradient = src != nullptr && std::strncmp(src, kGradientScheme, std::strlen(kGradientScheme)) == 0;
  Picture* picture = src != nullptr && !gradient ? Find(src, baseurl != nullptr ? baseurl : "") : nullptr;
  sz.width = picture != nullptr ? picture->width : 0;
  sz.height = picture != nullptr ? picture->height : 0;
}

namespace {

// A blur of this many pixels at most, and a shadow's mask of this many pixels at most: past
// them the shadow is left out rather than a paint made slow.
constexpr double kMostBlur = 200;
constexpr int64_t kMostShadowPixels = 4 << 20;

// Three running-sum box blurs one after the other, along rows then columns, come within a few
// percent of a Gaussian whose standard deviation is `sigma`.
void BlurMask(cairo_surface_t* mask, double sigma) {
  cairo_surface_flush(mask);
  const int width = cairo_image_surface_get_width(mask), height = cairo_image_surface_get_height(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  unsigned char* data = cairo_image_surface_get_data(mask);
  const int radius = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  std::vector<unsigned char> line(static_cast<size_t>(std::max(width, height)));
  auto pass = [&](unsigned char* first, int count, int step) {
    for (int i = 0; i < count; ++i) line[static_cast<size_t>(i)] = first[static_cast<ptrdiff_t>(i) * step];
    const int window = 2 * radius + 1;
    int sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < count) ? line[static_cast<size_t>(i)] : 0;
    for (int i = 0; i < count; ++i) {
      first[static_cast<ptrdiff_t>(i) * step] = static_cast<unsigned char>((sum + window / 2) / window);
      const int out = i - radius, in = i + radius + 1;
      if (out >= 0) sum -= line[static_cast<size_t>(out)];
      if (in < count) sum += line[static_cast<size_t>(in)];
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (int y = 0; y < height; ++y) pass(data + static_cast<ptrdiff_t>(y) * stride, width, 1);
    for (int x = 0; x < width; ++x) pass(data + x, height, stride);
  }
  cairo_surface_mark_dirty(mask);
}

// Shadow masks kept for the paints to come.
constexpr size_t kKeptShadowMasks = 16;

}  // namespace

cairo_surface_t* PageContainer::KeptMask(const std::vector<int>& shape) const {
  for (const ShadowMask& m : shadowMasks_) {
    if (m.shape == shape) return m.surface;
  }
  return nullptr;
}

cairo_surface_t* PageContainer::KeepMask(std::vector<int> shape, cairo_surface_t* mask, double sigma) {
  BlurMask(mask, sigma);
  if (shadowMasks_.size() == kKeptShadowMasks) {
    cairo_surface_destroy(shadowMasks_.front().surface);
    shadowMasks_.erase(shadowMasks_.begin());
  }
  shadowMasks_.push_back(ShadowMask{std::move(shape), mask});
  return mask;
}

namespace {

std::vector<int> CornerFigures(const litehtml::border_radiuses& c) {
  return {c.top_left_x,    c.top_left_y,    c.top_right_x,    c.top_right_y,
          c.bottom_left_x, c.bottom_left_y, c.bottom_right_x, c.bottom_right_y};
}

cairo_surface_t* NewMask(int width, int height) {
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(mask);
    return nullptr;
  }
  return mask;
}

// The corners of a shape `spread` pixels larger (smaller where negative) than one with `radius`:
// a round corner grows and shrinks with it, never below square; a square one stays square.
litehtml::border_radiuses Spread(litehtml::border_radiuses radius, int64_t spread) {
  for (int* v : {&radius.top_left_x, &radius.top_left_y, &radius.top_right_x, &radius.top_right_y,
                 &radius.bottom_left_x, &radius.bottom_left_y, &radius.bottom_right_x, &radius.bottom_right_y}) {
    if (*v > 0) *v = static_cast<int>(std::clamp<int64_t>(*v + spread, 0, INT32_MAX));
  }
  return radius;
}

bool Drawable(const BoxShadow& s) {
  return s.blur <= kMostBlur && std::abs(s.x) <= 32768 && std::abs(s.y) <= 32768 && std::abs(s.spread) <= 32768;
}

}  // namespace

cairo_surface_t* PageContainer::BlurredMask(const litehtml::position& size, const litehtml::border_radiuses& corners,
                                            int pad, double sigma) {
  std::vector<int> shape = {size.width, size.height, pad, static_cast<int>(std::lround(sigma * 100))};
  for (int v : CornerFigures(corners)) shape.push_back(v);
  if (cairo_surface_t* kept = KeptMask(shape)) return kept;
  cairo_surface_t* mask = NewMask(size.width + 2 * pad, size.height + 2 * pad);
  if (mask == nullptr) return nullptr;
  cairo_t* m = cairo_create(mask);
  RoundedRect(m, litehtml::position(pad, pad, size.width, size.height), corners);
  cairo_fill(m);
  cairo_destroy(m);
  return KeepMask(std::move(shape), mask, sigma);
}

cairo_surface_t* PageContainer::InsetMask(int width, int height, const litehtml::position& hole,
                                          const litehtml::border_radiuses& corners, double sigma) {
  // Told apart from an outer shadow's mask by its length.
  std::vector<int> shape = {width, height, hole.x, hole.y, hole.width, hole.height,
                            static_cast<int>(std::lround(sigma * 100)), 0};
  for (int v : CornerFigures(corners)) shape.push_back(v);
  if (cairo_surface_t* kept = KeptMask(shape)) return kept;
  cairo_surface_t* mask = NewMask(width, height);
  if (mask == nullptr) return nullptr;
  cairo_t* m = cairo_create(mask);
  cairo_paint(m);
  cairo_set_operator(m, CAIRO_OPERATOR_CLEAR);
  RoundedRect(m, hole, corners);
  cairo_fill(m);
  cairo_destroy(m);
  return KeepMask(std::move(shape), mask, sigma);
}

void PageContainer::DrawTextShadows(cairo_t* cr, PangoLayout* layout, double x, double y,
                                    const litehtml::web_color& color) {
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  // The first shadow written lies on top: the last is drawn first.
  for (auto it = textShadows_->rbegin(); it != textShadows_->rend(); ++it) {
    const BoxShadow& s = *it;
    if (!Drawable(s)) continue;
    const litehtml::web_color paint =
        s.colorGiven ? litehtml::web_color(s.color.r, s.color.g, s.color.b, s.color.a) : color;
    if (paint.alpha == 0) continue;
    SetColor(cr, paint);
    const double sigma = s.blur / 2;
    if (sigma < 0.5) {
      cairo_move_to(cr, x + s.x, y + s.y);
      pango_cairo_show_layout(cr, layout);
      continue;
    }
    // The letters in a mask of their own with room for the blur round them, blurred as a box's
    // shadow is.
    const int pad = static_cast<int>(std::ceil(3 * sigma));
    const int64_t left = std::min(ink.x, logical.x), top = std::min(ink.y, logical.y);
    const int64_t right = std::max(int64_t{ink.x} + ink.width, int64_t{logical.x} + logical.width);
    const int64_t bottom = std::max(int64_t{ink.y} + ink.height, int64_t{logical.y} + logical.height);
    const int64_t mw = right - left + 2 * pad, mh = bottom - top + 2 * pad;
    if (mw <= 0 || mh <= 0 || mw * mh > kMostShadowPixels) continue;
    cairo_surface_t* mask = NewMask(static_cast<int>(mw), static_cast<int>(mh));
    if (mask == nullptr) continue;
    cairo_t* m = cairo_create(mask);
    cairo_move_to(m, static_cast<double>(pad - left), static_cast<double>(pad - top));
    pango_cairo_show_layout(m, layout);
    cairo_destroy(m);
    BlurMask(mask, sigma);
    cairo_mask_surface(cr, mask, x + s.x + static_cast<double>(left - pad), y + s.y + static_cast<double>(top - pad));
    cairo_surface_destroy(mask);
  }
}

void PageContainer::DrawShadows(cairo_t* cr, const litehtml::position& box, const litehtml::border_radiuses& radius,
                                const std::vector<BoxShadow>& shadows, const litehtml::web_color& colour) {
  if (cr == nullptr || shadows.empty()) return;
  cairo_save(cr);
  ApplyClips(cr);
  // An outer shadow shows only outside its box, whatever the box's background.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, -32768, -32768, 65536, 65536);
  RoundedRect(cr, box, radius);
  cairo_clip(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  // The first shadow written lies on top: the last is drawn first.
  for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
    const BoxShadow& s = *it;
    if (s.inset || !Drawable(s)) continue;
    const litehtml::web_color paint =
        s.colorGiven ? litehtml::web_color(s.color.r, s.color.g, s.color.b, s.color.a) : colour;
    if (paint.alpha == 0) continue;
    const int64_t spread = std::lround(s.spread);
    const litehtml::position shape = Tamed(box.x + std::lround(s.x) - spread, box.y + std::lround(s.y) - spread,
                                           std::max<int64_t>(0, box.width + 2 * spread),
                                           std::max<int64_t>(0, box.height + 2 * spread));
    if (shape.width <= 0 || shape.height <= 0) continue;
    const litehtml::border_radiuses round = Spread(radius, spread);
    SetColor(cr, paint);
    const double sigma = s.blur / 2;
    if (sigma < 0.5) {
      RoundedRect(cr, shape, round);
      cairo_fill(cr);
      continue;
    }
    const int pad = static_cast<int>(std::ceil(3 * sigma));
    const int64_t mw = int64_t{shape.width} + 2 * pad, mh = int64_t{shape.height} + 2 * pad;
    if (mw * mh > kMostShadowPixels) continue;
    if (cairo_surface_t* mask = BlurredMask(shape, round, pad, sigma)) {
      cairo_mask_surface(cr, mask, static_cast<double>(shape.x) - pad, static_cast<double>(shape.y) - pad);
    }
  }
  cairo_restore(cr);
}

void PageContainer::DrawInsetShadows(cairo_t* cr, const litehtml::position& box,
                                     const litehtml::border_radiuses& radius, const std::vector<BoxShadow>& shadows,
                                     const litehtml::web_color& colour) {
  if (cr == nullptr || box.width <= 0 || box.height <= 0) return;
  cairo_save(cr);
  ApplyClips(cr);
  RoundedRect(cr, box, radius);
  cairo_clip(cr);
  // Only the part of the box this paint shows is worked out: a tall page's box costs no more
  // than the view.
  double left = 0, top = 0, right = 0, bottom = 0;
  cairo_clip_extents(cr, &left, &top, &right, &bottom);
  const litehtml::position shown = Tamed(static_cast<int64_t>(std::floor(left)), static_cast<int64_t>(std::floor(top)),
                                         static_cast<int64_t>(std::ceil(right - left)) + 1,
                                         static_cast<int64_t>(std::ceil(bottom - top)) + 1);
  for (auto it = shadows.rbegin(); it != shadows.rend() && right > left && bottom > top; ++it) {
    const BoxShadow& s = *it;
    if (!s.inset || !Drawable(s)) continue;
    const litehtml::web_color paint =
        s.colorGiven ? litehtml::web_color(s.color.r, s.color.g, s.color.b, s.color.a) : colour;
    if (paint.alpha == 0) continue;
    SetColor(cr, paint);
    // The shadow is all of the box but a hole: the box moved by the offsets and shrunk by the
    // spread, its corners with it.
    const int64_t spread = std::lround(s.spread);
    const litehtml::position hole = Tamed(box.x + std::lround(s.x) + spread, box.y + std::lround(s.y) + spread,
                                          std::max<int64_t>(0, box.width - 2 * spread),
                                          std::max<int64_t>(0, box.height - 2 * spread));
    const litehtml::border_radiuses round = Spread(radius, -spread);
    const double sigma = s.blur / 2;
    if (hole.width <= 0 || hole.height <= 0) {
      cairo_paint(cr);
    } else if (sigma < 0.5) {
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_rectangle(cr, shown.x, shown.y, shown.width, shown.height);
      RoundedRect(cr, hole, round);
      cairo_fill(cr);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    } else {
      // Blurred over the part shown and as far round it as the blur reaches (one pixel more for
      // the rounding of the blur's passes), so that no edge of the mask shows.
      const int pad = static_cast<int>(std::ceil(3 * sigma)) + 1;
      const litehtml::position area = Tamed(int64_t{shown.x} - pad, int64_t{shown.y} - pad,
                                            int64_t{shown.width} + 2 * pad, int64_t{shown.height} + 2 * pad);
      if (int64_t{area.width} * area.height > kMostShadowPixels) continue;
      const litehtml::position inMask(hole.x - area.x, hole.y - area.y, hole.width, hole.height);
      if (cairo_surface_t* mask = InsetMask(area.width, area.height, inMask, round, sigma)) {
        cairo_mask_surface(cr, mask, area.x, area.y);
      }
    }
  }
  cairo_restore(cr);
}

void PageContainer::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) {
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  if (cr == nullptr) return;
  cairo_save(cr);
  ApplyClips(cr);
  const litehtml::position c = Tamed(bg.clip_box);
  RoundedRect(cr, c, bg.border_radius);
  cairo_clip(cr);
  if (bg.color.alpha != 0) {
    SetColor(cr, bg.color);
    cairo_paint(cr);
  }
  if (Gradient gradient; ParseGradientAddress(bg.image, &gradient)) {
    // A gradient has no size of its own: it fills the box it is placed in.
    PaintGradient(cr, gradient, Tamed(bg.origin_box));
    cairo_restore(cr);
    return;
  }
  Picture* picture = bg.image.empty() ? nullptr : Find(bg.image, bg.baseurl);
  std::optional<FittedPicture> fit;
  if (nextFit_ && !bg.image.empty() && bg.image == nextFit_->src) fit = std::exchange(nextFit_, std::nullopt);
  if (fit && picture != nullptr && picture->width > 0 && picture->height > 0) {
    litehtml::background_paint fitted = bg;
    FitPicture(*fit, picture->width, picture->height, &fitted);
    cairo_restore(cr);
    return draw_background(hdc, fitted);
  }
  double left = 0, top = 0, right = 0, bottom = 0;
  cairo_clip_extents(cr, &left, &top, &right, &bottom);
  // Decoded only when some of it shows.
  cairo_surface_t* image = picture != nullptr && bg.image_size.width > 0 && bg.image_size.height > 0 &&
                                   right > left && bottom > top
                               ? Decoded(*picture, bg.image_size.width, bg.image_size.height)
                               : nullptr;
  if (image != nullptr) {
    int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, bg.position_x, bg.position_y);
    cairo_matrix_scale(&m, bg.image_size.width / double(iw), bg.image_size.height / double(ih));
    cairo_matrix_invert(&m);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_set_source(cr, pattern);
    switch (bg.repeat) {
      case litehtml::background_repeat_no_repeat:
        cairo_rectangle(cr, bg.position_x, bg.position_y, bg.image_size.width, bg.image_size.height);
        break;
      case litehtml::background_repeat_repeat_x:
        cairo_rectangle(cr, c.x, bg.position_y, c.width, bg.image_size.height);
        break;
      case litehtml::background_repeat_repeat_y:
        cairo_rectangle(cr, bg.position_x, c.y, bg.image_size.width, c.height);
        break;
      default:
        cairo_rectangle(cr, c.x, c.y, c.width, c.height);
        break;
    }
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
  }
  cairo_restore(cr);
}

void PageContainer::FitPicture(const FittedPicture& fit, int ownWidth, int ownHeight, litehtml::background_paint* bg) {
  const litehtml::position box = bg->origin_box;
  const double across = static_cast<double>(box.width) / ownWidth, down = static_cast<double>(box.height) / ownHeight;
  double scaleX = across, scaleY = down;
  switch (fit.fit) {
    case FittedPicture::Fit::kFill: break;
    case FittedPicture::Fit::kContain: scaleX = scaleY = std::min(across, down); break;
    case FittedPicture::Fit::kCover: scaleX = scaleY = std::max(across, down); break;
    case FittedPicture::Fit::kNone: scaleX = scaleY = 1; break;
    case FittedPicture::Fit::kScaleDown: scaleX = scaleY = std::min({1.0, across, down}); break;
  }
  const double width = ownWidth * scaleX, height = ownHeight * scaleY;
  const double x = box.x + (box.width - width) * fit.fractionX + fit.pixelsX;
  const double y = box.y + (box.height - height) * fit.fractionY + fit.pixelsY;
  auto whole = [](double v) { return static_cast<int>(std::clamp(std::round(v), -1e9, 1e9)); };
  bg->position_x = whole(x);
  bg->position_y = whole(y);
  bg->image_size.width = std::max(1, whole(x + width) - whole(x));
  bg->image_size.height = std::max(1, whole(y + height) - whole(y));
  bg->repeat = litehtml::background_repeat_no_repeat;
  // Cut at the content box (its corners rounded as the box's are).
  bg->clip_box = box;
}

void PageContainer::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& b,
                                 const litehtml::position& given, bool) {
  const litehtml::position p = Tamed(given);
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  if (cr == nullptr) return;
  cairo_save(cr);
  ApplyClips(cr);
  auto visible = [](const litehtml::border& side) {
    return side.width > 0 && side.style != litehtml::border_style_none &&
           side.style != litehtml::border_style_hidden;
  };
  const litehtml::border_radiuses& r = b.radius;
  bool rounded = r.top_left_x > 0 || r.top_right_x > 0 || r.bottom_left_x > 0 || r.bottom_right_x > 0;
  auto sameColour = [](const litehtml::web_color& a, const litehtml::web_color& c) {
    return a.red == c.red && a.green == c.green && a.blue == c.blue && a.alpha == c.alpha;
  };
  bool uniform = visible(b.top) && visible(b.left) && visible(b.right) && visible(b.bottom) &&
                 b.top.width == b.left.width && b.top.width == b.right.width && b.top.width == b.bottom.width &&
                 sameColour(b.top.color, b.left.color) && sameColour(b.top.color, b.right.color) &&
                 sameColour(b.top.color, b.bottom.color);
  if (rounded && uniform) {
    // One colour all round: the ring between the outer and the inner rounded edge, or a part of
    // it. `path` is the rounded edge `in` pixels inside the outer one.
    const int64_t bw = b.top.width;
    const auto path = [&](double in) {
      const auto less = [&](int radius) { return std::max(0.0, radius - in); };
      const double radii[8] = {less(r.top_left_x),     less(r.top_left_y),     less(r.top_right_x),
                               less(r.top_right_y),    less(r.bottom_right_x), less(r.bottom_right_y),
                               less(r.bottom_left_x),  less(r.bottom_left_y)};
      RoundedPath(cr, p.x + in, p.y + in, std::max(0.0, p.width - 2 * in), std::max(0.0, p.height - 2 * in), radii);
    };
    const auto ring = [&](double from, double to) {
      path(from);
      path(to);
      cairo_fill(cr);
    };
    SetColor(cr, b.top.color);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    const litehtml::border_style style = b.top.style;
    if ((style == litehtml::border_style_dashed || style == litehtml::border_style_dotted) && bw > 0) {
      // Marks along the ring's middle as a straight side has them (dashes three widths long with
      // as much room between them; dots a width across, one width apart, round), kept inside the
      // ring.
      path(0);
      path(static_cast<double>(bw));
      cairo_clip(cr);
      const double dashed[] = {3.0 * bw, 3.0 * bw}, dotted[] = {0, 2.0 * bw};
      cairo_set_line_width(cr, static_cast<double>(bw));
      if (style == litehtml::border_style_dotted) cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_dash(cr, style == litehtml::border_style_dotted ? dotted : dashed, 2, 0);
      path(bw / 2.0);
      cairo_stroke(cr);
    } else if (style == litehtml::border_style_double && bw >= 3) {
      // Two lines of a third of the width each, the third between them open.
      const double third = std::round(bw / 3.0);
      ring(0, third);
      ring(static_cast<double>(bw) - third, static_cast<double>(bw));
    } else {
      ring(0, static_cast<double>(bw));
    }
    cairo_restore(cr);
    return;
  }
  // Each side is a trapezoid, so that two colours meet on the corner's diagonal. Edges are
  // not smoothed: a border is whole pixels, and smoothing would leave seams on the diagonals.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  const double x0 = p.x, y0 = p.y, x1 = p.right(), y1 = p.bottom();
  const double wt = b.top.width, wr = b.right.width, wb = b.bottom.width, wl = b.left.width;
  enum Side { kTop, kRight, kBottom, kLeft };
  // The band of a side between two fractions of its width, from its outer edge in.
  auto outline = [&](Side side, double from, double to) {
    const double lf = x0 + wl * from, lt = x0 + wl * to, rf = x1 - wr * from, rt = x1 - wr * to;
    const double tf = y0 + wt * from, tt = y0 + wt * to, bf = y1 - wb * from, bt = y1 - wb * to;
    const double corners[4][8] = {
        {lf, tf, rf, tf, rt, tt, lt, tt},  // top
        {rf, tf, rt, tt, rt, bt, rf, bf},  // right
        {lf, bf, rf, bf, rt, bt, lt, bt},  // bottom
        {lf, tf, lt, tt, lt, bt, lf, bf},  // left
    };
    const double* c = corners[side];
    cairo_move_to(cr, c[0], c[1]);
    for (int i = 2; i < 8; i += 2) cairo_line_to(cr, c[i], c[i + 1]);
    cairo_close_path(cr);
  };
  auto band = [&](Side side, double from, double to, const litehtml::web_color& colour) {
    outline(side, from, to);
    SetColor(cr, colour);
    cairo_fill(cr);
  };
  // A dotted or dashed side: its marks along the side's whole length, clipped to the side's
  // trapezoid so that the corners are shared as a solid side shares them. The marks are spread
  // so that the side begins and ends with one (a side too short for two is drawn whole).
  auto marks = [&](Side side, double mark, double space, const litehtml::web_color& colour) {
    const bool across = side == kTop || side == kBottom;
    const double length = across ? x1 - x0 : y1 - y0;
    const double count = std::floor((length + space) / (mark + space));
    if (count < 2 || mark <= 0) {
      band(side, 0, 1, colour);
      return;
    }
    const double step = mark + (length - count * mark) / (count - 1);
    cairo_save(cr);
    outline(side, 0, 1);
    cairo_clip(cr);
    const double from = side == kTop ? y0 : side == kBottom ? y1 - wb : side == kLeft ? x0 : x1 - wr;
    const double depth = side == kTop ? wt : side == kBottom ? wb : side == kLeft ? wl : wr;
    SetColor(cr, colour);
    // Only the marks that show: a side may be far longer than the view.
    double left = 0, top = 0, right = 0, bottom = 0;
    cairo_clip_extents(cr, &left, &top, &right, &bottom);
    const double start = across ? x0 : y0;
    const double first = std::max(0.0, std::floor(((across ? left : top) - start) / step));
    const double last = std::min(count - 1, std::ceil(((across ? right : bottom) - start) / step));
    // Each mark is filled on its own. Filled together, without smoothing and inside the side's
    // slanted clip, marks one pixel apart run into each other: a 1px dotted top or bottom came
    // out as a solid line.
    for (double i = first; i <= last; ++i) {
      const double at = start + i * step;
      if (across) {
        cairo_rectangle(cr, at, from, mark, depth);
      } else {
        cairo_rectangle(cr, from, at, depth, mark);
      }
      cairo_fill(cr);
    }
    cairo_restore(cr);
  };
  const std::pair<Side, const litehtml::border*> sides[] = {{kTop, &b.top}, {kBottom, &b.bottom}, {kLeft, &b.left},
                                                            {kRight, &b.right}};
  for (const auto& [side, border] : sides) {
    if (!visible(*border)) continue;
    // The shade of a three-dimensional side: two thirds of its colour.
    litehtml::web_color shadow = border->color;
    for (litehtml::byte* channel : {&shadow.red, &shadow.green, &shadow.blue}) {
      *channel = static_cast<litehtml::byte>(*channel * 2 / 3);
    }
    const bool topOrLeft = side == kTop || side == kLeft;
    switch (border->style) {
      case litehtml::border_style_dotted:
        marks(side, border->width, border->width, border->color);
        break;
      case litehtml::border_style_dashed:
        marks(side, 3.0 * border->width, 3.0 * border->width, border->color);
        break;
      case litehtml::border_style_double:
        // Two lines, each a third of the width, with the third between them left open.
        if (border->width < 3) {
          band(side, 0, 1, border->color);
        } else {
          band(side, 0, 1.0 / 3, border->color);
          band(side, 2.0 / 3, 1, border->color);
        }
        break;
      case litehtml::border_style_inset:
      case litehtml::border_style_outset:
        // Inset: the box is pressed into the page, its top and left sides in shade; outset the
        // other way round.
        band(side, 0, 1, topOrLeft == (border->style == litehtml::border_style_inset) ? shadow : border->color);
        break;
      case litehtml::border_style_groove:
      case litehtml::border_style_ridge: {
        if (border->width < 2) {
          band(side, 0, 1, border->color);
          break;
        }
        // A groove is cut into the page: the outer half of its top and left sides in shadow and
        // the inner half lit, the bottom and right the other way round; a ridge stands out of it.
        const bool outerDark = topOrLeft == (border->style == litehtml::border_style_groove);
        band(side, 0, 0.5, outerDark ? shadow : border->color);
        band(side, 0.5, 1, outerDark ? border->color : shadow);
        break;
      }
      default:
        band(side, 0, 1, border->color);
        break;
    }
  }
  cairo_restore(cr);
}

void PageContainer::set_base_url(const litehtml::tchar_t* base_url) {
  if (base_url != nullptr) baseUrl_ = ResolveUrl(base_url, baseUrl_);
}

void PageContainer::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
  if (tt == litehtml::text_transform_uppercase) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  } else if (tt == litehtml::text_transform_lowercase) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  } else if (tt == litehtml::text_transform_capitalize && !text.empty()) {
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  }
}

void PageContainer::import_css(litehtml::tstring& text, const litehtml::tstring& url,
                               litehtml::tstring& baseurl) {
  // `@import "a.css"` reaches us with its quotes (only the url() form has them taken off).
  std::string_view address = url;
  while (!address.empty() && std::isspace(static_cast<unsigned char>(address.front()))) address.remove_prefix(1);
  while (!address.empty() && std::isspace(static_cast<unsigned char>(address.back()))) address.remove_suffix(1);
  if (address.size() >= 2 && (address.front() == '"' || address.front() == '\'') && address.back() == address.front()) {
    address = address.substr(1, address.size() - 2);
  }
  if (address.empty()) return;
  const std::string absolute = ResolveUrl(std::string(address), baseurl.empty() ? baseUrl_ : baseurl);
  // The engine reads an imported sheet's own imports as soon as it has its text: a sheet that
  // imports itself, or two that import each other, would never end. A page applies each sheet
  // once, and imports at most kMaxImports sheets.
  constexpr size_t kMaxImports = 64;
  if (importedInDocument_.size() >= kMaxImports || !importedInDocument_.insert(absolute).second) return;
  // The page is laid out again after changes: a sheet is fetched and adapted once, and one that
  // could not be had is not asked for again.
  auto it = imports_.find(absolute);
  if (it == imports_.end()) {
    std::string bytes;
    std::optional<std::string> adapted;
    if (fetcher_ && fetcher_(absolute, &bytes)) adapted = AdaptStyleText(bytes);
    it = imports_.emplace(absolute, std::move(adapted)).first;
  }
  if (it->second) {
    text = *it->second;
    baseurl = absolute;
    DeclareFontFaces(text, absolute, std::string(), document_.lock());
  }
}

void PageContainer::set_clip(const litehtml::position& pos, const litehtml::border_radiuses&,
                             bool, bool) {
  cairo_matrix_t matrix;
  if (drawingMatrices_.empty()) cairo_matrix_init_identity(&matrix);
  else matrix = drawingMatrices_.back();
  litehtml::position box = pos;
  if (widerClip_ && widerClip_->content.x == pos.x && widerClip_->content.y == pos.y &&
      widerClip_->content.width == pos.width && widerClip_->content.height == pos.height) {
    const litehtml::margins& p = widerClip_->padding;
    box = Tamed(int64_t{pos.x} - p.left, int64_t{pos.y} - p.top, int64_t{pos.width} + p.left + p.right,
                int64_t{pos.height} + p.top + p.bottom);
  }
  clips_.push_back(Clip{box, matrix});
}

void PageContainer::del_clip() {
  if (!clips_.empty()) clips_.pop_back();
}

void PageContainer::ApplyClips(cairo_t* cr) const {
  if (clips_.empty()) return;
  cairo_matrix_t drawing;
  cairo_get_matrix(cr, &drawing);
  for (const Clip& c : clips_) {
    cairo_set_matrix(cr, &c.matrix);
    cairo_rectangle(cr, c.box.x, c.box.y, c.box.width, c.box.height);
    cairo_clip(cr);
  }
  cairo_set_matrix(cr, &drawing);
}

litehtml::overflow OverflowAlong(const litehtml::element& el, bool vertical) {
  // The root's overflow, and the body's while the root's is visible, are the view's: the view
  // scrolls for them (a page that always wants its bar writes "html { overflow-y: scroll }"),
  // their own boxes do not.
  const litehtml::element::ptr root = el.parent();
  if (!root || (el.is_body() && !root->have_parent() && root->get_overflow() == litehtml::overflow_visible)) {
    return litehtml::overflow_visible;
  }
  const litehtml::overflow both = el.get_overflow();
  const char* given = el.get_style_property(vertical ? "overflow-y" : "overflow-x", false, nullptr);
  if (given == nullptr || *given == 0) return both;
  const std::string word = platform::ToLowerAscii(given);
  const int index = litehtml::value_index(word.c_str(), overflow_strings, -1);
  if (index < litehtml::overflow_visible || index > litehtml::overflow_auto) return both;
  // One way visible while the other scrolls or hides is auto, as CSS computes it.
  if (index == litehtml::overflow_visible && both != litehtml::overflow_visible) return litehtml::overflow_auto;
  return static_cast<litehtml::overflow>(index);
}

namespace {

void ReachRight(const litehtml::element::ptr& el, int64_t* right) {
  for (size_t i = 0; i < el->get_children_count(); ++i) {
    const litehtml::element::ptr child = el->get_child(static_cast<int>(i));
    if (!child || child->skip() || child->get_display() == litehtml::display_none) continue;
    const litehtml::position p = PlacementOf(child);
    int64_t reach = int64_t{p.x} + p.width;
    if (child->get_display() != litehtml::display_inline_text) {
      reach += int64_t{child->get_paddings().right} + child->get_borders().right;
    }
    *right = std::max(*right, reach);
    ReachRight(child, right);
  }
}

void ReachDown(const litehtml::element::ptr& el, int64_t* bottom) {
  for (size_t i = 0; i < el->get_children_count(); ++i) {
    const litehtml::element::ptr child = el->get_child(static_cast<int>(i));
    if (!child || child->skip() || child->get_display() == litehtml::display_none) continue;
    const litehtml::element_position position = child->get_element_position();
    if (position == litehtml::element_position_absolute || position == litehtml::element_position_fixed) continue;
    const litehtml::position p = PlacementOf(child);
    int64_t reach = int64_t{p.y} + p.height;
    if (child->get_display() != litehtml::display_inline_text) {
      reach += int64_t{child->get_paddings().bottom} + child->get_borders().bottom;
    }
    *bottom = std::max(*bottom, reach);
    ReachDown(child, bottom);
  }
}

// Whether an element draws the outline its style gives it (see DrawsOwnOutline).
class OutlineDrawn {
 public:
  virtual bool DrawsOutline() const = 0;

 protected:
  ~OutlineDrawn() = default;
};

// A box that can answer, for as long as the engine places the boxes positioned against a
// containing block, that it is as wide and tall as that block's padding box (see
// render_positioned below); what it was is put back after.
class ContainingStandIn {
 public:
  virtual void StandAsPaddingBox(int width, int height, bool isTheBlock) = 0;
  virtual void StandBack() = 0;

 protected:
  ~ContainingStandIn() = default;
};

// A placed box whose offsets on both sides and size one way are all given. The engine
// stretched it between its offsets whatever its size; CSS keeps its size, leaves out the
// right (or bottom) offset, and shares out margins that are auto (a box with `left: 0; right:
// 0; width: 50px; margin: 0 auto` is centred, as is a menu's arrow between `top: 0` and
// `bottom: 0` with `margin: auto 0`). The offset is set aside while the engine places the box
// and the margins are worked out after, in the room the box is placed in.
class OverConstrainedPlacing {
 public:
  virtual bool SetAsideOverConstrained() = 0;
  virtual void PlaceOverConstrained(int roomWidth, int roomHeight) = 0;

 protected:
  ~OverConstrainedPlacing() = default;
};

// What the layout made of a box's room for its vertical bar (see RoomForBarDown).
class BarRoomed {
 public:
  virtual std::optional<bool> RoomForBarDown() const = 0;

 protected:
  ~BarRoomed() = default;
};

}  // namespace

int64_t ContentReach(const litehtml::element::ptr& el) {
  const int64_t left = int64_t{PlacementOf(el).x} - el->get_paddings().left;
  int64_t right = left;
  ReachRight(el, &right);
  return right - left;
}

int64_t ContentDepth(const litehtml::element::ptr& el) {
  const int64_t top = int64_t{PlacementOf(el).y} - el->get_paddings().top;
  int64_t bottom = top;
  ReachDown(el, &bottom);
  return bottom - top;
}

bool DrawsOwnOutline(const litehtml::element& el) {
  const auto* drawn = dynamic_cast<const OutlineDrawn*>(&el);
  return drawn != nullptr && drawn->DrawsOutline();
}

bool PassesPointer(const litehtml::element& el) {
  const char* value = el.get_style_property("pointer-events", true, nullptr);
  return value != nullptr && platform::EqualsNoCase(std::string_view(value), "none");
}

std::optional<bool> RoomForBarDown(const litehtml::element& el) {
  const auto* roomed = dynamic_cast<const BarRoomed*>(&el);
  return roomed != nullptr ? roomed->RoomForBarDown() : std::nullopt;
}

litehtml::position PlacementOf(const litehtml::element::ptr& el) {
  litehtml::position pos = el->get_position();
  // A hostile page's margins put boxes near the ends of the int range: the sum is kept in it.
  int64_t x = pos.x, y = pos.y;
  for (litehtml::element::ptr at = el; at && at->get_element_position() != litehtml::element_position_fixed;) {
    at = at->parent();
    if (!at) break;
    const litehtml::position& up = at->get_position();
    x += up.x;
    y += up.y;
  }
  pos.x = static_cast<int>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
  pos.y = static_cast<int>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
  return pos;
}

void PageContainer::get_client_rect(litehtml::position& client) const {
  client = litehtml::position(0, 0, viewWidth_, viewHeight_);
}

namespace {

// The engine keeps a line's room to itself; a pointer to the member reads its right edge.
struct LineRoom : litehtml::box {
  static constexpr int litehtml::box::*kRight = &LineRoom::m_box_right;
};

// Spreads the words of `block`'s lines over the whole room of each (text-align: justify, which
// the engine reads and lays out as left): the room a line leaves goes to its spaces, evenly,
// the pieces after each space moved on by what the spaces before them took. A block's last line
// and a line a break ends keep their words where they are, as do the lines of text that keeps
// its white space.
void JustifyLines(litehtml::box::vector& boxes, litehtml::white_space space) {
  if (space == litehtml::white_space_nowrap || space == litehtml::white_space_pre ||
      space == litehtml::white_space_pre_wrap) {
    return;
  }
  for (size_t i = 0; i + 1 < boxes.size(); ++i) {
    litehtml::box& line = *boxes[i];
    if (line.get_type() != litehtml::box_line || boxes[i + 1]->get_type() != litehtml::box_line) continue;
    litehtml::elements_vector items;
    line.get_elements(items);
    // The pieces up to the last that is no space: a line ends at its last word.
    size_t end = items.size();
    while (end > 0 && items[end - 1] && items[end - 1]->is_white_space()) --end;
    if (end == 0 || items[end - 1]->is_break()) continue;
    size_t spaces = 0;
    for (size_t k = 1; k < end; ++k) spaces += items[k] && items[k]->is_white_space() && !items[k - 1]->is_white_space();
    if (spaces == 0) continue;
    litehtml::element& last = *items[end - 1];
    const int64_t reach = int64_t{last.get_position().x} + last.get_position().width + last.content_margins_right();
    const int64_t room = int64_t{line.*LineRoom::kRight} - reach;
    if (room <= 0 || room > (int64_t{1} << 24)) continue;
    size_t seen = 0;
    int64_t moved = 0;
    for (size_t k = 1; k < end; ++k) {
      if (items[k] && items[k]->is_white_space() && !items[k - 1]->is_white_space()) {
        ++seen;
        moved = room * static_cast<int64_t>(seen) / static_cast<int64_t>(spaces);
        // The space itself grows by its share: the pieces after it move.
        continue;
      }
      if (items[k]) items[k]->get_position().x = Rect::Clamped(items[k]->get_position().x + moved);
    }
  }
}

// What a positioned box with no z-index of its own lays out among its positioned
// descendants (it is their containing block or lies between it and them).
class Stacking {
 public:
  virtual const litehtml::elements_vector& PositionedInside() const = 0;
  // How much the element's top margin grew while it was last laid out, by taking in the top
  // margin of the first block inside it.
  virtual int MarginTakenIn() const = 0;

 protected:
  ~Stacking() = default;
};

// An element whose words a line may break inside, as its style asks: each such word is cut
// into parts of its own (the engine breaks lines between texts only) while the page is laid out
// at one width, and joined again before it is laid out anew.
class WordParts {
 public:
  virtual void CutWord(const litehtml::element::ptr& word, const std::vector<std::string>& parts) = 0;
  virtual void JoinWords() = 0;
  // How its own text may break inside words (DrawnTag::WordBreaking), read once for each
  // reading of its styles: a table lays each cell out several times, and the answer is looked
  // for up to the root.
  virtual int TextBreaking() const = 0;

 protected:
  ~WordParts() = default;
};

// Whether a positioned element makes no stacking context of its own: its z-index is auto and
// nothing it holds is cut to its box, so the boxes inside it with a z-index are painted among
// those of its own context, as browsers paint a menu with z-index 1000 inside a bar without
// one over the columns that follow the bar. A transformed box makes a context of its own: what
// it holds turns with it.
bool PassesStacking(const litehtml::element& el) {
  if (el.get_element_position() == litehtml::element_position_static ||
      el.get_element_position() == litehtml::element_position_fixed || el.get_overflow() != litehtml::overflow_visible ||
      !el.have_parent() || TransformOf(el) != nullptr) {
    return false;
  }
  const char* z = el.get_style_property("z-index", false, nullptr);
  return z == nullptr || *z == 0 || platform::EqualsNoCase(std::string_view(z), "auto");
}

// The boxes with a z-index inside `el` (which passes stacking) that are painted in the
// context `el` lies in, however deep through other such boxes.
void CollectPassedOn(const litehtml::element& el, std::vector<litehtml::element::ptr>* out) {
  const auto* stacking = dynamic_cast<const Stacking*>(&el);
  if (stacking == nullptr) return;
  for (const litehtml::element::ptr& inner : stacking->PositionedInside()) {
    if (!inner || inner->get_element_position() == litehtml::element_position_fixed) continue;
    if (PassesStacking(*inner) && dynamic_cast<const Stacking*>(inner.get()) != nullptr) {
      CollectPassedOn(*inner, out);
    } else if (inner->get_zindex() != 0) {
      out->push_back(inner);
    }
  }
}

// An element that takes the declarations its presentational attributes make (see
// presentational_hints.h). The engine reads an element's attributes after the master sheet's
// rules and before the page's sheets and its style attribute: the hints beat the first and
// give way to the others. When the element's styles are worked out again (the pointer comes
// over it), the engine takes the rules it matched afresh in their order and nothing else: the
// hints go back in after the master sheet's rules.
template <class Base>
class Hinted : public Base {
 public:
  using Base::Base;

  void apply_stylesheet(const litehtml::css& stylesheet) override {
    countingMaster_ = !attributesRead_;
    Base::apply_stylesheet(stylesheet);
    countingMaster_ = false;
  }

  void add_style(const litehtml::tstring& style, const litehtml::tstring& baseurl) override {
    if (countingMaster_) ++masterBlocks_;
    if (refreshing_ && blocksSeen_++ == masterBlocks_) AddHints();
    Base::add_style(style, baseurl);
  }

  void parse_attributes() override {
    Base::parse_attributes();
    attributesRead_ = true;
    hints_ = PresentationalHints(*this);
    AddHints();
  }

  void refresh_styles() override {
    refreshing_ = true;
    blocksSeen_ = 0;
    Base::refresh_styles();
    if (blocksSeen_ <= masterBlocks_) AddHints();
    refreshing_ = false;
  }

 private:
  void AddHints() {
    for (const PresentationalHint& hint : hints_) {
      this->m_style.add_property(hint.property.c_str(), hint.value.c_str(), nullptr, false, this);
    }
  }

  std::vector<PresentationalHint> hints_;
  size_t masterBlocks_ = 0;  // the master sheet's rules the element matched
  size_t blocksSeen_ = 0;    // while its styles are worked out again
  bool countingMaster_ = false;
  bool attributesRead_ = false;
  bool refreshing_ = false;
};

// Custom properties: what an element's rules and style attribute set ("--name: value"),
// inherited by its children, and the var() references to them, replaced in a block as the
// element takes it in. The rules that set one are matched before the element reads any block,
// so a reference reads the value the whole cascade leaves the element with, wherever its rule
// stands among the others (a button's rule reading the colour a later rule for its kind sets).
class CustomScope {
 public:
  // What the custom property `name` holds for this element, its own references replaced;
  // false where it holds nothing. `depth` counts the references followed to get here.
  virtual bool CustomValue(const std::string& name, std::string* value, int depth) const = 0;

 protected:
  ~CustomScope() = default;
};

// References followed for one value, and properties looked up for one block: a page's chains
// are a few long; more is a cycle or a value made to grow without end, which is not valid.
constexpr int kDeepestReference = 32;
constexpr int kMostCustomLookups = 4096;
thread_local int customLookupsLeft = 0;

bool InheritedCustom(const litehtml::element& el, const std::string& name, std::string* value, int depth) {
  const litehtml::element::ptr parent = el.parent();
  if (!parent) return false;
  if (const auto* scope = dynamic_cast<const CustomScope*>(parent.get())) return scope->CustomValue(name, value, depth);
  const char* held = parent->get_style_property(name.c_str(), true);
  if (held == nullptr) return false;
  *value = held;
  return true;
}

// Whether a position as written makes a sticky box.
bool IsStickyPosition(const char* position) {
  return position != nullptr && (platform::EqualsNoCase(std::string_view(position), "sticky") ||
                                 platform::EqualsNoCase(std::string_view(position), "-webkit-sticky"));
}

// What an element of ours tells of a sticky position it was given (see StickyOffsets).
class StickyReading {
 public:
  virtual bool WrittenStickyOffsets(StickyOffsets* out) const = 0;

 protected:
  ~StickyReading() = default;
};

template <class Base>
class CustomReading : public Base, public CustomScope, public StickyReading {
 public:
  using Base::Base;

  bool WrittenStickyOffsets(StickyOffsets* out) const override {
    const char* position = Base::get_style_property("position", false, nullptr);
    if (!IsStickyPosition(position)) return false;
    out->position = platform::ToLowerAscii(position);
    const std::pair<const char*, std::string*> sides[] = {
        {"top", &out->top}, {"right", &out->right}, {"bottom", &out->bottom}, {"left", &out->left}};
    for (const auto& [name, side] : sides) {
      const char* value = Base::get_style_property(name, false, nullptr);
      *side = value != nullptr && *value != 0 ? value : "auto";
    }
    return true;
  }

  void apply_stylesheet(const litehtml::css& sheet) override {
    if (std::find(sheets_.begin(), sheets_.end(), &sheet) == sheets_.end()) sheets_.push_back(&sheet);
    CollectCustoms();
    Base::apply_stylesheet(sheet);
  }

  void refresh_styles() override {
    CollectCustoms();  // a rule for the pointer's state may set some
    Base::refresh_styles();
  }

  void add_style(const litehtml::tstring& style, const litehtml::tstring& baseurl) override {
    if (!HasVar(style)) return Base::add_style(style, baseurl);
    Base::add_style(Resolved(style), baseurl);
  }

  // The style attribute is read with the element's styles: its references are replaced for
  // that reading, the attribute itself keeps them.
  void parse_styles(bool is_reparse) override {
    const char* attribute = this->get_attr("style");
    if (attribute == nullptr || !HasVar(attribute)) return Base::parse_styles(is_reparse);
    const std::string written = attribute;
    this->set_attr("style", Resolved(written).c_str());
    Base::parse_styles(is_reparse);
    this->set_attr("style", written.c_str());
  }

  // Generated content (::before, ::after), which the engine makes and reads itself, asks its
  // element for a custom property as for any other: it gets the value the cascade leaves. The
  // engine asks with what stands inside the reference's brackets, a fallback included.
  //
  // A sticky box is read as a relative one whose offsets are "auto" (see StickyOffsets).
  const litehtml::tchar_t* get_style_property(const litehtml::tchar_t* name, bool inherited,
                                              const litehtml::tchar_t* def = nullptr) const override {
    if (name != nullptr && IsPlacing(name)) {
      const char* value = Base::get_style_property(name, inherited, def);
      if (name[0] == 'p') {
        if (!IsStickyPosition(value)) return value;
        static_cast<PageContainer*>(this->get_document()->container())->NoteStickyBox();
        return "relative";
      }
      return IsStickyPosition(Base::get_style_property("position", false, nullptr)) ? "auto" : value;
    }
    if (name == nullptr || name[0] != '-' || name[1] != '-') return Base::get_style_property(name, inherited, def);
    customLookupsLeft = kMostCustomLookups;
    std::string value;
    if (!SubstituteVars(std::string("var(") + name + ")",
                        [this](const std::string& inner, std::string* found) { return CustomValue(inner, found, 0); },
                        &value)) {
      return def;
    }
    return answered_[name].assign(value).c_str();
  }

  // The position and the offsets: those of a sticky box are read apart.
  static bool IsPlacing(const char* name) {
    switch (name[0]) {
      case 'p': return std::strcmp(name, "position") == 0;
      case 't': return std::strcmp(name, "top") == 0;
      case 'r': return std::strcmp(name, "right") == 0;
      case 'b': return std::strcmp(name, "bottom") == 0;
      case 'l': return std::strcmp(name, "left") == 0;
      default: return false;
    }
  }

  bool CustomValue(const std::string& name, std::string* value, int depth) const override {
    if (depth > kDeepestReference || --customLookupsLeft < 0) return false;
    const auto own = customs_.find(name);
    if (own == customs_.end()) return InheritedCustom(*this, name, value, depth);
    return SubstituteVars(
        own->second.value,
        [this, depth](const std::string& inner, std::string* found) { return CustomValue(inner, found, depth + 1); },
        value);
  }

 private:
  std::string Resolved(const std::string& block) const {
    customLookupsLeft = kMostCustomLookups;
    return ResolveVars(block, [this](const std::string& name, std::string* value) { return CustomValue(name, value, 0); });
  }

  void CollectCustoms() {
    customs_.clear();
    auto take = [&](const CustomDeclaration& d) {
      auto [kept, added] = customs_.try_emplace(d.name, d);
      if (!added && (d.important || !kept->second.important)) kept->second = d;
    };
    const std::shared_ptr<litehtml::document> doc = this->get_document();
    auto* container = static_cast<PageContainer*>(doc->container());
    for (const litehtml::css* sheet : sheets_) {
      for (const ParsedDeclarations::CustomRule& rule : container->Declarations().CustomRules(*sheet, doc)) {
        if (!rule.selector->is_media_valid()) continue;
        const int match = this->select(*rule.selector, false);
        if (match == litehtml::select_no_match ||
            (match & (litehtml::select_match_with_before | litehtml::select_match_with_after)) != 0 ||
            ((match & litehtml::select_match_pseudo_class) != 0 && this->select(*rule.selector, true) == 0)) {
          continue;
        }
        for (const CustomDeclaration& d : rule.declarations) take(d);
      }
    }
    // The style attribute's come last: they win over the sheets' but for an important one.
    if (const char* attribute = this->get_attr("style"); attribute != nullptr && std::strstr(attribute, "--") != nullptr) {
      for (const CustomDeclaration& d : CustomDeclarations(attribute)) take(d);
    }
  }

  std::vector<const litehtml::css*> sheets_;  // the sheets applied to the element, in order
  std::unordered_map<std::string, CustomDeclaration> customs_;
  mutable std::unordered_map<std::string, std::string> answered_;  // what get_style_property gave
};

// A box sized as browsers size it where the engine does not. A percentage width is of the
// width the box is laid out in (its parent's content box): the engine takes it of the
// parent's own width as written, which for a border-box parent holds its paddings (a column
// of 50% with 15px paddings gave a field of 100% inside it the column's whole width), and for
// a parent whose width is itself a percentage, of the width the child was given, so a field
// in a column of 50% came out half as wide as the column. A height (like a min-height, which
// the engine does size by the box-sizing) is of the border box for a border-box element: the
// engine took it as the content's, a field of 34px with 6px paddings came out 48px tall. A
// border-box width or height smaller than the paddings and borders leaves the content none.
// Positioned boxes and the parts of tables keep the engine's reading.
template <class Base>
class BoxSized : public CustomReading<Base> {
  using Read = CustomReading<Base>;

 public:
  using Read::Read;

  // A rule's block as the page's container read it once: the engine would read the text again
  // for every element the rule matches. Every element of ours belongs to a document of a
  // PageContainer (it alone makes them).
  void add_style(const litehtml::tstring& style, const litehtml::tstring& baseurl) override {
    auto* container = static_cast<PageContainer*>(this->get_document()->container());
    if (const litehtml::style* read = container->Declarations().Find(style, baseurl)) {
      this->m_style.combine(*read);
    } else {
      Read::add_style(style, baseurl);
    }
  }

  int render(int x, int y, int max_width, bool second_pass) override {
    const litehtml::css_length written = this->m_css_width;
    if (written.is_predefined() || !InFlowBlock()) return Read::render(x, y, max_width, second_pass);
    const bool percent = written.units() == litehtml::css_units_percentage;
    litehtml::css_length length = written;
    int64_t pixels = percent ? written.calc_percent(std::max(max_width, 0))
                             : this->get_document()->cvt_units(length, this->get_font_size());
    bool changed = percent;
    if (this->m_box_sizing == litehtml::box_sizing_border_box) {
      // A border box narrower than its paddings and borders has no room inside, not less than
      // none: Bootstrap's caret (no width, 4px borders) came out drawn inside out.
      this->calc_outlines(max_width);
      const int64_t outline = int64_t{this->m_padding.left} + this->m_padding.right + this->m_borders.left +
                              this->m_borders.right;
      if (pixels < outline) {
        pixels = outline;
        changed = true;
      }
    }
    if (!changed) return Read::render(x, y, max_width, second_pass);
    litehtml::css_length used;
    used.set_value(static_cast<float>(std::clamp<int64_t>(pixels, 0, 1 << 24)), litehtml::css_units_px);
    this->m_css_width = used;
    const int width = Read::render(x, y, max_width, second_pass);
    this->m_css_width = written;
    return width;
  }

  bool get_predefined_height(int& p_height) const override {
    if (!Read::get_predefined_height(p_height)) return RatioHeight(p_height);
    if (this->m_box_sizing == litehtml::box_sizing_border_box &&
        this->m_css_height.units() != litehtml::css_units_percentage && InFlowBlock()) {
      const int64_t outline = int64_t{this->m_padding.top} + this->m_padding.bottom + this->m_borders.top +
                              this->m_borders.bottom;
      p_height = static_cast<int>(std::clamp<int64_t>(int64_t{p_height} - outline, 0, INT32_MAX));
    }
    return true;
  }

 private:
  // A box without a height of its own whose aspect-ratio is given is as tall as its width makes
  // it: the ratio is of the box its box-sizing names (CSS Box Sizing 4).
  bool RatioHeight(int& p_height) const {
    const char* written = this->get_style_property("aspect-ratio", false, nullptr);
    if (written == nullptr || this->m_pos.width <= 0) return false;
    const double ratio = AspectRatio(written);
    if (!(ratio > 0)) return false;
    const bool borderBox = this->m_box_sizing == litehtml::box_sizing_border_box;
    const double across = this->m_pos.width + (borderBox ? static_cast<double>(this->m_padding.left) + this->m_padding.right +
                                                                this->m_borders.left + this->m_borders.right
                                                          : 0.0);
    const double outline = borderBox ? static_cast<double>(this->m_padding.top) + this->m_padding.bottom + this->m_borders.top +
                                           this->m_borders.bottom
                                     : 0.0;
    p_height = static_cast<int>(std::clamp(std::round(across / ratio - outline), 0.0, double{1 << 24}));
    return true;
  }

  bool InFlowBlock() const {
    const litehtml::style_display display = this->get_display();
    const litehtml::element_position position = this->get_element_position();
    return display != litehtml::display_table && display != litehtml::display_inline_table &&
           display != litehtml::display_table_row && display != litehtml::display_table_cell &&
           display != litehtml::display_inline && display != litehtml::display_none &&
           (position == litehtml::element_position_static || position == litehtml::element_position_relative);
  }
};

// A form control that draws its own mark over its box: the tick of a checked checkbox, the dot
// of a checked radio button, the arrow of a drop-down list.
class MarkedControl : public BoxSized<litehtml::html_tag> {
 public:
  bool is_point_inside(int x, int y) override {
    return !PassesPointer(*this) && BoxSized<litehtml::html_tag>::is_point_inside(x, y);
  }
  enum class Mark { kNone, kTick, kDot, kArrow };
  // The width a list's arrow takes at its right (the master sheet's right padding of a list).
  static constexpr int kArrowRoom = 18;
  MarkedControl(const std::shared_ptr<litehtml::document>& doc, Mark mark) : BoxSized(doc), mark_(mark) {}

  // A drop-down list without a width of its own is as wide as its widest option, whichever is
  // chosen: the line it stands on does not move when the choice changes. Its arrow has room of
  // its own beside the text, however little padding the page gives the list (a sheet's
  // "padding: 4px" would put it over the text).
  int render(int x, int y, int max_width, bool second_pass) override {
    int width = BoxSized::render(x, y, max_width, second_pass);
    if (mark_ != Mark::kArrow || !get_css_width().is_predefined()) return width;
    const int widest = WidestOption(m_children);
    if (widest <= 0) return width;
    const int wanted = widest + std::max(0, kArrowRoom - m_padding.right);
    width += wanted - m_pos.width;
    m_pos.width = wanted;
    return width;
  }

  void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
    html_tag::draw(hdc, x, y, clip);
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    if (cr == nullptr || mark_ == Mark::kNone || AppearanceGivenUp()) return;
    const litehtml::position pos = Tamed(int64_t{m_pos.x} + x, int64_t{m_pos.y} + y, m_pos.width, m_pos.height);
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    const double w = pos.width, h = pos.height;
    switch (mark_) {
      case Mark::kTick:
        cairo_set_line_width(cr, std::max(1.5, w / 6));
        cairo_move_to(cr, pos.x + w * 0.2, pos.y + h * 0.5);
        cairo_line_to(cr, pos.x + w * 0.42, pos.y + h * 0.75);
        cairo_line_to(cr, pos.x + w * 0.8, pos.y + h * 0.25);
        cairo_stroke(cr);
        break;
      case Mark::kDot:
        cairo_arc(cr, pos.x + w / 2, pos.y + h / 2, std::min(w, h) / 4, 0, 2 * M_PI);
        cairo_fill(cr);
        break;
      case Mark::kArrow: {
        // In the room kept free for it at the right of the box, inside its padding.
        const double ax = pos.x + w + m_padding.right - kArrowRoom / 2.0, ay = pos.y + h / 2.0;
        cairo_move_to(cr, ax - 4, ay - 2);
        cairo_line_to(cr, ax + 4, ay - 2);
        cairo_line_to(cr, ax, ay + 3);
        cairo_close_path(cr);
        cairo_fill(cr);
        break;
      }
      default:
        break;
    }
    cairo_restore(cr);
  }

 private:
  // The width of the widest option's text (spaces collapsed, as the list shows it) in the
  // list's font, options inside groups included.
  int WidestOption(const litehtml::elements_vector& children) {
    int widest = 0;
    for (const auto& child : children) {
      const char* tag = child->get_tagName();
      if (tag == nullptr) continue;
      if (std::strcmp(tag, "optgroup") == 0) {
        if (auto* group = dynamic_cast<litehtml::html_tag*>(child.get())) {
          widest = std::max(widest, WidestOption(group->children()));
        }
        continue;
      }
      if (std::strcmp(tag, "option") != 0) continue;
      litehtml::tstring raw;
      child->get_text(raw);
      std::string text;
      for (char c : raw) {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (space && (text.empty() || text.back() == ' ')) continue;
        text += space ? ' ' : c;
      }
      if (!text.empty() && text.back() == ' ') text.pop_back();
      if (!text.empty()) widest = std::max(widest, get_document()->container()->text_width(text.c_str(), get_font()));
    }
    return widest;
  }

  // A control whose page sets its appearance to none draws as any box does, its background and
  // borders only: the page draws the mark (a sheet's picture of a tick or an arrow).
  bool AppearanceGivenUp() const {
    for (const char* name : {"appearance", "-webkit-appearance", "-moz-appearance"}) {
      const char* value = get_style_property(name, false, nullptr);
      if (value != nullptr && platform::EqualsNoCase(value, "none")) return true;
    }
    return false;
  }

  Mark mark_;
};

// A list box: as many lines of its font tall as the rows it shows (one option to a row), and as
// wide as its widest row, unless its style gives it a size of its own. Its options overflow it,
// and it scrolls them; only then does it make room at its right for its bar, as the system's
// list boxes do.
class ListBox : public litehtml::html_tag {
 public:
  explicit ListBox(const std::shared_ptr<litehtml::document>& doc) : html_tag(doc) {}

  int render(int x, int y, int max_width, bool second_pass) override {
    // The engine lays it out again from inside its own layout: each layout starts from the
    // author's padding and leaves the padding as it found it.
    const litehtml::css_length atEntry = m_css_padding.right;
    if (depth_++ == 0) ownPadding_ = atEntry;
    m_css_padding.right = ownPadding_;
    calc_outlines(max_width);
    const int ownRight = m_padding.right;
    int width = RenderRows(x, y, max_width, second_pass);
    const litehtml::overflow overflow = get_overflow();
    if (overflow == litehtml::overflow_scroll || (overflow == litehtml::overflow_auto && RowsOverflow())) {
      m_css_padding.right = Pixels(int64_t{ownRight} + kScrollbarWidth);
      width = RenderRows(x, y, max_width, second_pass);
    }
    m_css_padding.right = atEntry;
    --depth_;
    return width;
  }

 private:
  litehtml::css_length ownPadding_;
  int depth_ = 0;

  // Whether its rows reach below its content box.
  bool RowsOverflow() const {
    int64_t bottom = 0;
    for (const auto& child : m_children) {
      if (child->skip() || child->get_display() == litehtml::display_none) continue;
      bottom = std::max<int64_t>(bottom, int64_t{child->top()} + child->height());
    }
    return bottom > m_pos.height;
  }

  int RenderRows(int x, int y, int max_width, bool second_pass) {
    const litehtml::css_length ownHeight = m_css_height, ownWidth = m_css_width;
    calc_outlines(max_width);
    const bool borderBox = m_box_sizing == litehtml::box_sizing_border_box;
    if (ownHeight.is_predefined()) {
      const char* written = get_attr(kListRowsAttribute);
      const long long rows = std::clamp(written != nullptr ? std::atoll(written) : 0LL, 1LL, 10000LL);
      int64_t height = rows * std::max(line_height(), 0);
      if (borderBox) height += int64_t{m_padding.top} + m_padding.bottom + m_borders.top + m_borders.bottom;
      m_css_height = Pixels(height);
    }
    int width = html_tag::render(x, y, max_width, second_pass);
    // Laid out as a block it is still as wide as its widest row, not as its line: the width the
    // rows asked for (less its margins) is its width.
    const int64_t outline = int64_t{m_padding.left} + m_padding.right + m_borders.left + m_borders.right;
    const int64_t wanted = int64_t{width} - m_margins.left - m_margins.right;
    if (ownWidth.is_predefined() && wanted >= outline && wanted != m_pos.width + outline) {
      m_css_width = Pixels(borderBox ? wanted : wanted - outline);
      width = html_tag::render(x, y, max_width, second_pass);
    }
    m_css_height = ownHeight;
    m_css_width = ownWidth;
    return width;
  }

  static litehtml::css_length Pixels(int64_t pixels) {
    litehtml::css_length length;
    length.set_value(static_cast<float>(std::clamp<int64_t>(pixels, 0, 1 << 24)), litehtml::css_units_px);
    return length;
  }
};

// A control of one line: a push button (`<button>`, or an input of type button, submit or
// reset) or a text field. Its content stands centred up and down in a box made taller than it,
// as browsers show a button's label and a field's text. The lines are moved as a whole after
// layout, so text, inline elements and hit tests move with them; a control as tall as its
// content is not touched. Its baseline stays its last line's, so that the label of a tall button
// or the text of a tall field shares the baseline of its neighbours on the line.
class CentredLine : public litehtml::html_tag {
 public:
  explicit CentredLine(const std::shared_ptr<litehtml::document>& doc) : html_tag(doc) {}

  int render(int x, int y, int max_width, bool second_pass) override {
    int width = html_tag::render(x, y, max_width, second_pass);
    if (!m_boxes.empty()) {
      const int64_t room = int64_t{m_pos.height} - m_boxes.back()->bottom();
      if (room > 0) {
        for (auto& line : m_boxes) line->y_shift(static_cast<int>(room / 2));
      }
    }
    return width;
  }

  // The engine measures an inline block's baseline up from its bottom edge through its last
  // line; the room left below that line after centring is added to it.
  int get_base_line() override {
    int baseline = html_tag::get_base_line();
    if (m_boxes.empty()) return baseline;
    const int64_t below = std::max<int64_t>(0, int64_t{m_pos.height} - m_boxes.back()->bottom());
    return static_cast<int>(std::clamp<int64_t>(baseline + below, INT32_MIN, INT32_MAX));
  }
};

// A field set: a frame round its content, with its first legend set on the top border as
// browsers draw it. The legend is laid out as the set's first block, as wide as its content
// unless it has a width of its own, then taken out of the flow: the content after it moves up
// into its place, and the band the legend stands in becomes the set's top border, so that the
// set's box starts at the legend's top (or the legend's middle lies on a border taller than
// it) and its content starts below the legend. The border line is drawn through the middle of
// that band, and not behind the legend; the background starts at the line. A set holds its own
// floats, as a box that makes a new formatting context does.
class FieldSet : public litehtml::html_tag {
 public:
  explicit FieldSet(const std::shared_ptr<litehtml::document>& doc) : html_tag(doc) {}

  int render(int x, int y, int max_width, bool second_pass) override {
    legend_.reset();
    litehtml::element::ptr legend = FirstLegend();
    int width = html_tag::render(x, y, max_width, second_pass);
    if (!legend) return width;
    const litehtml::css_length written = legend->get_css_width();
    if (written.is_predefined()) {
      // The width its content asks for, in the room the set gives it.
      const int64_t asked = legend->render(0, 0, std::max(m_pos.width, 0));
      int64_t fit = asked - legend->margin_left() - legend->margin_right();
      const char* sizing = legend->get_style_property("box-sizing", false, "content-box");
      if (sizing == nullptr || std::strcmp(sizing, "border-box") != 0) {
        const litehtml::margins padding = legend->get_paddings(), border = legend->get_borders();
        fit -= int64_t{padding.left} + padding.right + border.left + border.right;
      }
      litehtml::css_length fitted;
      fitted.set_value(static_cast<float>(std::clamp<int64_t>(fit, 0, 1 << 24)), litehtml::css_units_px);
      legend->set_css_width(fitted);
      width = html_tag::render(x, y, max_width, second_pass);
      litehtml::css_length restored = written;
      legend->set_css_width(restored);
    }
    TakeLegendOut(legend);
    return width;
  }

  bool is_floats_holder() const override { return true; }

  void draw_background(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
    const litehtml::element::ptr legend = legend_.lock();
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    if (!legend || cr == nullptr) {
      html_tag::draw_background(hdc, x, y, clip);
      return;
    }
    // Drawn as a box whose top border is the line in the middle of the band.
    const litehtml::position laidOut = m_pos;
    const int band = m_borders.top;
    const int64_t top = int64_t{m_pos.y} - m_padding.top - band + (int64_t{band} - line_) / 2;
    const int64_t contentTop = top + line_ + m_padding.top;
    m_pos.height = static_cast<int>(std::clamp<int64_t>(int64_t{m_pos.y} + m_pos.height - contentTop, 0, INT32_MAX));
    m_pos.y = static_cast<int>(std::clamp<int64_t>(contentTop, INT32_MIN, INT32_MAX));
    m_borders.top = line_;
    // The background, without the borders.
    const litehtml::css_borders frame = m_css_borders;
    for (litehtml::css_border* side : {&m_css_borders.left, &m_css_borders.top, &m_css_borders.right, &m_css_borders.bottom}) {
      side->style = litehtml::border_style_none;
    }
    html_tag::draw_background(hdc, x, y, clip);
    m_css_borders = frame;
    // The borders, except where the legend stands.
    const litehtml::position box =
        Tamed(int64_t{x} + m_pos.x - m_padding.left - m_borders.left, int64_t{y} + m_pos.y - m_padding.top - m_borders.top,
              int64_t{m_pos.width} + m_padding.left + m_padding.right + m_borders.left + m_borders.right,
              int64_t{m_pos.height} + m_padding.top + m_padding.bottom + m_borders.top + m_borders.bottom);
    const litehtml::borders drawn = Drawn(m_css_borders, box.width, box.height);
    const litehtml::margins lp = legend->get_paddings(), lb = legend->get_borders();
    const litehtml::position& at = legend->get_position();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, box.x - 1.0, box.y - 1.0, box.width + 2.0, box.height + 2.0);
    cairo_rectangle(cr, double(x) + laidOut.x + at.x - lp.left - lb.left, double(y) + laidOut.y + at.y - lp.top - lb.top,
                    double(at.width) + lp.left + lp.right + lb.left + lb.right,
                    double(at.height) + lp.top + lp.bottom + lb.top + lb.bottom);
    cairo_clip(cr);
    cairo_new_path(cr);
    get_document()->container()->draw_borders(hdc, drawn, box, false);
    cairo_restore(cr);
    m_borders.top = band;
    m_pos = laidOut;
  }

 private:
  // The legend browsers set on the border: the first legend child in the flow.
  litehtml::element::ptr FirstLegend() const {
    for (const litehtml::element::ptr& child : m_children) {
      const char* tag = child->get_tagName();
      if (tag == nullptr || !platform::EqualsNoCase(std::string_view(tag), "legend")) continue;
      if (child->get_display() == litehtml::display_none || child->get_float() != litehtml::float_none ||
          (child->get_element_position() != litehtml::element_position_static &&
           child->get_element_position() != litehtml::element_position_relative)) {
        continue;
      }
      return child;
    }
    return nullptr;
  }

  // The borders in pixels, each length kept to a size a drawing can have (the engine's own
  // conversion of a length too large for an int is undefined).
  static litehtml::borders Drawn(const litehtml::css_borders& css, int width, int height) {
    auto pixels = [](const litehtml::css_length& l, int of) {
      const double v = l.is_predefined() ? 0.0
                       : l.units() == litehtml::css_units_percentage ? double(of) * l.val() / 100.0
                                                                     : double(l.val());
      return static_cast<int>(std::clamp(v, 0.0, double(1 << 24)));
    };
    auto side = [&](const litehtml::css_border& c) {
      litehtml::border b;
      b.width = pixels(c.width, 0);
      b.style = c.style;
      b.color = c.color;
      return b;
    };
    litehtml::borders out;
    out.left = side(css.left);
    out.top = side(css.top);
    out.right = side(css.right);
    out.bottom = side(css.bottom);
    const litehtml::css_border_radius& r = css.radius;
    out.radius.top_left_x = pixels(r.top_left_x, width);
    out.radius.top_left_y = pixels(r.top_left_y, height);
    out.radius.top_right_x = pixels(r.top_right_x, width);
    out.radius.top_right_y = pixels(r.top_right_y, height);
    out.radius.bottom_right_x = pixels(r.bottom_right_x, width);
    out.radius.bottom_right_y = pixels(r.bottom_right_y, height);
    out.radius.bottom_left_x = pixels(r.bottom_left_x, width);
    out.radius.bottom_left_y = pixels(r.bottom_left_y, height);
    return out;
  }

  void TakeLegendOut(const litehtml::element::ptr& legend) {
    size_t at = m_boxes.size();
    for (size_t i = 0; i < m_boxes.size() && at == m_boxes.size(); ++i) {
      litehtml::elements_vector held;
      m_boxes[i]->get_elements(held);
      if (std::find(held.begin(), held.end(), legend) != held.end()) at = i;
    }
    if (at == m_boxes.size()) return;
    // What follows the legend moves up by the room the legend took, margins collapsed.
    auto tamed = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
    const int taken = tamed(at + 1 < m_boxes.size() ? int64_t{m_boxes[at + 1]->top()} - m_boxes[at]->top()
                                                    : int64_t{m_boxes[at]->height()});
    for (size_t i = at + 1; i < m_boxes.size(); ++i) m_boxes[i]->y_shift(-taken);
    // Floats are in no box: those after the legend move with the flow.
    bool after = false;
    for (const litehtml::element::ptr& child : m_children) {
      if (after && child->get_float() != litehtml::float_none) {
        child->get_position().y = tamed(int64_t{child->get_position().y} - taken);
      }
      after = after || child == legend;
    }
    if (m_css_height.is_predefined()) m_pos.height = tamed(std::max<int64_t>(0, int64_t{m_pos.height} - taken));
    // The band: the legend's border box, or the border where that is taller.
    const litehtml::margins lp = legend->get_paddings(), lb = legend->get_borders();
    const int64_t legendHeight =
        int64_t{legend->get_position().height} + lp.top + lp.bottom + lb.top + lb.bottom;
    line_ = m_borders.top;
    const int64_t band = std::max<int64_t>(legendHeight, line_);
    const int64_t legendTop = -int64_t{m_padding.top} - band + (band - legendHeight) / 2;
    m_boxes[at]->y_shift(tamed(legendTop - (int64_t{legend->get_position().y} - lp.top - lb.top)));
    m_pos.y = tamed(int64_t{m_pos.y} + band - line_);
    m_borders.top = tamed(band);
    legend_ = legend;
  }

  std::weak_ptr<litehtml::element> legend_;  // the legend on the border, once laid out
  int line_ = 0;                             // the top border's own width
};

// The size a control takes from its attributes (a text area's rows and columns, a field's
// characters) when the sheets leave it "auto": a number above 0, at most 100000, or `otherwise`.
int64_t CountAttribute(const litehtml::element& el, const char* name, int64_t otherwise) {
  const char* value = el.get_attr(name);
  if (value == nullptr) return otherwise;
  char* end = nullptr;
  const long long n = std::strtoll(value, &end, 10);
  return end != value && n > 0 ? std::min<long long>(n, 100000) : otherwise;
}

// The paddings and borders across one way, for a border-box control: percentages count as none.
int64_t Outline(const litehtml::element& el, litehtml::css_length a, litehtml::css_length b,
                const litehtml::css_border& c, const litehtml::css_border& d) {
  auto length = [&](litehtml::css_length l) -> int64_t {
    return l.units() == litehtml::css_units_percentage ? 0 : el.get_document()->cvt_units(l, el.get_font_size());
  };
  auto border = [&](const litehtml::css_border& side) -> int64_t {
    return side.style == litehtml::border_style_none || side.style == litehtml::border_style_hidden ? 0
                                                                                                   : length(side.width);
  };
  return length(a) + length(b) + border(c) + border(d);
}

// A text area without a width or a height of its own is as wide as `cols` characters of its
// font (each as wide as a "0", CSS's ch) and as tall as `rows` of its lines, 20 and 2 unless the
// attributes give a number above 0, as browsers size it: not shrunk to nothing by a sheet's
// "height: auto", nor grown with its text, which scrolls inside it.
class TextArea : public litehtml::html_tag {
 public:
  explicit TextArea(const std::shared_ptr<litehtml::document>& doc) : html_tag(doc) {}

  void parse_styles(bool is_reparse) override {
    html_tag::parse_styles(is_reparse);
    const bool wide = m_css_width.is_predefined(), tall = m_css_height.is_predefined();
    if (!wide && !tall) return;
    const bool borderBox = m_box_sizing == litehtml::box_sizing_border_box;
    if (wide) {
      const int64_t zero = get_document()->container()->text_width("0", get_font());
      int64_t width = CountAttribute(*this, "cols", 20) * std::max<int64_t>(zero, 1);
      if (borderBox) width += Outline(*this, m_css_padding.left, m_css_padding.right, m_css_borders.left, m_css_borders.right);
      m_css_width.set_value(static_cast<float>(std::clamp<int64_t>(width, 0, 1 << 24)), litehtml::css_units_px);
    }
    if (tall) {
      int64_t height = CountAttribute(*this, "rows", 2) * std::max(line_height(), 1);
      if (borderBox) height += Outline(*this, m_css_padding.top, m_css_padding.bottom, m_css_borders.top, m_css_borders.bottom);
      m_css_height.set_value(static_cast<float>(std::clamp<int64_t>(height, 0, 1 << 24)), litehtml::css_units_px);
    }
  }

  // A text area is a box its text scrolls in: on a line, its bottom margin edge stands on the
  // baseline (as for any inline block whose overflow is not visible), whether it holds text or
  // not. The engine measures an inline block's baseline through its last line of text, which
  // an empty area has none of: typing its first character raised the area, and with it
  // everything below.
  int get_base_line() override { return 0; }
};

// A text field without a width of its own ("auto", as Bootstrap's inline forms ask) is as wide as
// `size` characters of its font, 20 unless the attribute gives a number above 0, each character
// 15/26 of the font's size: 150px at the master sheet's 13px. Its text never widens it: it
// scrolls inside, and a field with no text is not shrunk to nothing.
class TextField : public CentredLine {
 public:
  explicit TextField(const std::shared_ptr<litehtml::document>& doc) : CentredLine(doc) {}

  void parse_styles(bool is_reparse) override {
    CentredLine::parse_styles(is_reparse);
    if (!m_css_width.is_predefined()) return;
    int64_t width = (CountAttribute(*this, "size", 20) * int64_t{std::max(get_font_size(), 0)} * 15 + 13) / 26;
    if (m_box_sizing == litehtml::box_sizing_border_box) {
      width += Outline(*this, m_css_padding.left, m_css_padding.right, m_css_borders.left, m_css_borders.right);
    }
    m_css_width.set_value(static_cast<float>(std::clamp<int64_t>(width, 0, 1 << 24)), litehtml::css_units_px);
  }
};

// A child's place among its siblings for :first-child, :last-child, :nth-child and the rest.
// The engine makes an element for ::before and ::after wherever a rule names them ("*:before"
// makes one for every element, content or none) as the first and last child, and counted them
// among the siblings: under Bootstrap's "*:before, *:after { box-sizing: border-box }" no
// element was a first or a last child, and an input group's addon kept the border its sheet
// takes away. Only elements are counted, as CSS counts them.
bool CountedSibling(const litehtml::element::ptr& child, const litehtml::element::ptr& el, bool of_type) {
  if (dynamic_cast<const litehtml::html_tag*>(child.get()) == nullptr ||
      dynamic_cast<const litehtml::el_before_after_base*>(child.get()) != nullptr) {
    return false;
  }
  return !of_type || std::strcmp(child->get_tagName(), el->get_tagName()) == 0;
}

bool NthAmongSiblings(const litehtml::elements_vector& children, const litehtml::element::ptr& el, int num, int off,
                      bool of_type, bool fromEnd) {
  int64_t index = 0;
  bool found = false;
  auto visit = [&](const litehtml::element::ptr& child) {
    if (found || !CountedSibling(child, el, of_type)) return;
    ++index;
    if (child == el) found = true;
  };
  if (fromEnd) {
    for (auto it = children.rbegin(); it != children.rend(); ++it) visit(*it);
  } else {
    for (const litehtml::element::ptr& child : children) visit(child);
  }
  if (!found) return false;
  // Some n >= 0 with num * n + off == index.
  const int64_t a = num, b = off;
  if (a == 0) return index == b;
  if (a > 0) return index >= b && (index - b) % a == 0;
  return index <= b && (b - index) % (-a) == 0;
}

bool OnlyAmongSiblings(const litehtml::elements_vector& children, const litehtml::element::ptr& el, bool of_type) {
  int count = 0;
  for (const litehtml::element::ptr& child : children) {
    if (CountedSibling(child, el, of_type)) ++count;
  }
  return count == 1;
}

// A table's row, its cells counted among their siblings as above.
class TableRow : public Hinted<CustomReading<litehtml::el_tr>> {
 public:
  explicit TableRow(const std::shared_ptr<litehtml::document>& doc) : Hinted(doc) {}
  bool is_point_inside(int x, int y) override { return !PassesPointer(*this) && Hinted::is_point_inside(x, y); }
  bool is_nth_child(const litehtml::element::ptr& el, int num, int off, bool of_type) const override {
    return NthAmongSiblings(m_children, el, num, off, of_type, false);
  }
  bool is_nth_last_child(const litehtml::element::ptr& el, int num, int off, bool of_type) const override {
    return NthAmongSiblings(m_children, el, num, off, of_type, true);
  }
  bool is_only_child(const litehtml::element::ptr& el, bool of_type) const override {
    return OnlyAmongSiblings(m_children, el, of_type);
  }
};

// A table as wide as its content, but never narrower than its min-width: the engine reads the
// property and lays a table out without it. A table narrower than that is laid out again at
// that width, its columns sharing the room as they share a width of its own.
class MinWidthTable : public litehtml::el_table {
 public:
  explicit MinWidthTable(const std::shared_ptr<litehtml::document>& doc) : el_table(doc) {}

  // The engine keeps only a table's row groups and leaves its column elements out (as the
  // table's children they would be wrapped in a row and cell of their own). They are kept
  // beside them, styled as they are, for the widths they give a table laid out at fixed widths.
  bool appendChild(const litehtml::element::ptr& el) override {
    const litehtml::tchar_t* tag = el ? el->get_tagName() : nullptr;
    if (tag != nullptr && (std::strcmp(tag, "colgroup") == 0 || std::strcmp(tag, "col") == 0)) {
      el->parent(shared_from_this());
      columns_.push_back(el);
      return true;
    }
    return el_table::appendChild(el);
  }
  void apply_stylesheet(const litehtml::css& stylesheet) override {
    el_table::apply_stylesheet(stylesheet);
    for (const litehtml::element::ptr& column : columns_) column->apply_stylesheet(stylesheet);
  }
  void parse_styles(bool is_reparse) override {
    el_table::parse_styles(is_reparse);
    for (const litehtml::element::ptr& column : columns_) column->parse_styles(is_reparse);
  }
  const litehtml::elements_vector& ColumnElements() const { return columns_; }

  int render(int x, int y, int max_width, bool second_pass) override {
    // A percentage is of the room the table's block gives it: the engine takes it of that
    // block's written width, which for a border-box block (every Bootstrap column) still holds
    // the block's paddings, and a table 100% wide stuck out of its column by them.
    const litehtml::css_length written = m_css_width;
    const litehtml::element_position position = get_element_position();
    if (!written.is_predefined() && written.units() == litehtml::css_units_percentage &&
        (position == litehtml::element_position_static || position == litehtml::element_position_relative)) {
      litehtml::css_length used;
      used.set_value(static_cast<float>(std::clamp(written.calc_percent(std::max(max_width, 0)), 0, kMaxTableWidth)),
                     litehtml::css_units_px);
      m_css_width = used;
      const int width = RenderSharing(x, y, max_width, second_pass);
      m_css_width = written;
      return width;
    }
    int width = RenderSharing(x, y, max_width, second_pass);
    if (m_css_min_width.is_predefined() || !m_css_width.is_predefined()) return width;
    // Both sizes are of the border box, as the engine sizes a table with a width of its own.
    const int least = m_css_min_width.calc_percent(max_width);
    if (int64_t{least} <= int64_t{m_pos.width} + m_padding.width() + m_borders.width()) return width;
    litehtml::css_length fixed;
    fixed.set_value(static_cast<float>(std::min(least, kMaxTableWidth)), litehtml::css_units_px);
    const litehtml::css_length autoWidth = m_css_width;
    m_css_width = fixed;
    width = RenderSharing(x, y, max_width, second_pass);
    m_css_width = autoWidth;
    return width;
  }

 private:
  // The engine gives all the room a table has beyond its columns' widest content to one of its
  // columns (the last, or the first of text); browsers share it among the columns in proportion
  // to those widths. Where the table has room for every column's widest content, it is laid out
  // again with each column given its share. The engine also measures a cell's widest content
  // with the boxes inside sized by a percentage taking that share of the whole table's room (a
  // bar 80% wide made its column as wide as the table), where browsers count them as sized by
  // their content: such cells are measured again without those sizes.
  int RenderSharing(int x, int y, int max_width, bool second_pass) {
    int width = el_table::render(x, y, max_width, second_pass);
    if (!m_grid || m_grid->cols_count() < 2) return width;
    const int n = m_grid->cols_count();
    std::vector<int64_t> widest(static_cast<size_t>(n));
    int64_t used = 0;
    for (int c = 0; c < n; ++c) {
      const litehtml::table_column& column = m_grid->column(c);
      // Columns with widths of their own keep the engine's sharing.
      if (!column.css_width.is_predefined()) return width;
      widest[static_cast<size_t>(c)] = column.max_width;
      used += column.width;
    }
    const bool measured = MeasureWithoutPercentages(max_width, &widest);
    int64_t all = 0;
    for (int c = 0; c < n; ++c) all += widest[static_cast<size_t>(c)];
    if (all <= 0 || used <= all) {
      // Measuring laid the cells out at other widths: lay them out again as the engine would.
      return measured ? el_table::render(x, y, max_width, second_pass) : width;
    }
    int64_t given = 0;
    for (int c = 0; c < n; ++c) {
      litehtml::table_column& column = m_grid->column(c);
      const int64_t most = widest[static_cast<size_t>(c)];
      const int64_t share = c == n - 1 ? used - given : most + (used - all) * most / all;
      given += share;
      column.css_width.set_value(static_cast<float>(share), litehtml::css_units_px);
    }
    width = el_table::render(x, y, max_width, second_pass);
    for (int c = 0; c < n; ++c) m_grid->column(c).css_width.predef(0);
    return width;
  }

  // The boxes inside `el` (not `el` itself) whose width is a percentage.
  static void PercentWide(const litehtml::element::ptr& el, std::vector<litehtml::element::ptr>* out) {
    for (size_t i = 0; i < el->get_children_count(); ++i) {
      litehtml::element::ptr child = el->get_child(static_cast<int>(i));
      if (!child) continue;
      const litehtml::css_length w = child->get_css_width();
      if (!w.is_predefined() && w.units() == litehtml::css_units_percentage) out->push_back(child);
      PercentWide(child, out);
    }
  }

  // Lowers each column's widest content in `widest` to its cells' measure with the boxes sized by
  // a percentage sized by their content; whether any cell was measured (and so laid out at
  // another width).
  bool MeasureWithoutPercentages(int max_width, std::vector<int64_t>* widest) {
    bool measured = false;
    for (int c = 0; c < m_grid->cols_count(); ++c) {
      int64_t most = -1;
      bool lowered = false;
      for (int r = 0; r < m_grid->rows_count(); ++r) {
        litehtml::table_cell* cell = m_grid->cell(c, r);
        if (cell == nullptr || !cell->el || cell->colspan != 1) continue;
        int64_t own = cell->max_width;
        std::vector<litehtml::element::ptr> sized;
        PercentWide(cell->el, &sized);
        if (!sized.empty()) {
          measured = true;
          std::vector<litehtml::css_length> kept;
          for (const auto& el : sized) {
            kept.push_back(el->get_css_width());
            litehtml::css_length none;
            none.predef(0);
            el->set_css_width(none);
          }
          const int64_t without = cell->el->render(0, 0, max_width);
          for (size_t i = 0; i < sized.size(); ++i) sized[i]->set_css_width(kept[i]);
          if (without < own) {
            own = without;
            lowered = true;
          }
        }
        most = std::max(most, own);
      }
      if (lowered && most >= 0 && most < (*widest)[static_cast<size_t>(c)]) (*widest)[static_cast<size_t>(c)] = most;
    }
    return measured;
  }

  static constexpr int kMaxTableWidth = 1 << 20;
  litehtml::elements_vector columns_;
};

// A table (or a box shown as one) whose columns are held at the widths it gave them, while it
// lays them out so (see FixedTable): its cells ask it.
class HeldColumns {
 public:
  bool HoldsColumns() const { return holding_; }

 protected:
  bool holding_ = false;
};

// A table laid out at fixed column widths (table-layout: fixed, with a width of its own): its
// columns take the widths its column elements give them, else those of its first row's cells
// (a cell spanning columns shares its width among them), and the columns left share what
// remains of the table's width equally (see FixedColumnWidths); a percentage is of that width
// less the table's borders, paddings and spacing. The table is as wide as its width, or as its
// columns where they need more. What the cells hold never widens a column: it wraps, or
// overflows its cell; the rows are as tall as their cells' content laid out in those widths.
// The engine lays every table out by its content, and widens a column that has a width of its
// own to its cells' narrowest content: the table is laid out with each column given its width
// as its own, and the cells of a table laid out so measure no wider than the room they are
// given.
template <class Base>
class FixedTable : public Base, public HeldColumns {
 public:
  using Base::Base;

  void parse_styles(bool is_reparse) override {
    Base::parse_styles(is_reparse);
    const litehtml::style_display display = this->get_display();
    const char* layout = display == litehtml::display_table || display == litehtml::display_inline_table
                             ? this->get_style_property("table-layout", false, nullptr)
                             : nullptr;
    fixedLayout_ = layout != nullptr && platform::EqualsNoCase(std::string_view(layout), "fixed");
  }

  int render(int x, int y, int max_width, bool second_pass) override {
    if (LaidOutFixed()) return RenderFixed(x, y, max_width, second_pass);
    const int width = Base::render(x, y, max_width, second_pass);
    return InHeldColumn() ? std::min(width, std::max(max_width, 0)) : width;
  }

 private:
  bool LaidOutFixed() const {
    const litehtml::style_display display = this->get_display();
    return fixedLayout_ && (display == litehtml::display_table || display == litehtml::display_inline_table) &&
           !this->m_css_width.is_predefined() && this->m_grid && this->m_grid->cols_count() > 0;
  }

  // Whether this is a cell of a table laid out with its columns held.
  bool InHeldColumn() const {
    if (this->get_display() != litehtml::display_table_cell) return false;
    litehtml::element::ptr up = this->parent();
    // A cell's table is its row's parent, or its row group's.
    for (int depth = 0; up && depth < 3; ++depth, up = up->parent()) {
      const litehtml::style_display display = up->get_display();
      if (display == litehtml::display_table || display == litehtml::display_inline_table) {
        const auto* table = dynamic_cast<const HeldColumns*>(up.get());
        return table != nullptr && table->HoldsColumns();
      }
    }
    return false;
  }

  // A length in pixels: a percentage of `of`, any other unit by the element's font.
  static int64_t Pixels(const litehtml::element& el, litehtml::css_length length, int of) {
    if (length.is_predefined()) return 0;
    if (length.units() == litehtml::css_units_percentage) return length.calc_percent(std::max(of, 0));
    return el.get_document()->cvt_units(length, el.get_font_size());
  }

  int RenderFixed(int x, int y, int max_width, bool second_pass) {
    litehtml::table_grid& grid = *this->m_grid;
    const int columns = grid.cols_count();
    this->calc_outlines(max_width);
    // Sizes of the table's border box, as the engine sizes a table with a width of its own.
    int64_t width = Pixels(*this, this->m_css_width, max_width);
    if (!this->m_css_min_width.is_predefined()) width = std::max(width, Pixels(*this, this->m_css_min_width, max_width));
    const int64_t outline =
        int64_t{this->m_padding.left} + this->m_padding.right + this->m_borders.left + this->m_borders.right;
    const int64_t spacing = Spacing();
    const int64_t room = std::clamp<int64_t>(width - outline - spacing, 0, kMostFixedTableWidth);
    const std::vector<int64_t> widths = FixedColumnWidths(AskedWidths(room), room);
    int64_t all = 0;
    for (int64_t w : widths) all = std::min(all + w, kMostFixedTableWidth);
    width = std::clamp<int64_t>(std::max(width, all + spacing + outline), 0, kMostFixedTableWidth);

    std::vector<litehtml::css_length> own(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      litehtml::css_length& given = grid.column(c).css_width;
      own[static_cast<size_t>(c)] = given;
      given.set_value(static_cast<float>(widths[static_cast<size_t>(c)]), litehtml::css_units_px);
    }
    const litehtml::css_length written = this->m_css_width;
    this->m_css_width.set_value(static_cast<float>(width), litehtml::css_units_px);
    holding_ = true;
    const int laidOut = Base::render(x, y, max_width, second_pass);
    holding_ = false;
    this->m_css_width = written;
    // The grid may have been made anew.
    if (this->m_grid && this->m_grid->cols_count() == columns) {
      for (int c = 0; c < columns; ++c) this->m_grid->column(c).css_width = own[static_cast<size_t>(c)];
    }
    return laidOut;
  }

  // The room the spacing between the columns takes, and that at the table's sides.
  int64_t Spacing() const {
    litehtml::table_grid& grid = *this->m_grid;
    const int columns = grid.cols_count();
    if (this->m_border_collapse == litehtml::border_collapse_separate) {
      return int64_t{this->m_border_spacing_x} * (columns + 1);
    }
    // Collapsed borders are shared: the engine overlaps the columns by the narrower border
    // between two of them, and the outer ones by the narrower of theirs and the table's.
    int64_t shared = int64_t{std::min(this->m_borders.left, grid.column(0).border_left)} +
                     std::min(this->m_borders.right, grid.column(columns - 1).border_right);
    for (int c = 1; c < columns; ++c) shared += std::min(grid.column(c).border_left, grid.column(c - 1).border_right);
    return -shared;
  }

  // What each column asks for: its column element's width, else its first row's cell's.
  std::vector<FixedColumn> AskedWidths(int64_t room) {
    litehtml::table_grid& grid = *this->m_grid;
    const int columns = grid.cols_count();
    std::vector<FixedColumn> asked(static_cast<size_t>(columns));
    std::vector<bool> byColumn(static_cast<size_t>(columns), false);
    int next = 0;
    for (const litehtml::element::ptr& child : ColumnsAndParts()) {
      if (!child || next >= columns) break;
      const litehtml::style_display display = child->get_display();
      if (display == litehtml::display_table_column) {
        next = TakeColumn(*child, FixedColumn{}, next, &asked, &byColumn);
      } else if (display == litehtml::display_table_column_group) {
        // A group without column elements stands for its span of columns; its width is that of
        // its columns without one of their own.
        const FixedColumn group = ColumnWidth(*child);
        bool held = false;
        for (size_t i = 0; i < child->get_children_count(); ++i) {
          const litehtml::element::ptr column = child->get_child(static_cast<int>(i));
          if (!column || column->get_display() != litehtml::display_table_column) continue;
          held = true;
          next = TakeColumn(*column, group, next, &asked, &byColumn);
        }
        if (!held) next = TakeColumn(*child, FixedColumn{}, next, &asked, &byColumn);
      }
    }
    if (grid.rows_count() == 0) return asked;
    for (int c = 0; c < columns;) {
      const litehtml::table_cell* cell = grid.cell(c, 0);
      if (cell == nullptr || !cell->el) {
        ++c;
        continue;
      }
      const int span = std::clamp(cell->colspan, 1, columns - c);
      const FixedColumn own = CellWidth(*cell->el, room);
      for (int s = c; s < c + span && own.kind != FixedColumn::Kind::kAuto; ++s) {
        if (!byColumn[static_cast<size_t>(s)]) asked[static_cast<size_t>(s)] = FixedColumn{own.kind, own.value / span};
      }
      c += span;
    }
    return asked;
  }

  // The table's column elements (and groups of them) among its other parts, in their order.
  const litehtml::elements_vector& ColumnsAndParts() const {
    if constexpr (std::is_base_of_v<MinWidthTable, Base>) {
      return this->ColumnElements();
    } else {
      return this->m_children;
    }
  }

  // Gives the columns from `next` on the width of `column` (or `otherwise` where it has none),
  // as many as it spans; the column after them.
  static int TakeColumn(const litehtml::element& column, const FixedColumn& otherwise, int next,
                        std::vector<FixedColumn>* asked, std::vector<bool>* byColumn) {
    FixedColumn width = ColumnWidth(column);
    if (width.kind == FixedColumn::Kind::kAuto) width = otherwise;
    const int64_t span = std::clamp<int64_t>(SpanOf(column), 1, 1000);
    const int columns = static_cast<int>(asked->size());
    for (int64_t s = 0; s < span && next < columns; ++s, ++next) {
      if (width.kind == FixedColumn::Kind::kAuto) continue;
      (*asked)[static_cast<size_t>(next)] = width;
      (*byColumn)[static_cast<size_t>(next)] = true;
    }
    return next;
  }

  // A column element's width: its style's, else its width attribute's (pixels or a percentage;
  // a relative width, or none, is no width).
  static FixedColumn ColumnWidth(const litehtml::element& column) {
    const litehtml::css_length own = column.get_css_width();
    if (!own.is_predefined()) {
      if (own.units() == litehtml::css_units_percentage) return {FixedColumn::Kind::kPercent, own.val()};
      return {FixedColumn::Kind::kPixels, static_cast<double>(Pixels(column, own, 0))};
    }
    const char* attribute = column.get_attr("width");
    if (attribute == nullptr) return {};
    while (*attribute == ' ' || *attribute == '\t' || *attribute == '\n') ++attribute;
    // Digits, with a fraction perhaps: no sign, no exponent's or hexadecimal's forms.
    if (!std::isdigit(static_cast<unsigned char>(*attribute)) && *attribute != '.') return {};
    char* end = nullptr;
    const double value = std::strtod(attribute, &end);
    if (end == attribute || !(value > 0)) return {};
    while (*end == ' ') ++end;
    if (*end == '%') return {FixedColumn::Kind::kPercent, value};
    if (*end == '*') return {};
    return {FixedColumn::Kind::kPixels, value};
  }

  static int64_t SpanOf(const litehtml::element& column) {
    const char* span = column.get_attr("span");
    if (span == nullptr) return 1;
    const long long value = std::strtoll(span, nullptr, 10);
    return value < 1 ? 1 : value;
  }

  // A cell's width as its column's: its border box (its paddings and borders added to a
  // content box's width); a percentage as it stands.
  static FixedColumn CellWidth(litehtml::element& cell, int64_t room) {
    const litehtml::css_length own = cell.get_css_width();
    if (own.is_predefined()) return {};
    if (own.units() == litehtml::css_units_percentage) return {FixedColumn::Kind::kPercent, own.val()};
    cell.calc_outlines(static_cast<int>(room));
    const int64_t outline = int64_t{cell.padding_left()} + cell.padding_right() + cell.border_left() + cell.border_right();
    const int64_t pixels = Pixels(cell, own, 0);
    const char* sizing = cell.get_style_property("box-sizing", false, nullptr);
    const bool borderBox = sizing != nullptr && platform::EqualsNoCase(std::string_view(sizing), "border-box");
    return {FixedColumn::Kind::kPixels, static_cast<double>(borderBox ? std::max(pixels, outline) : pixels + outline)};
  }

  bool fixedLayout_ = false;
};

}  // namespace

bool StickyOffsetsOf(const litehtml::element& el, StickyOffsets* out) {
  const auto* reading = dynamic_cast<const StickyReading*>(&el);
  return reading != nullptr && out != nullptr && reading->WrittenStickyOffsets(out);
}

// The lengths of a box whose calc() the engine reads as "auto" (see IsCalc), and what a
// percentage in each is of: the width or the height of the box it is laid out in, its own font
// (line-height) or its parent's (font-size). Fonts are known when styles are read; the box's
// sizes only when it is laid out.
enum class CalcBase { kWidth, kHeight, kOwnFont, kParentFont };
enum class CalcSlot {
  kWidth, kMinWidth, kMaxWidth, kHeight, kMinHeight, kMaxHeight, kLeft, kRight, kTop, kBottom,
  kMarginTop, kMarginRight, kMarginBottom, kMarginLeft, kPaddingTop, kPaddingRight, kPaddingBottom, kPaddingLeft,
  kLineHeight, kFontSize
};
struct CalcProperty {
  const char* name;
  CalcSlot slot;
  CalcBase base;
  bool mayBeNegative;
  bool outline;  // a margin or a padding: worked out where the engine works its own out
};
constexpr CalcProperty kCalcProperties[] = {
    {"width", CalcSlot::kWidth, CalcBase::kWidth, false, false},
    {"min-width", CalcSlot::kMinWidth, CalcBase::kWidth, false, false},
    {"max-width", CalcSlot::kMaxWidth, CalcBase::kWidth, false, false},
    {"height", CalcSlot::kHeight, CalcBase::kHeight, false, false},
    {"min-height", CalcSlot::kMinHeight, CalcBase::kHeight, false, false},
    {"max-height", CalcSlot::kMaxHeight, CalcBase::kHeight, false, false},
    {"left", CalcSlot::kLeft, CalcBase::kWidth, true, false},
    {"right", CalcSlot::kRight, CalcBase::kWidth, true, false},
    {"top", CalcSlot::kTop, CalcBase::kHeight, true, false},
    {"bottom", CalcSlot::kBottom, CalcBase::kHeight, true, false},
    {"margin-top", CalcSlot::kMarginTop, CalcBase::kWidth, true, true},
    {"margin-right", CalcSlot::kMarginRight, CalcBase::kWidth, true, true},
    {"margin-bottom", CalcSlot::kMarginBottom, CalcBase::kWidth, true, true},
    {"margin-left", CalcSlot::kMarginLeft, CalcBase::kWidth, true, true},
    {"padding-top", CalcSlot::kPaddingTop, CalcBase::kWidth, false, true},
    {"padding-right", CalcSlot::kPaddingRight, CalcBase::kWidth, false, true},
    {"padding-bottom", CalcSlot::kPaddingBottom, CalcBase::kWidth, false, true},
    {"padding-left", CalcSlot::kPaddingLeft, CalcBase::kWidth, false, true},
    {"line-height", CalcSlot::kLineHeight, CalcBase::kOwnFont, false, false},
    {"font-size", CalcSlot::kFontSize, CalcBase::kParentFont, false, false},
};
static_assert(std::size(kCalcProperties) <= 32, "one bit each");

namespace {

// How deep the layout is inside flexible boxes, and which layout of an outermost one it is
// (pages are laid out on one thread).
int& FlexNesting() {
  static int depth = 0;
  return depth;
}
uint64_t& FlexGeneration() {
  static uint64_t generation = 0;
  return generation;
}

// The blocks an inline element holds, itself or through the inline elements inside it, while
// its background and border are drawn. The engine lays each such block out in a box of its own
// between the inline's lines, but counts that box among the inline's line boxes, so the
// inline's background and border were drawn over the whole block after the block had drawn
// its own (a card inside a link took the link's grey and lost its border). Marked left out for
// as long as this lives, the blocks leave the inline only its own lines: the first of them
// opens its border on the left, the last closes it on the right, as browsers split an inline
// round the blocks inside it. What else reads the inline's boxes (its bounding rectangle, the
// points that hit it) still counts the blocks.
class BlocksInLineSetAside {
 public:
  explicit BlocksInLineSetAside(const litehtml::element& el) { Collect(el); }
  ~BlocksInLineSetAside() {
    for (const litehtml::element::ptr& block : blocks_) block->skip(false);
  }
  BlocksInLineSetAside(const BlocksInLineSetAside&) = delete;
  BlocksInLineSetAside& operator=(const BlocksInLineSetAside&) = delete;

 private:
  void Collect(const litehtml::element& el) {
    for (size_t i = 0; i < el.get_children_count(); ++i) {
      const litehtml::element::ptr child = el.get_child(static_cast<int>(i));
      if (!child || child->skip() || child->get_display() == litehtml::display_none) continue;
      if (child->get_display() == litehtml::display_inline) {
        Collect(*child);
      } else if (!child->is_inline_box()) {
        child->skip(true);
        blocks_.push_back(child);
      }
    }
  }

  std::vector<litehtml::element::ptr> blocks_;
};

}  // namespace

// An element laid out and drawn with what the engine leaves out: calc() lengths that need the
// box or the font; a max-height; the shadows its box-shadow asks for, the outer ones drawn just before its
// background so that they lie over what was painted before it and under the element and what
// follows, the inset ones just after it, under the content; for a block whose overflow is cut,
// the ellipsis its text-overflow asks for where its text is cut; the font sizes "smaller" and
// "larger"; letter and word spacing; text its vertical-align sets off the baseline; and words
// broken inside where its lines have no room for them and its style allows it; its transform
// and its text shadows.
template <class Base>
class DrawnTag : public Hinted<BoxSized<FixedTable<Base>>>,
                 public Stacking,
                 public ContainingStandIn,
                 public OverConstrainedPlacing,
                 public WordParts,
                 public FlexParticipant,
                 public Transformable,
                 public BarRoomed,
                 public OutlineDrawn {
  using Sized = Hinted<BoxSized<FixedTable<Base>>>;

 public:
  explicit DrawnTag(const std::shared_ptr<litehtml::document>& doc) : Sized(doc) {}

  bool DrawsOutline() const override { return outline_.has_value(); }

  const litehtml::elements_vector& PositionedInside() const override { return this->m_positioned; }
  const Transform* OwnTransform() const override { return transform_.get(); }

  // Named by the tag it has in the document, whatever the parser read (see kKeptElementTag).
  void KeepTagName(const litehtml::tchar_t* tag) {
    Sized::set_tagName(tag);
    tagKept_ = true;
  }
  void set_tagName(const litehtml::tchar_t* tag) override {
    if (!tagKept_) Sized::set_tagName(tag);
  }

  // The engine makes every positioned box a stacking context, so a box's z-index counted only
  // among the boxes inside the same positioned parent. A box that makes no context of its own
  // leaves the boxes with a z-index inside it to be painted by the context it lies in, each
  // where it was laid out.
  void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
    TransformedDrawing turned(*this, transform_.get(), &turning_, hdc, x, y, clip);
    if (!turned.Shown()) return;
    InTheView view(*this);
    Sized::draw(hdc, x, y, turned.Clip());
    if (outline_ && this->get_visibility() == litehtml::visibility_visible) DrawOutline(hdc, x, y);
  }

  void draw_stacking_context(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip,
                             bool with_positioned) override {
    TransformedDrawing turned(*this, transform_.get(), &turning_, hdc, x, y, clip);
    if (!turned.Shown()) return;
    clip = turned.Clip();
    InTheView view(*this);
    if (!with_positioned) {
      Sized::draw_stacking_context(hdc, x, y, clip, with_positioned);
      return;
    }
    litehtml::elements_vector own = this->m_positioned;
    if (PassesStacking(*this)) {
      litehtml::elements_vector kept;
      for (const auto& el : own) {
        if (el && (el->get_zindex() == 0 || el->get_element_position() == litehtml::element_position_fixed)) {
          kept.push_back(el);
        }
      }
      this->m_positioned = kept;
      Sized::draw_stacking_context(hdc, x, y, clip, with_positioned);
      this->m_positioned = own;
      return;
    }
    std::vector<litehtml::element::ptr> passed;
    for (const auto& el : own) {
      if (el && PassesStacking(*el)) CollectPassedOn(*el, &passed);
    }
    if (passed.empty()) {
      Sized::draw_stacking_context(hdc, x, y, clip, with_positioned);
      return;
    }
    // Their z-indexes are among the levels this context paints.
    this->m_positioned.insert(this->m_positioned.end(), passed.begin(), passed.end());
    passed_.swap(passed);
    Sized::draw_stacking_context(hdc, x, y, clip, with_positioned);
    passed_.swap(passed);
    this->m_positioned = own;
  }

  // The engine reads each of the box's lengths through here as it reads the styles: a calc() of
  // fonts is answered in pixels, one of the box's sizes noted for the layout.
  const litehtml::tchar_t* get_style_property(const litehtml::tchar_t* name, bool inherited,
                                              const litehtml::tchar_t* def) const override {
    const litehtml::tchar_t* value = Sized::get_style_property(name, inherited, def);
    if (choosingFont_ && name != nullptr && std::strcmp(name, "font-family") == 0) return SpacedFamily(value);
    if (choosingFont_ && name != nullptr && std::strcmp(name, "font-weight") == 0) return EngineWeight(value);
    if (const char* computed = InheritedComputed(name, value)) return computed;
    // The engine reads "smaller" and "larger" as the parent's size: they are its size over or
    // times 1.2, as browsers scale them.
    if (value != nullptr && name != nullptr && ((value[0] | 0x20) == 's' || (value[0] | 0x20) == 'l') &&
        std::strcmp(name, "font-size") == 0) {
      const bool smaller = platform::EqualsNoCase(std::string_view(value), "smaller");
      if (smaller || platform::EqualsNoCase(std::string_view(value), "larger")) {
        const litehtml::element::ptr parent = this->parent();
        const double font =
            parent ? parent->get_font_size() : this->get_document()->container()->get_default_font_size();
        if (!fontTexts_) fontTexts_ = std::make_unique<std::array<std::string, 3>>();
        (*fontTexts_)[0] = PixelText(smaller ? font / 1.2 : font * 1.2);
        return (*fontTexts_)[0].c_str();
      }
    }
    if (!IsCalc(value) || name == nullptr) return value;
    for (size_t i = 0; i < std::size(kCalcProperties); ++i) {
      const CalcProperty& p = kCalcProperties[i];
      if (std::strcmp(name, p.name) != 0) continue;
      if (p.base == CalcBase::kWidth || p.base == CalcBase::kHeight) {
        calcs_ |= uint32_t{1} << i;
        return value;
      }
      // A line's height inherited from a parent laid out here comes in pixels already: the
      // computed length, as CSS inherits it.
      double font = this->get_font_size();
      if (p.base == CalcBase::kParentFont) {
        const litehtml::element::ptr parent = this->parent();
        font = parent ? parent->get_font_size() : this->get_document()->container()->get_default_font_size();
      }
      CalcLength length;
      if (!ParseCalc(value, &length)) return def;
      if (!fontTexts_) fontTexts_ = std::make_unique<std::array<std::string, 3>>();
      std::string& text = (*fontTexts_)[p.slot == CalcSlot::kFontSize ? 0 : 1];
      text = PixelText(std::max(0.0, length.At(font, font, box_style::ViewOf(*this))));
      return text.c_str();
    }
    return value;
  }

  // An absolutely placed box with no placed box round it is placed in the first box of the
  // page, which is the view's size: its percentages are of the view, not of its parent (the
  // engine made the overlay of a page shorter than its view only as tall as the content).
  litehtml::css_length get_css_width() const override { return OfTheView(Sized::get_css_width(), true); }
  litehtml::css_length get_css_height() const override { return OfTheView(Sized::get_css_height(), false); }

  // The font is asked for with the element's letter and word spacing (see kSpacingMark); the
  // family read anywhere else is the one written.
  void init_font() override {
    choosingFont_ = true;
    Sized::init_font();
    choosingFont_ = false;
  }

  // The pointer meets a transformed box and what it holds where they are drawn.
  litehtml::element::ptr get_element_by_point(int x, int y, int client_x, int client_y) override {
    TransformedPoint at(*this, transform_.get(), &turning_, x, y, client_x, client_y);
    return at.Meets() ? Sized::get_element_by_point(at.x, at.y, at.clientX, at.clientY) : nullptr;
  }
  litehtml::element::ptr get_child_by_point(int x, int y, int client_x, int client_y, litehtml::draw_flag flag,
                                            int zindex) override {
    TransformedPoint at(*this, transform_.get(), &turning_, x, y, client_x, client_y);
    return at.Meets() ? Sized::get_child_by_point(at.x, at.y, at.clientX, at.clientY, flag, zindex) : nullptr;
  }
  bool is_point_inside(int x, int y) override {
    if (PassesPointer(*this)) return false;
    TransformedPoint at(*this, transform_.get(), &turning_, x, y, x, y);
    return at.Meets() && Sized::is_point_inside(at.x, at.y);
  }

  void parse_styles(bool is_reparse) override {
    calcs_ = 0;
    textBreaking_ = -1;
    Sized::parse_styles(is_reparse);
    // A flexible box's items are blocks, whatever their display, and float no more.
    flexBox_ = IsFlexBox() && this->m_display != litehtml::display_none;
    const auto* box = dynamic_cast<const FlexParticipant*>(this->parent().get());
    flexItem_ = box != nullptr && box->IsFlexBox();
    flexHeight_.reset();
    if (flexItem_) {
      if (this->m_display == litehtml::display_inline || this->m_display == litehtml::display_inline_block) {
        this->m_display = litehtml::display_block;
      } else if (this->m_display == litehtml::display_inline_table) {
        this->m_display = litehtml::display_table;
      }
      this->m_float = litehtml::float_none;
    }
    // A floated or absolutely placed box is a block whatever table part it says it is (CSS 2.1
    // 9.7): Bootstrap's input groups float their field, written as a cell, beside their addons.
    const bool placedOut = this->m_float != litehtml::float_none ||
                           this->m_el_position == litehtml::element_position_absolute ||
                           this->m_el_position == litehtml::element_position_fixed;
    if (placedOut && (this->m_display == litehtml::display_table_cell || this->m_display == litehtml::display_table_row ||
                      this->m_display == litehtml::display_table_row_group ||
                      this->m_display == litehtml::display_table_caption)) {
      this->m_display = litehtml::display_block;
    }
    if (!is_reparse && (this->m_display == litehtml::display_table || this->m_display == litehtml::display_inline_table ||
                        this->m_display == litehtml::display_table_row_group ||
                        this->m_display == litehtml::display_table_header_group ||
                        this->m_display == litehtml::display_table_footer_group ||
                        this->m_display == litehtml::display_table_row)) {
      DropWhiteSpaceBetweenTableParts();
    }
    if (!is_reparse && (this->m_display == litehtml::display_table || this->m_display == litehtml::display_inline_table)) {
      GroupLooseCellsIntoRows();
    }
    // A box that scrolls or hides one way only clips its content as one whose overflow says
    // so both ways (the other way computes to auto).
    if (this->m_overflow == litehtml::overflow_visible && this->have_parent()) {
      for (const char* way : {"overflow-x", "overflow-y"}) {
        const char* given = Sized::get_style_property(way, false, nullptr);
        const int index = given != nullptr ? litehtml::value_index(platform::ToLowerAscii(given).c_str(),
                                                                    overflow_strings, -1)
                                           : -1;
        if (index >= litehtml::overflow_hidden && index <= litehtml::overflow_auto) {
          this->m_overflow = litehtml::overflow_auto;
        }
      }
    }
    transform_ = ReadTransform(*this);
    textShadows_ = OwnTextShadows();
    // The body's overflow is the view's while the root's is visible: the body cuts nothing
    // (a dialog's "overflow: hidden" on it cut its fixed overlay to the page's content).
    const litehtml::element::ptr root = this->parent();
    if (this->is_body() && root && !root->have_parent() && root->get_overflow() == litehtml::overflow_visible) {
      this->m_overflow = litehtml::overflow_visible;
    }
    // A border given no colour, or currentColor (which the sheet's adapter writes for a border
    // shorthand without one), is drawn in the element's own text colour; the engine would draw
    // it black.
    const litehtml::web_color text = this->get_color("color", true, litehtml::web_color(0, 0, 0));
    const std::pair<const char*, litehtml::css_border*> sides[] = {
        {"border-top-color", &this->m_css_borders.top}, {"border-right-color", &this->m_css_borders.right},
        {"border-bottom-color", &this->m_css_borders.bottom}, {"border-left-color", &this->m_css_borders.left}};
    for (const auto& [property, side] : sides) {
      const char* given = Sized::get_style_property(property, false, nullptr);
      if (given == nullptr || *given == 0 || platform::ToLowerAscii(given) == "currentcolor") side->color = text;
    }
    outline_ = ReadOutline(text);
    // The engine lays out no box of an inline element, and takes its margins and paddings
    // as it reads its styles, percentages of nothing.
    if (this->get_display() == litehtml::display_inline && calcs_ != 0) calc_outlines(0);
  }

  // The sizes and offsets against the box the element is laid out in. A second pass lays it
  // out again in a width of its own making (a positioned box, a table's cell): what was worked
  // out stands.
  int render(int x, int y, int max_width, bool second_pass) override {
    // A flexible box lays each item out several times (measured, then at its size), and a box
    // inside an item as many times again for each: an item laid out again as it last was, in
    // the layout of the same outermost flexible box, is only moved, so that nested boxes cost
    // no more than a few layouts each.
    const bool remembered = flexItem_ && FlexNesting() > 0 && !second_pass;
    std::optional<int> parentHeight;
    if (remembered) {
      int height = 0;
      const litehtml::element::ptr parent = this->parent();
      if (parent && parent->get_predefined_height(height)) parentHeight = height;
      if (laidOut_ && laidOut_->Same(FlexGeneration(), max_width, this->m_css_width, flexHeight_, parentHeight)) {
        this->m_pos = laidOut_->pos;
        this->m_pos.x = Rect::Clamped(int64_t{this->m_pos.x} + x - laidOut_->x);
        this->m_pos.y = Rect::Clamped(int64_t{this->m_pos.y} + y - laidOut_->y);
        return laidOut_->width;
      }
    }
    const int width = RenderLaidOut(x, y, max_width, second_pass);
    if (remembered) {
      laidOut_ = std::make_unique<LaidOut>(
          LaidOut{FlexGeneration(), max_width, this->m_css_width, flexHeight_, parentHeight, x, y, this->m_pos, width});
    }
    return width;
  }

  // Boxes placed against no positioned box are placed in the view's rectangle at the page's
  // top, however long or short the page: a side panel held between `top` and `bottom: 0`
  // reaches the view's bottom. The engine placed them in the root's own box, so on a page
  // whose flow holds little they came out short, of no height or less, and on a long page a
  // box at `bottom: 0` went to the page's end.
  void render_positioned(litehtml::render_type rt) override {
    // The engine works out an absolutely placed box's percentages (its width and height, its
    // offsets) against the element it lies in, as wide as that element's margin box, where CSS
    // has them of the padding box of the block it is placed against: a tree's row highlight,
    // `width: 100%` inside a nested list, stopped short of the tree's right edge by the list's
    // indent, and `left: 50%` in a box with a border was off by half of it. While the engine
    // places them, each such element stands as large as this block's padding box.
    std::vector<ContainingStandIn*> standing;
    StandInForPercentages(rt, &standing);
    std::vector<std::pair<OverConstrainedPlacing*, bool>> overConstrained;  // and whether fixed
    for (const litehtml::element::ptr& el : this->m_positioned) {
      if (!InPass(el, rt) || el->get_display() == litehtml::display_none) continue;
      auto* placing = dynamic_cast<OverConstrainedPlacing*>(el.get());
      const bool fixed = el->get_element_position() == litehtml::element_position_fixed;
      if (placing != nullptr && placing->SetAsideOverConstrained()) overConstrained.emplace_back(placing, fixed);
    }
    litehtml::position view;
    this->get_document()->container()->get_client_rect(view);
    int roomHeight = this->m_pos.height;
    if (this->parent()) {
      Sized::render_positioned(rt);
    } else {
      const int own = this->m_pos.height;
      const int64_t reach = int64_t{view.height} - this->m_pos.y - this->m_padding.bottom - this->m_borders.bottom;
      this->m_pos.height = static_cast<int>(std::clamp<int64_t>(reach, 0, INT32_MAX));
      roomHeight = this->m_pos.height;
      Sized::render_positioned(rt);
      this->m_pos.height = own;
    }
    for (ContainingStandIn* box : standing) box->StandBack();
    const int roomWidth = this->m_pos.width + this->m_padding.left + this->m_padding.right;
    roomHeight += this->m_padding.top + this->m_padding.bottom;
    for (const auto& [placing, fixed] : overConstrained) {
      placing->PlaceOverConstrained(fixed ? view.width : roomWidth, fixed ? view.height : roomHeight);
    }
    for (const litehtml::element::ptr& el : this->m_positioned) {
      if (!InPass(el, rt)) continue;
      if (auto* participant = dynamic_cast<FlexParticipant*>(el.get())) participant->ArrangeInPlacedHeight();
    }
  }

  // Whether the engine places the box in the pass `rt` (the fixed ones alone, or all others).
  static bool InPass(const litehtml::element::ptr& el, litehtml::render_type rt) {
    if (!el) return false;
    const bool fixed = el->get_element_position() == litehtml::element_position_fixed;
    return !(rt == litehtml::render_fixed_only && !fixed) && !(rt == litehtml::render_no_fixed && fixed);
  }

  bool SetAsideOverConstrained() override {
    aside_.reset();
    const litehtml::css_offsets& offsets = this->m_css_offsets;
    const bool across = !offsets.left.is_predefined() && !offsets.right.is_predefined() && !this->m_css_width.is_predefined();
    const bool down = !offsets.top.is_predefined() && !offsets.bottom.is_predefined() && !this->m_css_height.is_predefined();
    if (!across && !down) return false;
    aside_ = SetAside{offsets, across, down};
    litehtml::css_length none;
    none.predef(0);
    if (across) this->m_css_offsets.right = none;
    if (down) this->m_css_offsets.bottom = none;
    return true;
  }

  // The engine placed the box by its left (top) offset and the margins it had: the room's edge
  // lies that far before it. Margins that are auto take what the room leaves, shared equally
  // where both are (across, never below 0: the box then starts at its left offset).
  void PlaceOverConstrained(int roomWidth, int roomHeight) override {
    if (!aside_) return;
    const SetAside aside = *aside_;
    aside_.reset();
    this->m_css_offsets = aside.offsets;
    const auto place = [](int& at, int& before, int& after, const litehtml::css_length& autoBefore,
                          const litehtml::css_length& autoAfter, int start, int end, int box, int inside, int room,
                          bool atLeastNothing) {
      const int64_t edge = int64_t{at} - start - before - inside;
      const int64_t left = int64_t{room} - start - end - box;
      if (autoBefore.is_predefined() && autoAfter.is_predefined()) {
        before = Rect::Clamped(atLeastNothing ? std::max<int64_t>(0, left / 2) : left / 2);
        after = Rect::Clamped(left - before);
      } else if (autoBefore.is_predefined()) {
        before = Rect::Clamped(left - after);
      } else if (autoAfter.is_predefined()) {
        after = Rect::Clamped(left - before);
      }
      at = Rect::Clamped(edge + start + before + inside);
    };
    if (aside.across) {
      const int box = this->m_pos.width + this->m_padding.left + this->m_padding.right + this->m_borders.left +
                      this->m_borders.right;
      place(this->m_pos.x, this->m_margins.left, this->m_margins.right, this->m_css_margins.left,
            this->m_css_margins.right, aside.offsets.left.calc_percent(roomWidth),
            aside.offsets.right.calc_percent(roomWidth), box, this->m_padding.left + this->m_borders.left, roomWidth,
            true);
    }
    if (aside.down) {
      const int box = this->m_pos.height + this->m_padding.top + this->m_padding.bottom + this->m_borders.top +
                      this->m_borders.bottom;
      place(this->m_pos.y, this->m_margins.top, this->m_margins.bottom, this->m_css_margins.top,
            this->m_css_margins.bottom, aside.offsets.top.calc_percent(roomHeight),
            aside.offsets.bottom.calc_percent(roomHeight), box, this->m_padding.top + this->m_borders.top, roomHeight,
            false);
    }
  }

  // Each element that holds an absolutely placed box with a percentage among its sizes and
  // offsets (in `rt`'s pass) stands as large as this block's padding box; `standing` lists them.
  void StandInForPercentages(litehtml::render_type rt, std::vector<ContainingStandIn*>* standing) {
    if (rt == litehtml::render_fixed_only) return;
    const int width = this->m_pos.width + this->m_padding.left + this->m_padding.right;
    const int height = this->m_pos.height + this->m_padding.top + this->m_padding.bottom;
    for (const litehtml::element::ptr& el : this->m_positioned) {
      if (!el || el->get_element_position() != litehtml::element_position_absolute ||
          el->get_display() == litehtml::display_none || !HasPercentage(*el)) {
        continue;
      }
      const litehtml::element::ptr holder = el->parent();
      auto* box = dynamic_cast<ContainingStandIn*>(holder.get());
      if (box == nullptr || std::find(standing->begin(), standing->end(), box) != standing->end()) continue;
      if (holder->width() == width && holder->height() == height) continue;
      box->StandAsPaddingBox(width, height, holder.get() == this);
      standing->push_back(box);
    }
  }

  static bool HasPercentage(const litehtml::element& el) {
    const litehtml::css_offsets offsets = el.get_css_offsets();
    for (const litehtml::css_length& length : {el.get_css_width(), el.get_css_height(), offsets.left, offsets.right,
                                               offsets.top, offsets.bottom}) {
      if (!length.is_predefined() && length.units() == litehtml::css_units_percentage) return true;
    }
    return false;
  }

  // The block itself stands without its margins and borders (the engine places its boxes by
  // its own content box and paddings, which stay); an element between it and the box stands
  // with a content box that makes its margin box the block's padding box.
  void StandAsPaddingBox(int width, int height, bool isTheBlock) override {
    standing_ = Standing{this->m_pos, this->m_margins, this->m_borders};
    if (isTheBlock) {
      this->m_margins = litehtml::margins();
      this->m_borders = litehtml::margins();
      return;
    }
    this->m_pos.width = Rect::Clamped(int64_t{width} - this->margin_left() - this->margin_right() -
                                      this->m_padding.width() - this->m_borders.width());
    this->m_pos.height = Rect::Clamped(int64_t{height} - this->margin_top() - this->margin_bottom() -
                                       this->m_padding.height() - this->m_borders.height());
  }
  void StandBack() override {
    if (!standing_) return;
    this->m_pos = standing_->pos;
    this->m_margins = standing_->margins;
    this->m_borders = standing_->borders;
    standing_.reset();
  }

  // A dialog's overlay (position: fixed; inset: 0; display: grid; place-items: center) took its
  // height from its offsets only when its block placed it, after its items had been arranged in
  // the height of their content: the dialog stood at the overlay's top.
  void ArrangeInPlacedHeight() override {
    if (!flexBox_ || !flex_ || !this->get_css_height().is_predefined()) return;
    const litehtml::element_position position = this->get_element_position();
    if (position != litehtml::element_position_absolute && position != litehtml::element_position_fixed) return;
    const litehtml::css_offsets offsets = this->get_css_offsets();
    if (offsets.top.is_predefined() || offsets.bottom.is_predefined()) return;
    const litehtml::position placed = this->m_pos;
    placedHeight_ = placed.height;
    flex_->Arrange(*this, placed.height);
    placedHeight_.reset();
    this->m_pos = placed;
    // The boxes placed inside it stand against its height now.
    this->render_positioned(litehtml::render_all);
  }

  int RenderLaidOut(int x, int y, int max_width, bool second_pass) {
    JoinCutWords();
    const int marginBefore = this->m_margins.top;
    if (calcs_ != 0 && !second_pass) {
      for (size_t i = 0; i < std::size(kCalcProperties); ++i) {
        const CalcProperty& p = kCalcProperties[i];
        if ((calcs_ & (uint32_t{1} << i)) == 0 || p.outline) continue;
        SetCalc(p, p.base == CalcBase::kWidth ? std::optional<double>(max_width) : ContainingHeight());
      }
    }
    const int width = RenderWithBars(x, y, max_width, second_pass);
    KeepOwnBottomMargin();
    if (this->m_text_align == litehtml::text_align_justify) JustifyLines(this->m_boxes, this->m_white_space);
    if (flexBox_) {
      marginTakenIn_ = 0;
      return width;
    }
    TakeInFirstMargin();
    marginTakenIn_ = Rect::Clamped(int64_t{this->m_margins.top} - marginBefore);
    return width;
  }

  // A first block with a border or padding of its own is moved up by its top margin as one
  // that collapses with this box's, but the engine did not take that margin into this box's
  // (a box with 5px of padding and a 10px margin first in the body stood at the body's top):
  // it is taken in here, and the box moved down by what it grew.
  void TakeInFirstMargin() {
    if (this->m_boxes.empty() || !this->collapse_top_margin() ||
        this->m_boxes.front()->get_type() != litehtml::box_block) {
      return;
    }
    litehtml::elements_vector held;
    this->m_boxes.front()->get_elements(held);
    if (held.size() != 1 || !held.front()) return;
    const int theirs = held.front()->margin_top();
    if (theirs <= this->m_margins.top || this->m_boxes.front()->top_margin() >= theirs) return;
    this->m_pos.y = Rect::Clamped(int64_t{this->m_pos.y} + theirs - this->m_margins.top);
    this->m_margins.top = theirs;
  }

  int MarginTakenIn() const override { return marginTakenIn_; }

  // A last child's bottom margin comes out through a box only where the box's height is auto:
  // the engine took it into a box of a height of its own as well, and what followed the box
  // stood that much lower (a 200px box whose last paragraph had a 10px margin put the next
  // block at 210). Such a box keeps the margin written for it.
  void KeepOwnBottomMargin() {
    int height = 0;
    if (this->m_margins.bottom != ownBottomMargin_ && this->get_predefined_height(height)) {
      this->m_margins.bottom = ownBottomMargin_;
    }
  }

  std::optional<bool> RoomForBarDown() const override { return barDecided_; }

  // A box that scrolls up and down lays its content out beside its vertical bar, not under it:
  // laid out once without the bar, it is laid out again with room for it where it shows (it
  // always does for "scroll"; for "auto" where the content is taller than the client area).
  // The second layout keeps the bar whatever height the narrower content comes to, as
  // browsers keep it: without the bar the content overflowed. A block of no width of its own
  // keeps its outer width, the room coming out of its content; a box as wide as its content
  // (a float, an inline-block, a placed box) grows by it.
  int RenderWithBars(int x, int y, int max_width, bool second_pass) {
    // The engine's own second pass over a box as wide as its content comes from inside the
    // layout below: the room decided there stands.
    if (decidingBar_) return RenderBlock(x, y, max_width, second_pass);
    struct Deciding {
      explicit Deciding(bool& flag) : flag_(flag) { flag_ = true; }
      ~Deciding() { flag_ = false; }
      bool& flag_;
    } deciding(decidingBar_);
    barRoom_ = 0;
    barDecided_.reset();
    if (!ShowsOwnBarDown()) return RenderBlock(x, y, max_width, second_pass);
    barDecided_ = false;
    int width = RenderBlock(x, y, max_width, second_pass);
    if (!NeedsBarDown()) return width;
    barDecided_ = true;
    barRoom_ = kScrollbarWidth;
    JoinCutWords();
    // A width of the content box's own (or one its min- or max-width held it to) is the room
    // and the bar together; a border box's width holds the room as it holds the paddings.
    const bool shrinks = this->m_css_width.is_predefined() &&
                         (this->m_float != litehtml::float_none || this->m_display == litehtml::display_inline_block ||
                          this->m_el_position == litehtml::element_position_absolute ||
                          this->m_el_position == litehtml::element_position_fixed);
    if (shrinks || this->m_box_sizing == litehtml::box_sizing_border_box) {
      return RenderBlock(x, y, max_width, second_pass);
    }
    const litehtml::css_length written = this->m_css_width, least = this->m_css_min_width, most = this->m_css_max_width;
    this->m_css_width.set_value(static_cast<float>(std::max(0, this->m_pos.width - kScrollbarWidth)),
                                litehtml::css_units_px);
    this->m_css_min_width.set_value(0, litehtml::css_units_px);
    this->m_css_max_width.predef(0);
    width = RenderBlock(x, y, max_width, second_pass);
    this->m_css_width = written;
    this->m_css_min_width = least;
    this->m_css_max_width = most;
    return width;
  }

  int RenderBlock(int x, int y, int max_width, bool second_pass) {
    if (flexBox_) {
      const int width = RenderFlexBox(x, y, max_width, second_pass);
      GrowForBarAcross();
      HoldToMaxHeight();
      return width;
    }
    int width = Sized::render(x, y, max_width, second_pass);
    if (CutLongWords(max_width)) width = Sized::render(x, y, max_width, second_pass);
    RaiseInLines();
    GrowForBarAcross();
    HoldToMaxHeight();
    return width;
  }

  // Whether the box may show a vertical bar of its own, beside which its content is laid out:
  // a block-level box (a flexible one too) that lets its content scroll up and down, not fixed
  // in the view (those show no bars). A list box makes its own room.
  bool ShowsOwnBarDown() const {
    if constexpr (std::is_same_v<Base, ListBox>) return false;
    const litehtml::style_display display = this->get_display();
    if (this->m_overflow == litehtml::overflow_visible ||
        (display != litehtml::display_block && display != litehtml::display_inline_block &&
         display != litehtml::display_list_item)) {
      return false;
    }
    const litehtml::overflow down = OverflowAlong(*this, true);
    if (down != litehtml::overflow_scroll && down != litehtml::overflow_auto) return false;
    for (const litehtml::element* e = this; e != nullptr; e = e->parent().get()) {
      if (e->get_element_position() == litehtml::element_position_fixed) return false;
    }
    return true;
  }

  // The padding box's sides as the engine laid the box out (with the room of a vertical bar).
  int64_t PaddingWidth() const { return int64_t{this->m_pos.width} + this->m_padding.left + this->m_padding.right; }
  int64_t PaddingHeight() const { return int64_t{this->m_pos.height} + this->m_padding.top + this->m_padding.bottom; }

  // Whether the box laid out without room for its vertical bar shows one, as the page measures
  // its box (see PageLayout::Box): its bar across takes its height from the client area.
  bool NeedsBarDown() const {
    if (PaddingWidth() < kScrollbarWidth) return false;
    const int64_t clientHeight = PaddingHeight() - (ShowsBarAcross() ? kScrollbarWidth : 0);
    if (clientHeight <= 0) return false;
    return OverflowAlong(*this, true) == litehtml::overflow_scroll ||
           ContentDepth(std::const_pointer_cast<litehtml::element>(this->shared_from_this())) > clientHeight;
  }

  // Whether what the box holds calls for its horizontal bar: it always shows one, or its content
  // is wider than its client area (the padding box less the room of its vertical bar).
  bool ContentCallsForBarAcross() const {
    const litehtml::overflow across = OverflowAlong(*this, false);
    if (across != litehtml::overflow_scroll && across != litehtml::overflow_auto) return false;
    const int64_t paddingWidth = PaddingWidth();
    if (paddingWidth <= 0) return false;
    return across == litehtml::overflow_scroll ||
           ContentReach(std::const_pointer_cast<litehtml::element>(this->shared_from_this())) >
               paddingWidth - barRoom_;
  }

  // Whether the box as laid out shows its horizontal bar: one that its content calls for, where
  // the box is tall enough to hold it.
  bool ShowsBarAcross() const { return PaddingHeight() >= kScrollbarWidth && ContentCallsForBarAcross(); }

  // A flexible box: the engine lays it out as a block whose items take no room (they are
  // measured instead, see place_element), then the items are laid out in it.
  int RenderFlexBox(int x, int y, int max_width, bool second_pass) {
    struct Nesting {
      Nesting() {
        if (FlexNesting()++ == 0) ++FlexGeneration();
      }
      ~Nesting() { --FlexNesting(); }
    } nesting;
    if (!flex_) flex_ = std::make_unique<FlexLayout>();
    FlexLayout& flex = *flex_;  // a second pass lays the box out again through render()
    flex.Begin(*this);
    measuringItems_ = true;
    const int width = Sized::render(x, y, max_width, second_pass);
    measuringItems_ = false;
    this->m_boxes.clear();
    flex.Arrange(*this, this->m_pos.height);
    return width;
  }

  // How the element was last laid out as an item, and where that left it.
  struct LaidOut {
    uint64_t generation;
    int maxWidth;
    litehtml::css_length cssWidth;
    std::optional<int> flexHeight, parentHeight;
    int x, y;
    litehtml::position pos;
    int width;
    bool Same(uint64_t g, int m, const litehtml::css_length& w, std::optional<int> f, std::optional<int> p) const {
      return g == generation && m == maxWidth && w.is_predefined() == cssWidth.is_predefined() &&
             (w.is_predefined() ? w.predef() == cssWidth.predef()
                                : w.units() == cssWidth.units() && w.val() == cssWidth.val()) &&
             f == flexHeight && p == parentHeight;
    }
  };

  bool IsFlexBox() const override {
    const char* written = Sized::get_style_property(kWrittenDisplay, false, nullptr);
    return (IsFlexDisplay(written) || IsGridDisplay(written)) &&
           Sized::get_style_property("display", false, nullptr) != nullptr;
  }
  void SetFlexHeight(std::optional<int> contentHeight) override { flexHeight_ = contentHeight; }

  // A flexible box's items, and the boxes inside them, are laid out apart from what lies around.
  bool is_floats_holder() const override { return flexBox_ || flexItem_ || Sized::is_floats_holder(); }

  bool get_predefined_height(int& p_height) const override {
    if (placedHeight_) {
      p_height = *placedHeight_;
      return true;
    }
    if (flexItem_ && flexHeight_) {
      p_height = *flexHeight_;
      return true;
    }
    return Sized::get_predefined_height(p_height);
  }

  // The engine moves a block up by the top margin that collapses with its parent's or with its
  // previous sibling's bottom margin, but reads that margin before laying the block out; a
  // block whose own first child's margin then came through it (a heading first in a section
  // first in the body) was moved up by its margin as written and down by the larger one it
  // took in, so the margin counted twice. The block is moved up by the rest.
  int place_element(const litehtml::element::ptr& el, int max_width) override {
    // A flexible box's items in the flow are measured, not placed (see RenderFlexBox).
    if (measuringItems_ && el) {
      const litehtml::element_position position = el->get_element_position();
      if (position != litehtml::element_position_absolute && position != litehtml::element_position_fixed) {
        return flex_->Measure(el, max_width);
      }
    }
    // The engine breaks a line before an inline piece that does not fit by the white space of
    // the block whose lines they are, never by its own: the text of a nobr or of a span that
    // does not wrap broke as the block's. The pieces after the first of such a run stay on
    // the line it starts on.
    const litehtml::white_space blockSpace = this->m_white_space;
    const litehtml::element* run = el && el->is_inline_box() ? UnwrappedRun(*el) : nullptr;
    if (run != nullptr && run == lastRun_) this->m_white_space = litehtml::white_space_nowrap;
    lastRun_ = run;
    const int width = Sized::place_element(el, max_width);
    this->m_white_space = blockSpace;
    if (el && (el->get_element_position() == litehtml::element_position_absolute ||
               el->get_element_position() == litehtml::element_position_fixed)) {
      // The engine lays a placed box out at its place in the flow, its margins, borders and
      // paddings already taken in, and then moves it by them once more: a box without offsets
      // of its own (Bootstrap's check boxes, pulled 20px left into their label's padding) stood
      // twice its margin away. Offsets of its own place it again afterwards.
      litehtml::position& pos = el->get_position();
      pos.x = Rect::Clamped(int64_t{pos.x} - el->content_margins_left());
      pos.y = Rect::Clamped(int64_t{pos.y} - el->content_margins_top());
      // Its place in the flow, where no offsets of its own move it, is where it would have
      // stood as written: a box that is inline there stands after what the line before it
      // holds, at the line's top (the engine put it at the start of the line, below it).
      if (WrittenInline(*el) && !this->m_boxes.empty() && this->m_boxes.back()->get_type() == litehtml::box_line) {
        const litehtml::box& line = *this->m_boxes.back();
        pos.x = Rect::Clamped(int64_t{line.right()} + el->content_margins_left());
        pos.y = Rect::Clamped(int64_t{line.top()} + el->content_margins_top());
      }
      return width;
    }
    const auto* inner = dynamic_cast<const Stacking*>(el.get());
    if (inner == nullptr || inner->MarginTakenIn() <= 0 || this->m_boxes.empty() ||
        this->m_boxes.back()->get_type() != litehtml::box_block || el->is_inline_box() ||
        el->get_float() != litehtml::float_none || !el->in_normal_flow() ||
        el->get_element_position() == litehtml::element_position_fixed) {
      return width;
    }
    litehtml::elements_vector held;
    this->m_boxes.back()->get_elements(held);
    if (held.size() != 1 || held.front() != el) return width;
    // What the engine moved the block up by, and what it would have with the margin taken in.
    const int64_t now = el->margin_top(), before = now - inner->MarginTakenIn();
    int64_t collapsed = 0, wanted = 0;
    if (this->m_boxes.size() == 1) {
      if (!this->collapse_top_margin()) return width;
      collapsed = before;
      wanted = now;
    } else {
      const int64_t previous = this->m_boxes[this->m_boxes.size() - 2]->bottom_margin();
      collapsed = std::min(previous, before);
      wanted = std::min(previous, now);
    }
    const int64_t more = std::max<int64_t>(wanted, 0) - std::max<int64_t>(collapsed, 0);
    if (more > 0) this->m_boxes.back()->y_shift(static_cast<int>(-std::min<int64_t>(more, INT32_MAX)));
    return width;
  }

  // Margins and paddings: percentages of the width of the box laid out in, also for an inline
  // element, which is not laid out as a box of its own.
  void calc_outlines(int parent_width) override {
    for (size_t i = 0; i < std::size(kCalcProperties) && calcs_ != 0; ++i) {
      const CalcProperty& p = kCalcProperties[i];
      if ((calcs_ & (uint32_t{1} << i)) != 0 && p.outline) SetCalc(p, parent_width);
    }
    Sized::calc_outlines(parent_width);
    ownBottomMargin_ = this->m_margins.bottom;
    // The room of the box's vertical bar lies between its padding and its right border.
    this->m_padding.right = Rect::Clamped(int64_t{this->m_padding.right} + barRoom_);
  }

  void draw_children(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip, litehtml::draw_flag flag,
                     int zindex) override {
    TransformedDrawing turned(*this, transform_.get(), &turning_, hdc, x, y, clip);
    if (!turned.Shown()) return;
    clip = turned.Clip();
    TextShadowed shadowed(*this, textShadows_.get());
    if (this->get_display() == litehtml::display_inline) {
      Sized::draw_children(hdc, x, y, clip, flag, zindex);
      return;
    }
    std::optional<int> edge;
    litehtml::position box;
    std::vector<std::pair<int, int>> cutLines;
    if (this->get_overflow() != litehtml::overflow_visible) {
      const char* value = this->get_style_property("text-overflow", false, nullptr);
      if (value != nullptr && platform::EqualsNoCase(std::string_view(value), "ellipsis")) {
        const litehtml::position& pos = this->get_position();
        edge = static_cast<int>(std::clamp<int64_t>(int64_t{pos.x} + x + pos.width, INT32_MIN, INT32_MAX));
        cutLines = LinesPast(*edge, int64_t{x} + pos.x, int64_t{y} + pos.y);
        const litehtml::margins padding = this->get_paddings();
        box = Tamed(int64_t{x} + pos.x - padding.left, int64_t{y} + pos.y - padding.top,
                    int64_t{pos.width} + padding.left + padding.right, int64_t{pos.height} + padding.top + padding.bottom);
      }
    }
    auto* container = static_cast<PageContainer*>(this->get_document()->container());
    container->PushEllipsisEdge(edge, box, cutLines);
    const bool cuts = this->get_overflow() != litehtml::overflow_visible;
    if (cuts) {
      const litehtml::position& pos = this->get_position();
      container->WidenClip(PageContainer::WiderClip{
          Tamed(int64_t{x} + pos.x, int64_t{y} + pos.y, pos.width, pos.height), this->get_paddings()});
    }
    Sized::draw_children(hdc, x, y, clip, flag, zindex);
    if (cuts) container->WidenClip(std::nullopt);
    container->PopEllipsisEdge(hdc);
    if (flag == litehtml::draw_positioned) DrawPassedOn(hdc, x, y, clip, zindex);
  }

  void draw_background(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
    const litehtml::style_display display = this->get_display();
    // An inline element's box is its lines', a table row's its cells': neither is one box.
    std::vector<BoxShadow> shadows;
    if (display != litehtml::display_inline && display != litehtml::display_table_row) shadows = Shadows();
    CastShadows(hdc, x, y, shadows, false);
    std::optional<BlocksInLineSetAside> aside;
    if (display == litehtml::display_inline) aside.emplace(*this);
    Sized::draw_background(hdc, x, y, clip);
    aside.reset();
    CastShadows(hdc, x, y, shadows, true);
  }

  // Words cut into parts (see WordParts) by the element's block, where its lines break.
  void CutWord(const litehtml::element::ptr& word, const std::vector<std::string>& parts) override {
    auto at = std::find(this->m_children.begin(), this->m_children.end(), word);
    if (at == this->m_children.end() || parts.size() < 2) return;
    CutText cut{word, {}};
    for (const std::string& part : parts) {
      auto piece = std::make_shared<litehtml::el_text>(part.c_str(), this->get_document());
      piece->parent(this->shared_from_this());
      piece->parse_styles(false);
      cut.parts.push_back(std::move(piece));
    }
    at = this->m_children.erase(at);
    this->m_children.insert(at, cut.parts.begin(), cut.parts.end());
    cutWords_.push_back(std::move(cut));
  }

  void JoinWords() override {
    for (auto cut = cutWords_.rbegin(); cut != cutWords_.rend(); ++cut) {
      auto at = std::find(this->m_children.begin(), this->m_children.end(), cut->parts.front());
      if (at == this->m_children.end() || this->m_children.end() - at < static_cast<ptrdiff_t>(cut->parts.size())) {
        continue;
      }
      at = this->m_children.erase(at, at + static_cast<ptrdiff_t>(cut->parts.size()));
      this->m_children.insert(at, cut->word);
    }
    cutWords_.clear();
  }

 protected:
  // The element's box shadows; none without a box-shadow, or with one that is not valid.
  std::vector<BoxShadow> Shadows() const {
    std::vector<BoxShadow> shadows;
    const char* value = this->get_style_property("box-shadow", false, nullptr);
    if (value == nullptr || *value == 0 || !this->have_parent() ||
        !ParseBoxShadows(value, this->get_font_size(), &shadows)) {
      shadows.clear();
    }
    return shadows;
  }

  // Draws the outer or the inset ones of `shadows` for the element drawn at x, y.
  void CastShadows(litehtml::uint_ptr hdc, int x, int y, const std::vector<BoxShadow>& shadows, bool inset) {
    if (shadows.empty() || std::none_of(shadows.begin(), shadows.end(), [&](const BoxShadow& s) { return s.inset == inset; }))
      return;
    const litehtml::position& pos = this->get_position();
    const litehtml::margins padding = this->get_paddings(), border = this->get_borders();
    const litehtml::position box =
        Tamed(int64_t{pos.x} + x - padding.left - border.left, int64_t{pos.y} + y - padding.top - border.top,
              int64_t{pos.width} + padding.left + padding.right + border.left + border.right,
              int64_t{pos.height} + padding.top + padding.bottom + border.top + border.bottom);
    const litehtml::border_radiuses radius = this->m_css_borders.radius.calc_percents(box.width, box.height);
    const litehtml::web_color colour = this->get_color("color", true, litehtml::web_color(0, 0, 0));
    auto* container = static_cast<PageContainer*>(this->get_document()->container());
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    if (!inset) {
      container->DrawShadows(cr, box, radius, shadows, colour);
      return;
    }
    // Inside the borders, the corners rounded as the padding box's are: by the border's
    // radius less the border's width, never below square.
    litehtml::border_radiuses inner = radius;
    auto less = [](int& v, int by) { v = std::max(0, v - by); };
    less(inner.top_left_x, border.left), less(inner.top_left_y, border.top);
    less(inner.top_right_x, border.right), less(inner.top_right_y, border.top);
    less(inner.bottom_left_x, border.left), less(inner.bottom_left_y, border.bottom);
    less(inner.bottom_right_x, border.right), less(inner.bottom_right_y, border.bottom);
    const litehtml::position paddingBox =
        Tamed(int64_t{box.x} + border.left, int64_t{box.y} + border.top,
              std::max<int64_t>(0, int64_t{box.width} - border.left - border.right),
              std::max<int64_t>(0, int64_t{box.height} - border.top - border.bottom));
    container->DrawInsetShadows(cr, paddingBox, inner, shadows, colour);
  }

 private:
  litehtml::css_length* Slot(CalcSlot slot) {
    switch (slot) {
      case CalcSlot::kWidth: return &this->m_css_width;
      case CalcSlot::kMinWidth: return &this->m_css_min_width;
      case CalcSlot::kMaxWidth: return &this->m_css_max_width;
      case CalcSlot::kHeight: return &this->m_css_height;
      case CalcSlot::kMinHeight: return &this->m_css_min_height;
      case CalcSlot::kMaxHeight: return &this->m_css_max_height;
      case CalcSlot::kLeft: return &this->m_css_offsets.left;
      case CalcSlot::kRight: return &this->m_css_offsets.right;
      case CalcSlot::kTop: return &this->m_css_offsets.top;
      case CalcSlot::kBottom: return &this->m_css_offsets.bottom;
      case CalcSlot::kMarginTop: return &this->m_css_margins.top;
      case CalcSlot::kMarginRight: return &this->m_css_margins.right;
      case CalcSlot::kMarginBottom: return &this->m_css_margins.bottom;
      case CalcSlot::kMarginLeft: return &this->m_css_margins.left;
      case CalcSlot::kPaddingTop: return &this->m_css_padding.top;
      case CalcSlot::kPaddingRight: return &this->m_css_padding.right;
      case CalcSlot::kPaddingBottom: return &this->m_css_padding.bottom;
      case CalcSlot::kPaddingLeft: return &this->m_css_padding.left;
      case CalcSlot::kLineHeight:
      case CalcSlot::kFontSize: break;
    }
    return nullptr;
  }

  // The height a percentage of the element's height is of: its parent's where that is set,
  // the view's for the root; none where it depends on the content (the percentage then counts
  // as "auto").
  std::optional<double> ContainingHeight() const {
    const litehtml::element::ptr parent = this->parent();
    int height = 0;
    if (parent) return parent->get_predefined_height(height) ? std::optional<double>(height) : std::nullopt;
    litehtml::position client;
    this->get_document()->container()->get_client_rect(client);
    return client.height;
  }

  // Whether the element's display as the page's sheets give it is inline-level: an element
  // that none gives one is inline, as the engine takes it.
  static bool WrittenInline(const litehtml::element& el) {
    const char* display = el.get_style_property("display", false, nullptr);
    return display == nullptr || *display == 0 || std::strncmp(display, "inline", 6) == 0;
  }

  // A box of no height of its own whose horizontal scroll bar shows (its content is wider than
  // it, or it always shows one) grows by the bar's height, so that the bar takes no room from
  // its content (as the page measures it, see ElementBox::ClientHeight).
  void GrowForBarAcross() {
    const litehtml::style_display display = this->get_display();
    if (!this->m_css_height.is_predefined() ||
        (display != litehtml::display_block && display != litehtml::display_inline_block &&
         display != litehtml::display_list_item)) {
      return;
    }
    if (!ContentCallsForBarAcross()) return;
    this->m_pos.height = Rect::Clamped(int64_t{this->m_pos.height} + kScrollbarWidth);
  }

  // The engine reads max-height but lays a box out without it: a box taller than it is made
  // that tall (never below its min-height, which wins), its content overflowing. A percentage
  // of a block without a height of its own holds nothing.
  void HoldToMaxHeight() {
    const litehtml::style_display display = this->get_display();
    if (this->m_css_max_height.is_predefined() ||
        (display != litehtml::display_block && display != litehtml::display_inline_block &&
         display != litehtml::display_list_item)) {
      return;
    }
    auto pixels = [&](const litehtml::css_length& length) -> std::optional<int64_t> {
      if (length.is_predefined()) return std::nullopt;
      int base = 0;
      if (length.units() == litehtml::css_units_percentage) {
        const std::optional<double> height = ContainingHeight();
        if (!height) return std::nullopt;
        base = static_cast<int>(*height);
      }
      litehtml::css_length copy = length;
      int64_t v = this->get_document()->cvt_units(copy, this->get_font_size(), base);
      // A border box's height holds its paddings and borders; the engine's is the content's.
      if (this->m_box_sizing == litehtml::box_sizing_border_box) {
        v -= int64_t{this->m_padding.top} + this->m_padding.bottom + this->m_borders.top + this->m_borders.bottom;
      }
      return std::max<int64_t>(0, v);
    };
    std::optional<int64_t> most = pixels(this->m_css_max_height);
    if (!most) return;
    if (const std::optional<int64_t> least = pixels(this->m_css_min_height)) most = std::max(*most, *least);
    if (this->m_pos.height > *most) this->m_pos.height = static_cast<int>(*most);
  }

  // One of the box's lengths from its calc() and what its percentage is of. Without that (or
  // with a calc() the adapter did not vouch for) the length is the engine's reading: "auto",
  // "none", or nothing for a margin or a padding.
  void SetCalc(const CalcProperty& p, std::optional<double> base) {
    litehtml::css_length* slot = Slot(p.slot);
    if (slot == nullptr) return;
    CalcLength length;
    if (!ParseCalc(Sized::get_style_property(p.name, false, ""), &length) || (!base && length.percent != 0)) {
      if (p.outline) slot->set_value(0, litehtml::css_units_px);
      else slot->predef(0);
      return;
    }
    double pixels = length.At(base.value_or(0), this->get_font_size(), box_style::ViewOf(*this));
    if (!p.mayBeNegative) pixels = std::max(0.0, pixels);
    slot->set_value(static_cast<float>(std::clamp(pixels, -1e6, 1e6)), litehtml::css_units_px);
  }

  // A font size or a line height that comes from the parent is the length the parent worked
  // out, as CSS inherits it. The engine hands down the parent's written value and works it out
  // again against this element's font: an icon font's `font-size: inherit` under a parent of
  // 1.33em came out 1.33 times the parent's size, and a line height of 2em, read under that
  // larger font, taller still. A number (`line-height: 1.5`) is handed down as it stands, as
  // CSS hands it down. Null where the engine's value stands.
  const char* InheritedComputed(const char* name, const char* value) const {
    if (name == nullptr || value == nullptr) return nullptr;
    const litehtml::element::ptr parent = this->parent();
    if (!parent) return nullptr;
    const bool fontSize = std::strcmp(name, "font-size") == 0;
    if (!fontSize && std::strcmp(name, "line-height") != 0) return nullptr;
    const char* own = this->m_style.get_property(name);
    const bool inherits = own != nullptr && platform::EqualsNoCase(std::string_view(own), "inherit");
    if (fontSize) {
      if (!inherits) return nullptr;
      if (!fontTexts_) fontTexts_ = std::make_unique<std::array<std::string, 3>>();
      (*fontTexts_)[0] = PixelText(parent->get_font_size());
      return (*fontTexts_)[0].c_str();
    }
    if (own != nullptr && !inherits) return nullptr;
    litehtml::css_length length;
    length.fromString(value, "normal");
    if (length.is_predefined() || IsCalc(value)) return nullptr;
    const litehtml::css_units units = length.units();
    if (units != litehtml::css_units_em && units != litehtml::css_units_ex && units != litehtml::css_units_percentage) {
      return nullptr;
    }
    if (!fontTexts_) fontTexts_ = std::make_unique<std::array<std::string, 3>>();
    (*fontTexts_)[1] = PixelText(parent->line_height());
    return (*fontTexts_)[1].c_str();
  }

  litehtml::css_length OfTheView(const litehtml::css_length& length, bool across) const {
    if (length.is_predefined() || length.units() != litehtml::css_units_percentage ||
        this->get_element_position() != litehtml::element_position_absolute) {
      return length;
    }
    for (litehtml::element::ptr up = this->parent(); up; up = up->parent()) {
      if (up->get_element_position() != litehtml::element_position_static) return length;
    }
    litehtml::position view;
    this->get_document()->container()->get_client_rect(view);
    litehtml::css_length pixels;
    const int of = across ? view.width : view.height;
    pixels.set_value(static_cast<float>(length.calc_percent(of)), litehtml::css_units_px);
    return pixels;
  }

  // An outline: a border's line of its own drawn round the border box (beyond it by the
  // outline's offset), which takes no room in the layout.
  struct OutlineLine {
    int width = 0;
    int offset = 0;
    litehtml::border_style style = litehtml::border_style_solid;
    litehtml::web_color colour;
  };

  std::optional<OutlineLine> ReadOutline(const litehtml::web_color& text) {
    const char* style = Sized::get_style_property("outline-style", false, nullptr);
    if (style == nullptr) return std::nullopt;
    // "auto" asks for the platform's own line: the focus ring, drawn round the focused element.
    const std::string word = platform::ToLowerAscii(style);
    const int index = litehtml::value_index(word.c_str(), border_style_strings, -1);
    if (index <= litehtml::border_style_hidden) return std::nullopt;
    OutlineLine o;
    o.style = static_cast<litehtml::border_style>(index);
    const auto pixels = [&](const char* property, const char* initial) {
      const std::string value = platform::ToLowerAscii(Sized::get_style_property(property, false, initial));
      if (value == "thin") return 1;
      if (value == "medium") return 3;
      if (value == "thick") return 5;
      return static_cast<int>(std::clamp(std::lround(Pixels(value.c_str())), -100000L, 100000L));
    };
    o.width = std::clamp(pixels("outline-width", "medium"), 0, 1000);
    if (o.width == 0) return std::nullopt;
    o.offset = std::clamp(pixels("outline-offset", "0"), -1000, 1000);
    const char* colour = Sized::get_style_property("outline-color", false, nullptr);
    const std::string named = colour != nullptr ? platform::ToLowerAscii(colour) : std::string();
    o.colour = named.empty() || named == "currentcolor" || named == "invert"
                   ? text
                   : litehtml::web_color::from_string(colour, this->get_document()->container());
    return o;
  }

  void DrawOutline(litehtml::uint_ptr hdc, int x, int y) {
    std::vector<litehtml::position> boxes;
    if (this->get_display() == litehtml::display_inline && !this->is_replaced()) {
      // Round each of the boxes the element's lines hold.
      litehtml::position::vector lines;
      this->get_inline_boxes(lines);
      for (litehtml::position box : lines) {
        box.x += x;
        box.y += y;
        boxes.push_back(box);
      }
    } else {
      litehtml::position box = this->m_pos;
      box.x += x - this->m_padding.left - this->m_borders.left;
      box.y += y - this->m_padding.top - this->m_borders.top;
      box.width += this->m_padding.left + this->m_padding.right + this->m_borders.left + this->m_borders.right;
      box.height += this->m_padding.top + this->m_padding.bottom + this->m_borders.top + this->m_borders.bottom;
      boxes.push_back(box);
    }
    const OutlineLine& o = *outline_;
    litehtml::borders line;
    for (litehtml::border* side : {&line.top, &line.right, &line.bottom, &line.left}) {
      side->width = o.width;
      side->style = o.style;
      side->color = o.colour;
    }
    const int64_t out = int64_t{o.width} + o.offset;
    for (const litehtml::position& box : boxes) {
      const int64_t width = int64_t{box.width} + 2 * out, height = int64_t{box.height} + 2 * out;
      if (width <= 0 || height <= 0) continue;
      const litehtml::position round(Clamped(box.x - out), Clamped(box.y - out), Clamped(width), Clamped(height));
      // Round corners of the box are followed, each as far out as the line lies.
      line.radius = this->m_css_borders.radius.calc_percents(box.width, box.height);
      for (int* corner : {&line.radius.top_left_x, &line.radius.top_left_y, &line.radius.top_right_x,
                          &line.radius.top_right_y, &line.radius.bottom_left_x, &line.radius.bottom_left_y,
                          &line.radius.bottom_right_x, &line.radius.bottom_right_y}) {
        if (*corner > 0) *corner = Clamped(std::max<int64_t>(0, *corner + out));
      }
      this->get_document()->container()->draw_borders(hdc, line, round, false);
    }
  }

  static int Clamped(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); }

  // The text shadows the element's own style asks for ("none": none); null without one or
  // with one that is not valid, as browsers leave it out: its parent's are its own then.
  std::unique_ptr<std::vector<BoxShadow>> OwnTextShadows() const {
    const char* value = Sized::get_style_property("text-shadow", false, nullptr);
    if (value == nullptr || *value == 0) return nullptr;
    auto shadows = std::make_unique<std::vector<BoxShadow>>();
    if (platform::EqualsNoCase(std::string_view(value), "none")) return shadows;
    if (!ParseBoxShadows(value, this->get_font_size(), shadows.get())) return nullptr;
    // A text shadow spreads nothing and is never inside.
    for (const BoxShadow& s : *shadows) {
      if (s.inset || s.spread != 0) return nullptr;
    }
    return shadows;
  }

  // While the element's children are drawn, its own text shadows are those of its text.
  class TextShadowed {
   public:
    TextShadowed(DrawnTag& tag, const std::vector<BoxShadow>* shadows)
        : container_(shadows != nullptr ? static_cast<PageContainer*>(tag.get_document()->container()) : nullptr) {
      if (container_ != nullptr) before_ = container_->SetTextShadows(shadows);
    }
    ~TextShadowed() {
      if (container_ != nullptr) container_->SetTextShadows(before_);
    }
    TextShadowed(const TextShadowed&) = delete;
    TextShadowed& operator=(const TextShadowed&) = delete;

   private:
    PageContainer* container_;
    const std::vector<BoxShadow>* before_ = nullptr;
  };

  // While a fixed box is drawn, the cuts of the boxes it lies in are set aside.
  class InTheView {
   public:
    explicit InTheView(DrawnTag& tag)
        : container_(tag.get_element_position() == litehtml::element_position_fixed
                         ? static_cast<PageContainer*>(tag.get_document()->container())
                         : nullptr) {
      if (container_ != nullptr) clips_ = container_->SetClipsAside();
    }
    ~InTheView() {
      if (container_ != nullptr) container_->PutClipsBack(std::move(clips_));
    }
    InTheView(const InTheView&) = delete;
    InTheView& operator=(const InTheView&) = delete;

   private:
    PageContainer* container_;
    std::vector<PageContainer::Clip> clips_;
  };

  // The boxes passed on to this context at the level, each drawn where it lies: its parents'
  // places added up from this box's.
  void DrawPassedOn(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip, int zindex) {
    const std::vector<litehtml::element::ptr> passed = passed_;
    for (const litehtml::element::ptr& el : passed) {
      if (el->get_zindex() != zindex || !el->is_visible()) continue;
      int64_t left = int64_t{x} + this->m_pos.x, top = int64_t{y} + this->m_pos.y;
      bool shown = true;
      for (litehtml::element::ptr up = el->parent(); up && up.get() != this; up = up->parent()) {
        shown = shown && up->is_visible();
        left += up->get_position().x;
        top += up->get_position().y;
      }
      if (!shown) continue;
      const int ox = static_cast<int>(std::clamp<int64_t>(left, INT32_MIN / 2, INT32_MAX / 2));
      const int oy = static_cast<int>(std::clamp<int64_t>(top, INT32_MIN / 2, INT32_MAX / 2));
      el->draw(hdc, ox, oy, clip);
      el->draw_stacking_context(hdc, ox, oy, clip, true);
    }
  }

  struct CutText {
    litehtml::element::ptr word;
    litehtml::elements_vector parts;
  };

  int TextBreaking() const override {
    if (textBreaking_ < 0) textBreaking_ = WordBreaking(*this);
    return textBreaking_;
  }

  void JoinCutWords() {
    for (const std::weak_ptr<litehtml::element>& weak : cutIn_) {
      if (const litehtml::element::ptr el = weak.lock()) {
        if (auto* parts = dynamic_cast<WordParts*>(el.get())) parts->JoinWords();
      }
    }
    cutIn_.clear();
  }

  // The outermost inline element round `el`, inside this block, whose text does not wrap
  // (nowrap or pre) where the block's does; null for none.
  const litehtml::element* UnwrappedRun(const litehtml::element& el) const {
    const litehtml::white_space own = this->m_white_space;
    if (own == litehtml::white_space_nowrap || own == litehtml::white_space_pre) return nullptr;
    const litehtml::element* run = nullptr;
    for (litehtml::element::ptr at = el.parent(); at && at.get() != this; at = at->parent()) {
      const litehtml::white_space space = at->get_white_space();
      if (space != litehtml::white_space_nowrap && space != litehtml::white_space_pre) break;
      if (!at->is_inline_box() && at->get_display() != litehtml::display_inline) break;
      run = at.get();
    }
    return run;
  }

  // How a text may break inside its words: 0 not at all, 1 where a word alone is longer than
  // its line (overflow-wrap, word-wrap), 2 between any two letters (word-break: break-all).
  static int WordBreaking(const litehtml::element& parent) {
    const litehtml::white_space space = parent.get_white_space();
    if (space == litehtml::white_space_nowrap || space == litehtml::white_space_pre) return 0;
    auto is = [&](const char* name, const char* want) {
      const char* value = parent.get_style_property(name, true, nullptr);
      return value != nullptr && platform::EqualsNoCase(std::string_view(value), want);
    };
    if (is("word-break", "break-all")) return 2;
    if (is("word-break", "break-word") || is("overflow-wrap", "break-word") || is("overflow-wrap", "anywhere") ||
        is("word-wrap", "break-word") || is("word-wrap", "anywhere")) {
      return 1;
    }
    return 0;
  }

  // Cuts the words of the lines just laid out that may break inside: every word that may break
  // anywhere, where a line broke or ran past the box; a word longer than the box's width into
  // parts as long as the width, each then a line of its own as browsers break it. A width of 1
  // or less is the engine's measure of the least width the content needs, which a word that
  // breaks only when it must does not lessen. True if any was cut.
  bool CutLongWords(int maxWidth) {
    if (this->get_display() == litehtml::display_inline || cutIn_.size() != 0) return false;
    const int64_t width = this->m_pos.width;
    size_t lines = 0;
    for (const auto& box : this->m_boxes) lines += box->get_type() == litehtml::box_line;
    if (lines == 0) return false;
    auto* container = static_cast<PageContainer*>(this->get_document()->container());
    std::vector<std::pair<litehtml::element::ptr, std::vector<std::string>>> cuts;
    const litehtml::element* lastParent = nullptr;
    int mode = 0;
    for (const auto& box : this->m_boxes) {
      if (box->get_type() != litehtml::box_line) continue;
      litehtml::elements_vector items;
      box->get_elements(items);
      for (const litehtml::element::ptr& el : items) {
        if (dynamic_cast<const litehtml::el_text*>(el.get()) == nullptr || el->is_white_space()) continue;
        const litehtml::element::ptr parent = el->parent();
        if (!parent) continue;
        int64_t right = int64_t{el->get_position().x} + el->get_position().width;
        for (litehtml::element::ptr up = parent; up && up.get() != this; up = up->parent()) right += up->get_position().x;
        const bool past = right > width;
        if (!past && lines < 2) continue;
        if (parent.get() != lastParent) {
          const auto* own = dynamic_cast<const WordParts*>(parent.get());
          mode = own != nullptr ? own->TextBreaking() : WordBreaking(*parent);
          lastParent = parent.get();
        }
        if (mode == 0 || (mode == 1 && (!past || maxWidth <= 1))) continue;
        std::string word;
        el->get_text(word);
        const std::vector<std::pair<size_t, int>> ends = container->ClusterEnds(word.c_str(), el->get_font());
        if (ends.size() < 2) continue;
        std::vector<std::string> parts;
        size_t from = 0;
        int64_t fromX = 0;
        for (size_t i = 0; i < ends.size(); ++i) {
          const size_t start = i == 0 ? 0 : ends[i - 1].first;
          // A part ends before the cluster that would take it past the width (a part has one
          // cluster at least); every cluster is a part of its own where any two may part.
          if (start > from && (mode == 2 || ends[i].second - fromX > width)) {
            parts.push_back(word.substr(from, start - from));
            from = start;
            fromX = i == 0 ? 0 : ends[i - 1].second;
          }
        }
        parts.push_back(word.substr(from));
        if (parts.size() > 1) cuts.emplace_back(el, std::move(parts));
      }
    }
    for (const auto& [word, parts] : cuts) {
      const litehtml::element::ptr parent = word->parent();
      auto* holder = dynamic_cast<WordParts*>(parent.get());
      if (holder == nullptr) continue;
      holder->CutWord(word, parts);
      if (std::none_of(cutIn_.begin(), cutIn_.end(), [&](const auto& w) { return w.lock() == parent; })) {
        cutIn_.push_back(parent);
      }
    }
    return !cutIn_.empty();
  }

  // How far an element's vertical-align raises it and what it holds above its parent's
  // baseline, in pixels (below 0: lowers), where the engine leaves it on the baseline: super by
  // a third of the parent's em, sub down by a fifth of it, a length by itself, a percentage of
  // the element's own line height.
  static int64_t Raise(const litehtml::element& el) {
    const char* value = el.get_style_property("vertical-align", false, nullptr);
    if (value == nullptr || *value == 0) return 0;
    const std::string_view v(value);
    const litehtml::element::ptr parent = el.parent();
    const double parentFont = parent ? parent->get_font_size() : el.get_font_size();
    if (platform::EqualsNoCase(v, "super")) return std::lround(parentFont / 3);
    if (platform::EqualsNoCase(v, "sub")) return -std::lround(parentFont / 5);
    if (!std::isdigit(static_cast<unsigned char>(v[0])) && v[0] != '-' && v[0] != '+' && v[0] != '.') return 0;
    litehtml::css_length length;
    length.fromString(value, "", 0);
    if (length.is_predefined()) return 0;
    double pixels = 0;
    if (length.units() == litehtml::css_units_percentage) {
      pixels = length.val() * el.line_height() / 100.0;
    } else {
      pixels = el.get_document()->cvt_units(length, el.get_font_size());
    }
    return std::lround(std::clamp(pixels, -1e6, 1e6));
  }

  // The engine sets text raised or lowered by its vertical-align on the baseline: it is moved
  // here, each line made as much taller as what is moved reaches past it, the lines below moved
  // down by that.
  void RaiseInLines() {
    if (this->get_display() == litehtml::display_inline) return;
    int64_t moved = 0;
    for (const auto& box : this->m_boxes) {
      if (moved != 0) box->y_shift(static_cast<int>(moved));
      if (box->get_type() != litehtml::box_line) continue;
      litehtml::elements_vector items;
      box->get_elements(items);
      int64_t above = 0, below = 0;
      for (const litehtml::element::ptr& el : items) {
        int64_t raise = 0, dy = 0;
        for (litehtml::element::ptr up = el; up && up.get() != this; up = up->parent()) {
          if (dynamic_cast<const litehtml::el_text*>(up.get()) == nullptr) raise += Raise(*up);
          if (up != el) dy += up->get_position().y;
        }
        if (raise == 0) continue;
        litehtml::position& pos = el->get_position();
        pos.y = static_cast<int>(std::clamp<int64_t>(pos.y - raise, -(int64_t{1} << 29), int64_t{1} << 29));
        above = std::max(above, box->top() - (dy + pos.y));
        below = std::max(below, dy + pos.y + pos.height - box->bottom());
      }
      above = std::min<int64_t>(above, 1 << 20), below = std::min<int64_t>(below, 1 << 20);
      if (above > 0) box->y_shift(static_cast<int>(above));
      moved = std::min<int64_t>(moved + above + below, 1 << 29);
    }
    if (moved > 0 && this->m_css_height.is_predefined()) {
      this->m_pos.height = static_cast<int>(std::min<int64_t>(this->m_pos.height + moved, INT32_MAX));
    }
  }

  // The tops and bottoms (drawing coordinates, the content box at left, top) of the lines whose
  // text runs past `edge`.
  std::vector<std::pair<int, int>> LinesPast(int edge, int64_t left, int64_t top) const {
    std::vector<std::pair<int, int>> lines;
    for (const auto& box : this->m_boxes) {
      if (box->get_type() != litehtml::box_line) continue;
      litehtml::elements_vector items;
      box->get_elements(items);
      int64_t high = INT64_MAX, low = INT64_MIN;
      bool past = false;
      for (const litehtml::element::ptr& el : items) {
        int64_t dx = left, dy = top;
        for (litehtml::element::ptr up = el->parent(); up && up.get() != this; up = up->parent()) {
          dx += up->get_position().x;
          dy += up->get_position().y;
        }
        const litehtml::position& pos = el->get_position();
        past = past || dx + pos.x + pos.width > edge;
        high = std::min(high, dy + pos.y);
        low = std::max(low, dy + pos.y + pos.height);
      }
      if (past && high < low) {
        lines.emplace_back(static_cast<int>(std::clamp<int64_t>(high, INT32_MIN, INT32_MAX)),
                           static_cast<int>(std::clamp<int64_t>(low, INT32_MIN, INT32_MAX)));
      }
    }
    return lines;
  }

  // A letter-spacing or word-spacing in pixels, as inherited; 0 for "normal" and for what is no
  // length. An em is the element's own font's.
  double Spacing(const char* name) const {
    const char* value = Sized::get_style_property(name, true, nullptr);
    if (value == nullptr || *value == 0 || platform::EqualsNoCase(std::string_view(value), "normal")) return 0;
    return Pixels(value);
  }

  // A length of the element's style in pixels, a calc() worked out against its font; 0 for a
  // keyword, a percentage or what is no length.
  double Pixels(const char* value) const {
    double pixels = 0;
    if (IsCalc(value)) {
      return EvaluateCalc(value, 0, this->get_font_size(), &pixels, box_style::ViewOf(*this)) ? pixels : 0;
    }
    litehtml::css_length length;
    length.fromString(value, "normal", 0);
    if (length.is_predefined() || length.units() == litehtml::css_units_percentage) return 0;
    if (length.units() == litehtml::css_units_px || length.units() == litehtml::css_units_none) return length.val();
    if (length.units() == litehtml::css_units_em) return length.val() * this->get_font_size();
    return this->get_document()->cvt_units(length, this->get_font_size());
  }

  bool is_nth_child(const litehtml::element::ptr& el, int num, int off, bool of_type) const override {
    return NthAmongSiblings(this->m_children, el, num, off, of_type, false);
  }
  bool is_nth_last_child(const litehtml::element::ptr& el, int num, int off, bool of_type) const override {
    return NthAmongSiblings(this->m_children, el, num, off, of_type, true);
  }
  bool is_only_child(const litehtml::element::ptr& el, bool of_type) const override {
    return OnlyAmongSiblings(this->m_children, el, of_type);
  }

  // White space between a table's (or a row's, or a row group's) parts, or before or after
  // them, is no part of it (CSS's anonymous table objects), nor is a ::before or ::after that
  // shows nothing: the engine made a cell of the white space and the empty ::before (a sheet
  // that sizes every element's ::before makes one) ahead of the buttons written into a
  // justified button group, a column that took the group's width from them.
  void DropWhiteSpaceBetweenTableParts() {
    auto nothing = [](const litehtml::element::ptr& el) {
      if (!el) return false;
      if (el->is_white_space()) return true;
      const litehtml::tchar_t* tag = el->get_tagName();
      return tag != nullptr && (std::strcmp(tag, "::before") == 0 || std::strcmp(tag, "::after") == 0) &&
             el->get_children_count() == 0;
    };
    auto& children = this->m_children;
    litehtml::elements_vector kept;
    kept.reserve(children.size());
    for (size_t i = 0; i < children.size();) {
      if (!nothing(children[i])) {
        kept.push_back(children[i++]);
        continue;
      }
      size_t end = i;
      while (end < children.size() && nothing(children[end])) ++end;
      const bool partBefore = i == 0 || IsTablePart(children[i - 1]);
      const bool partAfter = end == children.size() || IsTablePart(children[end]);
      if (!partBefore || !partAfter) {
        kept.insert(kept.end(), children.begin() + static_cast<std::ptrdiff_t>(i),
                    children.begin() + static_cast<std::ptrdiff_t>(end));
      }
      i = end;
    }
    children = std::move(kept);
  }

  static bool IsTablePart(const litehtml::element::ptr& el) {
    if (!el) return false;
    switch (el->get_display()) {
      case litehtml::display_table_row:
      case litehtml::display_table_row_group:
      case litehtml::display_table_header_group:
      case litehtml::display_table_footer_group:
      case litehtml::display_table_caption:
      case litehtml::display_table_column:
      case litehtml::display_table_column_group:
      case litehtml::display_table_cell:
        return true;
      default:
        return false;
    }
  }

  // Cells written straight into a table, beside boxes that are no table parts, share one row
  // (CSS's anonymous table objects): the engine put each of them in a row of its own, an input
  // group's addon above its field, each the table's whole width. Each run of children that are
  // not rows, row groups, captions or columns, and holds a cell, goes into a row of its own
  // making; the engine then wraps the row's boxes that are no cells in a cell, as it does in a
  // row a page wrote.
  void GroupLooseCellsIntoRows() {
    auto isCell = [](const litehtml::element::ptr& el) { return el->get_display() == litehtml::display_table_cell; };
    auto isTablePart = [&](const litehtml::element::ptr& el) { return IsTablePart(el) && !isCell(el); };
    auto& children = this->m_children;
    bool cells = false, others = false;
    for (const litehtml::element::ptr& child : children) {
      if (child->is_white_space()) continue;
      if (isCell(child)) {
        cells = true;
      } else if (!isTablePart(child)) {
        others = true;
      }
    }
    if (!cells || !others) return;
    litehtml::elements_vector grouped;
    std::vector<std::shared_ptr<litehtml::html_tag>> made;
    for (const litehtml::element::ptr& child : children) {
      if (isTablePart(child)) {
        grouped.push_back(child);
        continue;
      }
      if (made.empty() || grouped.back() != made.back()) {
        made.push_back(std::make_shared<litehtml::html_tag>(this->get_document()));
        made.back()->add_style("display: table-row", "");
        made.back()->parent(this->shared_from_this());
        grouped.push_back(made.back());
      }
      made.back()->appendChild(child);
    }
    children = std::move(grouped);
    for (const auto& row : made) row->parse_styles(false);
  }

  // The engine asks for a weight it finds among its named values ("100" to "700") as 400, and
  // reads any other as a number: a weight of 600 or 700 came out regular. The same number with
  // a space before it is not among those names, and reads as itself.
  static const char* EngineWeight(const char* weight) {
    static const char* const kNumbers[] = {" 100", " 200", " 300", " 400", " 500", " 600", " 700"};
    if (weight == nullptr) return weight;
    for (const char* number : kNumbers) {
      if (std::strcmp(weight, number + 1) == 0) return number;
    }
    return weight;
  }

  const char* SpacedFamily(const char* family) const {
    const double letters = Spacing("letter-spacing"), words = Spacing("word-spacing");
    const char* variant = Sized::get_style_property("font-variant", true, nullptr);
    const bool smallCaps = variant != nullptr && platform::EqualsNoCase(std::string_view(variant), "small-caps");
    if (letters == 0 && words == 0 && !smallCaps) return family;
    if (!fontTexts_) fontTexts_ = std::make_unique<std::array<std::string, 3>>();
    std::string& text = (*fontTexts_)[2];
    text = family == nullptr || *family == 0 || platform::EqualsNoCase(std::string_view(family), "inherit")
               ? this->get_document()->container()->get_default_font_name()
               : family;
    text += kSpacingMark;
    text += PixelText(letters) + "," + PixelText(words);
    if (smallCaps) text += ",small-caps";
    return text.c_str();
  }

  std::vector<CutText> cutWords_;  // its own words cut into parts by the last layout
  std::vector<std::weak_ptr<litehtml::element>> cutIn_;  // as a block: where its lines cut words
  const litehtml::element* lastRun_ = nullptr;  // as a block: the unwrapped run of the last piece placed
  mutable uint32_t calcs_ = 0;  // the kCalcProperties the layout works out, a bit each
  mutable int textBreaking_ = -1;  // TextBreaking(), or -1 before it was read
  bool choosingFont_ = false;
  int marginTakenIn_ = 0;
  int ownBottomMargin_ = 0;  // as its style gives it, before a last child's came through
  bool tagKept_ = false;
  bool flexBox_ = false, flexItem_ = false, measuringItems_ = false;
  // The room its last layout made for its vertical bar (0 or the bar's width), whether that
  // layout decided it (none: not a box that lays its content out beside a bar), and whether
  // that layout is under way.
  int barRoom_ = 0;
  std::optional<bool> barDecided_;
  bool decidingBar_ = false;
  std::optional<int> flexHeight_;  // as the flexible box it is an item of sets it
  std::optional<int> placedHeight_;  // while it arranges its items in the height its offsets give
  std::unique_ptr<FlexLayout> flex_;
  std::unique_ptr<LaidOut> laidOut_;
  mutable std::unique_ptr<std::array<std::string, 3>> fontTexts_;  // font-size, line-height, family
  std::vector<litehtml::element::ptr> passed_;
  std::unique_ptr<Transform> transform_;  // none without one
  int turning_ = 0;  // its drawing steps (or pointer tests) under way, which turn it once
  std::unique_ptr<std::vector<BoxShadow>> textShadows_;  // its own; none: its parent's
  // What an element standing as its block's padding box was (see StandAsPaddingBox).
  struct Standing {
    litehtml::position pos;
    litehtml::margins margins;
    litehtml::margins borders;
  };
  std::optional<Standing> standing_;
  // The offsets of a box whose offset was set aside while the engine placed it, and which ways.
  struct SetAside {
    litehtml::css_offsets offsets;
    bool across = false;
    bool down = false;
  };
  std::optional<SetAside> aside_;
  std::optional<OutlineLine> outline_;  // none without one
};

// A picture casts its outer shadows as a box does; the engine draws its background, the
// picture and its borders in one step of its own. An inset shadow would lie under the picture.
class ShadowedPicture : public DrawnTag<litehtml::el_image> {
 public:
  using DrawnTag::DrawnTag;

  // Its picture is fitted into its content box as its object-fit and object-position ask; the
  // engine stretched every picture over its box (an avatar's photo came out squeezed).
  void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
    CastShadows(hdc, x, y, Shadows(), false);
    auto* container = static_cast<PageContainer*>(this->get_document()->container());
    container->FitNextPicture(Fitted());
    DrawnTag::draw(hdc, x, y, clip);
    container->FitNextPicture(std::nullopt);
  }

 private:
  std::optional<PageContainer::FittedPicture> Fitted() const {
    using Fit = PageContainer::FittedPicture::Fit;
    const char* src = this->get_attr("src", nullptr);
    const char* fitWritten = this->get_style_property("object-fit", false, nullptr);
    const char* placeWritten = this->get_style_property("object-position", false, nullptr);
    if (src == nullptr || (fitWritten == nullptr && placeWritten == nullptr)) return std::nullopt;
    PageContainer::FittedPicture fit;
    fit.src = src;
    const std::string word = platform::ToLowerAscii(fitWritten != nullptr ? fitWritten : "fill");
    fit.fit = word == "contain"      ? Fit::kContain
              : word == "cover"      ? Fit::kCover
              : word == "none"       ? Fit::kNone
              : word == "scale-down" ? Fit::kScaleDown
                                     : Fit::kFill;
    if (placeWritten != nullptr) ReadPlace(placeWritten, &fit);
    return fit;
  }

  // An object-position: one or two keywords, percentages or lengths (across, then down; a lone
  // one across, or down for top and bottom), or edges with their offsets ("right 10px bottom 5px").
  // Anything else centres the picture.
  void ReadPlace(const std::string& written, PageContainer::FittedPicture* fit) const {
    std::vector<std::string> words;
    for (size_t at = 0; at < written.size();) {
      const size_t end = std::min(written.find_first_of(" \t\n", at), written.size());
      if (end > at) words.push_back(platform::ToLowerAscii(written.substr(at, end - at)));
      at = end + 1;
    }
    struct Side {
      double fraction = 0.5, pixels = 0;
    };
    // A keyword's fraction; which way it names (-1 either, 0 across, 1 down).
    auto keyword = [](const std::string& w, double* fraction, int* way) {
      if (w == "left" || w == "right") *way = 0;
      else if (w == "top" || w == "bottom") *way = 1;
      else if (w == "center") *way = -1;
      else return false;
      *fraction = w == "left" || w == "top" ? 0 : w == "center" ? 0.5 : 1;
      return true;
    };
    auto length = [&](const std::string& w, Side* side) {
      if (!w.empty() && w.back() == '%') {
        char* end = nullptr;
        const double v = std::strtod(w.c_str(), &end);
        if (end != w.c_str() + w.size() - 1 || !std::isfinite(v)) return false;
        side->fraction = v / 100;
        return true;
      }
      const std::optional<double> pixels = box_style::LengthText(*this, w.c_str(), std::nullopt);
      if (!pixels) return false;
      side->fraction = 0;
      side->pixels = *pixels;
      return true;
    };
    Side across, down;
    bool valid = true;
    if (words.size() == 1 || words.size() == 2) {
      Side sides[2];
      int ways[2] = {-1, -1};
      for (size_t i = 0; i < words.size(); ++i) {
        if (!keyword(words[i], &sides[i].fraction, &ways[i]) && !length(words[i], &sides[i])) valid = false;
        if (ways[i] == -1 && !keyword(words[i], &sides[i].fraction, &ways[i])) ways[i] = i == 0 ? 0 : 1;
      }
      if (words.size() == 1) {
        (ways[0] == 1 ? down : across) = sides[0];
      } else if (ways[0] == 1 || ways[1] == 0) {
        if (ways[0] == 0 || ways[1] == 1) valid = false;
        down = sides[0];
        across = sides[1];
      } else {
        across = sides[0];
        down = sides[1];
      }
    } else if (words.size() == 4) {
      for (size_t i = 0; i < 4 && valid; i += 2) {
        double fraction = 0;
        int way = -1;
        Side offset;
        if (!keyword(words[i], &fraction, &way) || way == -1 || !length(words[i + 1], &offset) ||
            offset.fraction != 0) {
          valid = false;
          break;
        }
        Side& side = way == 0 ? across : down;
        side.fraction = fraction;
        side.pixels = fraction == 0 ? offset.pixels : -offset.pixels;
      }
    } else {
      valid = false;
    }
    if (!valid) return;
    fit->fractionX = across.fraction;
    fit->pixelsX = across.pixels;
    fit->fractionY = down.fraction;
    fit->pixelsY = down.pixels;
  }
};

namespace {

// A box whose width and height attributes size it, as a picture's size it (style still wins).
template <class Base>
class AttributeSized : public Base {
 public:
  using Base::Base;

  void parse_attributes() override {
    for (const char* name : {"width", "height"}) {
      const char* value = this->get_attr(name);
      if (value != nullptr && *value != 0) this->m_style.add_property(name, value, nullptr, false, this);
    }
    Base::parse_attributes();
  }
};

// A picture that is not there, in the place it would take: its alt text, as browsers show it. Given
// a width or a height, it is a box of that size (an inline one where it would lie in a line) that
// cuts the text to it.
class MissingPicture : public DrawnTag<AttributeSized<litehtml::html_tag>> {
 public:
  using DrawnTag::DrawnTag;

  void parse_styles(bool is_reparse) override {
    DrawnTag::parse_styles(is_reparse);
    const char* width = get_attr("width");
    const char* height = get_attr("height");
    if ((width == nullptr || *width == 0) && (height == nullptr || *height == 0)) return;
    if (m_display == litehtml::display_inline) m_display = litehtml::display_inline_block;
    m_overflow = litehtml::overflow_hidden;
  }
};
}  // namespace

namespace {

// A canvas: a replaced element whose own size is its bitmap's (the width and height
// attributes), scaled to the size its style gives, keeping the bitmap's proportions when the
// style gives only one of the two. Its bitmap is drawn over its background; what it holds is
// the fallback of browsers without canvases and is neither laid out nor drawn.
class CanvasBox : public litehtml::html_tag {
 public:
  explicit CanvasBox(const std::shared_ptr<litehtml::document>& doc) : html_tag(doc) {}

  bool is_replaced() const override { return true; }
  int line_height() const override { return height(); }
  void get_content_size(litehtml::size& sz, int max_width) override {
    sz.width = OwnWidth(max_width);
    sz.height = OwnHeight(sz.width);
  }

  int render(int x, int y, int max_width, bool) override {
    calc_outlines(max_width);
    m_pos.move_to(x, y);
    const int64_t ownWidth = OwnWidth(max_width), ownHeight = OwnHeight(ownWidth);
    int64_t width = ownWidth, height = ownHeight;
    const bool autoWidth = m_css_width.is_predefined(), autoHeight = m_css_height.is_predefined();
    if (!autoWidth) width = m_css_width.calc_percent(max_width);
    if (!autoHeight) {
      int given = 0;
      height = get_predefined_height(given) ? given : static_cast<int64_t>(m_css_height.val());
    }
    if (!autoWidth && autoHeight && ownWidth > 0) height = width * ownHeight / ownWidth;
    if (autoWidth && !autoHeight && ownHeight > 0) width = height * ownWidth / ownHeight;
    if (!m_css_max_width.is_predefined()) {
      const int64_t most = m_css_max_width.calc_percent(max_width);
      if (width > most && most >= 0) {
        if (autoHeight && width > 0) height = height * most / width;
        width = most;
      }
    }
    m_pos.width = static_cast<int>(std::clamp<int64_t>(width, 0, 1 << 24));
    m_pos.height = static_cast<int>(std::clamp<int64_t>(height, 0, 1 << 24));
    calc_auto_margins(max_width);
    m_pos.x += content_margins_left();
    m_pos.y += content_margins_top();
    return m_pos.width + content_margins_left() + content_margins_right();
  }

  void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
    draw_background(hdc, x, y, clip);
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    const char* id = get_attr(kLayoutIdAttribute);
    if (cr == nullptr || id == nullptr || m_pos.width <= 0 || m_pos.height <= 0) return;
    const litehtml::position box = Tamed(int64_t{m_pos.x} + x, int64_t{m_pos.y} + y, m_pos.width, m_pos.height);
    if (clip != nullptr && !box.does_intersect(clip)) return;
    auto* container = static_cast<PageContainer*>(get_document()->container());
    container->DrawCanvas(cr, static_cast<uint32_t>(std::strtoul(id, nullptr, 10)), box);
  }

  void draw_children(litehtml::uint_ptr, int, int, const litehtml::position*, litehtml::draw_flag, int) override {}

 protected:
  // The own size: its width in a box `base` wide, its height for that width.
  virtual int OwnWidth(int) const { return CanvasExtent(get_attr("width"), kCanvasDefaultWidth); }
  virtual int OwnHeight(int64_t) const { return CanvasExtent(get_attr("height"), kCanvasDefaultHeight); }
};

// An inline SVG drawing: a replaced element sized as a canvas is, by its width and height
// attributes (a percentage of the width of the box it is laid out in for the width), 300 x 150
// without them, the one missing following its viewBox's proportions. The layout sees none of
// its content: the serialiser hands the drawing over whole as SVG text in kSvgTextAttribute,
// and it is drawn into the content box.
class SvgBox : public CanvasBox {
 public:
  using CanvasBox::CanvasBox;

  void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
    draw_background(hdc, x, y, clip);
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    const char* text = get_attr(kSvgTextAttribute);
    if (cr == nullptr || text == nullptr || m_pos.width <= 0 || m_pos.height <= 0) return;
    const litehtml::position box = Tamed(int64_t{m_pos.x} + x, int64_t{m_pos.y} + y, m_pos.width, m_pos.height);
    if (clip != nullptr && !box.does_intersect(clip)) return;
    static_cast<PageContainer*>(get_document()->container())->DrawInlineSvg(cr, text, box);
  }

 protected:
  int OwnWidth(int base) const override {
    const char* given = get_attr("width");
    if (Percent(given)) return static_cast<int>(int64_t{CanvasExtent(given, 100)} * std::max(base, 0) / 100);
    if (given == nullptr && Extent("height") > 0 && ViewBoxRatio() > 0)
      return static_cast<int>(std::clamp(Extent("height") * ViewBoxRatio(), 0.0, double{1 << 24}));
    return CanvasExtent(given, kCanvasDefaultWidth);
  }
  int OwnHeight(int64_t width) const override {
    const char* given = get_attr("height");
    if ((given == nullptr || Percent(given)) && get_attr("width") != nullptr && ViewBoxRatio() > 0)
      return static_cast<int>(std::clamp(static_cast<double>(width) / ViewBoxRatio(), 0.0, double{1 << 24}));
    return Percent(given) ? kCanvasDefaultHeight : CanvasExtent(given, kCanvasDefaultHeight);
  }

 private:
  static bool Percent(const char* value) { return value != nullptr && std::strchr(value, '%') != nullptr; }
  // A width or height attribute given in pixels; 0 without one.
  int Extent(const char* name) const {
    const char* v = get_attr(name);
    return v == nullptr || Percent(v) ? 0 : CanvasExtent(v, 0);
  }
  // Width over height of the viewBox; 0 without a usable one.
  double ViewBoxRatio() const {
    const char* v = get_attr("viewbox");
    if (v == nullptr) return 0;
    double n[4] = {0, 0, 0, 0};
    const char* at = v;
    for (double& d : n) {
      while (*at == ' ' || *at == ',' || *at == '\t' || *at == '\n' || *at == '\r') ++at;
      char* end = nullptr;
      d = std::strtod(at, &end);
      if (end == at) return 0;
      at = end;
    }
    return std::isfinite(n[2]) && std::isfinite(n[3]) && n[2] > 0 && n[3] > 0 ? n[2] / n[3] : 0;
  }
};

// An inline frame: a replaced element whose page the document paints into its padding box.
// Its own size is its width and height attributes (the width also a share of the width of the
// box it is laid out in), 300 by 150 without them, as browsers size it.
class FrameBox : public CanvasBox {
 public:
  using CanvasBox::CanvasBox;

  void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
    draw_background(hdc, x, y, clip);
  }

 protected:
  int OwnWidth(int base) const override {
    const char* given = get_attr("width");
    if (given != nullptr && std::strchr(given, '%') != nullptr) {
      return static_cast<int>(int64_t{CanvasExtent(given, 100)} * std::max(base, 0) / 100);
    }
    return CanvasExtent(given, kFrameDefaultWidth);
  }
  int OwnHeight(int64_t) const override {
    // A share of a height the layout does not know yet is the default.
    const char* given = get_attr("height");
    return given != nullptr && std::strchr(given, '%') != nullptr ? kFrameDefaultHeight
                                                                  : CanvasExtent(given, kFrameDefaultHeight);
  }

 private:
  static constexpr int kFrameDefaultWidth = 300;
  static constexpr int kFrameDefaultHeight = 150;
};

}  // namespace

void PageContainer::DrawInlineSvg(cairo_t* cr, const char* text, const litehtml::position& box) {
  // The drawing fills the box: its own width and height are the box's, so that its viewBox
  // (or, without one, its user units as pixels) maps onto the box as a browser maps it.
  std::string svg(text);
  if (svg.compare(0, 4, "<svg") != 0) return;
  svg.insert(4, " width=\"" + std::to_string(box.width) + "\" height=\"" + std::to_string(box.height) + "\"");
  cairo_save(cr);
  ApplyClips(cr);
  cairo_rectangle(cr, box.x, box.y, box.width, box.height);
  cairo_clip(cr);
  DrawSvg(cr, svg, box.x, box.y, box.width, box.height);
  cairo_restore(cr);
}

void PageContainer::DrawCanvas(cairo_t* cr, uint32_t id, const litehtml::position& box) {
  cairo_surface_t* bitmap = canvasSource_ ? canvasSource_(id) : nullptr;
  if (bitmap == nullptr) return;
  const int width = cairo_image_surface_get_width(bitmap), height = cairo_image_surface_get_height(bitmap);
  if (width <= 0 || height <= 0) return;
  cairo_save(cr);
  ApplyClips(cr);
  cairo_rectangle(cr, box.x, box.y, box.width, box.height);
  cairo_clip(cr);
  cairo_translate(cr, box.x, box.y);
  cairo_scale(cr, box.width / static_cast<double>(width), box.height / static_cast<double>(height));
  cairo_set_source_surface(cr, bitmap, 0, 0);
  // Drawn at its own size, pixel for pixel; scaled, smoothly, as browsers show it.
  cairo_pattern_set_filter(cairo_get_source(cr), box.width == width && box.height == height ? CAIRO_FILTER_NEAREST
                                                                                             : CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
}

namespace {

// A style element whose sheet may declare the page's own fonts: the engine reads no @font-face
// rule, so its text is handed to the container as well.
class FontFaceStyle : public litehtml::el_style {
 public:
  // `media`: the element's own attribute (the engine keeps no attributes of a style element).
  FontFaceStyle(const std::shared_ptr<litehtml::document>& doc, PageContainer* container, std::string media)
      : litehtml::el_style(doc), container_(container), media_(std::move(media)) {}
  bool appendChild(const litehtml::element::ptr& el) override {
    texts_.push_back(el);
    return litehtml::el_style::appendChild(el);
  }
  void parse_attributes() override {
    litehtml::tstring text;
    for (const litehtml::element::ptr& el : texts_) el->get_text(text);
    container_->DeclareFontFaces(text, std::string(), media_, get_document());
    litehtml::el_style::parse_attributes();
  }

 private:
  PageContainer* container_;
  std::string media_;
  litehtml::elements_vector texts_;
};

// The kinds of element whose tag name can be kept, as KeepTagName() does it.
template <class Kind>
bool KeepName(const std::shared_ptr<litehtml::element>& el, const char* tag) {
  auto* kind = dynamic_cast<DrawnTag<Kind>*>(el.get());
  if (kind != nullptr) kind->KeepTagName(tag);
  return kind != nullptr;
}

// The parts of a file field, framed and filled as the master sheet frames a text field and a
// push button, the button 2 pixels from the box.
constexpr char kFileBoxStyle[] =
    "display: inline-block; border: 2px inset #c0c0c0; background-color: #ffffff; padding: 1px; "
    "white-space: nowrap; overflow: hidden";
constexpr char kFileButtonStyle[] =
    "display: inline-block; margin-left: 2px; border: 2px outset #c0c0c0; background-color: #e0e0e0; "
    "padding: 1px 6px; white-space: nowrap; text-align: center";
constexpr char kFileButtonLabel[] = "Browse...";

// A file field: a read-only box that shows the chosen path (`shown`), as wide as a text field
// of its size, and a push button beside it that asks for files. The field itself has no frame
// of its own (the master sheet's); its two parts are drawn as a text field and a button are.
// A click on either part is the field's: the parts are no elements of the page.
std::shared_ptr<litehtml::element> FileControl(const std::shared_ptr<litehtml::document>& doc,
                                               const std::string& shown, const std::string& size) {
  auto control = std::make_shared<DrawnTag<litehtml::html_tag>>(doc);
  auto box = std::make_shared<DrawnTag<TextField>>(doc);
  box->set_tagName("span");
  if (!size.empty()) box->set_attr("size", size.c_str());
  box->set_attr("style", kFileBoxStyle);
  // An empty box still holds a line of its font, as an empty text field does.
  box->appendChild(std::make_shared<litehtml::el_text>(shown.empty() ? "\xE2\x80\x8B" : shown.c_str(), doc));
  auto button = std::make_shared<DrawnTag<CentredLine>>(doc);
  button->set_tagName("span");
  button->set_attr("style", kFileButtonStyle);
  button->appendChild(std::make_shared<litehtml::el_text>(kFileButtonLabel, doc));
  control->appendChild(box);
  control->appendChild(button);
  return control;
}

}  // namespace

bool KeptUnderOwnName(const std::string& tag) {
  static const char* const kKept[] = {"p",  "li", "dd", "dt", "h1", "h2",     "h3",
                                      "h4", "h5", "h6", "a",  "button", "nobr", "form"};
  for (const char* kept : kKept) {
    if (tag == kept) return true;
  }
  return false;
}

// The tags the engine makes an element of its own kind for; every other tag is a plain one.
bool EngineMakesItsOwn(const char* tag) {
  static const char* const kOwn[] = {"a",    "base", "body",  "br",    "div",   "font", "img", "link",
                                     "p",    "script", "style", "table", "td", "th", "title", "tr"};
  for (const char* own : kOwn) {
    if (std::strcmp(tag, own) == 0) return true;
  }
  return false;
}

namespace {

// The states of a form control that a page's style sheets select it by (`:checked`,
// `:disabled`, `:enabled`), as the markup the layout reads holds them: the engine matches those
// pseudo-classes only where the element was told it is in them.
void MarkControlState(litehtml::element& el, const char* tag, const litehtml::string_map& attributes) {
  const bool input = std::strcmp(tag, "input") == 0;
  if (!input && std::strcmp(tag, "button") != 0 && std::strcmp(tag, "select") != 0 &&
      std::strcmp(tag, "textarea") != 0 && std::strcmp(tag, "fieldset") != 0 && std::strcmp(tag, "option") != 0 &&
      std::strcmp(tag, "optgroup") != 0) {
    return;
  }
  el.set_pseudo_class(attributes.count("disabled") != 0 ? "disabled" : "enabled", true);
  if (!input || attributes.count("checked") == 0) return;
  auto type = attributes.find("type");
  const std::string kind = type != attributes.end() ? platform::ToLowerAscii(type->second) : std::string();
  if (kind == "checkbox" || kind == "radio") el.set_pseudo_class("checked", true);
}

}  // namespace

std::shared_ptr<litehtml::element> PageContainer::create_element(
    const litehtml::tchar_t* tag, const litehtml::string_map& attributes,
    const std::shared_ptr<litehtml::document>& doc) {
  std::shared_ptr<litehtml::element> el = CreateOwnElement(tag, attributes, doc);
  if (el && tag != nullptr) MarkControlState(*el, tag, attributes);
  return el;
}

std::shared_ptr<litehtml::element> PageContainer::CreateOwnElement(
    const litehtml::tchar_t* tag, const litehtml::string_map& attributes,
    const std::shared_ptr<litehtml::document>& doc) {
  document_ = doc;
  if (tag != nullptr && std::strcmp(tag, "style") == 0) {
    const auto media = attributes.find("media");
    return std::make_shared<FontFaceStyle>(doc, this, media != attributes.end() ? media->second : std::string());
  }
  if (tag != nullptr && std::strcmp(tag, kKeptElementTag) == 0) {
    auto own = attributes.find(kLayoutTagAttribute);
    if (own == attributes.end() || !KeptUnderOwnName(own->second)) return nullptr;
    const std::string name = own->second;
    std::shared_ptr<litehtml::element> el = create_element(name.c_str(), attributes, doc);
    if (!KeepName<litehtml::html_tag>(el, name.c_str()) && !KeepName<CentredLine>(el, name.c_str()) &&
        !KeepName<litehtml::el_para>(el, name.c_str()) && !KeepName<litehtml::el_anchor>(el, name.c_str())) {
      return nullptr;
    }
    return el;
  }
  if (tag != nullptr && std::strcmp(tag, "select") == 0) {
    if (attributes.count(kListRowsAttribute) != 0) return std::make_shared<DrawnTag<ListBox>>(doc);
    return std::make_shared<MarkedControl>(doc, MarkedControl::Mark::kArrow);
  }
  if (tag == nullptr) return nullptr;
  if (std::strcmp(tag, "button") == 0) return std::make_shared<DrawnTag<CentredLine>>(doc);
  if (std::strcmp(tag, "fieldset") == 0) return std::make_shared<DrawnTag<FieldSet>>(doc);
  if (std::strcmp(tag, "textarea") == 0) return std::make_shared<DrawnTag<TextArea>>(doc);
  if (std::strcmp(tag, "canvas") == 0) return std::make_shared<DrawnTag<CanvasBox>>(doc);
  if (std::strcmp(tag, "svg") == 0) return std::make_shared<DrawnTag<SvgBox>>(doc);
  if (std::strcmp(tag, "iframe") == 0) return std::make_shared<DrawnTag<FrameBox>>(doc);
  if (std::strcmp(tag, "table") == 0) return std::make_shared<DrawnTag<MinWidthTable>>(doc);
  if (std::strcmp(tag, "tr") == 0) return std::make_shared<TableRow>(doc);
  if (std::strcmp(tag, "div") == 0) return std::make_shared<DrawnTag<litehtml::el_div>>(doc);
  if (std::strcmp(tag, "p") == 0) return std::make_shared<DrawnTag<litehtml::el_para>>(doc);
  if (std::strcmp(tag, "img") == 0) {
    const auto src = attributes.find("src");
    const auto alt = attributes.find("alt");
    if (alt != attributes.end() && !alt->second.empty() &&
        (src == attributes.end() || src->second.empty() || Find(src->second, std::string()) == nullptr)) {
      auto missing = std::make_shared<MissingPicture>(doc);
      missing->appendChild(std::make_shared<litehtml::el_text>(alt->second.c_str(), doc));
      return missing;
    }
    return std::make_shared<ShadowedPicture>(doc);
  }
  if (std::strcmp(tag, "body") == 0) return std::make_shared<DrawnTag<litehtml::el_body>>(doc);
  if (std::strcmp(tag, "a") == 0) return std::make_shared<DrawnTag<litehtml::el_anchor>>(doc);
  // A font element's attributes are read with every other presentational attribute, as a
  // line break's clear is.
  if (std::strcmp(tag, "font") == 0) return std::make_shared<DrawnTag<litehtml::html_tag>>(doc);
  if (std::strcmp(tag, "br") == 0) return std::make_shared<Hinted<litehtml::el_break>>(doc);
  if (std::strcmp(tag, "td") == 0 || std::strcmp(tag, "th") == 0) {
    return std::make_shared<DrawnTag<litehtml::el_td>>(doc);
  }
  if (std::strcmp(tag, "input") != 0) {
    return EngineMakesItsOwn(tag) ? nullptr : std::make_shared<DrawnTag<litehtml::html_tag>>(doc);
  }
  auto find = [&](const char* name) {
    auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
  };
  std::string type = find("type");
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if ((type == "checkbox" || type == "radio") && attributes.count("checked") != 0) {
    return std::make_shared<MarkedControl>(doc, type == "radio" ? MarkedControl::Mark::kDot : MarkedControl::Mark::kTick);
  }
  if (type == "file") return FileControl(doc, find("value"), find("size"));
  if (type == "image") {
    // A picture that stands for a submit button: drawn as an img is, sized by the picture or by
    // its width and height attributes. Without its picture it shows its alt text instead, in a
    // box of that size.
    const std::string src = find("src");
    if (!src.empty() && Find(src, std::string()) != nullptr) return std::make_shared<ShadowedPicture>(doc);
    auto missing = std::make_shared<DrawnTag<AttributeSized<CentredLine>>>(doc);
    const std::string alt = find("alt");
    missing->appendChild(std::make_shared<litehtml::el_text>(alt.empty() ? "\xE2\x80\x8B" : alt.c_str(), doc));
    return missing;
  }
  std::string text = find("value");
  // A push button without a value of its own shows the label of its kind; the element's value
  // stays empty. A plain button has none, and holds a line of its font as a labelled one does.
  if (attributes.count("value") == 0) {
    if (type == "submit") text = kSubmitLabel;
    else if (type == "reset") text = kResetLabel;
  }
  if (type == "checkbox" || type == "radio" || type == "hidden") {
    text.clear();
  } else if (type == "password") {
    text = PasswordShown(text);
  }
  // A form control shows its value as its content: the text of a text field or a button's
  // label, a child of the control in the layout tree only.
  const bool push = type == "button" || type == "submit" || type == "reset";
  std::shared_ptr<litehtml::html_tag> control;
  if (push || type == "checkbox" || type == "radio" || type == "hidden") {
    control = std::make_shared<DrawnTag<CentredLine>>(doc);
  } else {
    control = std::make_shared<DrawnTag<TextField>>(doc);
  }
  const std::string placeholder = push ? std::string() : find("placeholder");
  if (!text.empty()) {
    control->appendChild(std::make_shared<litehtml::el_text>(text.c_str(), doc));
  } else if (!placeholder.empty() && type != "checkbox" && type != "radio" && type != "hidden" &&
             type != "password") {
    // An empty text field shows its hint, greyed, until it holds text.
    auto hint = std::make_shared<litehtml::html_tag>(doc);
    hint->set_tagName("span");
    hint->set_attr("style", "color: #757575");
    hint->appendChild(std::make_shared<litehtml::el_text>(placeholder.c_str(), doc));
    control->appendChild(hint);
  } else if (type != "checkbox" && type != "radio" && type != "hidden") {
    // An empty field still holds a line of its font (a zero-width space), so that it sits on
    // the baseline of its line as it does with text, instead of rising by its text's height,
    // and is as tall as that line.
    control->appendChild(std::make_shared<litehtml::el_text>("\xE2\x80\x8B", doc));
  }
  return control;
}

void PageContainer::get_media_features(litehtml::media_features& media) const {
  media.type = litehtml::media_type_screen;
  media.width = viewWidth_;
  media.height = viewHeight_;
  media.device_width = std::max(viewWidth_, 1024);
  media.device_height = std::max(viewHeight_, 768);
  media.color = 8;
  media.monochrome = 0;
  media.color_index = 256;
  media.resolution = 96;
}

void PageContainer::get_language(litehtml::tstring& language, litehtml::tstring& culture) const {
  language = "en";
  culture = "";
}

}  // namespace platform::html::layout
