// The canvas element and its 2D context over a cairo image surface. The bitmap is made when a
// context is first asked for, at the size the element's attributes give, and made again
// (cleared, the context's state back to its defaults) whenever that size changes or script sets
// width or height. Drawing follows the HTML canvas rules the mode's browser keeps: arguments
// that are not finite numbers leave a call without effect, a transform that cannot be inverted
// draws nothing, the path is kept in canvas pixels as it is built, and what a call leaves alone
// (the path across fillRect, the transform across drawImage) stays as it was.
#include "platform/html/document/canvas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/document/dom_object.h"
#include "platform/html/document/element_object.h"
#include "platform/html/document_access.h"
#include "platform/html/layout/css_values.h"
#include "platform/html/layout/page_container.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/layout/pictures.h"
#include "platform/html/script_engine.h"
#include "platform/safearray.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

enum ContextMember : DISPID {
  kCanvas = 1, kFillStyle, kStrokeStyle, kLineWidth, kLineCap, kLineJoin, kMiterLimit, kGlobalAlpha,
  kGlobalCompositeOperation, kFont, kTextAlign, kTextBaseline, kShadowColor, kShadowBlur, kShadowOffsetX,
  kShadowOffsetY, kLineDashOffset, kSave, kRestore, kScale, kRotate, kTranslate, kTransform, kSetTransform,
  kCreateLinearGradient, kCreateRadialGradient, kClearRect, kFillRect, kStrokeRect, kBeginPath, kClosePath, kMoveTo,
  kLineTo, kQuadraticCurveTo, kBezierCurveTo, kArcTo, kRect, kArc, kFill, kStroke, kClip, kIsPointInPath, kFillText,
  kStrokeText, kMeasureText, kDrawImage, kCreateImageData, kGetImageData, kPutImageData, kSetLineDash,
  kGetLineDash, kCreatePattern, kAddColorStop,
};

constexpr PageMember Method(const char16_t* name, DISPID id, uint8_t length) {
  return PageMember{name, PageMember::kMethod, id, length};
}
constexpr PageMember Property(const char16_t* name, DISPID id) { return PageMember{name, PageMember::kProperty, id}; }

const PageMember kContextMembers[] = {
    {u"canvas", PageMember::kReadOnly, kCanvas},
    Property(u"fillStyle", kFillStyle), Property(u"strokeStyle", kStrokeStyle), Property(u"lineWidth", kLineWidth),
    Property(u"lineCap", kLineCap), Property(u"lineJoin", kLineJoin), Property(u"miterLimit", kMiterLimit),
    Property(u"globalAlpha", kGlobalAlpha), Property(u"globalCompositeOperation", kGlobalCompositeOperation),
    Property(u"font", kFont), Property(u"textAlign", kTextAlign), Property(u"textBaseline", kTextBaseline),
    Property(u"shadowColor", kShadowColor), Property(u"shadowBlur", kShadowBlur),
    Property(u"shadowOffsetX", kShadowOffsetX), Property(u"shadowOffsetY", kShadowOffsetY),
    Property(u"lineDashOffset", kLineDashOffset),
    Method(u"save", kSave, 0), Method(u"restore", kRestore, 0), Method(u"scale", kScale, 2),
    Method(u"rotate", kRotate, 1), Method(u"translate", kTranslate, 2), Method(u"transform", kTransform, 6),
    Method(u"setTransform", kSetTransform, 6), Method(u"createLinearGradient", kCreateLinearGradient, 4),
    Method(u"createRadialGradient", kCreateRadialGradient, 6), Method(u"clearRect", kClearRect, 4),
    Method(u"fillRect", kFillRect, 4), Method(u"strokeRect", kStrokeRect, 4), Method(u"beginPath", kBeginPath, 0),
    Method(u"closePath", kClosePath, 0), Method(u"moveTo", kMoveTo, 2), Method(u"lineTo", kLineTo, 2),
    Method(u"quadraticCurveTo", kQuadraticCurveTo, 4), Method(u"bezierCurveTo", kBezierCurveTo, 6),
    Method(u"arcTo", kArcTo, 5), Method(u"rect", kRect, 4), Method(u"arc", kArc, 5), Method(u"fill", kFill, 0),
    Method(u"stroke", kStroke, 0), Method(u"clip", kClip, 0), Method(u"isPointInPath", kIsPointInPath, 2),
    Method(u"fillText", kFillText, 3), Method(u"strokeText", kStrokeText, 3), Method(u"measureText", kMeasureText, 1),
    Method(u"drawImage", kDrawImage, 3), Method(u"createImageData", kCreateImageData, 1),
    Method(u"getImageData", kGetImageData, 4), Method(u"putImageData", kPutImageData, 3),
    Method(u"setLineDash", kSetLineDash, 1), Method(u"getLineDash", kGetLineDash, 0),
    Method(u"createPattern", kCreatePattern, 2),
};
const PageMember kGradientMembers[] = {Method(u"addColorStop", kAddColorStop, 2)};

}  // namespace

const PageInterface kCanvasRenderingContext2DInterface = {"CanvasRenderingContext2D", nullptr, kContextMembers,
                                                          std::size(kContextMembers)};
const PageInterface kCanvasGradientInterface = {"CanvasGradient", nullptr, kGradientMembers,
                                                std::size(kGradientMembers)};
const PageInterface kCanvasPatternInterface = {"CanvasPattern", nullptr, nullptr, 0};

