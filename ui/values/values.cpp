// Skin value parsers and the typed definition getters. The rules follow the C library
// readers the skin format was written against (atoi, strtoul with base 16, atof), so that
// a value reads the same wherever it is used; no parser ever fails.
#include "ui/values/values.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/text.h"

namespace {

// atoi: leading blanks, an optional sign, digits; stops at the first non-digit; saturates
// instead of overflowing.
int32_t AtoI(std::string_view s) {
  // The index only moves forward and every read is bounds-checked, so empty text or text without
  // digits gives 0 and the view needs no terminating zero.
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i++] - '0');
    // Holding v at 2147483648, one past INT32_MAX, keeps the next multiplication far inside 64
    // bits however many digits follow. That value still negates to exactly INT32_MIN, so
    // "-99999999999" gives -2147483648 and "99999999999" is cut to 2147483647 below.
    if (v > INT32_MAX) v = int64_t{INT32_MAX} + 1;
  }
  v = negative ? -v : v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int32_t>(v);
}

// strtoul with base 16 on the text (without "0x" handling beyond what strtoul does).
uint32_t HexValue(std::string_view s) {
  // strtoul needs a terminating zero, which a view into a longer text does not supply, hence the
  // copy. Text without hex digits gives 0.
  std::string copy(s);
  return static_cast<uint32_t>(std::strtoul(copy.c_str(), nullptr, 16));
}

std::string_view Field(const char* start, const char* end) { return std::string_view(start, static_cast<size_t>(end - start)); }

// Takes a percentage of the reference, where zero or a negative number counts back from 100: with
// a reference of 200, "25%" gives 50, "-10%" becomes 90 % and gives 180, and "0%" gives the full
// 200. The product is formed in 64 bits so that a large reference cannot overflow before the
// division.
int32_t PercentOf(std::string_view value, int32_t reference) {
  int32_t p = AtoI(value);
  if (p <= 0) p += 100;
  if (reference == 0) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(reference) * p / 100);
}

std::string FullKey(std::string_view section, std::string_view key) {
  std::string k(section);
  k += '.';
  k += key;
  return k;
}

// An empty optional means the key is missing. The typed getters below turn that into their return
// value and the choice of the fallback.
std::optional<std::string> Lookup(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key) {
  return vyr::package::DefsGetValue(defs, FullKey(section, key));
}

}  // namespace

// Gives the colour with alpha in the top byte. The length without "#" decides who sets alpha: up
// to six characters are made opaque, so "#FF8000" gives 0xFFFF8000, while longer text supplies its
// own, so "#80FF0000" stays 0x80FF0000. Short text without hex digits, even empty text, reads as
// opaque black.
uint32_t ParseColorValue(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // This has to come before the hex reading, which would stop at the "t" and give 0 with no sign
  // that the word was meant.
  if (platform::EqualsNoCase(text, "transparent")) return 0;
  uint32_t v = HexValue(text);
  return text.size() < 7 ? (0xFF000000u | (v & 0xFFFFFF)) : v;
}

