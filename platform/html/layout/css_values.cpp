// Style declarations adapted for the layout engine, and the gradients it is handed as pictures.
#include "platform/html/layout/css_values.h"

#include <litehtml/litehtml.h>

#include "platform/html/layout/flex_layout.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace platform::html::layout {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Where a quoted string or a comment that opens at `i` ends (the index after it, or the end of
// the text); `i` itself where neither opens there.
size_t SkipQuoted(std::string_view s, size_t i) {
  if (s[i] == '"' || s[i] == '\'') {
    const char quote = s[i];
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == quote) {
        return i + 1;
      }
    }
    return s.size();
  }
  if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    const size_t end = s.find("*/", i + 2);
    return end == std::string_view::npos ? s.size() : end + 2;
  }
  return i;
}

// The parts of `s` between top-level separators: commas when `comma`, else runs of white space
// (and '/' as a part of its own). Brackets, strings and comments stay inside their part.
std::vector<std::string_view> Split(std::string_view s, bool comma) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  int depth = 0;
  auto cut = [&](size_t end) {
    std::string_view part = Trim(s.substr(start, end - start));
    if (!part.empty() || comma) parts.push_back(part);
  };
  for (size_t i = 0; i < s.size();) {
    if (const size_t next = SkipQuoted(s, i); next != i) {
      i = next;
      continue;
    }
    const char c = s[i];
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (depth == 0) {
      if (comma && c == ',') {
        cut(i);
        start = i + 1;
      } else if (!comma && (std::isspace(static_cast<unsigned char>(c)) || c == '/')) {
        cut(i);
        if (c == '/') parts.push_back(s.substr(i, 1));
        start = i + 1;
      }
    }
    ++i;
  }
  cut(s.size());
  return parts;
}

// "name(args)": the lower-case name and the arguments' text; false for anything else.
bool Function(std::string_view token, std::string* name, std::string_view* args) {
  const size_t open = token.find('(');
  if (open == std::string_view::npos || open == 0 || token.back() != ')') return false;
  *name = Lower(Trim(token.substr(0, open)));
  *args = token.substr(open + 1, token.size() - open - 2);
  return true;
}

// The text after a browser's prefix of calc() ("-webkit-calc(" ...), or all of it.
std::string_view WithoutCalcPrefix(std::string_view t) {
  if (t.size() >= 8 && Lower(t.substr(0, 8)) == "-webkit-") t.remove_prefix(8);
  else if (t.size() >= 5 && Lower(t.substr(0, 5)) == "-moz-") t.remove_prefix(5);
  return t;
}

// A number with its unit ("12.5", "40%", "3px", ".5turn"); false when the text is none.
bool Number(std::string_view token, double* value, std::string* unit) {
  const std::string text(Trim(token));
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(v)) return false;
  *value = v;
  *unit = Lower(end);
  return unit->empty() || unit->find_first_not_of("abcdefghijklmnopqrstuvwxyz%") == std::string::npos;
}

uint8_t Channel(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// A colour function's arguments: commas or white space, an alpha after '/' or a fourth comma.
std::vector<std::string_view> ColorArguments(std::string_view args) {
  std::vector<std::string_view> parts = Split(args, true);
  if (parts.size() == 1) {
    parts.clear();
    for (std::string_view p : Split(args, false))
      if (p != "/") parts.push_back(p);
  }
  return parts;
}

bool Alpha(std::string_view token, uint8_t* alpha) {
  double v = 0;
  std::string unit;
  if (!Number(token, &v, &unit) || (!unit.empty() && unit != "%")) return false;
  *alpha = Channel((unit == "%" ? v / 100 : v) * 255);
  return true;
}

// Hue in degrees from "120", "120deg", "2rad", "0.5turn", "100grad".
bool Hue(std::string_view token, double* degrees) {
  double v = 0;
  std::string unit;
  if (!Number(token, &v, &unit)) return false;
  if (unit.empty() || unit == "deg") *degrees = v;
  else if (unit == "rad") *degrees = v * 180 / kPi;
  else if (unit == "turn") *degrees = v * 360;
  else if (unit == "grad") *degrees = v * 0.9;
  else return false;
  return true;
}

bool Percent(std::string_view token, double* fraction) {
  double v = 0;
  std::string unit;
  if (!Number(token, &v, &unit) || (unit != "%" && !unit.empty())) return false;
  *fraction = std::clamp(v / 100, 0.0, 1.0);
  return true;
}

// The colour of hue, saturation and lightness, as CSS converts it.
CssColor FromHsl(double hue, double s, double l) {
  hue = std::fmod(hue, 360.0);
  if (hue < 0) hue += 360;
  auto f = [&](double n) {
    const double k = std::fmod(n + hue / 30, 12.0);
    const double a = s * std::min(l, 1 - l);
    return l - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
  };
  CssColor c;
  c.r = Channel(f(0) * 255);
  c.g = Channel(f(8) * 255);
  c.b = Channel(f(4) * 255);
  return c;
}

// The system colours (CSS 2 and 4) in a light theme.
struct NamedColor {
  const char* name;
  uint32_t rgb;
};
constexpr NamedColor kSystemColors[] = {
    {"activeborder", 0xb4b4b4},      {"activecaption", 0x99b4d1},   {"activetext", 0xff0000},
    {"appworkspace", 0xababab},      {"background", 0x3a6ea5},      {"buttonborder", 0x767676},
    {"buttonface", 0xf0f0f0},        {"buttonhighlight", 0xffffff}, {"buttonshadow", 0xa0a0a0},
    {"buttontext", 0x000000},        {"canvas", 0xffffff},          {"canvastext", 0x000000},
    {"captiontext", 0x000000},       {"field", 0xffffff},           {"fieldtext", 0x000000},
    {"graytext", 0x6d6d6d},          {"highlight", 0x3399ff},       {"highlighttext", 0xffffff},
    {"inactiveborder", 0xf4f7fc},    {"inactivecaption", 0xbfcddb}, {"inactivecaptiontext", 0x434e54},
    {"infobackground", 0xffffe1},    {"infotext", 0x000000},        {"linktext", 0x0000ee},
    {"mark", 0xffff00},              {"marktext", 0x000000},        {"menu", 0xf0f0f0},
    {"menutext", 0x000000},          {"scrollbar", 0xc8c8c8},       {"threeddarkshadow", 0x696969},
    {"threedface", 0xf0f0f0},        {"threedhighlight", 0xffffff}, {"threedlightshadow", 0xe3e3e3},
    {"threedshadow", 0xa0a0a0},      {"visitedtext", 0x551a8b},     {"window", 0xffffff},
    {"windowframe", 0x646464},       {"windowtext", 0x000000},
};

// A name of the layout engine's own colour table (which answers opaque black for a name it
// lacks), and its colour.
bool EngineColor(const std::string& name, CssColor* color) {
  if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) return false;
  const litehtml::web_color c = litehtml::web_color::from_string(name.c_str(), nullptr);
  if (c.red == 0 && c.green == 0 && c.blue == 0 && c.alpha == 255 && name != "black") return false;
  *color = CssColor{c.red, c.green, c.blue, c.alpha};
  return true;
}

// True for a colour the layout engine reads as it is: #rgb, #rrggbb and the names of its table.
bool EngineReads(std::string_view token) {
  token = Trim(token);
  if (!token.empty() && token[0] == '#') {
    return (token.size() == 4 || token.size() == 7) &&
           token.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string_view::npos;
  }
  CssColor unused;
  return EngineColor(Lower(token), &unused);
}

bool NamedCssColor(const std::string& name, CssColor* color) {
  if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) return false;
  if (name == "transparent") {
    *color = CssColor{0, 0, 0, 0};
    return true;
  }
  for (const NamedColor& n : kSystemColors) {
    if (name == n.name) {
      *color = CssColor{static_cast<uint8_t>(n.rgb >> 16), static_cast<uint8_t>(n.rgb >> 8), static_cast<uint8_t>(n.rgb), 255};
      return true;
    }
  }
  return EngineColor(name, color);
}

bool HexColor(std::string_view hex, CssColor* color) {
  if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return false;
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10; };
  uint8_t v[4] = {0, 0, 0, 255};
  if (hex.size() == 3 || hex.size() == 4) {
    for (size_t i = 0; i < hex.size(); ++i) v[i] = static_cast<uint8_t>(digit(hex[i]) * 17);
  } else if (hex.size() == 6 || hex.size() == 8) {
    for (size_t i = 0; i < hex.size() / 2; ++i) v[i] = static_cast<uint8_t>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
  } else {
    return false;
  }
  *color = CssColor{v[0], v[1], v[2], v[3]};
  return true;
}

// Takes a browser's prefix ("-webkit-" ...) off a function's name; true when there was one.
bool WithoutPrefix(std::string* name) {
  for (const char* prefix : {"-webkit-", "-moz-", "-o-", "-ms-"}) {
    if (name->rfind(prefix, 0) == 0) {
      name->erase(0, std::strlen(prefix));
      return true;
    }
  }
  return false;
}

// Text that names a gradient (a plain or repeating, linear or radial one, with or without a
// browser's prefix).
bool IsGradient(std::string_view token) {
  std::string name;
  std::string_view args;
  if (!Function(token, &name, &args)) return false;
  WithoutPrefix(&name);
  return name == "linear-gradient" || name == "radial-gradient" || name == "repeating-linear-gradient" ||
         name == "repeating-radial-gradient";
}

