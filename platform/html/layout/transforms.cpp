// CSS transforms: reading `transform` and `transform-origin`, the matrix about a box, and
// turning the drawing and the pointer's tests of a transformed element. Nothing here lays
// anything out: a transform is drawn and hit where it puts the box, its layout stays.
#include "platform/html/layout/transforms.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/html/layout/page_container.h"
#include "platform/text.h"

namespace platform::html::layout {

namespace {

// Past these a transform is not drawn: cairo works in fixed point and a paint must stay quick.
constexpr double kMostOffset = 1e6;
constexpr double kMostScale = 1e4;
constexpr double kLeastArea = 1e-6;  // of the determinant: less squeezes the box to a line

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A number and its unit ("12.5px", "-90deg", "50%", "0"); false for anything else.
bool ReadNumber(std::string_view text, double* value, std::string* unit) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() > 64) return false;
  const std::string copy(text);
  // Only the characters a CSS number has: strtod would read hexadecimal, "inf" and "nan" too.
  size_t digits = 0, at = 0;
  if (copy[at] == '+' || copy[at] == '-') ++at;
  for (; at < copy.size() && ((copy[at] >= '0' && copy[at] <= '9') || copy[at] == '.'); ++at) digits += copy[at] != '.';
  if (digits == 0) return false;
  if (at < copy.size() && (copy[at] == 'e' || copy[at] == 'E') && at + 1 < copy.size() &&
      ((copy[at + 1] >= '0' && copy[at + 1] <= '9') || copy[at + 1] == '-' || copy[at + 1] == '+')) {
    ++at;
    if (copy[at] == '-' || copy[at] == '+') ++at;
    while (at < copy.size() && copy[at] >= '0' && copy[at] <= '9') ++at;
  }
  char* end = nullptr;
  *value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + at || !std::isfinite(*value)) return false;
  *unit = platform::ToLowerAscii(copy.substr(at));
  return true;
}

bool ReadLength(std::string_view text, double emPixels, TransformLength* length) {
  double v = 0;
  std::string unit;
  if (!ReadNumber(text, &v, &unit)) return false;
  *length = TransformLength{};
  if (unit == "%") {
    length->percent = v;
  } else if (unit == "px" || (unit.empty() && v == 0)) {
    length->pixels = v;
  } else if (unit == "em") {
    length->pixels = v * emPixels;
  } else if (unit == "rem") {
    length->pixels = v * 16;  // the root's font, as the master sheet sets it
  } else if (unit == "pt") {
    length->pixels = v * 96 / 72;
  } else if (unit == "pc") {
    length->pixels = v * 16;
  } else if (unit == "in") {
    length->pixels = v * 96;
  } else if (unit == "cm") {
    length->pixels = v * 96 / 2.54;
  } else if (unit == "mm") {
    length->pixels = v * 96 / 25.4;
  } else {
    return false;
  }
  return std::abs(length->pixels) <= kMostOffset && std::abs(length->percent) <= kMostOffset;
}

bool ReadAngle(std::string_view text, double* radians) {
  double v = 0;
  std::string unit;
  if (!ReadNumber(text, &v, &unit)) return false;
  if (unit == "deg") *radians = v * M_PI / 180;
  else if (unit == "rad") *radians = v;
  else if (unit == "grad") *radians = v * M_PI / 200;
  else if (unit == "turn") *radians = v * 2 * M_PI;
  else if (unit.empty() && v == 0) *radians = 0;
  else return false;
  // Whole turns draw the same: kept small, so that the sines stay exact.
  *radians = std::fmod(*radians, 2 * M_PI);
  return true;
}

bool ReadPlain(std::string_view text, double* value) {
  std::string unit;
  return ReadNumber(text, value, &unit) && unit.empty() && std::abs(*value) <= kMostOffset;
}