namespace {

// ---- arguments ----

// The argument as a number, NaN past the last.
double Arg(DISPPARAMS* p, UINT i) { return DomArgDouble(p, i); }
// The first `count` arguments as numbers; false when one is missing or not finite, which
// leaves the call without effect.
bool FiniteArgs(DISPPARAMS* p, UINT count, double* out) {
  for (UINT i = 0; i < count; ++i) {
    out[i] = Arg(p, i);
    if (!std::isfinite(out[i])) return false;
  }
  return true;
}
bool ArgIsText(DISPPARAMS* p, UINT i) {
  const VARIANT* v = NodeMemberArg(p, i);
  return v != nullptr && (v->vt == VT_BSTR || v->vt == (VT_BSTR | VT_BYREF));
}

void SetDouble(VARIANT* out, double value) {
  if (out == nullptr) return;
  VariantClear(out);
  out->vt = VT_R8;
  out->dblVal = value;
}

std::string ColourText(const layout::CssColor& c) {
  char text[64];
  if (c.a == 255) {
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  } else {
    std::snprintf(text, sizeof text, "rgba(%d, %d, %d, %g)", c.r, c.g, c.b, std::round(c.a / 255.0 * 1000) / 1000);
  }
  return text;
}

// ---- gradients ----

class GradientObject : public PageObject {
 public:
  explicit GradientObject(cairo_pattern_t* pattern) : PageObject(1), pattern_(pattern) {}
  const PageInterface* Interface() override { return &kCanvasGradientInterface; }
  cairo_pattern_t* Pattern() const { return pattern_; }

  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                   IServiceProvider*) override {
    if (result != nullptr) VariantInit(result);
    if (id != kAddColorStop || (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    const double offset = Arg(params, 0);
    if (!(offset >= 0 && offset <= 1)) return RaiseDomException(error, "INDEX_SIZE_ERR", 1);
    layout::CssColor c;
    if (!layout::ParseCssColor(DomArgText(params, 1), &c)) return RaiseDomException(error, "SYNTAX_ERR", 12);
    cairo_pattern_add_color_stop_rgba(pattern_, offset, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
    return S_OK;
  }

 private:
  ~GradientObject() override { cairo_pattern_destroy(pattern_); }
  cairo_pattern_t* pattern_;
};

// ---- patterns ----

// How a pattern's picture repeats: both ways, along x or y only, or not at all.
enum class Repetition { kBoth, kX, kY, kNone };

// A picture as it was when the pattern was made, tiled from the user space's origin at the
// time a shape is painted with it.
class PatternObject : public PageObject {
 public:
  PatternObject(cairo_surface_t* picture, Repetition repetition)
      : PageObject(1), picture_(picture), repetition_(repetition) {}
  const PageInterface* Interface() override { return &kCanvasPatternInterface; }
  cairo_surface_t* Picture() const { return picture_; }
  Repetition Repeats() const { return repetition_; }

  HRESULT InvokeEx(DISPID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    if (result != nullptr) VariantInit(result);
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  ~PatternObject() override { cairo_surface_destroy(picture_); }
  cairo_surface_t* picture_;
  Repetition repetition_;
};

// The gradient or pattern a value holds; null for anything else.
template <class Style>
Style* StyleOf(const VARIANT* v, const PageInterface* wanted) {
  if (v == nullptr || v->vt != VT_DISPATCH || v->pdispVal == nullptr) return nullptr;
  IPageObject* page = nullptr;
  if (FAILED(v->pdispVal->QueryInterface(IID_IPageObject, reinterpret_cast<void**>(&page))) || page == nullptr) {
    return nullptr;
  }
  Style* style = page->Interface() == wanted ? static_cast<Style*>(page) : nullptr;
  page->Release();
  return style;
}
GradientObject* GradientOf(const VARIANT* v) { return StyleOf<GradientObject>(v, &kCanvasGradientInterface); }
PatternObject* PatternOf(const VARIANT* v) { return StyleOf<PatternObject>(v, &kCanvasPatternInterface); }

// ---- records handed to script ----

// A plain object of named values (ImageData, TextMetrics): script reads it without native calls.
class ValueRecord : public AutomationObject, public IScriptRecord {
 public:
  ValueRecord() : AutomationObject(1) {}
  void Add(std::u16string name, VARIANT value) { values_.emplace_back(std::move(name), value); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object != nullptr && iid == IID_IScriptRecord) {
      *object = static_cast<IScriptRecord*>(this);
      AddRef();
      return S_OK;
    }
    return AutomationObject::QueryInterface(iid, object);
  }
  ULONG AddRef() override { return AutomationObject::AddRef(); }
  ULONG Release() override { return AutomationObject::Release(); }
  HRESULT ReadRecord(ScriptRecordSink* sink) override {
    for (auto& [name, value] : values_) sink->Value(value, name);
    return S_OK;
  }
  HRESULT GetDispID(BSTR name, DWORD, DISPID* id) override {
    if (id == nullptr) return E_POINTER;
    const std::u16string n = name != nullptr ? std::u16string(name, SysStringLen(name)) : std::u16string();
    for (size_t i = 0; i < values_.size(); ++i) {
      if (values_[i].first == n) {
        *id = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    }
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    if (id < 1 || static_cast<size_t>(id) > values_.size() || (flags & DISPATCH_PROPERTYGET) == 0) {
      return DISP_E_MEMBERNOTFOUND;
    }
    if (result != nullptr) return VariantCopy(result, &values_[static_cast<size_t>(id) - 1].second);
    return S_OK;
  }

 private:
  ~ValueRecord() override {
    for (auto& entry : values_) VariantClear(&entry.second);
  }
  std::vector<std::pair<std::u16string, VARIANT>> values_;
};

VARIANT NumberValue(double value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}

// An ImageData: width, height and its pixels as un-premultiplied RGBA bytes, row after row.
IDispatch* NewImageData(int width, int height, const std::vector<uint8_t>& rgba) {
  auto* record = new ValueRecord();
  record->Add(u"width", NumberValue(width));
  record->Add(u"height", NumberValue(height));
  VARIANT data;
  VariantInit(&data);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(rgba.size()));
  void* bytes = nullptr;
  if (array != nullptr && SUCCEEDED(SafeArrayAccessData(array, &bytes)) && bytes != nullptr) {
    if (!rgba.empty()) std::memcpy(bytes, rgba.data(), rgba.size());
    SafeArrayUnaccessData(array);
  }
  data.vt = VT_ARRAY | VT_UI1;
  data.parray = array;
  record->Add(u"data", data);
  return record;
}

// ---- fonts ----

struct CanvasFont {
  std::string family = "sans-serif";
  double pixels = 10;
  int weight = 400;
  bool italic = false;
};

// A font as the CSS font shorthand writes it ("italic bold 12px/30px Georgia, serif"); false
// for text that is none (no size or no family), which leaves the context's font as it was.
bool ParseCanvasFont(const std::string& text, CanvasFont* out) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      word += c;
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      word += c;
      quote = c;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  CanvasFont font;
  size_t i = 0;
  for (; i < words.size(); ++i) {
    const std::string w = platform::ToLowerAscii(words[i]);
    if (w == "normal" || w == "small-caps") continue;
    if (w == "italic" || w == "oblique") {
      font.italic = true;
      continue;
    }
    if (w == "bold" || w == "bolder") {
      font.weight = 700;
      continue;
    }
    if (w == "lighter") {
      font.weight = 300;
      continue;
    }
    if (w.size() == 3 && w[0] >= '1' && w[0] <= '9' && w.substr(1) == "00") {
      font.weight = (w[0] - '0') * 100;
      continue;
    }
    break;
  }
  if (i >= words.size()) return false;
  std::string size = platform::ToLowerAscii(words[i]);
  const size_t slash = size.find('/');
  if (slash != std::string::npos) size.erase(slash);
  static const std::pair<const char*, double> kKeywords[] = {
      {"xx-small", 9}, {"x-small", 10}, {"small", 13}, {"medium", 16}, {"large", 18}, {"x-large", 24},
      {"xx-large", 32}, {"smaller", 8}, {"larger", 12}};
  bool known = false;
  for (const auto& [name, pixels] : kKeywords) {
    if (size == name) {
      font.pixels = pixels;
      known = true;
    }
  }
  if (!known) {
    char* end = nullptr;
    const double value = std::strtod(size.c_str(), &end);
    const std::string unit = end != nullptr ? std::string(end) : std::string();
    if (end == size.c_str() || !std::isfinite(value) || value < 0) return false;
    if (unit == "px") font.pixels = value;
    else if (unit == "pt") font.pixels = value * 4 / 3;
    else if (unit == "em" || unit == "rem") font.pixels = value * 10;
    else if (unit == "%") font.pixels = value / 10;
    else if (unit == "pc") font.pixels = value * 16;
    else if (unit == "in") font.pixels = value * 96;
    else if (unit == "cm") font.pixels = value * 96 / 2.54;
    else if (unit == "mm") font.pixels = value * 96 / 25.4;
    else return false;
  }
  ++i;
  // "12px / 30px Arial": the line height stands apart.
  if (i < words.size() && words[i][0] == '/') {
    if (words[i] == "/") ++i;
    ++i;
  }
  std::string family;
  for (; i < words.size(); ++i) family += (family.empty() ? "" : " ") + words[i];
  if (family.empty()) return false;
  font.family = family;
  *out = font;
  return true;
}

// ---- composite operations ----

struct Operation {
  const char* name;
  cairo_operator_t op;
};
constexpr Operation kOperations[] = {
    {"source-over", CAIRO_OPERATOR_OVER},          {"source-in", CAIRO_OPERATOR_IN},
    {"source-out", CAIRO_OPERATOR_OUT},            {"source-atop", CAIRO_OPERATOR_ATOP},
    {"destination-over", CAIRO_OPERATOR_DEST_OVER}, {"destination-in", CAIRO_OPERATOR_DEST_IN},
    {"destination-out", CAIRO_OPERATOR_DEST_OUT},  {"destination-atop", CAIRO_OPERATOR_DEST_ATOP},
    {"lighter", CAIRO_OPERATOR_ADD},               {"copy", CAIRO_OPERATOR_SOURCE},
    {"xor", CAIRO_OPERATOR_XOR},                   {"multiply", CAIRO_OPERATOR_MULTIPLY},
    {"screen", CAIRO_OPERATOR_SCREEN},             {"overlay", CAIRO_OPERATOR_OVERLAY},
    {"darken", CAIRO_OPERATOR_DARKEN},             {"lighten", CAIRO_OPERATOR_LIGHTEN},
};

}  // namespace

// ---- the canvas ----

struct Canvas {
  // How a shape is painted: a colour, a gradient or a pattern.
  struct Paint {
    layout::CssColor colour;
    ComPtr<IDispatch> style;  // a GradientObject or a PatternObject
  };
  struct State {
    Paint fill, stroke;
    cairo_matrix_t matrix;
    double alpha = 1;
    cairo_operator_t op = CAIRO_OPERATOR_OVER;
    const char* opName = "source-over";
    double lineWidth = 1;
    cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
    cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
    double miterLimit = 10;
    std::vector<double> dash;
    double dashOffset = 0;
    std::string fontText = "10px sans-serif";
    CanvasFont font;
    std::string align = "start";
    std::string baseline = "alphabetic";
    layout::CssColor shadowColour{0, 0, 0, 0};
    double shadowBlur = 0, shadowX = 0, shadowY = 0;
    State() { cairo_matrix_init_identity(&matrix); }
  };

  DomNode* node = nullptr;
  int width = -1, height = -1;  // the size the bitmap was made for
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  State state;
  std::vector<State> saved;
  IDispatch* context = nullptr;  // the context object while script holds it (it clears this)
  // Pictures drawn from img elements, decoded at their own size, the latest last.
  std::list<std::pair<std::string, cairo_surface_t*>> pictures;

  ~Canvas() {
    Drop();
    for (auto& p : pictures) cairo_surface_destroy(p.second);
  }
  void Drop() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
    cr = nullptr;
    surface = nullptr;
  }
  int WantedWidth() const {
    return layout::CanvasExtent(AttributeText(node->Attribute("width")), layout::kCanvasDefaultWidth);
  }
  int WantedHeight() const {
    return layout::CanvasExtent(AttributeText(node->Attribute("height")), layout::kCanvasDefaultHeight);
  }
  static const char* AttributeText(const std::string* value) { return value != nullptr ? value->c_str() : nullptr; }

  // A new, clear bitmap at the attributes' size and the state's defaults.
  void Reset() {
    Drop();
    state = State();
    saved.clear();
    width = WantedWidth();
    height = WantedHeight();
    if (width <= 0 || height <= 0 || width > kCanvasMostSide || height > kCanvasMostSide ||
        int64_t{width} * height * 4 > kCanvasMostBytes) {
      return;
    }
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      surface = nullptr;
      return;
    }
    cr = cairo_create(surface);
  }
  // The bitmap follows the attributes.
  void Sync() {
    if (width != WantedWidth() || height != WantedHeight()) Reset();
  }
  // A matrix the drawing library can invert: it refuses any other for good, and draws nothing
  // more with that context.
  static bool Usable(const cairo_matrix_t& m) {
    const double det = m.xx * m.yy - m.xy * m.yx;
    return std::isfinite(m.x0) && std::isfinite(m.y0) && std::isfinite(det) && det != 0 && std::isfinite(1 / det);
  }
  // The transform as it would be after scaling by (x, y) at (dx, dy): usable or not.
  bool UsableWith(double dx, double dy, double x, double y) const {
    cairo_matrix_t m = state.matrix;
    cairo_matrix_translate(&m, dx, dy);
    cairo_matrix_scale(&m, x, y);
    return Usable(m);
  }
  bool Singular() const { return !Usable(state.matrix); }
  // Should the drawing library refuse something all the same, the context is made anew over the
  // same pixels, the transform kept (the clip is lost with it).
  void Recover() {
    if (cr == nullptr || cairo_status(cr) == CAIRO_STATUS_SUCCESS) return;
    cairo_destroy(cr);
    cr = cairo_create(surface);
    ApplyMatrix();
  }
  // Ready to draw: a bitmap and a transform that can be inverted.
  bool Ready() const { return cr != nullptr && !Singular(); }
  void ApplyMatrix() {
    if (cr != nullptr && !Singular()) cairo_set_matrix(cr, &state.matrix);
  }
  void Multiply(const cairo_matrix_t& by) {
    cairo_matrix_t out;
    cairo_matrix_multiply(&out, &by, &state.matrix);
    state.matrix = out;
    ApplyMatrix();
  }
};