std::string ColorText(const CssColor& c) {
  if (c.a == 255) return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
  // Three decimals name every one of the 256 steps.
  char alpha[16];
  std::snprintf(alpha, sizeof alpha, "%.3f", c.a / 255.0);
  return "rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + alpha + ")";
}

std::string GradientAddress(std::string_view gradient) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = std::string("url(\"") + kGradientScheme;
  for (unsigned char c : gradient) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out + "\")";
}

// An opacity as the painter reads it: a plain number from 0 to 1.
std::string OpacityText(double opacity) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", std::clamp(opacity, 0.0, 1.0));
  return text;
}

enum class Kind {
  kColor,
  kBackground,
  kBackgroundImage,
  kBorderColor,
  kBorder,
  kDisplay,
  kOpacity,
  kAlphaFilter,
  kOther
};

Kind PropertyKind(const std::string& name) {
  if (name == "color" || name == "background-color" || name == "outline-color" || name == "border-top-color" ||
      name == "border-right-color" || name == "border-bottom-color" || name == "border-left-color")
    return Kind::kColor;
  if (name == "background") return Kind::kBackground;
  if (name == "display") return Kind::kDisplay;
  if (name == "opacity") return Kind::kOpacity;
  if (name == "filter" || name == "-ms-filter") return Kind::kAlphaFilter;
  if (name == "background-image") return Kind::kBackgroundImage;
  if (name == "border-color") return Kind::kBorderColor;
  if (name == "border" || name == "border-top" || name == "border-right" || name == "border-bottom" ||
      name == "border-left" || name == "outline")
    return Kind::kBorder;
  return Kind::kOther;
}

bool IsOneOf(const std::string& word, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (word == w) return true;
  return false;
}

bool IsLength(std::string_view token) {
  double v = 0;
  std::string unit;
  return Number(token, &v, &unit);
}

// One token of a background or border value, adapted: a colour written as the engine reads it,
// a gradient as its picture address, other valid words as they stand. False when the token is
// not valid there (the whole declaration then goes).
bool AdaptToken(std::string_view token, Kind kind, std::string* out) {
  const std::string word = Lower(token);
  if (kind == Kind::kBackground && IsGradient(token)) {
    *out = GradientAddress(token);
    return true;
  }
  CssColor c;
  if (ParseCssColor(token, &c)) {
    *out = EngineReads(token) ? std::string(token) : ColorText(c);
    return true;
  }
  *out = std::string(token);
  if (token == "/" || IsLength(token)) return true;
  std::string name;
  std::string_view args;
  if (Function(token, &name, &args)) return name == "url" || name == "calc";
  if (IsOneOf(word, {"inherit", "initial", "unset", "none"})) return true;
  if (kind == Kind::kBackground)
    return IsOneOf(word, {"repeat", "repeat-x", "repeat-y", "no-repeat", "space", "round", "scroll", "fixed", "local",
                          "top", "bottom", "left", "right", "center", "border-box", "padding-box", "content-box",
                          "auto", "cover", "contain"});
  return IsOneOf(word, {"thin", "medium", "thick", "hidden", "dotted", "dashed", "solid", "double", "groove", "ridge",
                        "inset", "outset", "auto"});
}

// The declaration's value adapted for its property; false to leave the declaration out.
bool AdaptValue(Kind kind, std::string_view value, std::string* out) {
  const std::string word = Lower(Trim(value));
  switch (kind) {
    case Kind::kColor: {
      CssColor c;
      if (word == "inherit") {
        *out = "inherit";
        return true;
      }
      if (!ParseCssColor(value, &c)) return false;
      *out = EngineReads(value) ? std::string(Trim(value)) : ColorText(c);
      return true;
    }
    case Kind::kBorderColor: {
      std::vector<std::string_view> tokens = Split(value, false);
      if (tokens.empty() || tokens.size() > 4) return false;
      out->clear();
      for (std::string_view t : tokens) {
        CssColor c;
        if (Lower(t) == "currentcolor") {
          *out += (out->empty() ? "" : " ") + std::string("currentcolor");
          continue;
        }
        if (!ParseCssColor(t, &c)) return false;
        *out += (out->empty() ? "" : " ") + (EngineReads(t) ? std::string(t) : ColorText(c));
      }
      return true;
    }
    case Kind::kBorder:
    case Kind::kBackground: {
      // One layer: the last, which carries the background's colour.
      std::vector<std::string_view> layers = Split(value, true);
      out->clear();
      for (std::string_view t : Split(layers.back(), false)) {
        // The border's own colour is the text's when none is given.
        if (Lower(t) == "currentcolor") continue;
        std::string adapted;
        if (!AdaptToken(t, kind, &adapted)) return false;
        *out += (out->empty() ? "" : " ") + adapted;
      }
      return !out->empty();
    }
    case Kind::kBackgroundImage: {
      // One layer: the first, the one on top.
      std::string_view layer = Split(value, true).front();
      if (IsGradient(layer)) {
        *out = GradientAddress(layer);
        return true;
      }
      std::string name;
      std::string_view args;
      const std::string lower = Lower(layer);
      if ((Function(layer, &name, &args) && name == "url") || IsOneOf(lower, {"none", "inherit", "initial", "unset"})) {
        *out = std::string(layer);
        return true;
      }
      return false;
    }
    case Kind::kDisplay: {
      // The engine lays out no flexible box and no grid, and takes the words for "inline",
      // which breaks the blocks inside across lines: it lays them out as blocks (the page's
      // container lays a flexible box's items out in that block, see kWrittenDisplay).
      if (IsFlexDisplay(word.c_str())) *out = word.find("inline") != std::string::npos ? "inline-block" : "block";
      else if (word == "grid") *out = "block";
      else if (word == "inline-grid") *out = "inline-block";
      else *out = std::string(Trim(value));
      return true;
    }
    case Kind::kOpacity: {
      // The engine keeps the value for the painter, which reads it as a plain number from 0
      // to 1: a percentage becomes its fraction, and what lies outside is brought inside.
      double v = 0;
      std::string unit;
      if (!Number(value, &v, &unit) || (!unit.empty() && unit != "%")) return false;
      if (unit == "%") v /= 100;
      *out = OpacityText(v);
      return true;
    }
    case Kind::kAlphaFilter:
    case Kind::kOther: break;
  }
  return false;
}

// The opacity an alpha filter gives, from 0 to 1: "alpha(opacity=50)", as pages written for
// the document mode make things see-through, and its long form
// "progid:DXImageTransform.Microsoft.Alpha(Opacity=50)", quoted or not. False for any other filter.
bool AlphaFilterOpacity(std::string_view value, double* opacity) {
  const std::string lower = Lower(value);
  const size_t alpha = lower.find("alpha(");
  if (alpha == std::string::npos) return false;
  const size_t close = lower.find(')', alpha);
  const std::string_view inside = std::string_view(lower).substr(alpha + 6, close == std::string::npos ? std::string::npos : close - alpha - 6);
  size_t at = inside.find("opacity");
  if (at == std::string_view::npos) return false;
  at += 7;
  while (at < inside.size() && inside[at] == ' ') ++at;
  if (at >= inside.size() || inside[at] != '=') return false;
  ++at;
  while (at < inside.size() && inside[at] == ' ') ++at;
  const std::string number(inside.substr(at));
  char* end = nullptr;
  const double v = std::strtod(number.c_str(), &end);
  if (end == number.c_str() || !std::isfinite(v)) return false;
  *opacity = std::clamp(v, 0.0, 100.0) / 100;
  return true;
}

// One declaration ("name: value [!important]") adapted: as written where the engine reads it
// well, empty where it is left out. `property` and `given` get its name in lower case and its
// value without comments and "!important" (both empty for text that is no declaration).
// The engine reads a declaration only up to its first ';', also inside an unquoted url() (a
// picture written into the sheet: "url(data:image/gif;base64,...)"): such an address is quoted.
// Where "url(" first stands in `text` from `from`, in any case; npos for nowhere.
size_t FindUrl(std::string_view text, size_t from) {
  for (size_t at = from; at + 4 <= text.size(); ++at) {
    if ((text[at] | 0x20) == 'u' && (text[at + 1] | 0x20) == 'r' && (text[at + 2] | 0x20) == 'l' && text[at + 3] == '(') {
      return at;
    }
  }
  return std::string_view::npos;
}

std::string QuoteAddresses(std::string text) {
  for (size_t at = 0; (at = FindUrl(text, at)) != std::string::npos;) {
    size_t open = at + 4;
    while (open < text.size() && std::isspace(static_cast<unsigned char>(text[open]))) ++open;
    const size_t close = text.find(')', open);
    if (open >= text.size() || text[open] == '"' || text[open] == '\'' || close == std::string::npos) {
      at = open;
      continue;
    }
    std::string address = text.substr(open, close - open);
    while (!address.empty() && std::isspace(static_cast<unsigned char>(address.back()))) address.pop_back();
    if (address.find_first_of(";\"") == std::string::npos) {
      at = close;
      continue;
    }
    std::string quoted = "\"";
    for (char c : address) quoted += c == '"' ? std::string("%22") : std::string(1, c);
    quoted += '"';
    text.replace(open, close - open, quoted);
    at = open + quoted.size();
  }
  return text;
}

