// The presentational attributes as declarations: one table of (tags, attribute) to what the
// attribute's value makes, read in its order.
#include "platform/html/layout/presentational_hints.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/html/layout/css_values.h"
#include "platform/html/layout/page_layout.h"
#include "platform/text.h"

namespace platform::html::layout {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view Trimmed(std::string_view v) {
  while (!v.empty() && IsSpace(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsSpace(v.back())) v.remove_suffix(1);
  return v;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string Hex(unsigned r, unsigned g, unsigned b) {
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", r & 0xff, g & 0xff, b & 0xff);
  return out;
}

// A length as the markup writes it: leading digits (a fraction allowed), then '%' for a
// percentage; anything after the digits is ignored ("50px" is 50). None without digits.
struct HtmlLength {
  double value = 0;
  bool percent = false;
};
std::optional<HtmlLength> ReadLength(std::string_view text) {
  text = Trimmed(text);
  size_t i = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  size_t digits = i;
  double value = 0;
  for (size_t k = 0; k < digits; ++k) value = std::min(value * 10 + (text[k] - '0'), 1e7);
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, scale /= 10) {
      value += (text[i] - '0') * scale;
      ++digits;
    }
  }
  if (digits == 0) return std::nullopt;
  return HtmlLength{value, i < text.size() && text[i] == '%'};
}

std::string LengthText(const HtmlLength& length) {
  std::string text = PixelText(length.value);  // "12.5px"
  if (length.percent) text.replace(text.size() - 2, 2, "%");
  return text;
}

// A whole number of pixels ("5", "5px"); none without digits.
std::optional<int> ReadPixels(std::string_view text) {
  const std::optional<HtmlLength> length = ReadLength(text);
  if (!length || length->percent) return std::nullopt;
  return static_cast<int>(length->value);
}

// The element of `tag` that `el` lies in, nearest first; null when none.
litehtml::element::ptr Enclosing(const litehtml::element& el, const char* tag) {
  for (litehtml::element::ptr at = el.parent(); at; at = at->parent()) {
    const char* name = at->get_tagName();
    if (name != nullptr && std::strcmp(name, tag) == 0) return at;
  }
  return nullptr;
}

// What an attribute's value makes.
enum class Kind {
  kColour,         // the colour, to every property named
  kLength,         // pixels or a percentage
  kNonZeroLength,  // as kLength; 0 makes none
  kPixels,         // a whole number of pixels
  kImage,          // url() of the address
  kTextAlign,      // left, right, center (middle), justify
  kVerticalAlign,  // top, middle (center), bottom, baseline
  kPresent,        // the attribute's presence: the value given in the row
  kTableAlign,     // left, right float the table; center centres it
  kBlockAlign,     // left, right, center place a block narrower than its line
  kImageAlign,     // left, right float the picture; the rest align it in its line
  kImageBorder,    // a frame that many pixels wide
  kRuleSize,       // a rule's thickness
  kRuleColour,     // a rule of one solid colour
  kFontSize,       // 1..7, or +n / -n from the base font's size
  kFamily,         // a list of families
  kListType,       // a list's or item's marker: 1, a, A, i, I by their case; the shapes in any case
  kClear,          // left, right, all (both): below the floats of that side
};

struct Row {
  const char* tags;        // separated by spaces
  const char* attribute;   // read on the element itself
  Kind kind;
  const char* properties;  // separated by spaces (kPresent: "property: value")
};

// What the mode does with each attribute, element by element. The rows of one attribute stand
// together; a later row of the same property replaces an earlier one's declaration.
constexpr Row kRows[] = {
    {"body", kFrameMarginWidthAttribute, Kind::kPixels, "margin-left margin-right"},
    {"body", kFrameMarginHeightAttribute, Kind::kPixels, "margin-top margin-bottom"},
    {"body", "bgcolor", Kind::kColour, "background-color"},
    {"body", "text", Kind::kColour, "color"},
    {"body", "background", Kind::kImage, "background-image"},
    {"body", "leftmargin", Kind::kPixels, "margin-left"},
    {"body", "rightmargin", Kind::kPixels, "margin-right"},
    {"body", "topmargin", Kind::kPixels, "margin-top"},
    {"body", "bottommargin", Kind::kPixels, "margin-bottom"},

    {"table", "bgcolor", Kind::kColour, "background-color"},
    {"table", "background", Kind::kImage, "background-image"},
    {"table", "width", Kind::kNonZeroLength, "width"},
    {"table", "height", Kind::kNonZeroLength, "height"},
    {"table", "align", Kind::kTableAlign, ""},
    {"table", "border", Kind::kPixels, "border-left-width border-right-width border-top-width border-bottom-width"},
    {"table", "bordercolor", Kind::kColour, "border-left-color border-right-color border-top-color border-bottom-color"},
    {"table", "cellspacing", Kind::kPixels, "border-spacing"},
    {"thead tbody tfoot tr", "bgcolor", Kind::kColour, "background-color"},
    {"thead tbody tfoot tr", "background", Kind::kImage, "background-image"},
    {"thead tbody tfoot tr", "align", Kind::kTextAlign, "text-align"},
    {"thead tbody tfoot tr", "valign", Kind::kVerticalAlign, "vertical-align"},
    {"tr", "height", Kind::kNonZeroLength, "height"},
    {"td th", "bgcolor", Kind::kColour, "background-color"},
    {"td th", "background", Kind::kImage, "background-image"},
    {"td th", "align", Kind::kTextAlign, "text-align"},
    {"td th", "valign", Kind::kVerticalAlign, "vertical-align"},
    {"td th", "width", Kind::kNonZeroLength, "width"},
    {"td th", "height", Kind::kNonZeroLength, "height"},
    {"td th", "nowrap", Kind::kPresent, "white-space: nowrap"},
    {"td th", "bordercolor", Kind::kColour, "border-left-color border-right-color border-top-color border-bottom-color"},
    // A caption's top and bottom are left to its place above the table: the layout puts no
    // caption under one.
    {"caption", "align", Kind::kTextAlign, "text-align"},

    {"img", "align", Kind::kImageAlign, ""},
    {"img", "hspace", Kind::kPixels, "margin-left margin-right"},
    {"img", "vspace", Kind::kPixels, "margin-top margin-bottom"},
    {"img", "border", Kind::kImageBorder, ""},

    {"hr", "width", Kind::kNonZeroLength, "width"},
    {"hr", "align", Kind::kBlockAlign, ""},
    {"hr", "noshade", Kind::kPresent, "border-style: solid"},
    {"hr", "noshade", Kind::kPresent, "background-color: #808080"},
    {"hr", "color", Kind::kRuleColour, ""},
    {"hr", "size", Kind::kRuleSize, ""},

    {"font", "color", Kind::kColour, "color"},
    {"font", "face", Kind::kFamily, "font-family"},
    {"font", "size", Kind::kFontSize, "font-size"},

    {"div p h1 h2 h3 h4 h5 h6 legend", "align", Kind::kTextAlign, "text-align"},
    {"ol ul li", "type", Kind::kListType, "list-style-type"},
    {"br", "clear", Kind::kClear, "clear"},
};

bool Names(const char* list, std::string_view name) {
  for (const char* at = list; *at != 0;) {
    const char* end = std::strchr(at, ' ');
    const size_t size = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
    if (std::string_view(at, size) == name) return true;
    at += size;
    while (*at == ' ') ++at;
  }
  return false;
}

class Hints {
 public:
  explicit Hints(std::vector<PresentationalHint>* out) : out_(out) {}
  // `value` to each property of the list.
  void Each(const char* properties, const std::string& value) {
    for (const char* at = properties; *at != 0;) {
      const char* end = std::strchr(at, ' ');
      const size_t size = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
      Add(std::string(at, size), value);
      at += size;
      while (*at == ' ') ++at;
    }
  }
  void Add(std::string property, std::string value) { out_->push_back({std::move(property), std::move(value)}); }