namespace {

// The path in canvas pixels, kept across a drawing that builds a path of its own.
class KeptPath {
 public:
  explicit KeptPath(cairo_t* cr) : cr_(cr) {
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    path_ = cairo_copy_path(cr_);
    cairo_restore(cr_);
    cairo_new_path(cr_);
  }
  ~KeptPath() {
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    if (path_ != nullptr && path_->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr_, path_);
    cairo_restore(cr_);
    cairo_path_destroy(path_);
  }
  KeptPath(const KeptPath&) = delete;
  KeptPath& operator=(const KeptPath&) = delete;

 private:
  cairo_t* cr_;
  cairo_path_t* path_;
};

// Sets a pattern's tiles as the source, in the user space of now. Tiles repeated along one
// axis only are a band one tile across: the drawing library repeats both ways or none, so the
// band is cut from tiles repeated both ways, over as much of the user space as can be drawn on.
void SetPatternSource(Canvas& c, const PatternObject& pattern) {
  cairo_t* cr = c.cr;
  cairo_pattern_t* tiles = cairo_pattern_create_for_surface(pattern.Picture());
  const Repetition repeats = pattern.Repeats();
  cairo_pattern_set_extend(tiles, repeats == Repetition::kNone ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_REPEAT);
  if (repeats == Repetition::kBoth || repeats == Repetition::kNone) {
    cairo_set_source(cr, tiles);
    cairo_pattern_destroy(tiles);
    return;
  }
  double left = 0, top = 0, right = 0, bottom = 0;
  cairo_clip_extents(cr, &left, &top, &right, &bottom);
  const double tileWidth = cairo_image_surface_get_width(pattern.Picture());
  const double tileHeight = cairo_image_surface_get_height(pattern.Picture());
  KeptPath kept(cr);
  cairo_push_group(cr);
  // The band is laid over nothing, whatever the operator it is painted with afterwards.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (repeats == Repetition::kX) {
    cairo_rectangle(cr, left, 0, right - left, tileHeight);
  } else {
    cairo_rectangle(cr, 0, top, tileWidth, bottom - top);
  }
  cairo_set_source(cr, tiles);
  cairo_fill(cr);
  cairo_pop_group_to_source(cr);
  cairo_pattern_destroy(tiles);
}

// Sets the paint as the source; true when the global alpha is in it (a colour), false when
// the drawing is to be painted with it (a gradient or a pattern).
bool SetPaint(Canvas& c, const Canvas::Paint& paint) {
  VARIANT held;
  held.vt = VT_DISPATCH;
  held.pdispVal = paint.style.Get();
  if (GradientObject* g = GradientOf(&held)) {
    cairo_set_source(c.cr, g->Pattern());
    return c.state.alpha >= 1;
  }
  if (PatternObject* pattern = PatternOf(&held)) {
    SetPatternSource(c, *pattern);
    return c.state.alpha >= 1;
  }
  const layout::CssColor& k = paint.colour;
  cairo_set_source_rgba(c.cr, k.r / 255.0, k.g / 255.0, k.b / 255.0, k.a / 255.0 * c.state.alpha);
  return true;
}

// ---- shadows ----

// The taps of one blur pass: a Gaussian of standard deviation `sigma` whose taps each weigh it
// over a whole pixel (so that a straight edge's shadow is half its colour at the edge), or for a
// very wide blur three boxes of matching spread, which keep its cost from growing with the width.
std::vector<std::vector<float>> BlurKernels(double sigma) {
  std::vector<std::vector<float>> kernels;
  if (sigma <= 0) return kernels;
  constexpr double kMostExactSigma = 16;
  if (sigma <= kMostExactSigma) {
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    auto cumulative = [sigma](double x) { return 0.5 * std::erfc(-x / (sigma * M_SQRT2)); };
    // The taps past three deviations are left out, and the rest made to sum to one, so that
    // the shadow of a wide shape is its colour in full.
    const double kept = cumulative(radius + 0.5) - cumulative(-radius - 0.5);
    std::vector<float> taps;
    for (int k = -radius; k <= radius; ++k) {
      taps.push_back(static_cast<float>((cumulative(k + 0.5) - cumulative(k - 0.5)) / kept));
    }
    kernels.push_back(taps);
    return kernels;
  }
  // Three boxes of d pixels have the Gaussian's spread, d = floor(sigma * 3 * sqrt(2 pi) / 4 +
  // 0.5); an even d is taken one wider, for boxes centred on their pixel.
  const int d = static_cast<int>(std::floor(sigma * 3 * std::sqrt(2 * M_PI) / 4 + 0.5)) | 1;
  kernels.assign(3, std::vector<float>(static_cast<size_t>(d), 1.0f / static_cast<float>(d)));
  return kernels;
}

// The alpha of `shape` (premultiplied ARGB, its device offset saying where the canvas's origin
// is in it) blurred by a Gaussian of standard deviation `sigma` and moved by (dx, dy) pixels, as
// an alpha mask the canvas's size. Only the part of the shape that holds something, and as far
// around it as the blur spreads, is blurred.
cairo_surface_t* ShadowMask(cairo_surface_t* shape, int canvasWidth, int canvasHeight, double sigma, int dx, int dy) {
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, canvasWidth, canvasHeight);
  if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) return mask;
  const int shapeWidth = cairo_image_surface_get_width(shape), shapeHeight = cairo_image_surface_get_height(shape);
  const int stride = cairo_image_surface_get_stride(shape);
  double originX = 0, originY = 0;
  cairo_surface_get_device_offset(shape, &originX, &originY);
  const unsigned char* pixels = cairo_image_surface_get_data(shape);
  auto alphaAt = [&](int x, int y) { return pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4 + 3]; };
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "ARGB32's alpha is its fourth byte");
  int x0 = shapeWidth, y0 = shapeHeight, x1 = 0, y1 = 0;
  for (int y = 0; y < shapeHeight; ++y) {
    for (int x = 0; x < shapeWidth; ++x) {
      if (alphaAt(x, y) == 0) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x + 1), y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
    }
  }
  if (x0 >= x1) return mask;
  const std::vector<std::vector<float>> kernels = BlurKernels(sigma);
  int spread = 0;
  for (const auto& taps : kernels) spread += static_cast<int>(taps.size() / 2);
  x0 = std::max(0, x0 - spread), y0 = std::max(0, y0 - spread);
  x1 = std::min(shapeWidth, x1 + spread), y1 = std::min(shapeHeight, y1 + spread);
  const int width = x1 - x0, height = y1 - y0;
  std::vector<float> alpha(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) alpha[static_cast<size_t>(y) * width + x] = alphaAt(x0 + x, y0 + y) / 255.0f;
  }
  // One pass along rows (step 1) or columns (step width) with the given taps, centred.
  auto pass = [&](const std::vector<float>& taps, bool rows) {
    const int radius = static_cast<int>(taps.size() / 2);
    const int lines = rows ? height : width, length = rows ? width : height;
    const size_t step = rows ? 1 : static_cast<size_t>(width), across = rows ? static_cast<size_t>(width) : 1;
    std::vector<float> line(static_cast<size_t>(length) + 2 * radius + 1, 0.0f);
    for (int l = 0; l < lines; ++l) {
      float* at = alpha.data() + l * across;
      for (int i = 0; i < length; ++i) line[static_cast<size_t>(i + radius)] = at[i * step];
      if (taps.front() == taps.back() && taps.front() == taps[taps.size() / 2]) {
        // A box: its sum runs along the line.
        double sum = 0;
        for (size_t k = 0; k < taps.size(); ++k) sum += line[k];
        for (int i = 0; i < length; ++i) {
          at[i * step] = static_cast<float>(sum * taps.front());
          sum += line[static_cast<size_t>(i) + taps.size()] - line[static_cast<size_t>(i)];
        }
        continue;
      }
      for (int i = 0; i < length; ++i) {
        float sum = 0;
        for (size_t k = 0; k < taps.size(); ++k) sum += taps[k] * line[static_cast<size_t>(i) + k];
        at[i * step] = sum;
      }
    }
  };
  for (const auto& taps : kernels) {
    pass(taps, true);
    pass(taps, false);
  }
  cairo_surface_flush(mask);
  unsigned char* out = cairo_image_surface_get_data(mask);
  const int outStride = cairo_image_surface_get_stride(mask);
  for (int y = 0; y < canvasHeight; ++y) {
    const int fromY = y - dy + static_cast<int>(originY) - y0;
    if (fromY < 0 || fromY >= height) continue;
    for (int x = 0; x < canvasWidth; ++x) {
      const int fromX = x - dx + static_cast<int>(originX) - x0;
      if (fromX < 0 || fromX >= width) continue;
      const float a = alpha[static_cast<size_t>(fromY) * width + fromX];
      out[static_cast<size_t>(y) * outStride + x] =
          static_cast<unsigned char>(std::clamp(a * 255.0f + 0.5f, 0.0f, 255.0f));
    }
  }
  cairo_surface_mark_dirty(mask);
  return mask;
}