// The length of the name of a calc(), min(), max() or clamp() that opens at `at` (any case, a
// whole word), or 0.
size_t MathFunctionAt(std::string_view text, size_t at) {
  if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '-')) return 0;
  for (std::string_view name : {"calc", "min", "max", "clamp"}) {
    if (text.size() > at + name.size() && text[at + name.size()] == '(' &&
        platform::EqualsNoCase(text.substr(at, name.size()), name)) {
      return name.size();
    }
  }
  return 0;
}

// Whether calc() (or min(), max(), clamp()) stands anywhere in `text`, in any case and with any
// browser's prefix.
bool HasCalc(std::string_view text) {
  for (size_t open = text.find('('); open != std::string_view::npos; open = text.find('(', open + 1)) {
    for (size_t name : {4, 3, 5}) {
      if (open >= name && MathFunctionAt(text, open - name) == name) return true;
    }
    if (open >= 4 && (text[open - 4] | 0x20) == 'c' && (text[open - 3] | 0x20) == 'a' &&
        (text[open - 2] | 0x20) == 'l' && (text[open - 1] | 0x20) == 'c') {
      return true;  // after a browser's prefix
    }
  }
  return false;
}

// `value` with each calc() in it worked out in pixels where it holds pixels alone; one that needs
// the box (percentages, ems) is written "calc(...)", without a browser's prefix, for the layout.
// False when one is no length calc() gives, or none this reader knows (a browser drops the first;
// dropping the second keeps the value a sheet writes before it for browsers without calc()).
bool ResolveCalcs(std::string_view value, std::string* out) {
  out->clear();
  for (size_t i = 0; i < value.size();) {
    if (const size_t next = SkipQuoted(value, i); next != i) {
      out->append(value.substr(i, next - i));
      i = next;
      continue;
    }
    const bool wordStarts = i == 0 || !(std::isalnum(static_cast<unsigned char>(value[i - 1])) || value[i - 1] == '-');
    const std::string_view rest = value.substr(i);
    const std::string_view bare = WithoutCalcPrefix(rest);
    const size_t name = wordStarts ? MathFunctionAt(bare, 0) : 0;
    const bool calc = name == 4;
    const size_t open = (rest.size() - bare.size()) + (calc ? 4 : 0);
    if (name == 0 || (!calc && bare.size() != rest.size())) {
      // A picture's address stands as written, whatever it holds.
      if (rest.size() >= 4 && Lower(rest.substr(0, 4)) == "url(") {
        const size_t close = value.find(')', i);
        const size_t end = close == std::string_view::npos ? value.size() : close + 1;
        out->append(value.substr(i, end - i));
        i = end;
        continue;
      }
      *out += value[i++];
      continue;
    }
    size_t close = i + open;
    for (int depth = 0; close < value.size(); ++close) {
      if (value[close] == '(') ++depth;
      if (value[close] == ')' && --depth == 0) break;
    }
    if (close >= value.size()) return false;
    // A min(), max() or clamp() is read as the calc() it stands for.
    const std::string inside = calc ? std::string(value.substr(i + open, close + 1 - i - open))
                                    : "(" + std::string(value.substr(i, close + 1 - i)) + ")";
    CalcLength length;
    if (!ParseCalc("calc" + inside, &length)) return false;
    if (length.Absolute()) *out += PixelText(length.pixels);
    else *out += "calc" + inside;
    i = close + 1;
  }
  return true;
}

// The flexible layout reads each property of a flexible box apart, so that the cascade picks
// each as browsers pick it: a shorthand ("flex", "flex-flow", "gap") is written as its
// longhands, and a property with a browser's prefix under its own name. True when `name` is
// one of them, with the declarations in `out` (empty for a value that is not valid).
// A keyword that stands for every part of a shorthand ("border: inherit", "list-style: unset")
// is written to each part: the engine takes the shorthand's words for a width, a style, a colour
// or a type, and the keyword for none of them. "initial" writes each part's first value and
// "unset" inherits the parts that inherit (a list's) and starts the others afresh.
bool KeywordLonghands(const std::string& name, const std::string& keyword, const std::string& important,
                      std::string* out) {
  if (!IsOneOf(keyword, {"inherit", "initial", "unset"})) return false;
  struct Part {
    std::string name;
    const char* initial;
    bool inherited;
  };
  std::vector<Part> parts;
  static const char* const kSides[] = {"top", "right", "bottom", "left"};
  const auto sides = [&](std::string_view only, bool width, bool style) {
    for (const char* side : kSides) {
      if (!only.empty() && only != side) continue;
      const std::string prefix = std::string("border-") + side;
      if (width) parts.push_back({prefix + "-width", "medium", false});
      if (style) parts.push_back({prefix + "-style", "none", false});
      parts.push_back({prefix + "-color", "currentcolor", false});
    }
  };
  if (name == "border") {
    sides("", true, true);
  } else if (name == "border-color") {
    sides("", false, false);
  } else if (name.rfind("border-", 0) == 0 && name.find('-', 7) == std::string::npos &&
             std::any_of(std::begin(kSides), std::end(kSides), [&](const char* s) { return name.substr(7) == s; })) {
    sides(name.substr(7), true, true);
  } else if (name == "outline") {
    parts = {{"outline-width", "medium", false}, {"outline-style", "none", false}, {"outline-color", "currentcolor", false}};
  } else if (name == "list-style") {
    parts = {{"list-style-type", "disc", true}, {"list-style-position", "outside", true}, {"list-style-image", "none", true}};
  } else {
    return false;
  }
  out->clear();
  for (const Part& part : parts) {
    const bool inherit = keyword == "inherit" || (keyword == "unset" && part.inherited);
    *out += (out->empty() ? "" : ";") + part.name + ":" + (inherit ? "inherit" : part.initial) + important;
  }
  return true;
}

bool FlexLonghands(const std::string& name, const std::string& value, const std::string& important,
                   std::string* out) {
  std::string plain = name;
  for (const char* prefix : {"-webkit-", "-ms-"}) {
    if (plain.rfind(prefix, 0) == 0) plain.erase(0, std::strlen(prefix));
  }
  static const char* const kLonghands[] = {"flex-grow",   "flex-shrink", "flex-basis",   "flex-direction",
                                           "flex-wrap",   "order",       "align-items",  "align-self",
                                           "align-content", "justify-content"};
  out->clear();
  auto add = [&](const char* property, std::string_view v) {
    *out += (out->empty() ? "" : ";") + std::string(property) + ":" + std::string(v) + important;
  };
  const std::vector<std::string_view> parts = Split(value, false);
  auto isNumber = [](std::string_view t) {
    double v = 0;
    std::string unit;
    return Number(t, &v, &unit) && unit.empty() && v >= 0;
  };
  if (plain == "flex") {
    const std::string word = Lower(Trim(value));
    std::string grow = "0", shrink = "1", basis = "auto";
    if (word == "none") {
      shrink = "0";
    } else if (word == "auto") {
      grow = "1";
    } else if (word == "initial") {
    } else {
      // Numbers are the grow and shrink factors, in that order; anything else, the basis. A
      // lone number makes the basis 0.
      std::vector<std::string> numbers;
      bool basisGiven = false;
      for (std::string_view part : parts) {
        if (isNumber(part) && !basisGiven && numbers.size() < 2) {
          numbers.emplace_back(part);
        } else if (!basisGiven) {
          basis = std::string(part);
          basisGiven = true;
        } else {
          return true;
        }
      }
      if (numbers.empty() && !basisGiven) return true;
      if (!numbers.empty()) grow = numbers[0];
      if (numbers.size() > 1) shrink = numbers[1];
      else if (!numbers.empty()) shrink = "1";
      if (!basisGiven && !numbers.empty()) basis = "0%";
      if (numbers.empty()) grow = "1";
    }
    add("flex-grow", grow);
    add("flex-shrink", shrink);
    add("flex-basis", basis);
    return true;
  }
  if (plain == "flex-flow") {
    for (std::string_view part : parts) {
      const std::string word = Lower(part);
      if (word == "row" || word == "row-reverse" || word == "column" || word == "column-reverse") {
        add("flex-direction", word);
      } else if (word == "wrap" || word == "nowrap" || word == "wrap-reverse") {
        add("flex-wrap", word);
      } else {
        out->clear();
        return true;
      }
    }
    return true;
  }
  if (plain == "place-items" || plain == "place-content" || plain == "place-self") {
    // The alignment across (align-), then along (justify-); one value for both.
    const std::string what = plain.substr(6);
    if (parts.empty() || parts.size() > 2) return true;
    add(("align-" + what).c_str(), parts[0]);
    add(("justify-" + what).c_str(), parts.back());
    return true;
  }
  if (plain == "gap" || plain == "grid-gap") {
    if (parts.empty() || parts.size() > 2) return true;
    add("row-gap", parts[0]);
    add("column-gap", parts.size() > 1 ? parts[1] : parts[0]);
    return true;
  }
  if (plain != name) {
    for (const char* longhand : kLonghands) {
      if (plain == longhand) {
        add(longhand, Trim(value));
        return true;
      }
    }
  }
  return false;
}

std::string AdaptDeclaration(std::string_view text, std::string* property, std::string* given);