// The arguments of a function, split at its commas.
std::vector<std::string_view> Arguments(std::string_view inside) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= inside.size(); ++i) {
    if (i == inside.size() || inside[i] == ',') {
      out.push_back(inside.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

TransformStep MatrixStep(double a, double b, double c, double d, double e, double f) {
  TransformStep step;
  cairo_matrix_init(&step.matrix, a, b, c, d, e, f);
  return step;
}

// One function ("rotate", its arguments) as a step; false for one that is not valid.
bool ReadStep(std::string_view name, const std::vector<std::string_view>& args, double emPixels, TransformStep* step) {
  const std::string fn = platform::ToLowerAscii(name);
  const size_t n = args.size();
  if (fn == "translate" || fn == "translatex" || fn == "translatey" || fn == "translate3d" || fn == "translatez") {
    TransformLength x, y, z;
    if (fn == "translate" && (n == 1 || n == 2)) {
      if (!ReadLength(args[0], emPixels, &x) || (n == 2 && !ReadLength(args[1], emPixels, &y))) return false;
    } else if (fn == "translatex" && n == 1) {
      if (!ReadLength(args[0], emPixels, &x)) return false;
    } else if (fn == "translatey" && n == 1) {
      if (!ReadLength(args[0], emPixels, &y)) return false;
    } else if (fn == "translatez" && n == 1) {
      // Depth, which a flat page does not show (pages write it to ask for a layer of its own).
      if (!ReadLength(args[0], emPixels, &z) || z.percent != 0) return false;
    } else if (fn == "translate3d" && n == 3) {
      if (!ReadLength(args[0], emPixels, &x) || !ReadLength(args[1], emPixels, &y) ||
          !ReadLength(args[2], emPixels, &z) || z.percent != 0) {
        return false;
      }
    } else {
      return false;
    }
    step->kind = TransformStep::kTranslate;
    step->x = x;
    step->y = y;
    return true;
  }
  if (fn == "scale" || fn == "scalex" || fn == "scaley" || fn == "scale3d" || fn == "scalez") {
    double sx = 1, sy = 1, sz = 1;
    bool ok = false;
    if (fn == "scale" && (n == 1 || n == 2)) {
      ok = ReadPlain(args[0], &sx) && (n == 1 ? (sy = sx, true) : ReadPlain(args[1], &sy));
    } else if (fn == "scalex" && n == 1) {
      ok = ReadPlain(args[0], &sx);
    } else if (fn == "scaley" && n == 1) {
      ok = ReadPlain(args[0], &sy);
    } else if (fn == "scalez" && n == 1) {
      ok = ReadPlain(args[0], &sz);
    } else if (fn == "scale3d" && n == 3) {
      ok = ReadPlain(args[0], &sx) && ReadPlain(args[1], &sy) && ReadPlain(args[2], &sz);
    }
    if (!ok || std::abs(sx) > kMostScale || std::abs(sy) > kMostScale) return false;
    *step = MatrixStep(sx, 0, 0, sy, 0, 0);
    return true;
  }
  if (fn == "rotate" || fn == "rotatez") {
    double a = 0;
    if (n != 1 || !ReadAngle(args[0], &a)) return false;
    // Clockwise on the screen, whose y runs down.
    *step = MatrixStep(std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0);
    return true;
  }
  // Turns about the flat axes and depth are seen straight on, without perspective: a turn
  // about the vertical axis narrows the box by its cosine, one about the horizontal axis flattens it.
  if (fn == "rotatex" || fn == "rotatey") {
    double a = 0;
    if (n != 1 || !ReadAngle(args[0], &a)) return false;
    const double c = std::cos(a);
    *step = fn == "rotatey" ? MatrixStep(c, 0, 0, 1, 0, 0) : MatrixStep(1, 0, 0, c, 0, 0);
    return true;
  }
  if (fn == "perspective") {
    TransformLength depth;
    if (n != 1 || !ReadLength(args[0], 16, &depth) || depth.percent != 0 || depth.pixels < 0) return false;
    return true;  // the identity
  }
  if (fn == "skew" || fn == "skewx" || fn == "skewy") {
    double ax = 0, ay = 0;
    if (fn == "skew" && (n == 1 || n == 2)) {
      if (!ReadAngle(args[0], &ax) || (n == 2 && !ReadAngle(args[1], &ay))) return false;
    } else if (fn == "skewx" && n == 1) {
      if (!ReadAngle(args[0], &ax)) return false;
    } else if (fn == "skewy" && n == 1) {
      if (!ReadAngle(args[0], &ay)) return false;
    } else {
      return false;
    }
    const double tx = std::tan(ax), ty = std::tan(ay);
    if (!std::isfinite(tx) || !std::isfinite(ty) || std::abs(tx) > kMostScale || std::abs(ty) > kMostScale) return false;
    *step = MatrixStep(1, ty, tx, 1, 0, 0);
    return true;
  }
  if (fn == "matrix" || fn == "matrix3d") {
    const size_t want = fn == "matrix" ? 6 : 16;
    if (n != want) return false;
    double v[16] = {};
    for (size_t i = 0; i < n; ++i) {
      if (!ReadPlain(args[i], &v[i])) return false;
    }
    // matrix3d's columns: the flat part is its first two rows and the translation's.
    if (fn == "matrix") *step = MatrixStep(v[0], v[1], v[2], v[3], v[4], v[5]);
    else *step = MatrixStep(v[0], v[1], v[4], v[5], v[12], v[13]);
    for (double f : {v[0], v[1], v[2], v[3]}) {
      if (std::abs(f) > kMostScale) return false;
    }
    return true;
  }
  return false;
}

bool IsKeyword(std::string_view token, std::string_view word) { return platform::EqualsNoCase(token, word); }

// The engine gives an element's place only through a reference it may write; it is only read.
const litehtml::position& PositionOf(const litehtml::element& el) {
  return const_cast<litehtml::element&>(el).get_position();
}

}  // namespace

bool ParseTransform(std::string_view text, double emPixels, std::vector<TransformStep>* steps) {
  steps->clear();
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  if (text.empty() || IsKeyword(text, "none")) return false;
  // A page gains nothing from more; a hostile one would make every paint slow.
  constexpr size_t kMostSteps = 64;
  while (!text.empty()) {
    const size_t open = text.find('(');
    if (open == std::string_view::npos || open == 0) return false;
    const std::string_view name = text.substr(0, open);
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    const size_t close = text.find(')', open);
    if (close == std::string_view::npos) return false;
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    if (inside.find('(') != std::string_view::npos) return false;
    TransformStep step;
    if (!ReadStep(name, Arguments(inside), emPixels, &step) || steps->size() == kMostSteps) return false;
    steps->push_back(step);
    text.remove_prefix(close + 1);
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  }
  return !steps->empty();
}

bool ParseTransformOrigin(std::string_view text, double emPixels, TransformLength* x, TransformLength* y) {
  std::vector<std::string_view> tokens;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsSpace(text[at])) ++at;
    const size_t start = at;
    while (at < text.size() && !IsSpace(text[at])) ++at;
    if (at > start) tokens.push_back(text.substr(start, at - start));
  }
  if (tokens.empty() || tokens.size() > 3) return false;
  if (tokens.size() == 3) {
    // The depth, which a flat page does not show: a length, never a percentage.
    TransformLength depth;
    if (!ReadLength(tokens[2], emPixels, &depth) || depth.percent != 0) return false;
    tokens.pop_back();
  }
  const TransformLength centre{0, 50};
  // Each token: 'x' for left/right, 'y' for top/bottom, 'c' for center, 'l' for a length.
  std::vector<char> kinds;
  std::vector<TransformLength> values;
  for (std::string_view t : tokens) {
    TransformLength v;
    if (IsKeyword(t, "left")) kinds.push_back('x'), v.percent = 0;
    else if (IsKeyword(t, "right")) kinds.push_back('x'), v.percent = 100;
    else if (IsKeyword(t, "top")) kinds.push_back('y'), v.percent = 0;
    else if (IsKeyword(t, "bottom")) kinds.push_back('y'), v.percent = 100;
    else if (IsKeyword(t, "center")) kinds.push_back('c'), v = centre;
    else if (ReadLength(t, emPixels, &v)) kinds.push_back('l');
    else return false;
    values.push_back(v);
  }
  if (tokens.size() == 1) {
    if (kinds[0] == 'y') {
      *x = centre;
      *y = values[0];
    } else {
      *x = values[0];
      *y = centre;
    }
    return true;
  }
  // Two: across then down, but two keywords may come the other way round ("top left").
  const bool swapped = kinds[0] == 'y' || kinds[1] == 'x';
  if (swapped && (kinds[0] == 'l' || kinds[1] == 'l' || kinds[0] == 'x' || kinds[1] == 'y')) return false;
  *x = values[swapped ? 1 : 0];
  *y = values[swapped ? 0 : 1];
  return true;
}