uint32_t ParseColorValueW(std::u16string_view text) {
  std::string narrow;
  // Each non-ASCII unit becomes one "?", which ends the hex digits there but keeps the character
  // count, on which the alpha rule below depends.
  for (char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  std::string_view t = narrow;
  if (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (platform::EqualsNoCase(t, "transparent")) return 0;
  uint32_t v = HexValue(t);
  return t.size() < 7 ? (0xFF000000u | (v & 0xFFFFFF)) : v;
}

uint32_t ParseColorRef(std::string_view text) {
  uint32_t c = ParseColorValue(text);
  // Swaps the red and blue bytes and leaves green and the top byte in place: 0xFF112233 becomes
  // 0xFF332211.
  return (c & 0xFF00FF00u) | ((c >> 16) & 0xFF) | ((c & 0xFF) << 16);
}

// Splits at the first blank. Without one only the first colour is written, and hasSecond and
// second keep what the caller had in them, so the pair must be initialised beforehand. The result
// is 1 in every case, even for a null pair.
int ParseColorPair(std::string_view text, SkinColorPair* pair) {
  if (pair == nullptr) return 1;
  size_t blank = text.find(' ');
  if (blank == std::string_view::npos) {
    pair->hasFirst = 1;
    pair->first = ParseColorValue(text);
  } else {
    pair->hasFirst = 1;
    pair->first = ParseColorValue(text.substr(0, blank));
    pair->hasSecond = 1;
    pair->second = ParseColorValue(text.substr(blank + 1));
  }
  return 1;
}

// Reads four comma-separated values and returns the position after the fourth one's comma, so that
// a caller can go on reading a longer list; null means nothing follows or the text ended early.
// Fields not reached stay 0: "10,20,30" sets left and top only, because no comma follows the 30.
const char* ParseSkinRect(const char* text, SkinRect* out, const SkinRect* reference) {
  if (out == nullptr) return text;
  *out = SkinRect{};
  if (text == nullptr || *text == 0) return nullptr;
  int32_t* fields[4] = {&out->left, &out->top, &out->right, &out->bottom};
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    const char* comma = std::strchr(p, ',');
    const char* end = comma != nullptr ? comma : p + std::strlen(p);
    if (i < 3 && comma == nullptr) return nullptr;  // a value is taken only when a comma follows
    std::string_view value = Field(p, end);
    // Percentages count only with a reference, whose right serves as the full width and bottom as
    // the full height: "50%" as left with a reference right of 400 gives 200. Without a reference
    // the number is read plainly, as 50.
    if (reference != nullptr && value.find('%') != std::string_view::npos) {
      *fields[i] = PercentOf(value, (i == 0 || i == 2) ? reference->right : reference->bottom);
    } else {
      *fields[i] = AtoI(value);
    }
    if (i == 3) return comma != nullptr ? comma + 1 : nullptr;
    p = comma + 1;
  }
  return nullptr;
}

// Returns the text after the second value's comma, or null at the end: "3,4,5,6" stores 3 and 4
// and returns "5,6".
const char* ParseSkinIntPair(const char* text, SkinIntPair* out) {
  if (out == nullptr) return text;
  *out = SkinIntPair{};
  if (text == nullptr || *text == 0) return nullptr;
  const char* comma = std::strchr(text, ',');
  if (comma == nullptr) {
    // Outside the syntax: a lone value is read as the first.
    out->first = AtoI(text);
    return nullptr;
  }
  out->first = AtoI(Field(text, comma));
  const char* second = comma + 1;
  const char* next = std::strchr(second, ',');
  out->second = AtoI(next != nullptr ? Field(second, next) : std::string_view(second));
  return next != nullptr ? next + 1 : nullptr;
}

int ParseSkinQuad(const char* text, SkinQuad* out) {
  if (out == nullptr) return 0;
  *out = SkinQuad{};
  if (text == nullptr) return 0;
  const char* p = text;
  for (int i = 0; i < 4 && p != nullptr; ++i) {
    // The fourth value takes the whole remaining text, and AtoI stops at any further comma. Unlike
    // in ParseSkinRect, a last value counts without a comma after it: "1,2" gives 1, 2, 0, 0.
    const char* comma = i < 3 ? std::strchr(p, ',') : nullptr;
    out->v[i] = AtoI(comma != nullptr ? Field(p, comma) : std::string_view(p));
    p = comma != nullptr ? comma + 1 : nullptr;  // fewer commas: the rest stay 0
  }
  return 1;
}

// The whole text must equal a word, case included. As there is no prefix matching, "left" and
// "leftcenter" cannot be confused and the table order does not matter; anything else, empty text
// included, gives the default code.
int32_t ParseSkinKeywords(int32_t defaultCode, std::string_view text) {
  static const struct {
    const char* word;
    int32_t code;
  } kWords[] = {
      {"vertical", SKIN_KW_VERTICAL},       {"horizontal", SKIN_KW_HORIZONTAL},   {"tiled", SKIN_KW_TILED},
      {"stretched", SKIN_KW_STRETCHED},     {"leftright", SKIN_KW_LEFTRIGHT},     {"lefttop", SKIN_KW_LEFTTOP},
      {"leftbottom", SKIN_KW_LEFTBOTTOM},   {"leftcenter", SKIN_KW_LEFTCENTER},   {"left", SKIN_KW_LEFT},
      {"rightleft", SKIN_KW_RIGHTLEFT},     {"righttop", SKIN_KW_RIGHTTOP},       {"rightbottom", SKIN_KW_RIGHTBOTTOM},
      {"rightcenter", SKIN_KW_RIGHTCENTER}, {"right", SKIN_KW_RIGHT},             {"topleft", SKIN_KW_TOPLEFT},
      {"topright", SKIN_KW_TOPRIGHT},       {"topbottom", SKIN_KW_TOPBOTTOM},     {"topcenter", SKIN_KW_TOPCENTER},
      {"top", SKIN_KW_TOP},                 {"bottomleft", SKIN_KW_BOTTOMLEFT},   {"bottomright", SKIN_KW_BOTTOMRIGHT},
      {"bottomtop", SKIN_KW_BOTTOMTOP},     {"bottomcenter", SKIN_KW_BOTTOMCENTER}, {"bottom", SKIN_KW_BOTTOM},
      {"centerleft", SKIN_KW_CENTERLEFT},   {"centerright", SKIN_KW_CENTERRIGHT}, {"centertop", SKIN_KW_CENTERTOP},
      {"centerbottom", SKIN_KW_CENTERBOTTOM}, {"center", SKIN_KW_CENTER},        {"hidden", SKIN_KW_HIDDEN},
  };
  for (const auto& w : kWords) {
    if (text == w.word) return w.code;
  }
  return defaultCode;
}

// Takes the sign off first, then picks the base from what is left: "0x1F" and "x1F" give 31, "010"
// is octal and gives 8, "10" gives 10.
int32_t ParseSkinInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int64_t v;
  std::string rest(text);
  // The point is tested before the prefixes, so "010.5" is read as decimal and cut to 10, not
  // taken as octal.
  if (rest.find('.') != std::string::npos) {
    double d = std::atof(rest.c_str());
    if (!(d < 2147483648.0 && d > -2147483649.0)) d = 0;  // out of range or NaN reads as 0
    v = static_cast<int64_t>(std::trunc(d));
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    v = static_cast<int64_t>(std::strtoul(rest.c_str() + 2, nullptr, 16));
  } else if (!rest.empty() && (rest[0] == 'x' || rest[0] == 'X')) {
    v = static_cast<int64_t>(std::strtoul(rest.c_str() + 1, nullptr, 16));
  } else if (!rest.empty() && rest[0] == '0') {
    v = static_cast<int64_t>(std::strtoul(rest.c_str(), nullptr, 8));
  } else {
    v = AtoI(rest);
  }
  // Goes through unsigned so that the full 32-bit hex range keeps its bit pattern: "0xFFFFFFFF"
  // becomes -1. The negation below is unsigned too, because negating INT32_MIN as a signed number
  // would overflow.
  int32_t result = static_cast<int32_t>(static_cast<uint32_t>(v));
  return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(result)) : result;
}