// A property named by the flow of the text (margin-inline, padding-block-start, inset,
// inline-size, border-inline-end-color ...) as the physical properties it sets for text written
// left to right, top to bottom, each adapted in turn. True when `name` is one, with the
// declarations in `out` (empty for a value with too many parts).
bool LogicalLonghands(const std::string& name, const std::string& value, const std::string& important,
                      std::string* out) {
  struct Flow {
    const char* logical;
    const char* first;   // the physical side of the start (or of a lone value)
    const char* second;  // of the end, or null
  };
  static const Flow kFlows[] = {
      {"inline", "left", "right"}, {"block", "top", "bottom"}, {"inline-start", "left", nullptr},
      {"inline-end", "right", nullptr}, {"block-start", "top", nullptr}, {"block-end", "bottom", nullptr},
  };
  std::vector<std::pair<std::string, std::string>> parts;
  const std::vector<std::string_view> words = Split(value, false);
  auto sides = [&](const std::string& prefix, const std::string& suffix, const Flow& flow, bool oneValue) {
    if (words.empty() || words.size() > (flow.second != nullptr && !oneValue ? 2u : 1u)) return false;
    parts.emplace_back(prefix + flow.first + suffix, std::string(words[0]));
    if (flow.second != nullptr) parts.emplace_back(prefix + flow.second + suffix, std::string(words.back()));
    return true;
  };
  bool known = false, valid = false;
  static const char* const kSized[][2] = {{"inline-size", "width"},         {"block-size", "height"},
                                          {"min-inline-size", "min-width"}, {"min-block-size", "min-height"},
                                          {"max-inline-size", "max-width"}, {"max-block-size", "max-height"}};
  for (const auto& [logical, physical] : kSized) {
    if (name == logical) {
      known = true;
      valid = !value.empty();
      parts.emplace_back(physical, value);
    }
  }
  if (name == "inset") {
    known = true;
    valid = !words.empty() && words.size() <= 4;
    if (valid) {
      const std::string_view top = words[0], right = words.size() > 1 ? words[1] : top,
                             bottom = words.size() > 2 ? words[2] : top, left = words.size() > 3 ? words[3] : right;
      parts = {{"top", std::string(top)}, {"right", std::string(right)}, {"bottom", std::string(bottom)},
               {"left", std::string(left)}};
    }
  }
  for (const Flow& flow : kFlows) {
    const std::string part = flow.logical;
    for (const char* box : {"margin", "padding", "inset", "border"}) {
      const std::string prefix = std::string(box) + "-";
      // A border's sides take a whole border each, or one of its widths, styles or colours.
      for (const char* suffix : {"", "-width", "-style", "-color"}) {
        if ((*suffix != 0 && std::strcmp(box, "border") != 0) || name != prefix + part + suffix) continue;
        known = true;
        const std::string physicalPrefix = std::strcmp(box, "inset") == 0 ? std::string() : prefix;
        if (std::strcmp(box, "border") == 0 && *suffix == 0) {
          // border-inline: one border for both sides, its words kept together.
          valid = !value.empty();
          parts.emplace_back(physicalPrefix + flow.first, value);
          if (flow.second != nullptr) parts.emplace_back(physicalPrefix + flow.second, value);
        } else {
          valid = sides(physicalPrefix, suffix, flow, false);
        }
      }
    }
  }
  if (!known) return false;
  out->clear();
  if (!valid) return true;
  for (const auto& [physical, written] : parts) {
    std::string property, given;
    const std::string adapted = AdaptDeclaration(physical + ":" + written + important, &property, &given);
    if (adapted.empty()) continue;
    if (!out->empty()) *out += ";";
    *out += adapted;
  }
  return true;
}

// Whether the engine misreads a length of the view in the property `name`: it keeps such a
// length as the number written and takes that many pixels for a least size, a margin, a padding
// or an offset (a dashboard's "min-height: 100vh" stood 100 pixels tall). Its widths, heights,
// greatest sizes and font sizes it works out against the view itself.
bool MisreadsViewLengths(const std::string& name) {
  return IsOneOf(name, {"min-width", "min-height", "margin", "margin-top", "margin-right", "margin-bottom",
                        "margin-left", "padding", "padding-top", "padding-right", "padding-bottom", "padding-left",
                        "top", "right", "bottom", "left"});
}

// `value` with each length of the view standing alone in it ("100vh", "-5vw") written as the
// calc() it equals, which the layout works out for each box against the view; empty where it
// holds none.
std::string ViewLengthsAsCalcs(std::string_view value) {
  const std::vector<std::string_view> parts = Split(value, false);
  std::string out;
  bool any = false;
  for (std::string_view part : parts) {
    double v = 0;
    std::string unit;
    const bool ofTheView = Number(part, &v, &unit) && IsOneOf(unit, {"vw", "vh", "vmin", "vmax"});
    if (!out.empty()) out += ' ';
    if (ofTheView) out += "calc(" + std::string(part) + ")";
    else out += part;
    any = any || ofTheView;
  }
  return any ? out : std::string();
}

std::string AdaptDeclaration(std::string_view text, std::string* property, std::string* given) {
  if (FindUrl(text, 0) != std::string_view::npos) {
    const std::string quoted = QuoteAddresses(std::string(text));
    if (quoted != text) return AdaptDeclaration(quoted, property, given);
  }
  property->clear();
  given->clear();
  // Sheets written for several browsers put a comment before each declaration (naming the
  // browser the next one is for): it is no part of the name, and may hold a colon of its own.
  size_t colon = std::string_view::npos;
  std::string written;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i = SkipQuoted(text, i);
      written += ' ';
      continue;
    }
    if (text[i] == ':') {
      colon = i;
      break;
    }
    if (text[i] == '"' || text[i] == '\'' || text[i] == '(' || text[i] == '{') break;
    written += text[i++];
  }
  if (colon == std::string_view::npos) return std::string(text);
  const std::string name = Lower(Trim(written));
  *property = name;
  // Comments inside the value are no part of it.
  std::string value;
  for (size_t i = colon + 1; i < text.size();) {
    if (const size_t next = SkipQuoted(text, i); next != i) {
      if (text[i] == '/') value += ' ';
      else value.append(text.substr(i, next - i));
      i = next;
    } else {
      value += text[i++];
    }
  }
  std::string important;
  if (const size_t bang = value.rfind('!'); bang != std::string::npos && Lower(Trim(value.substr(bang + 1))) == "important") {
    important = " !important";
    value.erase(bang);
  }
  *given = Trim(value);
  // A custom property, and a value that refers to one, is read by the element it applies to.
  if (name.rfind("--", 0) == 0 || HasVar(*given)) return std::string(text);
  if (MisreadsViewLengths(name)) {
    if (const std::string calcs = ViewLengthsAsCalcs(*given); !calcs.empty()) {
      return AdaptDeclaration(name + ":" + calcs + important, property, given);
    }
  }
  if (HasCalc(*given)) {
    std::string resolved;
    if (!ResolveCalcs(*given, &resolved)) return std::string();
    if ((name == "margin" || name == "padding") && HasCalc(resolved)) {
      // The engine cuts the shorthand at every space, a calc()'s too: its sides are written
      // one by one.
      const std::vector<std::string_view> sides = Split(resolved, false);
      if (sides.empty() || sides.size() > 4 || std::find(sides.begin(), sides.end(), "/") != sides.end()) {
        return std::string();
      }
      const std::string_view top = sides[0], right = sides.size() > 1 ? sides[1] : top,
                             bottom = sides.size() > 2 ? sides[2] : top, left = sides.size() > 3 ? sides[3] : right;
      return name + "-top:" + std::string(top) + important + ";" + name + "-right:" + std::string(right) + important +
             ";" + name + "-bottom:" + std::string(bottom) + important + ";" + name + "-left:" + std::string(left) +
             important;
    }
    if (resolved != *given) return AdaptDeclaration(name + ":" + resolved + important, property, given);
  }
  if (std::string physical; LogicalLonghands(name, *given, important, &physical)) return physical;
  if (std::string longhands; FlexLonghands(name, *given, important, &longhands)) return longhands;
  if (std::string longhands; KeywordLonghands(name, Lower(*given), important, &longhands)) return longhands;
  if (name == "font") {
    // The engine's font shorthand knows the weights up to 700 only: "font: 800 16px Arial" left
    // the text regular. Such a weight (among the words before the size) is taken out and
    // written after the shorthand as its own property.
    static const char* const kLeading[] = {"normal", "italic", "oblique", "small-caps", "bold", "bolder", "lighter",
                                           "100", "200", "300", "400", "500", "600", "700"};
    const std::string& v = *given;
    for (size_t at = 0; at < v.size();) {
      while (at < v.size() && std::isspace(static_cast<unsigned char>(v[at]))) ++at;
      size_t end = at;
      while (end < v.size() && !std::isspace(static_cast<unsigned char>(v[end]))) ++end;
      const std::string word = Lower(v.substr(at, end - at));
      if (word == "800" || word == "900") {
        while (end < v.size() && std::isspace(static_cast<unsigned char>(v[end]))) ++end;
        const std::string rest = v.substr(0, at) + v.substr(end);
        return AdaptDeclaration("font:" + rest + important, property, given) + ";font-weight:" + word + important;
      }
      if (std::none_of(std::begin(kLeading), std::end(kLeading), [&](const char* k) { return word == k; })) break;
      at = end;
    }
  }
  const Kind kind = PropertyKind(name);
  if (kind == Kind::kDisplay) {
    // The display as written goes beside the one the engine reads, for the flexible layout.
    std::string adapted;
    if (given->empty() || !AdaptValue(kind, value, &adapted)) return std::string();
    return name + ":" + adapted + important + ";" + kWrittenDisplay + ":" + Lower(*given) + important;
  }
  if (kind == Kind::kOther) return std::string(text);
  // The text's colour as a colour: the engine reads no currentColor. The text's own colour is
  // the parent's; a border's is drawn in the element's text colour (the painter reads
  // "currentcolor" so).
  const bool border = name.rfind("border", 0) == 0;
  if (kind == Kind::kColor && Lower(*given) == "currentcolor") {
    if (name == "color") return "color:inherit" + important;
    if (border || name == "outline-color") return name + ":currentcolor" + important;
  }
  if (kind == Kind::kAlphaFilter) {
    // The filter stays for whoever reads it back; the engine gets the opacity it means.
    double opacity = 1;
    if (!AlphaFilterOpacity(*given, &opacity)) return std::string(text);
    return std::string(text) + ";opacity:" + OpacityText(opacity) + important;
  }
  std::string adapted;
  if (given->empty() || !AdaptValue(kind, value, &adapted)) return std::string();
  // A border shorthand that names no colour sets the text's: the engine's leaves the colour a
  // rule before gave.
  std::string colour;
  if (kind == Kind::kBorder && border && !IsOneOf(Lower(*given), {"inherit", "initial", "unset"})) {
    const std::vector<std::string_view> tokens = Split(*given, false);
    CssColor c;
    if (std::none_of(tokens.begin(), tokens.end(),
                     [&](std::string_view t) { return Lower(t) != "currentcolor" && ParseCssColor(t, &c); })) {
      colour = ";" + name + "-color:currentcolor" + important;
    }
  }
  if (name == "outline") {
    // The parts as well, each of them its own property as a border's are: the painter reads
    // them, and a later rule may change one alone.
    std::string width = "medium", style = "none", drawnIn = "currentcolor";
    for (std::string_view t : Split(adapted, false)) {
      const std::string word = Lower(t);
      if (IsOneOf(word, {"none", "hidden", "dotted", "dashed", "solid", "double", "groove", "ridge", "inset", "outset",
                         "auto"})) {
        style = word;
      } else if (IsOneOf(word, {"thin", "medium", "thick"}) || IsLength(t)) {
        width = std::string(t);
      } else {
        drawnIn = std::string(t);
      }
    }
    return "outline:" + adapted + important + ";outline-width:" + width + important + ";outline-style:" + style +
           important + ";outline-color:" + drawnIn + important;
  }
  if (*given == adapted && colour.empty()) return std::string(text);
  return name + ":" + adapted + important + colour;
}