 private:
  std::vector<PresentationalHint>* out_;
};

// An attribute's keyword as it is compared: without the white space round it, in lower case.
std::string Keyword(std::string_view v) { return platform::ToLowerAscii(Trimmed(v)); }

// The base font's size (1..7) for a font size relative to it: the nearest <basefont> before
// the element in the document, 3 without one.
int BaseFontSize(const litehtml::element& el) {
  litehtml::element::ptr root;
  for (litehtml::element::ptr at = el.parent(); at; at = at->parent()) root = at;
  if (!root) return 3;
  int base = 3;
  bool reached = false;
  // In the document's order up to the element.
  auto walk = [&](auto&& self, const litehtml::element::ptr& node) -> void {
    for (size_t i = 0; i < node->get_children_count() && !reached; ++i) {
      const litehtml::element::ptr child = node->get_child(static_cast<int>(i));
      if (!child) continue;
      if (child.get() == &el) {
        reached = true;
        return;
      }
      const char* tag = child->get_tagName();
      if (tag != nullptr && std::strcmp(tag, "basefont") == 0) {
        if (const char* size = child->get_attr("size")) {
          if (std::optional<int> n = ReadPixels(size)) base = std::clamp(*n, 1, 7);
        }
      }
      self(self, child);
    }
  };
  walk(walk, root);
  return base;
}

void Make(const Row& row, std::string_view value, const litehtml::element& el, Hints* hints) {
  switch (row.kind) {
    case Kind::kColour:
      if (std::optional<std::string> colour = LegacyColour(value)) hints->Each(row.properties, *colour);
      return;
    case Kind::kLength:
    case Kind::kNonZeroLength:
      if (std::optional<HtmlLength> length = ReadLength(value)) {
        if (row.kind == Kind::kNonZeroLength && length->value <= 0) return;
        hints->Each(row.properties, LengthText(*length));
      }
      return;
    case Kind::kPixels:
      if (std::optional<int> pixels = ReadPixels(value)) hints->Each(row.properties, std::to_string(*pixels) + "px");
      return;
    case Kind::kImage: {
      std::string address;
      for (char c : Trimmed(value)) {
        if (c != '"' && c != '\'' && c != '\\' && c != '(' && c != ')' && c != '\n') address += c;
      }
      if (!address.empty()) hints->Each(row.properties, "url(\"" + address + "\")");
      return;
    }
    case Kind::kTextAlign: {
      const std::string v = Keyword(value);
      if (v == "left" || v == "right" || v == "center" || v == "justify") hints->Each(row.properties, v);
      else if (v == "middle") hints->Each(row.properties, "center");
      return;
    }
    case Kind::kVerticalAlign: {
      const std::string v = Keyword(value);
      if (v == "top" || v == "middle" || v == "bottom" || v == "baseline") hints->Each(row.properties, v);
      else if (v == "center") hints->Each(row.properties, "middle");
      return;
    }
    case Kind::kPresent: {
      const std::string_view declaration = row.properties;
      const size_t colon = declaration.find(':');
      hints->Add(std::string(declaration.substr(0, colon)), std::string(Trimmed(declaration.substr(colon + 1))));
      return;
    }
    case Kind::kTableAlign: {
      const std::string v = Keyword(value);
      if (v == "left" || v == "right") {
        hints->Add("float", v);
      } else if (v == "center" || v == "middle") {
        hints->Add("margin-left", "auto");
        hints->Add("margin-right", "auto");
      }
      return;
    }
    case Kind::kBlockAlign: {
      const std::string v = Keyword(value);
      if (v == "left") {
        hints->Add("margin-left", "0");
        hints->Add("margin-right", "auto");
      } else if (v == "right") {
        hints->Add("margin-left", "auto");
        hints->Add("margin-right", "0");
      } else if (v == "center" || v == "middle") {
        hints->Add("margin-left", "auto");
        hints->Add("margin-right", "auto");
      }
      return;
    }
    case Kind::kImageAlign: {
      const std::string v = Keyword(value);
      // A floated picture keeps 3 pixels from the text beside it (hspace, which follows, gives
      // both sides its own).
      if (v == "left") {
        hints->Add("float", "left");
        hints->Add("margin-right", "3px");
      } else if (v == "right") {
        hints->Add("float", "right");
        hints->Add("margin-left", "3px");
      } else if (v == "top") {
        hints->Add("vertical-align", "top");
      } else if (v == "texttop") {
        hints->Add("vertical-align", "text-top");
      } else if (v == "middle" || v == "absmiddle" || v == "center" || v == "abscenter") {
        hints->Add("vertical-align", "middle");
      } else if (v == "bottom" || v == "baseline") {
        hints->Add("vertical-align", "baseline");
      } else if (v == "absbottom") {
        hints->Add("vertical-align", "bottom");
      }
      return;
    }
    case Kind::kImageBorder: {
      const std::optional<int> pixels = ReadPixels(value);
      if (!pixels) return;
      hints->Each("border-left-width border-right-width border-top-width border-bottom-width", std::to_string(*pixels) + "px");
      hints->Each("border-left-style border-right-style border-top-style border-bottom-style", *pixels > 0 ? "solid" : "none");
      return;
    }
    case Kind::kRuleSize: {
      // The rule is its two borders and what lies between them: "1" is the two borders
      // together, a rule of one colour is that thick all through.
      const std::optional<int> size = ReadPixels(value);
      if (!size || *size <= 0) return;
      const bool solid = el.get_attr("noshade") != nullptr || el.get_attr("color") != nullptr;
      if (solid) {
        hints->Add("height", std::to_string(std::max(0, *size - 2)) + "px");
      } else if (*size == 1) {
        hints->Add("border-bottom-width", "0");
        hints->Add("height", "0");
      } else {
        hints->Add("height", std::to_string(*size - 2) + "px");
      }
      return;
    }
    case Kind::kRuleColour:
      if (std::optional<std::string> colour = LegacyColour(value)) {
        hints->Each("border-left-style border-right-style border-top-style border-bottom-style", "solid");
        hints->Each("border-left-color border-right-color border-top-color border-bottom-color", *colour);
        hints->Add("background-color", *colour);
      }
      return;
    case Kind::kFontSize: {
      std::string_view v = Trimmed(value);
      int sign = 0;
      if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        sign = v.front() == '+' ? 1 : -1;
        v.remove_prefix(1);
      }
      const std::optional<int> n = ReadPixels(v);
      if (!n || v.empty() || !std::isdigit(static_cast<unsigned char>(v.front()))) return;
      const int size = std::clamp(sign == 0 ? *n : BaseFontSize(el) + sign * std::min(*n, 7), 1, 7);
      // The sizes of 1 to 7 at a 16-pixel base font.
      static constexpr const char* kSizes[] = {"10px", "13px", "16px", "18px", "24px", "32px", "48px"};
      hints->Each(row.properties, kSizes[size - 1]);
      return;
    }
    case Kind::kListType: {
      const std::string_view v = Trimmed(value);
      const char* style = v == "1" ? "decimal" : v == "a" ? "lower-alpha" : v == "A" ? "upper-alpha"
                        : v == "i" ? "lower-roman" : v == "I" ? "upper-roman" : nullptr;
      const std::string shape = Keyword(v);
      if (shape == "disc" || shape == "circle" || shape == "square") style = shape.c_str();
      if (style != nullptr) hints->Each(row.properties, style);
      return;
    }
    case Kind::kClear: {
      const std::string v = Keyword(value);
      if (v == "left" || v == "right" || v == "both") hints->Each(row.properties, v);
      else if (v == "all") hints->Each(row.properties, "both");
      return;
    }
    case Kind::kFamily: {
      const std::string_view v = Trimmed(value);
      if (!v.empty() && v.find_first_of(";{}") == std::string_view::npos) hints->Each(row.properties, std::string(v));
      return;
    }
  }
}

}  // namespace