bool Transform::About(double x, double y, double width, double height, cairo_matrix_t* out) const {
  const double ox = x + originX.Of(width), oy = y + originY.Of(height);
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, ox, oy);
  for (const TransformStep& step : steps) {
    cairo_matrix_t s = step.matrix;
    if (step.kind == TransformStep::kTranslate) cairo_matrix_init_translate(&s, step.x.Of(width), step.y.Of(height));
    // The step applies before what is written left of it.
    cairo_matrix_t next;
    cairo_matrix_multiply(&next, &s, &m);
    m = next;
  }
  cairo_matrix_t back;
  cairo_matrix_init_translate(&back, -ox, -oy);
  cairo_matrix_multiply(out, &back, &m);
  const double det = out->xx * out->yy - out->xy * out->yx;
  for (double v : {out->xx, out->yx, out->xy, out->yy}) {
    if (!std::isfinite(v) || std::abs(v) > kMostScale) return false;
  }
  if (!std::isfinite(out->x0) || !std::isfinite(out->y0) || std::abs(out->x0) > 64 * kMostOffset ||
      std::abs(out->y0) > 64 * kMostOffset) {
    return false;
  }
  return std::isfinite(det) && std::abs(det) >= kLeastArea;
}

std::unique_ptr<Transform> ReadTransform(const litehtml::element& el) {
  const litehtml::style_display display = el.get_display();
  if (display == litehtml::display_inline || display == litehtml::display_inline_text ||
      display == litehtml::display_none) {
    return nullptr;
  }
  // The written property wins over a browser's own; of those, the first found.
  static const char* const kTransform[] = {"transform", "-webkit-transform", "-ms-transform", "-moz-transform",
                                           "-o-transform"};
  static const char* const kOrigin[] = {"transform-origin", "-webkit-transform-origin", "-ms-transform-origin",
                                        "-moz-transform-origin", "-o-transform-origin"};
  const double em = el.get_font_size();
  auto transform = std::make_unique<Transform>();
  bool found = false;
  for (const char* name : kTransform) {
    const char* value = el.get_style_property(name, false, nullptr);
    if (value == nullptr || *value == 0) continue;
    if (!ParseTransform(value, em, &transform->steps)) return nullptr;
    found = true;
    break;
  }
  if (!found) return nullptr;
  for (const char* name : kOrigin) {
    const char* value = el.get_style_property(name, false, nullptr);
    if (value == nullptr || *value == 0) continue;
    if (!ParseTransformOrigin(value, em, &transform->originX, &transform->originY)) {
      transform->originX = transform->originY = TransformLength{0, 50};
    }
    break;
  }
  return transform;
}