// A media feature the engine does not know would hold everywhere: a page's dark-scheme or touch
// rules would apply on every screen. Each is answered here as this screen has it (a desktop with
// a mouse, a light scheme, no wish for less motion or more contrast) and replaced by a feature the
// engine knows that holds (or never does) likewise; ranges of width and height ("(width >= 600px)")
// become the engine's min- and max- forms; a feature known to no one does not hold.
std::string AdaptMediaFeature(std::string_view feature) {
  constexpr const char* kHolds = "(min-width: 0px)";
  constexpr const char* kNever = "(max-width: 0px)";
  const std::string inner = Lower(Trim(feature.substr(1, feature.size() - 2)));
  static const char* const kKnown[] = {"width", "height", "device-width", "device-height", "orientation",
                                       "aspect-ratio", "device-aspect-ratio", "color", "color-index",
                                       "monochrome", "resolution"};
  // Ranges: "name op value", "value op name" and "value op name op value".
  if (inner.find_first_of("<>=") != std::string::npos && inner.find(':') == std::string::npos) {
    std::vector<std::string> parts;  // operands and operators in turn
    std::string current;
    for (size_t i = 0; i < inner.size(); ++i) {
      const char c = inner[i];
      if (c == '<' || c == '>' || c == '=') {
        parts.push_back(std::string(Trim(current)));
        std::string op(1, c);
        if (c != '=' && i + 1 < inner.size() && inner[i + 1] == '=') op += inner[++i];
        parts.push_back(op);
        current.clear();
      } else {
        current += c;
      }
    }
    parts.push_back(std::string(Trim(current)));
    if (parts.size() != 3 && parts.size() != 5) return kNever;
    const size_t nameAt = parts.size() == 5 ? 2 : (parts[0] == "width" || parts[0] == "height" ? 0 : 2);
    const std::string& name = parts[nameAt];
    if (name != "width" && name != "height") return kNever;
    std::string out;
    auto bound = [&](const std::string& op, const std::string& value, bool nameLeft) {
      // "name < v" and "v > name" bound from above.
      const bool upper = (op[0] == '<') == nameLeft;
      if (!IsLength(value)) return false;
      const std::string text = op == "=" ? "(min-" + name + ": " + value + ") and (max-" + name + ": " + value + ")"
                                         : "(" + std::string(upper ? "max-" : "min-") + name + ": " + value + ")";
      out += (out.empty() ? "" : " and ") + text;
      return true;
    };
    bool ok = true;
    if (nameAt > 0) ok = bound(parts[nameAt - 1], parts[nameAt - 2], false);
    if (ok && nameAt + 2 < parts.size()) ok = bound(parts[nameAt + 1], parts[nameAt + 2], true);
    return ok ? out : kNever;
  }
  const size_t colon = inner.find(':');
  std::string name = std::string(Trim(inner.substr(0, colon)));
  const std::string value = colon == std::string::npos ? "" : std::string(Trim(inner.substr(colon + 1)));
  std::string base = name;
  if (base.rfind("min-", 0) == 0 || base.rfind("max-", 0) == 0) base.erase(0, 4);
  if (base == "resolution" && !value.empty()) {
    // The engine reads the number alone ("1.5dppx" as 1.5 dots per inch, which any screen
    // passes: a sheet's pictures for sharp screens would be fetched and drawn here). The
    // screen has 96 dots per inch, one per CSS pixel.
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    const std::string unit = Lower(Trim(end));
    double dpi = -1;
    if (end != value.c_str() && unit == "dpi") dpi = number;
    if (end != value.c_str() && unit == "dpcm") dpi = number * 2.54;
    if (end != value.c_str() && (unit == "dppx" || unit == "x")) dpi = number * 96;
    if (dpi < 0) return kNever;
    const bool holds = name.rfind("min-", 0) == 0 ? 96 >= dpi - 1e-9 : name.rfind("max-", 0) == 0 ? 96 <= dpi + 1e-9
                                                                                               : std::abs(96 - dpi) < 1e-9;
    return holds ? kHolds : kNever;
  }
  for (const char* known : kKnown)
    if (base == known) return std::string(feature);
  // This screen's answers; without a value, the feature holds unless it has its "none" answer.
  struct Answer {
    const char* name;
    const char* value;
    bool boolean;
  };
  static const Answer kAnswers[] = {
      {"prefers-color-scheme", "light", true},        {"prefers-reduced-motion", "no-preference", false},
      {"prefers-reduced-transparency", "no-preference", false}, {"prefers-contrast", "no-preference", false},
      {"prefers-reduced-data", "no-preference", false}, {"forced-colors", "none", false},
      {"inverted-colors", "none", false},             {"hover", "hover", true},
      {"any-hover", "hover", true},                   {"pointer", "fine", true},
      {"any-pointer", "fine", true},                  {"scripting", "enabled", true},
      {"update", "fast", true},                       {"display-mode", "browser", true},
      {"color-gamut", "srgb", true},                  {"dynamic-range", "standard", true},
      {"video-dynamic-range", "standard", true},      {"overflow-block", "scroll", true},
      {"overflow-inline", "scroll", true},            {"grid", "0", false},
  };
  for (const Answer& a : kAnswers) {
    if (name != a.name) continue;
    return (colon == std::string::npos ? a.boolean : value == a.value) ? kHolds : kNever;
  }
  return kNever;
}

// An "@media" rule's head with its features adapted (see AdaptMediaFeature).
std::string AdaptMediaQuery(std::string_view head) {
  std::string out;
  for (size_t i = 0; i < head.size();) {
    if (head[i] != '(') {
      out += head[i++];
      continue;
    }
    int depth = 0;
    size_t end = i;
    for (; end < head.size(); ++end) {
      if (head[end] == '(') ++depth;
      if (head[end] == ')' && --depth == 0) break;
    }
    if (end == head.size()) {
      out.append(head.substr(i));
      break;
    }
    out += AdaptMediaFeature(head.substr(i, end - i + 1));
    i = end + 1;
  }
  return out;
}

}  // namespace

bool ParseCssColor(std::string_view text, CssColor* color) {
  text = Trim(text);
  if (text.empty()) return false;
  if (text[0] == '#') return HexColor(text.substr(1), color);
  std::string name;
  std::string_view args;
  if (!Function(text, &name, &args)) return NamedCssColor(Lower(text), color);
  const std::vector<std::string_view> parts = ColorArguments(args);
  if (parts.size() != 3 && parts.size() != 4) return false;
  CssColor c;
  if (parts.size() == 4 && !Alpha(parts[3], &c.a)) return false;
  if (name == "rgb" || name == "rgba") {
    uint8_t* channels[3] = {&c.r, &c.g, &c.b};
    for (int i = 0; i < 3; ++i) {
      double v = 0;
      std::string unit;
      if (!Number(parts[i], &v, &unit) || (!unit.empty() && unit != "%")) return false;
      *channels[i] = Channel(unit == "%" ? v * 255 / 100 : v);
    }
  } else if (name == "hsl" || name == "hsla") {
    double hue = 0, s = 0, l = 0;
    if (!Hue(parts[0], &hue) || !Percent(parts[1], &s) || !Percent(parts[2], &l)) return false;
    const uint8_t alpha = c.a;
    c = FromHsl(hue, s, l);
    c.a = alpha;
  } else {
    return false;
  }
  *color = c;
  return true;
}