std::optional<int> LegacyPixels(std::string_view value) { return ReadPixels(value); }

std::optional<std::string> LegacyColour(std::string_view value) {
  std::string_view v = Trimmed(value);
  if (v.empty() || platform::EqualsNoCase(v, "transparent")) return std::nullopt;
  // A colour's name.
  if (std::all_of(v.begin(), v.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; })) {
    CssColor named;
    if (ParseCssColor(v, &named)) return Hex(named.r, named.g, named.b);
  }
  if (v.size() == 4 && v[0] == '#' && IsHex(v[1]) && IsHex(v[2]) && IsHex(v[3])) {
    auto digit = [](char c) { return static_cast<unsigned>(std::strtoul(std::string(1, c).c_str(), nullptr, 16)) * 17; };
    return Hex(digit(v[1]), digit(v[2]), digit(v[3]));
  }
  // Any other text as hex digits: a character that is none reads as 0 (a character beyond the
  // basic plane as two), up to 128 of them, split in three.
  std::string digits;
  const auto* bytes = reinterpret_cast<const unsigned char*>(v.data());
  for (size_t i = 0; i < v.size() && digits.size() < 128;) {
    const unsigned char c = bytes[i];
    const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    digits += length == 4 ? "00" : (length == 1 && IsHex(static_cast<char>(c)) ? std::string(1, static_cast<char>(c)) : "0");
    i += length;
  }
  if (digits.size() > 128) digits.resize(128);
  if (v[0] == '#') digits.erase(0, 1);
  while (digits.empty() || digits.size() % 3 != 0) digits += '0';
  size_t length = digits.size() / 3;
  std::string parts[3] = {digits.substr(0, length), digits.substr(length, length), digits.substr(2 * length, length)};
  if (length > 8) {
    for (std::string& p : parts) p.erase(0, length - 8);
    length = 8;
  }
  while (length > 2 && parts[0][0] == '0' && parts[1][0] == '0' && parts[2][0] == '0') {
    for (std::string& p : parts) p.erase(0, 1);
    --length;
  }
  if (length > 2) {
    for (std::string& p : parts) p.resize(2);
  }
  unsigned rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<unsigned>(std::strtoul(parts[i].c_str(), nullptr, 16));
  return Hex(rgb[0], rgb[1], rgb[2]);
}