const Transform* TransformOf(const litehtml::element& el) {
  const auto* own = dynamic_cast<const Transformable*>(&el);
  return own != nullptr ? own->OwnTransform() : nullptr;
}

litehtml::position BorderBoxAt(const litehtml::element& el, int64_t contentX, int64_t contentY) {
  const litehtml::position& pos = PositionOf(el);
  const litehtml::margins padding = el.get_paddings(), border = el.get_borders();
  auto tame = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
  return litehtml::position(tame(contentX - padding.left - border.left),
                            tame(contentY - padding.top - border.top),
                            tame(int64_t{pos.width} + padding.left + padding.right + border.left + border.right),
                            tame(int64_t{pos.height} + padding.top + padding.bottom + border.top + border.bottom));
}

bool PageMatrix(const litehtml::element& el, cairo_matrix_t* out, bool* shown) {
  cairo_matrix_init_identity(out);
  if (shown != nullptr) *shown = true;
  bool moved = false;
  // The innermost transform applies first; each about its own box where the layout put it.
  for (const litehtml::element* e = &el; e != nullptr; e = e->parent().get()) {
    const Transform* transform = TransformOf(*e);
    if (transform == nullptr) continue;
    const litehtml::position placed = e->get_placement();
    const litehtml::position box = BorderBoxAt(*e, placed.x, placed.y);
    cairo_matrix_t m;
    if (!transform->About(box.x, box.y, box.width, box.height, &m)) {
      if (shown != nullptr) *shown = false;
      continue;
    }
    cairo_matrix_t next;
    cairo_matrix_multiply(&next, out, &m);
    *out = next;
    moved = true;
  }
  return moved;
}