// Paints what `draw` draws with the state's shadow under it, as the canvas composes the two:
// the drawing alone over nothing (its own picture, the global alpha in it), the shadow made of
// that picture's alpha blurred and moved in canvas pixels whatever the transform, in the
// shadow's colour; then the shadow and after it the picture composited onto the bitmap with the
// state's operator, inside the clip. Without a visible shadow the drawing goes straight on.
template <class Draw>
void Shadowed(Canvas& c, Draw draw) {
  const Canvas::State& s = c.state;
  if (s.shadowColour.a == 0 || (s.shadowBlur == 0 && s.shadowX == 0 && s.shadowY == 0)) {
    draw();
    return;
  }
  // Past this deviation a shadow is spread so thin over the canvas that it is hardly seen.
  constexpr double kMostSigma = 1024;
  const double sigma = std::min(s.shadowBlur / 2, kMostSigma);
  const int dx = static_cast<int>(std::lround(std::clamp(s.shadowX, -1e6, 1e6)));
  const int dy = static_cast<int>(std::lround(std::clamp(s.shadowY, -1e6, 1e6)));
  // The picture reaches past the canvas as far as a shadow that falls on the canvas can come
  // from, within reason; a large canvas's within less.
  static constexpr int kMostMargin = 2048;
  const int reach = static_cast<int>(std::ceil(3 * sigma)) + 1;
  auto margin = [reach](int towards) { return std::min(std::max(towards, 0) + reach, kMostMargin); };
  int left = margin(dx), right = margin(-dx), top = margin(dy), bottom = margin(-dy);
  if ((int64_t{c.width} + left + right) * (int64_t{c.height} + top + bottom) * 4 > kCanvasMostBytes) {
    left = right = top = bottom = 0;
  }
  cairo_surface_t* picture =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.width + left + right, c.height + top + bottom);
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(picture);
    draw();
    return;
  }
  cairo_surface_set_device_offset(picture, left, top);
  cairo_t* alone = cairo_create(picture);
  cairo_t* canvas = c.cr;
  {
    cairo_save(canvas);
    cairo_identity_matrix(canvas);
    cairo_path_t* path = cairo_copy_path(canvas);
    cairo_restore(canvas);
    if (path->status == CAIRO_STATUS_SUCCESS) cairo_append_path(alone, path);
    cairo_path_destroy(path);
  }
  cairo_set_matrix(alone, &s.matrix);
  const cairo_operator_t op = s.op;
  c.cr = alone;
  c.state.op = CAIRO_OPERATOR_OVER;
  draw();
  c.state.op = op;
  c.cr = canvas;
  cairo_destroy(alone);
  cairo_surface_flush(picture);
  cairo_surface_t* mask = ShadowMask(picture, c.width, c.height, sigma, dx, dy);
  cairo_save(canvas);
  cairo_identity_matrix(canvas);
  cairo_set_operator(canvas, op);
  const layout::CssColor& k = s.shadowColour;
  cairo_set_source_rgba(canvas, k.r / 255.0, k.g / 255.0, k.b / 255.0, k.a / 255.0);
  cairo_mask_surface(canvas, mask, 0, 0);
  cairo_set_source_surface(canvas, picture, 0, 0);
  cairo_paint(canvas);
  cairo_restore(canvas);
  cairo_surface_destroy(mask);
  cairo_surface_destroy(picture);
}

void FillShape(Canvas& c, cairo_fill_rule_t rule) {
  cairo_t* cr = c.cr;
  cairo_save(cr);
  cairo_set_fill_rule(cr, rule);
  cairo_set_operator(cr, c.state.op);
  if (SetPaint(c, c.state.fill)) {
    cairo_fill_preserve(cr);
  } else {
    cairo_clip_preserve(cr);
    cairo_paint_with_alpha(cr, c.state.alpha);
  }
  cairo_restore(cr);
}

void FillCurrentPath(Canvas& c, cairo_fill_rule_t rule) {
  Shadowed(c, [&] { FillShape(c, rule); });
}

void StrokeShape(Canvas& c) {
  cairo_t* cr = c.cr;
  cairo_save(cr);
  cairo_set_line_width(cr, c.state.lineWidth);
  cairo_set_line_cap(cr, c.state.cap);
  cairo_set_line_join(cr, c.state.join);
  cairo_set_miter_limit(cr, c.state.miterLimit);
  cairo_set_dash(cr, c.state.dash.data(), static_cast<int>(c.state.dash.size()), c.state.dashOffset);
  cairo_set_operator(cr, c.state.op);
  if (SetPaint(c, c.state.stroke)) {
    cairo_stroke_preserve(cr);
  } else {
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    SetPaint(c, c.state.stroke);
    cairo_stroke_preserve(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, c.state.alpha);
  }
  cairo_restore(cr);
}

void StrokeCurrentPath(Canvas& c) {
  Shadowed(c, [&] { StrokeShape(c); });
}

// Past this radius in canvas pixels an arc is drawn as the line between its ends: the curve
// would take the drawing library more segments than any screen has pixels.
constexpr double kMostArcRadius = 1e6;

void Arc(Canvas& c, double x, double y, double r, double start, double end, bool anticlockwise) {
  const double full = 2 * M_PI;
  if (!anticlockwise && end - start >= full) {
    end = start + full;
  } else if (anticlockwise && start - end >= full) {
    end = start - full;
  } else if (!anticlockwise) {
    end = start + std::fmod(std::fmod(end - start, full) + full, full);
  } else {
    end = start - std::fmod(std::fmod(start - end, full) + full, full);
  }
  const cairo_matrix_t& m = c.state.matrix;
  const double scale = std::sqrt(std::max(std::fabs(m.xx * m.yy - m.xy * m.yx), 1e-300));
  if (r * scale > kMostArcRadius) {
    cairo_line_to(c.cr, x + r * std::cos(start), y + r * std::sin(start));
    cairo_line_to(c.cr, x + r * std::cos(end), y + r * std::sin(end));
    return;
  }
  if (anticlockwise) {
    cairo_arc_negative(c.cr, x, y, r, start, end);
  } else {
    cairo_arc(c.cr, x, y, r, start, end);
  }
}

void ArcTo(Canvas& c, double x1, double y1, double x2, double y2, double r) {
  cairo_t* cr = c.cr;
  if (!cairo_has_current_point(cr)) cairo_move_to(cr, x1, y1);
  double x0 = 0, y0 = 0;
  cairo_get_current_point(cr, &x0, &y0);
  // The corner's two legs; on one line (or a point repeated, or no radius) a straight line.
  const double ax = x0 - x1, ay = y0 - y1, bx = x2 - x1, by = y2 - y1;
  const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
  const double cross = ax * by - ay * bx;
  if ((x0 == x1 && y0 == y1) || (x1 == x2 && y1 == y2) || r == 0 || la == 0 || lb == 0 ||
      std::fabs(cross) < 1e-9 * la * lb) {
    cairo_line_to(cr, x1, y1);
    return;
  }
  const double cosine = (ax * bx + ay * by) / (la * lb);
  const double half = std::acos(std::clamp(cosine, -1.0, 1.0)) / 2;
  const double along = r / std::tan(half);  // from the corner to where the circle touches a leg
  const double tx0 = x1 + ax / la * along, ty0 = y1 + ay / la * along;
  const double tx1 = x1 + bx / lb * along, ty1 = y1 + by / lb * along;
  // The centre lies along the corner's bisector, r / sin(half) from it.
  const double ux = ax / la + bx / lb, uy = ay / la + by / lb, lu = std::hypot(ux, uy);
  const double distance = r / std::sin(half);
  const double cx = x1 + ux / lu * distance, cy = y1 + uy / lu * distance;
  const double a0 = std::atan2(ty0 - cy, tx0 - cx), a1 = std::atan2(ty1 - cy, tx1 - cx);
  cairo_line_to(cr, tx0, ty0);
  Arc(c, cx, cy, r, a0, a1, cross > 0);
}

// The picture of an img element decoded at its own size; null while it has none.
cairo_surface_t* PictureOf(Document* doc, Canvas& c, DomNode* img) {
  const std::string* src = img->Attribute("src");
  if (src == nullptr || src->empty()) return nullptr;
  const std::string url = doc->CombineUrl(*src);
  for (auto it = c.pictures.begin(); it != c.pictures.end(); ++it) {
    if (it->first != url) continue;
    c.pictures.splice(c.pictures.end(), c.pictures, it);
    return it->second;
  }
  std::string bytes;
  int width = 0, height = 0;
  if (!doc->FetchBytes(url, &bytes) || !layout::PictureSize(bytes, &width, &height)) return nullptr;
  if (int64_t{width} * height * 4 > kCanvasMostBytes) return nullptr;
  cairo_surface_t* picture = layout::DecodePictureScaled(bytes, width, height, static_cast<uint64_t>(kCanvasMostBytes));
  if (picture == nullptr) return nullptr;
  // A few pictures are kept: a chart draws the same marker again and again.
  constexpr size_t kKeptPictures = 8;
  if (c.pictures.size() >= kKeptPictures) {
    cairo_surface_destroy(c.pictures.front().second);
    c.pictures.pop_front();
  }
  c.pictures.emplace_back(url, picture);
  return picture;
}