int32_t AlphaFromPercent(std::string_view text) {
  const float factor = 2.55f;  // held in single precision: 100 % gives 254
  // The float factor lies slightly below 2.55, and multiplying in double keeps that difference:
  // 100 gives 254.999995, cut to 254, where a float product would round up to 255. The result is
  // not limited to 255; 200 gives 509.
  const double alpha = static_cast<double>(AtoI(text)) * static_cast<double>(factor);
  // Percentages far out of range stop at the ends of the integer range.
  if (alpha >= 2147483647.0) return INT32_MAX;
  if (alpha <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(alpha);
}

// The getters share one contract: the result tells whether the key exists, and a null out makes
// the call a mere test for it. The fallback is stored as it is, here as a finished colour value.
int DefsGetColor(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key, uint32_t* out,
                 uint32_t fallback) {
  auto v = Lookup(defs, section, key);
  if (out != nullptr) *out = v ? ParseColorValue(*v) : fallback;
  return v ? 1 : 0;
}

int DefsGetRect(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key, SkinRect* out,
                const SkinRect* fallback) {
  auto v = Lookup(defs, section, key);
  if (out == nullptr) return v ? 1 : 0;
  if (v) {
    // A key that exists but is incomplete still overwrites out, with zeros for what is lacking;
    // the fallback serves missing keys only. With both key and fallback missing, out is left
    // untouched.
    ParseSkinRect(v->c_str(), out, nullptr);
  } else if (fallback != nullptr) {
    *out = *fallback;
  }
  return v ? 1 : 0;
}

int DefsGetIntPair(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key,
                   SkinIntPair* out, const SkinIntPair* fallback) {
  auto v = Lookup(defs, section, key);
  if (out == nullptr) return v ? 1 : 0;
  if (v) {
    ParseSkinIntPair(v->c_str(), out);
  } else if (fallback != nullptr) {
    *out = *fallback;
  }
  return v ? 1 : 0;
}

// Any present value other than YES or TRUE, in either case, reads as 0, "1" included; the fallback
// does not step in for an unknown word.
int DefsGetBoolean(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key, int32_t* out,
                   int32_t fallback) {
  auto v = Lookup(defs, section, key);
  if (out != nullptr) {
    *out = v ? ((platform::EqualsNoCase(*v, "YES") || platform::EqualsNoCase(*v, "TRUE")) ? 1 : 0) : fallback;
  }
  return v ? 1 : 0;
}

// The definition holds a percentage, but the fallback is already an alpha value and is not
// converted.
int DefsGetAlpha(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key, int32_t* out,
                 int32_t fallback) {
  auto v = Lookup(defs, section, key);
  if (out != nullptr) *out = v ? AlphaFromPercent(*v) : fallback;
  return v ? 1 : 0;
}

int DefsGetInteger(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key, int32_t* out,
                   int32_t fallback) {
  auto v = Lookup(defs, section, key);
  if (out != nullptr) *out = v ? ParseSkinInteger(*v) : fallback;
  return v ? 1 : 0;
}

int DefsGetReal(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key, double* out,
                double fallback) {
  auto v = Lookup(defs, section, key);
  if (out != nullptr) *out = v ? std::strtod(v->c_str(), nullptr) : fallback;
  return v ? 1 : 0;
}

// Unlike the other getters this returns 1 when the fallback was used too; 0 means a missing key
// without a fallback, and out is then cleared.
int DefsGetString(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key,
                  std::string* out, size_t count, const char* fallback) {
  auto v = Lookup(defs, section, key);
  if (!v && fallback == nullptr) {
    if (out != nullptr) out->clear();
    return 0;
  }
  if (out != nullptr) {
    *out = v ? *v : std::string(fallback);
    // count is the longest text kept, in bytes and without a terminator; it limits the fallback as
    // well.
    if (out->size() > count) out->resize(count);
  }
  return 1;
}

const char* GetSystemFontFace() { return "Segoe UI"; }
int GetSystemFontSize() { return 12; }

void ReplaceWideChar(char16_t character, char16_t replacement, std::u16string* text) {
  if (text == nullptr) return;
  // A zero replacement removes the character and shortens the text, so no zero ends up inside the
  // string; any other replacement keeps the length.
  if (replacement == 0) {
    std::erase(*text, character);
    return;
  }
  for (char16_t& c : *text) {
    if (c == character) c = replacement;
  }
}