namespace {

// The declarations of a block, split at its semicolons outside brackets, strings and comments.
std::vector<std::string_view> BlockDeclarations(std::string_view block) {
  std::vector<std::string_view> out;
  size_t start = 0;
  int depth = 0;
  for (size_t i = 0; i <= block.size();) {
    if (i == block.size() || (depth == 0 && block[i] == ';')) {
      if (std::string_view d = Trim(block.substr(start, i - start)); !d.empty()) out.push_back(d);
      start = ++i;
      continue;
    }
    if (const size_t next = SkipQuoted(block, i); next != i) {
      i = next;
      continue;
    }
    if (block[i] == '(') ++depth;
    if (block[i] == ')' && depth > 0) --depth;
    ++i;
  }
  return out;
}

// A declaration's name and value (comments before the name left out); false without a colon.
bool NameAndValue(std::string_view declaration, std::string_view* name, std::string_view* value) {
  size_t at = 0;
  while (at < declaration.size()) {
    if (const size_t next = SkipQuoted(declaration, at); next != at && declaration[at] == '/') {
      at = next;
    } else if (std::isspace(static_cast<unsigned char>(declaration[at]))) {
      ++at;
    } else {
      break;
    }
  }
  const size_t colon = declaration.find(':', at);
  if (colon == std::string_view::npos) return false;
  *name = Trim(declaration.substr(at, colon - at));
  *value = Trim(declaration.substr(colon + 1));
  return true;
}

bool IsCustomName(std::string_view name) { return name.size() > 2 && name.substr(0, 2) == "--"; }

// Whether a var() opens at `i`: the word "var" in any case, not the end of a longer name.
bool VarAt(std::string_view text, size_t i) {
  if (i + 4 > text.size() || !platform::EqualsNoCase(text.substr(i, 4), "var(")) return false;
  if (i == 0) return true;
  const unsigned char before = static_cast<unsigned char>(text[i - 1]);
  return !std::isalnum(before) && before != '-' && before != '_';
}

bool Substitute(std::string_view value, const CustomLookup& lookup, std::string* out, int depth) {
  // Fallbacks inside fallbacks: a page needs a few; a value that needs more is taken for a fault.
  constexpr int kMostNested = 16;
  if (depth > kMostNested) return false;
  out->clear();
  for (size_t i = 0; i < value.size();) {
    if (const size_t next = SkipQuoted(value, i); next != i) {
      out->append(value.substr(i, next - i));
      i = next;
      continue;
    }
    if (!VarAt(value, i)) {
      out->push_back(value[i++]);
      continue;
    }
    const size_t open = i + 3;
    size_t close = std::string_view::npos, comma = std::string_view::npos;
    int brackets = 0;
    for (size_t j = open; j < value.size();) {
      if (const size_t next = SkipQuoted(value, j); next != j) {
        j = next;
        continue;
      }
      if (value[j] == '(') ++brackets;
      if (value[j] == ')' && --brackets == 0) {
        close = j;
        break;
      }
      if (value[j] == ',' && brackets == 1 && comma == std::string_view::npos) comma = j;
      ++j;
    }
    if (close == std::string_view::npos) return false;
    const std::string name(Trim(value.substr(open + 1, (comma == std::string_view::npos ? close : comma) - open - 1)));
    if (!IsCustomName(name)) return false;
    std::string found;
    if (!lookup(name, &found)) {
      if (comma == std::string_view::npos) return false;
      if (!Substitute(value.substr(comma + 1, close - comma - 1), lookup, &found, depth + 1)) return false;
    }
    out->append(Trim(found));
    i = close + 1;
  }
  return true;
}

}  // namespace

std::vector<CustomDeclaration> CustomDeclarations(std::string_view block) {
  std::vector<CustomDeclaration> out;
  for (std::string_view declaration : BlockDeclarations(block)) {
    std::string_view name, value;
    if (!NameAndValue(declaration, &name, &value) || !IsCustomName(name)) continue;
    CustomDeclaration custom{std::string(name), std::string(value), false};
    if (const size_t bang = custom.value.rfind('!');
        bang != std::string::npos && Lower(Trim(std::string_view(custom.value).substr(bang + 1))) == "important") {
      custom.important = true;
      custom.value = std::string(Trim(std::string_view(custom.value).substr(0, bang)));
    }
    out.push_back(std::move(custom));
  }
  return out;
}

bool HasVar(std::string_view text) {
  for (size_t at = text.find('('); at != std::string_view::npos; at = text.find('(', at + 1)) {
    if (at >= 3 && VarAt(text, at - 3)) return true;
  }
  return false;
}

bool SubstituteVars(std::string_view value, const CustomLookup& lookup, std::string* out) {
  return Substitute(value, lookup, out, 0);
}

std::string ResolveVars(std::string_view block, const CustomLookup& lookup) {
  std::string resolved;
  for (std::string_view declaration : BlockDeclarations(block)) {
    std::string_view name, value;
    if (NameAndValue(declaration, &name, &value) && !IsCustomName(name) && HasVar(value)) {
      std::string substituted;
      if (!SubstituteVars(value, lookup, &substituted)) continue;
      resolved.append(name).append(":").append(substituted).append(";");
    } else {
      resolved.append(declaration).append(";");
    }
  }
  return AdaptStyleText(resolved);
}