// The canvas of an element, made when first asked for (canvas.cpp's end).
std::shared_ptr<Canvas> CanvasOf(DomNode* node);

// ---- the context object ----

class ContextObject : public PageObject {
 public:
  ContextObject(std::shared_ptr<DocumentLink> link, std::shared_ptr<Canvas> canvas)
      : PageObject(1), link_(std::move(link)), canvas_(std::move(canvas)) {}
  const PageInterface* Interface() override { return &kCanvasRenderingContext2DInterface; }

  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                   IServiceProvider*) override {
    if (result != nullptr) VariantInit(result);
    Document* doc = link_->Here();
    if (doc == nullptr) return E_ACCESSDENIED;
    Canvas& c = *canvas_;
    c.Sync();
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    const bool method = (flags & DISPATCH_METHOD) != 0;
    const PageMember* member = nullptr;
    for (const PageMember& m : kContextMembers) {
      if (m.id == id) member = &m;
    }
    if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
    if (member->kind == PageMember::kMethod) {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      const HRESULT hr = Call(doc, c, id, params, result, error);
      c.Recover();
      return hr;
    }
    if (put) {
      Put(c, id, params);
      return S_OK;
    }
    Get(doc, c, id, result);
    return S_OK;
  }

 private:
  ~ContextObject() override {
    if (canvas_->context == this) canvas_->context = nullptr;
  }

  void Get(Document* doc, Canvas& c, DISPID id, VARIANT* result) {
    const Canvas::State& s = c.state;
    auto paint = [&](const Canvas::Paint& p) {
      if (p.style) {
        SetDispatch(result, ComPtr<IDispatch>(p.style).Detach());
      } else {
        SetVariantText(result, ColourText(p.colour));
      }
    };
    switch (id) {
      case kCanvas: SetDispatch(result, NodeObject(doc, c.node)); return;
      case kFillStyle: paint(s.fill); return;
      case kStrokeStyle: paint(s.stroke); return;
      case kLineWidth: SetDouble(result, s.lineWidth); return;
      case kLineCap:
        SetVariantText(result, s.cap == CAIRO_LINE_CAP_ROUND    ? "round"
                               : s.cap == CAIRO_LINE_CAP_SQUARE ? "square"
                                                                : "butt");
        return;
      case kLineJoin:
        SetVariantText(result, s.join == CAIRO_LINE_JOIN_ROUND   ? "round"
                               : s.join == CAIRO_LINE_JOIN_BEVEL ? "bevel"
                                                                 : "miter");
        return;
      case kMiterLimit: SetDouble(result, s.miterLimit); return;
      case kGlobalAlpha: SetDouble(result, s.alpha); return;
      case kGlobalCompositeOperation: SetVariantText(result, s.opName); return;
      case kFont: SetVariantText(result, s.fontText); return;
      case kTextAlign: SetVariantText(result, s.align); return;
      case kTextBaseline: SetVariantText(result, s.baseline); return;
      case kShadowColor: SetVariantText(result, ColourText(s.shadowColour)); return;
      case kShadowBlur: SetDouble(result, s.shadowBlur); return;
      case kShadowOffsetX: SetDouble(result, s.shadowX); return;
      case kShadowOffsetY: SetDouble(result, s.shadowY); return;
      case kLineDashOffset: SetDouble(result, s.dashOffset); return;
      default: return;
    }
  }

  void Put(Canvas& c, DISPID id, DISPPARAMS* params) {
    Canvas::State& s = c.state;
    const double number = Arg(params, 0);
    const std::string text = ArgIsText(params, 0) ? DomArgText(params, 0) : std::string();
    const std::string lower = platform::ToLowerAscii(text);
    auto paint = [&](Canvas::Paint* p) {
      PageObject* style = GradientOf(NodeMemberArg(params, 0));
      if (style == nullptr) style = PatternOf(NodeMemberArg(params, 0));
      if (style != nullptr) {
        p->style = ComPtr<IDispatch>(static_cast<IDispatch*>(static_cast<IDispatchEx*>(style)));
        return;
      }
      layout::CssColor colour;
      if (ArgIsText(params, 0) && layout::ParseCssColor(text, &colour)) {
        p->colour = colour;
        p->style = ComPtr<IDispatch>();
      }
    };
    switch (id) {
      case kFillStyle: paint(&s.fill); return;
      case kStrokeStyle: paint(&s.stroke); return;
      case kLineWidth:
        if (std::isfinite(number) && number > 0) s.lineWidth = number;
        return;
      case kMiterLimit:
        if (std::isfinite(number) && number > 0) s.miterLimit = number;
        return;
      case kGlobalAlpha:
        if (number >= 0 && number <= 1) s.alpha = number;
        return;
      case kLineCap:
        if (lower == "butt") s.cap = CAIRO_LINE_CAP_BUTT;
        if (lower == "round") s.cap = CAIRO_LINE_CAP_ROUND;
        if (lower == "square") s.cap = CAIRO_LINE_CAP_SQUARE;
        return;
      case kLineJoin:
        if (lower == "miter") s.join = CAIRO_LINE_JOIN_MITER;
        if (lower == "round") s.join = CAIRO_LINE_JOIN_ROUND;
        if (lower == "bevel") s.join = CAIRO_LINE_JOIN_BEVEL;
        return;
      case kGlobalCompositeOperation:
        for (const Operation& o : kOperations) {
          if (text == o.name) {
            s.op = o.op;
            s.opName = o.name;
          }
        }
        return;
      case kFont: {
        CanvasFont font;
        if (ParseCanvasFont(text, &font)) {
          s.font = font;
          s.fontText = text;
        }
        return;
      }
      case kTextAlign:
        if (text == "start" || text == "end" || text == "left" || text == "right" || text == "center") s.align = text;
        return;
      case kTextBaseline:
        if (text == "top" || text == "hanging" || text == "middle" || text == "alphabetic" || text == "ideographic" ||
            text == "bottom") {
          s.baseline = text;
        }
        return;
      case kShadowColor: {
        layout::CssColor colour;
        if (layout::ParseCssColor(text, &colour)) s.shadowColour = colour;
        return;
      }
      case kShadowBlur:
        if (std::isfinite(number) && number >= 0) s.shadowBlur = number;
        return;
      case kShadowOffsetX:
        if (std::isfinite(number)) s.shadowX = number;
        return;
      case kShadowOffsetY:
        if (std::isfinite(number)) s.shadowY = number;
        return;
      case kLineDashOffset:
        if (std::isfinite(number)) s.dashOffset = number;
        return;
      default:
        return;
    }
  }

  HRESULT Call(Document* doc, Canvas& c, DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) {
    double a[9] = {};
    cairo_t* cr = c.cr;
    switch (id) {
      case kSave:
        c.saved.push_back(c.state);
        if (cr != nullptr) cairo_save(cr);
        return S_OK;
      case kRestore:
        if (c.saved.empty()) return S_OK;
        c.state = c.saved.back();
        c.saved.pop_back();
        if (cr != nullptr) {
          cairo_restore(cr);
          c.ApplyMatrix();
        }
        return S_OK;
      case kScale: {
        if (!FiniteArgs(params, 2, a)) return S_OK;
        cairo_matrix_t m;
        cairo_matrix_init_scale(&m, a[0], a[1]);
        c.Multiply(m);
        return S_OK;
      }
      case kRotate: {
        if (!FiniteArgs(params, 1, a)) return S_OK;
        cairo_matrix_t m;
        cairo_matrix_init_rotate(&m, a[0]);
        c.Multiply(m);
        return S_OK;
      }
      case kTranslate: {
        if (!FiniteArgs(params, 2, a)) return S_OK;
        cairo_matrix_t m;
        cairo_matrix_init_translate(&m, a[0], a[1]);
        c.Multiply(m);
        return S_OK;
      }
      case kTransform:
      case kSetTransform: {
        if (!FiniteArgs(params, 6, a)) return S_OK;
        cairo_matrix_t m;
        cairo_matrix_init(&m, a[0], a[1], a[2], a[3], a[4], a[5]);
        if (id == kSetTransform) cairo_matrix_init_identity(&c.state.matrix);
        c.Multiply(m);
        return S_OK;
      }
      case kCreateLinearGradient:
      case kCreateRadialGradient: {
        const bool radial = id == kCreateRadialGradient;
        if (!FiniteArgs(params, radial ? 6 : 4, a)) return RaiseDomException(error, "NOT_SUPPORTED_ERR", 9);
        if (radial && (a[2] < 0 || a[5] < 0)) return RaiseDomException(error, "INDEX_SIZE_ERR", 1);
        cairo_pattern_t* pattern = radial ? cairo_pattern_create_radial(a[0], a[1], a[2], a[3], a[4], a[5])
                                          : cairo_pattern_create_linear(a[0], a[1], a[2], a[3]);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        SetDispatch(result, new GradientObject(pattern));
        return S_OK;
      }
      case kBeginPath:
        if (cr != nullptr) cairo_new_path(cr);
        return S_OK;
      case kClosePath:
        if (cr != nullptr && cairo_has_current_point(cr)) cairo_close_path(cr);
        return S_OK;
      default:
        break;
    }
    if (IsPathMember(id)) {
      if (!c.Ready()) return S_OK;
      return BuildPath(c, id, params, error);
    }
    switch (id) {
      case kFillRect:
      case kStrokeRect:
      case kClearRect: {
        if (!FiniteArgs(params, 4, a) || !c.Ready()) return S_OK;
        KeptPath kept(cr);
        if (id == kStrokeRect) {
          if (a[2] == 0 && a[3] == 0) return S_OK;
          cairo_rectangle(cr, a[0], a[1], a[2], a[3]);
          StrokeCurrentPath(c);
        } else if (a[2] != 0 && a[3] != 0) {
          cairo_rectangle(cr, a[0], a[1], a[2], a[3]);
          if (id == kFillRect) {
            FillCurrentPath(c, CAIRO_FILL_RULE_WINDING);
          } else {
            cairo_save(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_fill(cr);
            cairo_restore(cr);
          }
        }
        Drawn(doc);
        return S_OK;
      }
      case kFill:
      case kClip: {
        if (!c.Ready()) return S_OK;
        const cairo_fill_rule_t rule =
            DomArgText(params, 0) == "evenodd" ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
        if (id == kFill) {
          FillCurrentPath(c, rule);
          Drawn(doc);
        } else {
          cairo_set_fill_rule(cr, rule);
          cairo_clip_preserve(cr);
        }
        return S_OK;
      }
      case kStroke:
        if (!c.Ready()) return S_OK;
        StrokeCurrentPath(c);
        Drawn(doc);
        return S_OK;
      case kIsPointInPath: {
        bool inside = false;
        if (FiniteArgs(params, 2, a) && c.Ready()) {
          cairo_set_fill_rule(cr, DomArgText(params, 2) == "evenodd" ? CAIRO_FILL_RULE_EVEN_ODD
                                                                     : CAIRO_FILL_RULE_WINDING);
          double x = a[0], y = a[1];
          cairo_device_to_user(cr, &x, &y);
          inside = cairo_in_fill(cr, x, y) != 0;
        }
        if (result != nullptr) {
          result->vt = VT_BOOL;
          result->boolVal = inside ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return S_OK;
      }
      case kFillText:
      case kStrokeText:
        Text(doc, c, id == kStrokeText, params);
        return S_OK;
      case kMeasureText: {
        PangoLayout* layout = Layout(c.state.font, DomArgText(params, 0));
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        g_object_unref(layout);
        auto* record = new ValueRecord();
        record->Add(u"width", NumberValue(logical.width / static_cast<double>(PANGO_SCALE)));
        SetDispatch(result, record);
        return S_OK;
      }
      case kDrawImage:
        return DrawImage(doc, c, params, error);
      case kCreatePattern:
        return CreatePattern(doc, c, params, result, error);
      case kCreateImageData: {
        double w = 0, h = 0;
        VARIANT given;
        VariantInit(&given);
        const VARIANT* first = NodeMemberArg(params, 0);
        if (first != nullptr && first->vt == VT_DISPATCH && first->pdispVal != nullptr && params->cArgs == 1) {
          int iw = 0, ih = 0;
          if (!ImageDataSize(first->pdispVal, &iw, &ih)) return RaiseDomException(error, "TYPE_MISMATCH_ERR", 17);
          w = iw;
          h = ih;
        } else {
          if (!FiniteArgs(params, 2, a)) return RaiseDomException(error, "NOT_SUPPORTED_ERR", 9);
          w = std::fabs(std::trunc(a[0]));
          h = std::fabs(std::trunc(a[1]));
        }
        if (w == 0 || h == 0 || w * h * 4 > kCanvasMostBytes) return RaiseDomException(error, "INDEX_SIZE_ERR", 1);
        SetDispatch(result, NewImageData(static_cast<int>(w), static_cast<int>(h),
                                         std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 0)));
        return S_OK;
      }
      case kGetImageData:
        return GetImageData(c, params, result, error);
      case kPutImageData:
        return PutImageData(doc, c, params, error);
      case kSetLineDash: {
        VARIANT array;
        const VARIANT* given = NodeMemberArg(params, 0);
        if (given == nullptr || !ScriptArrayToSafeArray(*given, &array)) return S_OK;
        std::vector<double> dash;
        bool good = true;
        LONG lower = 0, upper = -1;
        SafeArrayGetLBound(array.parray, 1, &lower);
        SafeArrayGetUBound(array.parray, 1, &upper);
        for (LONG i = lower; i <= upper && good; ++i) {
          VARIANT element;
          VariantInit(&element);
          SafeArrayGetElement(array.parray, &i, &element);
          VARIANT number;
          VariantInit(&number);
          good = SUCCEEDED(VariantChangeType(&number, &element, 0, VT_R8)) && std::isfinite(number.dblVal) &&
                 number.dblVal >= 0;
          if (good) dash.push_back(number.dblVal);
          VariantClear(&element);
        }
        VariantClear(&array);
        if (!good) return S_OK;
        // An odd list is drawn twice over, as the standard has it; all zero draws solid.
        if (dash.size() % 2 == 1) dash.insert(dash.end(), dash.begin(), dash.end());
        if (std::all_of(dash.begin(), dash.end(), [](double d) { return d == 0; })) dash.clear();
        c.state.dash = dash;
        return S_OK;
      }
      case kGetLineDash: {
        SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(c.state.dash.size()));
        for (LONG i = 0; i < static_cast<LONG>(c.state.dash.size()); ++i) {
          SafeArrayPutElement(array, &i, &c.state.dash[static_cast<size_t>(i)]);
        }
        if (result != nullptr) {
          result->vt = VT_ARRAY | VT_R8;
          result->parray = array;
        } else {
          SafeArrayDestroy(array);
        }
        return S_OK;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

  static bool IsPathMember(DISPID id) {
    return id == kMoveTo || id == kLineTo || id == kQuadraticCurveTo || id == kBezierCurveTo || id == kArcTo ||
           id == kRect || id == kArc;
  }

  HRESULT BuildPath(Canvas& c, DISPID id, DISPPARAMS* params, EXCEPINFO* error) {
    cairo_t* cr = c.cr;
    double a[6] = {};
    switch (id) {
      case kMoveTo:
        if (FiniteArgs(params, 2, a)) cairo_move_to(cr, a[0], a[1]);
        return S_OK;
      case kLineTo:
        if (FiniteArgs(params, 2, a)) cairo_line_to(cr, a[0], a[1]);
        return S_OK;
      case kQuadraticCurveTo: {
        if (!FiniteArgs(params, 4, a)) return S_OK;
        if (!cairo_has_current_point(cr)) cairo_move_to(cr, a[0], a[1]);
        double x0 = 0, y0 = 0;
        cairo_get_current_point(cr, &x0, &y0);
        cairo_curve_to(cr, x0 + 2.0 / 3 * (a[0] - x0), y0 + 2.0 / 3 * (a[1] - y0), a[2] + 2.0 / 3 * (a[0] - a[2]),
                       a[3] + 2.0 / 3 * (a[1] - a[3]), a[2], a[3]);
        return S_OK;
      }
      case kBezierCurveTo:
        if (!FiniteArgs(params, 6, a)) return S_OK;
        if (!cairo_has_current_point(cr)) cairo_move_to(cr, a[0], a[1]);
        cairo_curve_to(cr, a[0], a[1], a[2], a[3], a[4], a[5]);
        return S_OK;
      case kArcTo:
        if (!FiniteArgs(params, 5, a)) return S_OK;
        if (a[4] < 0) return RaiseDomException(error, "INDEX_SIZE_ERR", 1);
        ArcTo(c, a[0], a[1], a[2], a[3], a[4]);
        return S_OK;
      case kRect:
        if (FiniteArgs(params, 4, a)) cairo_rectangle(cr, a[0], a[1], a[2], a[3]);
        return S_OK;
      case kArc:
        if (!FiniteArgs(params, 5, a)) return S_OK;
        if (a[2] < 0) return RaiseDomException(error, "INDEX_SIZE_ERR", 1);
        Arc(c, a[0], a[1], a[2], a[3], a[4], NodeMemberArgTrue(params, 5));
        return S_OK;
      default:
        return S_OK;
    }
  }

  static PangoLayout* Layout(const CanvasFont& font, std::string text) {
    // Every white space character is set as a space, on one line.
    for (char& ch : text) {
      if (ch == '\n' || ch == '\r' || ch == '\t' || ch == '\f') ch = ' ';
    }
    PangoLayout* layout = pango_layout_new(::platform::html::layout::ThreadTextContext());
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, layout::InstalledFamilies(font.family).c_str());
    pango_font_description_set_absolute_size(description, std::clamp(font.pixels, 1.0, 2048.0) * PANGO_SCALE);
    pango_font_description_set_weight(description, static_cast<PangoWeight>(std::clamp(font.weight, 100, 1000)));
    pango_font_description_set_style(description, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    return layout;
  }

  void Text(Document* doc, Canvas& c, bool stroke, DISPPARAMS* params) {
    if (params == nullptr || params->cArgs < 3) return;
    const std::string text = DomArgText(params, 0);
    double xy[2] = {Arg(params, 1), Arg(params, 2)};
    if (!std::isfinite(xy[0]) || !std::isfinite(xy[1]) || !c.Ready()) return;
    const bool limited = params->cArgs >= 4;
    const double most = limited ? Arg(params, 3) : 0;
    if (limited && !(std::isfinite(most) && most > 0)) return;
    const Canvas::State& s = c.state;
    PangoLayout* layout = Layout(s.font, text);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double width = logical.width / static_cast<double>(PANGO_SCALE);
    const double baseline = pango_layout_get_baseline(layout) / static_cast<double>(PANGO_SCALE);
    PangoFontMetrics* metrics =
        pango_context_get_metrics(::platform::html::layout::ThreadTextContext(), pango_layout_get_font_description(layout), nullptr);
    const double ascent = pango_font_metrics_get_ascent(metrics) / static_cast<double>(PANGO_SCALE);
    const double descent = pango_font_metrics_get_descent(metrics) / static_cast<double>(PANGO_SCALE);
    pango_font_metrics_unref(metrics);
    double shown = width;
    double squeeze = 1;
    if (limited && width > most) {
      squeeze = most / width;
      shown = most;
    }
    if (!c.UsableWith(0, 0, squeeze, 1)) {
      g_object_unref(layout);
      return;
    }
    double left = xy[0];
    if (s.align == "right" || s.align == "end") left -= shown;
    if (s.align == "center") left -= shown / 2;
    double baselineY = xy[1];
    if (s.baseline == "top" || s.baseline == "hanging") baselineY += ascent;
    if (s.baseline == "middle") baselineY += (ascent - descent) / 2;
    if (s.baseline == "bottom" || s.baseline == "ideographic") baselineY -= descent;
    cairo_t* cr = c.cr;
    {
      KeptPath kept(cr);
      cairo_save(cr);
      cairo_translate(cr, left, baselineY);
      cairo_scale(cr, squeeze, 1);
      cairo_move_to(cr, 0, -baseline);
      pango_cairo_layout_path(cr, layout);
      cairo_restore(cr);
      if (stroke) {
        StrokeCurrentPath(c);
      } else {
        FillCurrentPath(c, CAIRO_FILL_RULE_WINDING);
      }
    }
    g_object_unref(layout);
    Drawn(doc);
  }

  HRESULT DrawImage(Document* doc, Canvas& c, DISPPARAMS* params, EXCEPINFO* error) {
    const VARIANT* image = NodeMemberArg(params, 0);
    Document* owner = nullptr;
    DomNode* node = nullptr;
    if (image == nullptr || image->vt != VT_DISPATCH || image->pdispVal == nullptr ||
        !ElementObjectNode(image->pdispVal, &owner, &node) || (node->tag != "img" && node->tag != "canvas")) {
      return RaiseDomException(error, "TYPE_MISMATCH_ERR", 17);
    }
    const UINT count = params->cArgs;
    if (count != 3 && count != 5 && count != 9) return S_OK;
    double a[8] = {};
    for (UINT i = 0; i + 1 < count; ++i) {
      a[i] = Arg(params, i + 1);
      if (!std::isfinite(a[i])) return S_OK;
    }
    cairo_surface_t* source = nullptr;
    cairo_surface_t* copy = nullptr;
    if (node->tag == "img") {
      source = PictureOf(doc, c, node);
    } else {
      source = CanvasBitmapOf(node);
      if (source != nullptr && source == c.surface) {
        // Drawn onto itself: from a copy of what it holds now.
        copy = cairo_surface_create_similar_image(source, CAIRO_FORMAT_ARGB32, c.width, c.height);
        cairo_t* to = cairo_create(copy);
        cairo_set_source_surface(to, source, 0, 0);
        cairo_paint(to);
        cairo_destroy(to);
        source = copy;
      }
    }
    if (source == nullptr || !c.Ready()) {
      if (copy != nullptr) cairo_surface_destroy(copy);
      return S_OK;
    }
    const double iw = cairo_image_surface_get_width(source), ih = cairo_image_surface_get_height(source);
    double sx = 0, sy = 0, sw = iw, sh = ih, dx = 0, dy = 0, dw = iw, dh = ih;
    if (count == 3) {
      dx = a[0];
      dy = a[1];
    } else if (count == 5) {
      dx = a[0];
      dy = a[1];
      dw = a[2];
      dh = a[3];
    } else {
      sx = a[0], sy = a[1], sw = a[2], sh = a[3], dx = a[4], dy = a[5], dw = a[6], dh = a[7];
    }
    // Negative sizes name the same rectangle from its other corner.
    if (sw < 0) sx += sw, sw = -sw;
    if (sh < 0) sy += sh, sh = -sh;
    if (dw < 0) dx += dw, dw = -dw;
    if (dh < 0) dy += dh, dh = -dh;
    if (sw > 0 && sh > 0 && dw > 0 && dh > 0) {
      // The source rectangle is cut to the picture; the destination by as much.
      const double kx = dw / sw, ky = dh / sh;
      const double cx0 = std::max(sx, 0.0), cy0 = std::max(sy, 0.0);
      const double cx1 = std::min(sx + sw, iw), cy1 = std::min(sy + sh, ih);
      const double ox = dx + (cx0 - sx) * kx, oy = dy + (cy0 - sy) * ky;
      if (cx1 > cx0 && cy1 > cy0 && c.UsableWith(ox, oy, kx, ky)) {
        Shadowed(c, [&] {
        cairo_t* cr = c.cr;
        KeptPath kept(cr);
        cairo_save(cr);
        cairo_rectangle(cr, ox, oy, (cx1 - cx0) * kx, (cy1 - cy0) * ky);
        cairo_clip(cr);
        cairo_translate(cr, ox, oy);
        cairo_scale(cr, kx, ky);
        // Scaled smoothly, the picture's pixels outside the source rectangle never bleed in:
        // its edges are repeated instead.
        cairo_surface_t* part = cairo_surface_create_for_rectangle(source, cx0, cy0, cx1 - cx0, cy1 - cy0);
        cairo_set_source_surface(cr, part, 0, 0);
        cairo_surface_destroy(part);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_set_operator(cr, c.state.op);
        cairo_paint_with_alpha(cr, c.state.alpha);
        cairo_restore(cr);
        });
        Drawn(doc);
      }
    }
    if (copy != nullptr) cairo_surface_destroy(copy);
    return S_OK;
  }

  // A pattern of an img's picture or a canvas's bitmap as they are now; null for a picture not
  // (yet) decoded.
  HRESULT CreatePattern(Document* doc, Canvas& c, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) {
    const VARIANT* image = NodeMemberArg(params, 0);
    Document* owner = nullptr;
    DomNode* node = nullptr;
    if (image == nullptr || image->vt != VT_DISPATCH || image->pdispVal == nullptr ||
        !ElementObjectNode(image->pdispVal, &owner, &node) || (node->tag != "img" && node->tag != "canvas")) {
      return RaiseDomException(error, "TYPE_MISMATCH_ERR", 17);
    }
    // No repetition given, or null, is "repeat".
    const VARIANT* given = NodeMemberArg(params, 1);
    const bool none = given == nullptr || given->vt == VT_EMPTY || given->vt == VT_NULL;
    const std::string repetition = none ? std::string() : DomArgText(params, 1);
    static const std::pair<const char*, Repetition> kRepetitions[] = {
        {"", Repetition::kBoth}, {"repeat", Repetition::kBoth}, {"repeat-x", Repetition::kX},
        {"repeat-y", Repetition::kY}, {"no-repeat", Repetition::kNone}};
    const auto* found = std::find_if(std::begin(kRepetitions), std::end(kRepetitions),
                                     [&](const auto& r) { return repetition == r.first; });
    if (found == std::end(kRepetitions)) return RaiseDomException(error, "SYNTAX_ERR", 12);
    cairo_surface_t* source = nullptr;
    if (node->tag == "img") {
      source = PictureOf(doc, c, node);
      if (source == nullptr) {
        if (result != nullptr) result->vt = VT_NULL;
        return S_OK;
      }
    } else {
      std::shared_ptr<Canvas> drawn = CanvasOf(node);
      if (drawn->width <= 0 || drawn->height <= 0 || drawn->surface == nullptr) {
        return RaiseDomException(error, "INVALID_STATE_ERR", 11);
      }
      source = drawn->surface;
      cairo_surface_flush(source);
    }
    // A copy: the pattern keeps the pixels of now, whatever is drawn on its canvas later.
    const int width = cairo_image_surface_get_width(source), height = cairo_image_surface_get_height(source);
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* to = cairo_create(picture);
    cairo_set_source_surface(to, source, 0, 0);
    cairo_set_operator(to, CAIRO_OPERATOR_SOURCE);
    cairo_paint(to);
    cairo_destroy(to);
    SetDispatch(result, new PatternObject(picture, found->second));
    return S_OK;
  }

  HRESULT GetImageData(Canvas& c, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) {
    double a[4] = {};
    if (!FiniteArgs(params, 4, a)) return RaiseDomException(error, "NOT_SUPPORTED_ERR", 9);
    double x = std::trunc(a[0]), y = std::trunc(a[1]), w = std::trunc(a[2]), h = std::trunc(a[3]);
    if (w == 0 || h == 0) return RaiseDomException(error, "INDEX_SIZE_ERR", 1);
    if (w < 0) x += w, w = -w;
    if (h < 0) y += h, h = -h;
    if (w * h * 4 > kCanvasMostBytes) return RaiseDomException(error, "INDEX_SIZE_ERR", 1);
    const int width = static_cast<int>(w), height = static_cast<int>(h);
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
    if (c.surface != nullptr) {
      cairo_surface_flush(c.surface);
      const unsigned char* data = cairo_image_surface_get_data(c.surface);
      const int stride = cairo_image_surface_get_stride(c.surface);
      for (int row = 0; row < height; ++row) {
        const double sy = y + row;
        if (sy < 0 || sy >= c.height) continue;
        for (int col = 0; col < width; ++col) {
          const double sx = x + col;
          if (sx < 0 || sx >= c.width) continue;
          uint32_t pixel = 0;
          std::memcpy(&pixel, data + static_cast<size_t>(sy) * stride + static_cast<size_t>(sx) * 4, 4);
          const uint32_t alpha = pixel >> 24;
          uint8_t* out = &rgba[(static_cast<size_t>(row) * width + col) * 4];
          auto straight = [alpha](uint32_t v) {
            return static_cast<uint8_t>(alpha == 0 ? 0 : std::min<uint32_t>(255, (v * 255 + alpha / 2) / alpha));
          };
          out[0] = straight((pixel >> 16) & 0xFF);
          out[1] = straight((pixel >> 8) & 0xFF);
          out[2] = straight(pixel & 0xFF);
          out[3] = static_cast<uint8_t>(alpha);
        }
      }
    }
    SetDispatch(result, NewImageData(width, height, rgba));
    return S_OK;
  }

  static bool NumberMember(IDispatch* object, const char16_t* name, double* out) {
    ComPtr<IDispatchEx> ex;
    if (FAILED(object->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()))) || !ex) return false;
    BSTR n = SysAllocString(name);
    VARIANT v;
    const int got = GetPropertyByName(ex.Get(), n, &v);
    SysFreeString(n);
    if (!got) return false;
    VARIANT number;
    VariantInit(&number);
    const bool ok = SUCCEEDED(VariantChangeType(&number, &v, 0, VT_R8)) && std::isfinite(number.dblVal);
    VariantClear(&v);
    if (ok) *out = number.dblVal;
    return ok;
  }

  static bool ImageDataSize(IDispatch* object, int* width, int* height) {
    double w = 0, h = 0;
    if (!NumberMember(object, u"width", &w) || !NumberMember(object, u"height", &h)) return false;
    if (w < 1 || h < 1 || w * h * 4 > kCanvasMostBytes) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
  }

  HRESULT PutImageData(Document* doc, Canvas& c, DISPPARAMS* params, EXCEPINFO* error) {
    const VARIANT* given = NodeMemberArg(params, 0);
    int width = 0, height = 0;
    if (given == nullptr || given->vt != VT_DISPATCH || given->pdispVal == nullptr ||
        !ImageDataSize(given->pdispVal, &width, &height)) {
      return RaiseDomException(error, "TYPE_MISMATCH_ERR", 17);
    }
    const UINT count = params->cArgs;
    double a[6] = {0, 0, 0, 0, static_cast<double>(width), static_cast<double>(height)};
    for (UINT i = 0; i + 1 < count && i < 6; ++i) {
      a[i] = Arg(params, i + 1);
      if (!std::isfinite(a[i])) return RaiseDomException(error, "NOT_SUPPORTED_ERR", 9);
    }
    // The data's values, read once as numbers.
    ComPtr<IDispatchEx> ex;
    given->pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()));
    VARIANT data;
    VariantInit(&data);
    BSTR name = SysAllocString(u"data");
    const int got = ex ? GetPropertyByName(ex.Get(), name, &data) : 0;
    SysFreeString(name);
    VARIANT array;
    VariantInit(&array);
    const bool read = got && ScriptArrayToSafeArray(data, &array);
    VariantClear(&data);
    if (!read) return RaiseDomException(error, "TYPE_MISMATCH_ERR", 17);
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(array.parray, 1, &lower);
    SafeArrayGetUBound(array.parray, 1, &upper);
    const int64_t length = int64_t{upper} - lower + 1;
    if (length < int64_t{width} * height * 4 || c.surface == nullptr) {
      VariantClear(&array);
      return length < int64_t{width} * height * 4 ? RaiseDomException(error, "TYPE_MISMATCH_ERR", 17) : S_OK;
    }
    VARIANT* values = nullptr;
    SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&values));
    auto byte = [&](int64_t index) -> uint32_t {
      VARIANT number;
      VariantInit(&number);
      if (FAILED(VariantChangeType(&number, &values[index], 0, VT_R8)) || !(number.dblVal == number.dblVal)) return 0;
      return static_cast<uint32_t>(std::clamp(std::nearbyint(number.dblVal), 0.0, 255.0));
    };
    // The dirty rectangle, inside the data, then its place on the canvas.
    double dirtyX = std::trunc(a[2]), dirtyY = std::trunc(a[3]), dirtyW = std::trunc(a[4]), dirtyH = std::trunc(a[5]);
    if (dirtyW < 0) dirtyX += dirtyW, dirtyW = -dirtyW;
    if (dirtyH < 0) dirtyY += dirtyH, dirtyH = -dirtyH;
    const double fromX = std::max(dirtyX, 0.0), fromY = std::max(dirtyY, 0.0);
    const double toX = std::min(dirtyX + dirtyW, static_cast<double>(width));
    const double toY = std::min(dirtyY + dirtyH, static_cast<double>(height));
    const double dx = std::trunc(a[0]), dy = std::trunc(a[1]);
    cairo_surface_flush(c.surface);
    unsigned char* pixels = cairo_image_surface_get_data(c.surface);
    const int stride = cairo_image_surface_get_stride(c.surface);
    for (double row = fromY; row < toY; ++row) {
      const double ty = dy + row;
      if (ty < 0 || ty >= c.height) continue;
      for (double col = fromX; col < toX; ++col) {
        const double tx = dx + col;
        if (tx < 0 || tx >= c.width) continue;
        const int64_t at = (static_cast<int64_t>(row) * width + static_cast<int64_t>(col)) * 4;
        const uint32_t alpha = byte(at + 3);
        auto premultiplied = [alpha](uint32_t v) { return (v * alpha + 127) / 255; };
        const uint32_t pixel = alpha << 24 | premultiplied(byte(at)) << 16 | premultiplied(byte(at + 1)) << 8 |
                               premultiplied(byte(at + 2));
        std::memcpy(pixels + static_cast<size_t>(ty) * stride + static_cast<size_t>(tx) * 4, &pixel, 4);
      }
    }
    cairo_surface_mark_dirty(c.surface);
    SafeArrayUnaccessData(array.parray);
    VariantClear(&array);
    Drawn(doc);
    return S_OK;
  }

  static void Drawn(Document* doc) { doc->CanvasDrawn(); }

  std::shared_ptr<DocumentLink> link_;
  std::shared_ptr<Canvas> canvas_;
};