std::vector<PresentationalHint> PresentationalHints(const litehtml::element& el) {
  std::vector<PresentationalHint> out;
  const char* tag = el.get_tagName();
  if (tag == nullptr || *tag == 0) return out;
  const std::string_view name = tag;
  Hints hints(&out);
  for (const Row& row : kRows) {
    if (!Names(row.tags, name)) continue;
    const char* value = el.get_attr(row.attribute);
    if (value != nullptr) Make(row, value, el, &hints);
  }
  // A table's frame and its cells' given a colour by the attribute are drawn flat in it, not
  // pressed in or standing out, as the mode draws them (only where the table has a border).
  auto framed = [](const litehtml::element& table) {
    const char* border = table.get_attr("border");
    return border != nullptr && (*border == 0 || std::atoi(border) != 0);
  };
  auto flat = [&](const char* colour) {
    if (colour != nullptr && LegacyColour(colour)) {
      hints.Each("border-left-style border-right-style border-top-style border-bottom-style", "solid");
    }
  };
  if (name == "table" && framed(el)) flat(el.get_attr("bordercolor"));
  // What a table's attributes give each of its cells, under the cell's own.
  if (name == "td" || name == "th") {
    if (const litehtml::element::ptr table = Enclosing(el, "table")) {
      if (framed(*table)) flat(el.get_attr("bordercolor") != nullptr ? el.get_attr("bordercolor") : table->get_attr("bordercolor"));
      std::vector<PresentationalHint> own;
      own.swap(out);
      if (const char* padding = table->get_attr("cellpadding")) {
        if (std::optional<HtmlLength> length = ReadLength(padding)) {
          hints.Each("padding-left padding-right padding-top padding-bottom", LengthText(*length));
        }
      }
      if (const char* colour = table->get_attr("bordercolor")) {
        if (std::optional<std::string> c = LegacyColour(colour)) {
          hints.Each("border-left-color border-right-color border-top-color border-bottom-color", *c);
        }
      }
      out.insert(out.end(), own.begin(), own.end());
    }
  }
  // A link takes the body's link colour.
  if (name == "a" && el.get_attr("href") != nullptr) {
    if (const litehtml::element::ptr body = Enclosing(el, "body")) {
      if (const char* link = body->get_attr("link")) {
        if (std::optional<std::string> colour = LegacyColour(link)) hints.Add("color", *colour);
      }
    }
  }
  return out;
}

}  // namespace platform::html::layout