namespace {

// The parts of a selector list between its top-level commas.
std::vector<std::string> SelectorParts(std::string_view list) {
  std::vector<std::string> parts(1);
  int depth = 0;
  for (size_t i = 0; i < list.size();) {
    if (const size_t next = SkipQuoted(list, i); next != i) {
      parts.back().append(list.substr(i, next - i));
      i = next;
      continue;
    }
    const char c = list[i++];
    if (c == '(' || c == '[') ++depth;
    if ((c == ')' || c == ']') && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  for (std::string& part : parts) part = std::string(Trim(part));
  return parts;
}

// A selector list with each :is() (and :where(), :matches(), :-webkit-any(), :-moz-any()) that
// stands for a whole compound written out as the selectors it stands for: ":is(h2, h3) a"
// becomes "h2 a, h3 a". The engine knows none of them, and drops the rule. One joined to more
// of its compound ("div:is(.a .b)") stays, as do lists that would grow past reason.
std::string ExpandMatchesAny(std::string_view head) {
  constexpr size_t kMostSelectors = 256;
  static const char* const kNames[] = {":is(", ":where(", ":matches(", ":-webkit-any(", ":-moz-any("};
  std::vector<std::string> done, pending = SelectorParts(head);
  bool changed = false;
  for (size_t next = 0; next < pending.size(); ++next) {
    std::string selector = pending[next];
    const std::string lower = Lower(selector);
    size_t at = std::string::npos, nameLength = 0;
    for (const char* name : kNames) {
      const size_t found = lower.find(name);
      if (found != std::string::npos && found < at) {
        at = found;
        nameLength = std::strlen(name);
      }
    }
    if (at == std::string::npos) {
      done.push_back(std::move(selector));
      continue;
    }
    size_t close = at + nameLength;
    for (int depth = 1; close < selector.size(); ++close) {
      if (selector[close] == '(') ++depth;
      if (selector[close] == ')' && --depth == 0) break;
    }
    const bool compoundStart = at == 0 || std::isspace(static_cast<unsigned char>(selector[at - 1])) ||
                               selector[at - 1] == '>' || selector[at - 1] == '+' || selector[at - 1] == '~';
    if (close >= selector.size() || !compoundStart) return std::string(head);
    const std::string before = selector.substr(0, at), after = selector.substr(close + 1);
    const std::vector<std::string> choices = SelectorParts(std::string_view(selector).substr(at + nameLength, close - at - nameLength));
    for (const std::string& choice : choices) {
      if (choice.empty()) continue;
      // A choice of several compounds stands where the whole compound did, with nothing of it after.
      const bool complex = choice.find_first_of(" >+~") != std::string::npos;
      if (complex && !after.empty() && !std::isspace(static_cast<unsigned char>(after[0])) && after[0] != '>' &&
          after[0] != '+' && after[0] != '~') {
        return std::string(head);
      }
      pending.push_back(before + choice + after);
    }
    changed = true;
    if (done.size() + pending.size() - next > kMostSelectors) return std::string(head);
  }
  if (!changed) return std::string(head);
  std::string out;
  for (const std::string& selector : done) out += (out.empty() ? "" : ", ") + selector;
  return out;
}

}  // namespace

std::string AdaptStyleText(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  size_t start = 0;
  int depth = 0;
  auto declaration = [&](size_t end) {
    std::string name, value;
    out += AdaptDeclaration(css.substr(start, end - start), &name, &value);
  };
  for (size_t i = 0; i < css.size();) {
    if (const size_t next = SkipQuoted(css, i); next != i) {
      i = next;
      continue;
    }
    const char c = css[i];
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (depth == 0 && (c == '{' || c == '}' || c == ';')) {
      // What a '{' ends is a selector or an at-rule's head; what ';' or '}' ends, a declaration.
      if (c == '{') {
        const std::string_view head = css.substr(start, i - start);
        // Comments may stand before the rule's head ("/* @group Retina */ @media ...").
        size_t rule = 0;
        while (rule < head.size()) {
          if (std::isspace(static_cast<unsigned char>(head[rule]))) {
            ++rule;
          } else if (head[rule] == '/' && SkipQuoted(head, rule) != rule) {
            rule = SkipQuoted(head, rule);
          } else {
            break;
          }
        }
        const std::string lowerHead = Lower(head.substr(rule));
        if (lowerHead.rfind("@media", 0) == 0) {
          out += std::string(head.substr(0, rule)) + AdaptMediaQuery(head.substr(rule));
        } else if (lowerHead.find(":is(") != std::string::npos || lowerHead.find(":where(") != std::string::npos ||
                   lowerHead.find("-any(") != std::string::npos || lowerHead.find(":matches(") != std::string::npos) {
          const std::string expanded = ExpandMatchesAny(head.substr(rule));
          out += std::string(head.substr(0, rule)) + expanded + (expanded == head.substr(rule) ? "" : " ");
        } else {
          out += std::string(head);
        }
      } else {
        declaration(i);
      }
      out += c;
      start = i + 1;
    }
    ++i;
  }
  declaration(css.size());
  return out;
}

bool ParseGradientAddress(std::string_view address, Gradient* gradient) {
  const size_t schemeLength = std::strlen(kGradientScheme);
  if (address.substr(0, schemeLength) != kGradientScheme) return false;
  std::string text;
  const std::string_view hex = address.substr(schemeLength);
  if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
  for (size_t i = 0; i < hex.size(); i += 2)
    text += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  std::string name;
  std::string_view args;
  if (!Function(text, &name, &args)) return false;
  const bool legacy = WithoutPrefix(&name);  // a prefixed gradient names the side it starts from
  Gradient g;
  g.repeating = name.rfind("repeating-", 0) == 0;
  if (g.repeating) name.erase(0, std::strlen("repeating-"));
  g.radial = name == "radial-gradient";
  if (!g.radial && name != "linear-gradient") return false;
  std::vector<std::string_view> parts = Split(args, true);
  if (parts.empty()) return false;
  // The first part is the gradient's shape unless it begins with a colour.
  size_t first = 0;
  const std::vector<std::string_view> head = Split(parts[0], false);
  CssColor probe;
  if (!head.empty() && !ParseCssColor(head[0], &probe)) {
    first = 1;
    if (!g.radial) {
      double angle = 0;
      std::vector<std::string> words;
      for (std::string_view w : head) words.push_back(Lower(w));
      if (words.size() == 1 && Hue(words[0], &angle)) {
        g.angle = legacy ? 90 - angle : angle;
      } else {
        if (!words.empty() && words[0] == "to") words.erase(words.begin());
        else if (!legacy) return false;
        bool top = false, bottom = false, left = false, right = false;
        for (const std::string& w : words) {
          top |= w == "top";
          bottom |= w == "bottom";
          left |= w == "left";
          right |= w == "right";
          if (w != "top" && w != "bottom" && w != "left" && w != "right") return false;
        }
        if (legacy) std::swap(top, bottom), std::swap(left, right);  // from a side, towards the other
        if ((top && bottom) || (left && right) || words.empty()) return false;
        if (top && right) g.corner = 1;
        else if (bottom && right) g.corner = 2;
        else if (bottom && left) g.corner = 3;
        else if (top && left) g.corner = 4;
        else g.angle = top ? 0 : right ? 90 : bottom ? 180 : 270;
      }
    } else {
      // [circle | ellipse] [extent | radii] [at x y]
      bool at = false;
      int position = 0;
      int radii = 0;
      for (std::string_view w : head) {
        const std::string lw = Lower(w);
        double v = 0;
        std::string unit;
        if (lw == "at") {
          at = true;
        } else if (at) {
          const bool horizontalWord = lw == "left" || lw == "right";
          const bool verticalWord = lw == "top" || lw == "bottom";
          bool toX = position == 0 ? !verticalWord : horizontalWord;
          double* target = toX ? &g.centerX : &g.centerY;
          bool* fraction = toX ? &g.centerXFraction : &g.centerYFraction;
          if (lw == "left" || lw == "top") *target = 0, *fraction = true;
          else if (lw == "right" || lw == "bottom") *target = 1, *fraction = true;
          else if (lw == "center") *target = 0.5, *fraction = true;
          else if (Number(w, &v, &unit) && (unit == "%" || unit == "px" || (unit.empty() && v == 0)))
            *target = unit == "%" ? v / 100 : v, *fraction = unit == "%";
          else return false;
          ++position;
        } else if (lw == "circle") {
          g.circle = true;
        } else if (lw == "ellipse") {
          g.circle = false;
        } else if (lw == "farthest-corner" || lw == "cover") {
          g.extent = 0;
        } else if (lw == "closest-side" || lw == "contain") {
          g.extent = 1;
        } else if (lw == "farthest-side") {
          g.extent = 2;
        } else if (lw == "closest-corner") {
          g.extent = 3;
        } else if (Number(w, &v, &unit) && (unit == "%" || unit == "px" || (unit.empty() && v == 0)) && radii < 2) {
          (radii == 0 ? g.radiusX : g.radiusY) = unit == "%" ? v / 100 : v;
          (radii == 0 ? g.radiusXFraction : g.radiusYFraction) = unit == "%";
          ++radii;
        } else {
          return false;
        }
      }
      if (radii == 1) {
        if (!g.circle && g.radiusXFraction) return false;
        g.circle = true;
        g.radiusY = g.radiusX, g.radiusYFraction = g.radiusXFraction;
      }
    }
  }
  for (size_t i = first; i < parts.size(); ++i) {
    const std::vector<std::string_view> words = Split(parts[i], false);
    if (words.empty()) return false;
    Gradient::RawStop stop;
    if (!ParseCssColor(words[0], &stop.color)) {
      if (words.size() == 1 && IsLength(words[0])) continue;  // a hint between two stops
      return false;
    }
    if (words.size() > 3) return false;
    for (size_t k = 1; k < words.size(); ++k) {
      double v = 0;
      std::string unit;
      if (!Number(words[k], &v, &unit) || !(unit == "%" || unit == "px" || (unit.empty() && v == 0))) return false;
      stop.given = true;
      stop.inPixels = unit == "px";
      stop.position = unit == "%" ? v / 100 : v;
      g.stops.push_back(stop);  // a second position makes a second stop of the same colour
    }
    if (words.size() == 1) g.stops.push_back(stop);
  }
  if (g.stops.empty()) return false;
  *gradient = std::move(g);
  return true;
}

std::vector<GradientStop> PlaceStops(const Gradient& gradient, double length) {
  const std::vector<Gradient::RawStop>& raw = gradient.stops;
  std::vector<double> at(raw.size());
  std::vector<bool> known(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    known[i] = raw[i].given;
    if (raw[i].given) at[i] = raw[i].inPixels ? (length > 0 ? raw[i].position / length : 0) : raw[i].position;
  }
  if (!known.front()) at.front() = 0, known.front() = true;
  if (!known.back()) at.back() = raw.size() > 1 ? 1 : at.front(), known.back() = true;
  // A stop before one placed earlier sits on it.
  double highest = at.front();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (!known[i]) continue;
    at[i] = std::max(at[i], highest);
    highest = at[i];
  }
  for (size_t i = 1; i < raw.size(); ++i) {
    if (known[i]) continue;
    size_t next = i;
    while (!known[next]) ++next;
    const double from = at[i - 1], to = at[next];
    for (size_t k = i; k < next; ++k) at[k] = from + (to - from) * static_cast<double>(k - i + 1) / static_cast<double>(next - i + 1);
    i = next;
  }
  std::vector<GradientStop> out;
  for (size_t i = 0; i < raw.size(); ++i) out.push_back(GradientStop{raw[i].color, at[i]});
  return out;
}

bool ParseBoxShadows(std::string_view text, double emPixels, std::vector<BoxShadow>* shadows) {
  shadows->clear();
  const std::string value = Lower(Trim(text));
  if (value.empty() || value == "none") return false;
  for (std::string_view layer : Split(value, true)) {
    BoxShadow shadow;
    std::vector<double> lengths;
    bool lengthsEnded = false;  // the lengths stand together
    for (std::string_view token : Split(layer, false)) {
      double v = 0;
      std::string unit;
      const bool length = Number(token, &v, &unit) && (unit == "px" || unit == "em" || (unit.empty() && v == 0));
      if (!length && !lengths.empty()) lengthsEnded = true;
      if (token == "inset" && !shadow.inset) {
        shadow.inset = true;
      } else if (length) {
        if (lengths.size() == 4 || lengthsEnded) return false;
        lengths.push_back(unit == "em" ? v * emPixels : v);
      } else if (!shadow.colorGiven && ParseCssColor(token, &shadow.color)) {
        shadow.colorGiven = true;
      } else if (token != "currentcolor" || shadow.colorGiven) {
        return false;
      }
    }
    // Two offsets, then a blur that is never negative, then a spread.
    if (lengths.size() < 2 || (lengths.size() > 2 && lengths[2] < 0)) return false;
    shadow.x = lengths[0];
    shadow.y = lengths[1];
    if (lengths.size() > 2) shadow.blur = lengths[2];
    if (lengths.size() > 3) shadow.spread = lengths[3];
    shadows->push_back(shadow);
  }
  return true;
}

namespace {

// calc()'s arithmetic over lengths and plain numbers, left to right with * and / before + and -.
// A length times a length, or divided by one, is no length; so each length stays a sum of
// pixels, percentages and ems, whatever the brackets.
class CalcReader {
 public:
  // With `box`, what 100% and 1em are: min(), max() and clamp() are then worked out whatever
  // their lengths; without it only over lengths of one kind.
  struct Box {
    double percentBase, emPixels;
    CalcView view;
  };
  explicit CalcReader(std::string_view text, std::optional<Box> box = std::nullopt) : text_(text), box_(box) {}