void BoundingBox(const cairo_matrix_t& m, double* x, double* y, double* width, double* height) {
  const double xs[] = {*x, *x + *width, *x, *x + *width};
  const double ys[] = {*y, *y, *y + *height, *y + *height};
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    double px = xs[i], py = ys[i];
    cairo_matrix_transform_point(&m, &px, &py);
    left = std::min(left, px), right = std::max(right, px);
    top = std::min(top, py), bottom = std::max(bottom, py);
  }
  // Whole pixels that hold all of it; a box that lands on whole pixels keeps them.
  *x = std::floor(left + 1e-6);
  *y = std::floor(top + 1e-6);
  *width = std::ceil(right - 1e-6) - *x;
  *height = std::ceil(bottom - 1e-6) - *y;
}

TransformedDrawing::TransformedDrawing(const litehtml::element& el, const Transform* transform, int* turning,
                                       litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip)
    : turning_(turning), clip_(clip) {
  ++*turning_;
  if (transform == nullptr || *turning_ > 1 || hdc == 0) return;
  const litehtml::position& pos = PositionOf(el);
  const litehtml::position box = BorderBoxAt(el, int64_t{x} + pos.x, int64_t{y} + pos.y);
  cairo_matrix_t m;
  if (!transform->About(box.x, box.y, box.width, box.height, &m)) {
    shown_ = false;
    return;
  }
  // Transforms inside transforms multiply: a drawing whose matrix came to more than cairo can
  // take would fail the rest of the paint, so such a box is left out.
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  cairo_matrix_t before, now;
  cairo_get_matrix(cr, &before);
  cairo_matrix_multiply(&now, &m, &before);
  const double det = now.xx * now.yy - now.xy * now.yx;
  for (double v : {now.xx, now.yx, now.xy, now.yy, now.x0, now.y0, det}) {
    if (!std::isfinite(v) || std::abs(v) > 1e12) shown_ = false;
  }
  if (!shown_ || std::abs(det) < kLeastArea) {
    shown_ = false;
    return;
  }
  cr_ = cr;
  cairo_save(cr_);
  cairo_set_matrix(cr_, &now);
  container_ = static_cast<PageContainer*>(el.get_document()->container());
  container_->PushDrawingMatrix(now);
  cairo_matrix_t back = m;
  if (clip != nullptr && cairo_matrix_invert(&back) == CAIRO_STATUS_SUCCESS) {
    double cx = clip->x, cy = clip->y, cw = clip->width, ch = clip->height;
    BoundingBox(back, &cx, &cy, &cw, &ch);
    turnedClip_ = litehtml::position(WholePixel(cx), WholePixel(cy), WholePixel(cw), WholePixel(ch));
    clip_ = &turnedClip_;
  }
}

TransformedDrawing::~TransformedDrawing() {
  --*turning_;
  if (cr_ == nullptr) return;
  container_->PopDrawingMatrix();
  cairo_restore(cr_);
}

TransformedPoint::TransformedPoint(const litehtml::element& el, const Transform* transform, int* turning, int px,
                                   int py, int cx, int cy)
    : x(px), y(py), clientX(cx), clientY(cy), turning_(turning) {
  ++*turning_;
  if (transform == nullptr || *turning_ > 1) return;
  const litehtml::position& pos = PositionOf(el);
  const litehtml::position box = BorderBoxAt(el, pos.x, pos.y);
  cairo_matrix_t m;
  if (!transform->About(box.x, box.y, box.width, box.height, &m) || cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) {
    meets_ = false;
    return;
  }
  auto map = [&](int* ax, int* ay) {
    double fx = *ax + 0.5, fy = *ay + 0.5;  // the pixel's centre
    cairo_matrix_transform_point(&m, &fx, &fy);
    *ax = WholePixel(fx);
    *ay = WholePixel(fy);
  };
  map(&x, &y);
  // A box placed in the view is tested at the view's point, in the same coordinates.
  if (el.get_element_position() == litehtml::element_position_fixed) map(&clientX, &clientY);
}

TransformedPoint::~TransformedPoint() { --*turning_; }

}  // namespace platform::html::layout