std::string PngDataUrl(cairo_surface_t* surface) {
  if (surface == nullptr) return "data:,";
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "data:image/png;base64,";
  out.reserve(out.size() + (png.size() + 2) / 3 * 4);
  for (size_t i = 0; i < png.size(); i += 3) {
    const uint32_t n = static_cast<uint8_t>(png[i]) << 16 |
                       (i + 1 < png.size() ? static_cast<uint8_t>(png[i + 1]) << 8 : 0) |
                       (i + 2 < png.size() ? static_cast<uint8_t>(png[i + 2]) : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < png.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < png.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

std::shared_ptr<Canvas> CanvasOf(DomNode* node) {
  if (!node->canvas) {
    node->canvas = std::make_shared<Canvas>();
    node->canvas->node = node;
    node->canvas->Reset();
  }
  node->canvas->Sync();
  return node->canvas;
}

}  // namespace

cairo_surface_t* CanvasBitmapOf(DomNode* node) {
  if (node == nullptr || !node->canvas) return nullptr;
  node->canvas->Sync();
  if (node->canvas->surface != nullptr) cairo_surface_flush(node->canvas->surface);
  return node->canvas->surface;
}

HRESULT InvokeCanvasMember(Document* doc, DomNode* node, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* error) {
  (void)error;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  switch (id) {
    case kCanvasWidth:
    case kCanvasHeight: {
      const bool wide = id == kCanvasWidth;
      const char* attribute = wide ? "width" : "height";
      const int fallback = wide ? layout::kCanvasDefaultWidth : layout::kCanvasDefaultHeight;
      if (put) {
        // A number that is no whole non-negative one sets the default, as the markup's would.
        const double value = DomArgDouble(params, 0);
        const int64_t whole = std::isfinite(value) && value >= 0 && value <= INT32_MAX ? static_cast<int64_t>(value)
                                                                                        : fallback;
        node->SetAttribute(attribute, std::to_string(whole));
        doc->TreeChanged();
        // Setting either, even to the size it has, clears the bitmap and the context's state.
        if (node->canvas) node->canvas->Reset();
        doc->CanvasDrawn();
        return S_OK;
      }
      const std::string* value = node->Attribute(attribute);
      SetDouble(result, layout::CanvasExtent(value != nullptr ? value->c_str() : nullptr, fallback));
      return S_OK;
    }
    case kGetContext: {
      if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
      if (DomArgText(params, 0) != "2d") {
        if (result != nullptr) result->vt = VT_NULL;
        return S_OK;
      }
      std::shared_ptr<Canvas> canvas = CanvasOf(node);
      if (canvas->context != nullptr) {
        canvas->context->AddRef();
        SetDispatch(result, canvas->context);
        return S_OK;
      }
      auto* context = new ContextObject(doc->Link(), canvas);
      canvas->context = context;
      SetDispatch(result, context);
      return S_OK;
    }
    case kToDataUrl:
      if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
      SetVariantText(result, PngDataUrl(CanvasOf(node)->surface));
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace platform::html