  bool Read(CalcLength* length) {
    Value v;
    if (!Sum(&v, 0)) return false;
    Space();
    if (at_ != text_.size() || !v.length || !std::isfinite(v.sum.pixels) || !std::isfinite(v.sum.percent) ||
        !std::isfinite(v.sum.ems)) {
      return false;
    }
    *length = v.sum;
    if (kept_) {
      *length = CalcLength{};
      length->kept = std::string(text_);
      if (text_.find('%') != std::string_view::npos) length->percent = 1;
    }
    return true;
  }

 private:
  struct Value {
    CalcLength sum;  // a plain number in `pixels`
    bool length = false;
  };
  static constexpr int kDeepest = 32;

  static void Scale(Value* v, double by) {
    v->sum.pixels *= by;
    v->sum.percent *= by;
    v->sum.ems *= by;
  }
  void Space() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  bool Take(char c) {
    Space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Sum(Value* out, int depth) {
    if (!Product(out, depth)) return false;
    for (;;) {
      Space();
      if (at_ >= text_.size() || (text_[at_] != '+' && text_[at_] != '-')) return true;
      const bool minus = text_[at_++] == '-';
      Value right;
      if (!Product(&right, depth) || right.length != out->length) return false;
      if (minus) Scale(&right, -1);
      out->sum.pixels += right.sum.pixels;
      out->sum.percent += right.sum.percent;
      out->sum.ems += right.sum.ems;
    }
  }
  bool Product(Value* out, int depth) {
    if (!Term(out, depth)) return false;
    for (;;) {
      Space();
      if (at_ >= text_.size() || (text_[at_] != '*' && text_[at_] != '/')) return true;
      const bool divide = text_[at_++] == '/';
      Value right;
      if (!Term(&right, depth)) return false;
      if (divide) {
        if (right.length || right.sum.pixels == 0) return false;
        Scale(out, 1 / right.sum.pixels);
      } else if (!right.length) {
        Scale(out, right.sum.pixels);
      } else if (!out->length) {
        const double by = out->sum.pixels;
        *out = right;
        Scale(out, by);
      } else {
        return false;
      }
    }
  }
  bool Term(Value* out, int depth) {
    if (depth > kDeepest) return false;
    Space();
    const std::string_view rest = text_.substr(at_);
    if (rest.size() >= 5 && Lower(rest.substr(0, 5)) == "calc(") at_ += 4;
    if (Take('(')) return Sum(out, depth + 1) && Take(')');
    bool compared = false;
    if (!Compared(out, depth, &compared)) return false;
    if (compared) return true;
    size_t end = at_;
    while (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '.' ||
                                  text_[end] == '%' || ((text_[end] == '+' || text_[end] == '-') && end == at_))) {
      ++end;
    }
    double v = 0;
    std::string unit;
    if (end == at_ || !Number(text_.substr(at_, end - at_), &v, &unit)) return false;
    at_ = end;
    // The absolute units at CSS's 96 pixels to the inch; a rem is the default font's 16 pixels.
    struct Unit {
      const char* name;
      double pixels;
    };
    static constexpr Unit kAbsolute[] = {{"px", 1},       {"pt", 96.0 / 72}, {"pc", 16},         {"in", 96},
                                         {"cm", 96 / 2.54}, {"mm", 9.6 / 2.54}, {"q", 2.4 / 2.54}, {"rem", 16}};
    *out = Value{};
    out->length = !unit.empty();
    if (unit.empty()) {
      out->sum.pixels = v;
    } else if (unit == "%") {
      out->sum.percent = v;
    } else if (unit == "em") {
      out->sum.ems = v;
    } else if (unit == "vw" || unit == "vh" || unit == "vmin" || unit == "vmax") {
      // Of the view, known only for a box: without one the whole calc() is kept for it.
      if (!box_) {
        kept_ = true;
        return true;
      }
      const double w = box_->view.width, h = box_->view.height;
      const double side = unit == "vw" ? w : unit == "vh" ? h : unit == "vmin" ? std::min(w, h) : std::max(w, h);
      out->sum.pixels = v * side / 100;
    } else {
      const Unit* known = std::find_if(std::begin(kAbsolute), std::end(kAbsolute),
                                       [&](const Unit& u) { return unit == u.name; });
      if (known == std::end(kAbsolute)) return false;
      out->sum.pixels = v * known->pixels;
    }
    return true;
  }

  // min(), max() or clamp() opening at `at_`: its arguments compared, as lengths of one kind, or
  // for the box; a comparison that needs the box and has none marks the whole calc() for it.
  bool Compared(Value* out, int depth, bool* matched) {
    const std::string_view rest = text_.substr(at_);
    size_t name = 0;
    int kind = 0;  // 1 min, 2 max, 3 clamp
    for (auto [word, k] : {std::pair<std::string_view, int>{"min(", 1}, {"max(", 2}, {"clamp(", 3}}) {
      if (rest.size() >= word.size() && Lower(rest.substr(0, word.size())) == word) {
        name = word.size();
        kind = k;
      }
    }
    *matched = kind != 0;
    if (!*matched) return true;
    at_ += name;
    std::vector<Value> args;
    do {
      Value arg;
      if (!Sum(&arg, depth + 1)) return false;
      args.push_back(arg);
    } while (Take(','));
    if (!Take(')') || (kind == 3 ? args.size() != 3 : args.empty())) return false;
    const bool length = args.front().length;
    bool oneKind = true;
    for (const Value& arg : args) {
      if (arg.length != length) return false;
      if (length && (arg.sum.percent != 0 || arg.sum.ems != 0)) oneKind = false;
    }
    *out = args.front();
    if (!oneKind && !box_) {
      kept_ = true;  // worked out for each box
      return true;
    }
    std::vector<double> at;
    for (const Value& arg : args) at.push_back(box_ ? arg.sum.At(box_->percentBase, box_->emPixels) : arg.sum.pixels);
    double v = at.front();
    if (kind == 1) v = *std::min_element(at.begin(), at.end());
    if (kind == 2) v = *std::max_element(at.begin(), at.end());
    if (kind == 3) v = std::max(at[0], std::min(at[1], at[2]));
    *out = Value{};
    out->length = length;
    out->sum.pixels = v;
    return true;
  }

  std::string_view text_;
  std::optional<Box> box_;
  size_t at_ = 0;
  bool kept_ = false;
};

}  // namespace

double CalcLength::At(double percentBase, double emPixels, CalcView view) const {
  if (!kept.empty()) {
    CalcLength worked;
    if (!CalcReader(WithoutCalcPrefix(Trim(kept)), CalcReader::Box{percentBase, emPixels, view}).Read(&worked)) return 0;
    return worked.pixels + worked.percent * percentBase / 100 + worked.ems * emPixels;
  }
  return pixels + percent * percentBase / 100 + ems * emPixels;
}

bool ParseCalc(std::string_view text, CalcLength* length) {
  const std::string_view t = WithoutCalcPrefix(Trim(text));
  if (t.size() < 5 || Lower(t.substr(0, 5)) != "calc(") return false;
  return CalcReader(t).Read(length);
}

bool EvaluateCalc(std::string_view text, double percentBase, double emPixels, double* pixels, CalcView view) {
  CalcLength length;
  if (!ParseCalc(text, &length)) return false;
  const double v = length.At(percentBase, emPixels, view);
  if (!std::isfinite(v)) return false;
  *pixels = v;
  return true;
}

double AspectRatio(std::string_view value) {
  std::string text;
  for (std::string_view word : Split(value, false)) {
    if (Lower(word) != "auto") text += std::string(word) + " ";
  }
  const size_t slash = text.find('/');
  auto number = [](std::string_view part, double* v) {
    part = Trim(part);
    std::string unit;
    return !part.empty() && Number(part, v, &unit) && unit.empty() && std::isfinite(*v) && *v > 0;
  };
  double width = 0, height = 1;
  if (!number(std::string_view(text).substr(0, slash), &width)) return 0;
  if (slash != std::string::npos && !number(std::string_view(text).substr(slash + 1), &height)) return 0;
  const double ratio = width / height;
  return std::isfinite(ratio) && ratio > 1e-6 && ratio < 1e6 ? ratio : 0;
}

std::string PixelText(double pixels) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", std::clamp(pixels, -1e7, 1e7));
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  if (out == "-0") out = "0";
  return out + "px";
}

bool IsCalc(const char* value) {
  return value != nullptr && (value[0] | 0x20) == 'c' && (value[1] | 0x20) == 'a' && (value[2] | 0x20) == 'l' &&
         (value[3] | 0x20) == 'c' && value[4] == '(';
}

}  // namespace platform::html::layout
