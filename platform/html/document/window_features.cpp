/*
 * Turns the features text of a new window or of a dialog into a plain struct of flags and optional
 * numbers. Both parsers start from the struct's defaults, cut the text into items, trim and
 * lower-case each name, and hand the value to a small reader. A flag reader's empty result means
 * the value could not be read, and the field then keeps what it had. Nothing is kept between
 * calls, and the results hold no views into the caller's text.
 */
#include "platform/html/document/window_features.h"

#include <algorithm>
#include <string>

#include "platform/text.h"

namespace platform::html {
namespace {

// The result is a view into the same characters, so it is good only while they live. Text of
// blanks alone gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// yes/no words and numbers; nothing for anything else.
std::optional<bool> Flag(std::string_view value, bool bare) {
  if (bare) return true;
  const std::string v = ToLowerAscii(value);
  if (v == "yes" || v == "true" || v == "on") return true;
  if (v == "no" || v == "false" || v == "off") return false;
  // Digits count as a number, so "0" and "00" are false and "2" is true. A sign or an empty value
  // gives no answer.
  if (!v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return v.find_first_not_of('0') != std::string::npos;
  }
  return std::nullopt;
}

// Out-of-range numbers are pulled to the nearer limit instead of refused: with a range of 1 to
// 32767, "0" gives 1 and "40000px" gives 32767. A lone sign, a fraction or an inner blank gives
// nothing.
std::optional<int> Number(std::string_view value, int low, int high) {
  std::string v = ToLowerAscii(value);
  if (v.size() > 2 && v.compare(v.size() - 2, 2, "px") == 0) v.resize(v.size() - 2);
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  if (i == v.size()) return std::nullopt;
  long long n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return std::nullopt;
    n = std::min<long long>(n * 10 + (v[i] - '0'), 1LL << 40);  // no overflow on long digit runs
  }
  if (negative) n = -n;
  return static_cast<int>(std::clamp<long long>(n, low, high));
}

// A dialog's length: pixels, or em of the dialog's 16-pixel font; a fraction is cut off.
std::optional<int> DialogLength(std::string_view value, int low, int high) {
  std::string v = ToLowerAscii(value);
  int unit = 1;
  if (v.size() > 2 && v.compare(v.size() - 2, 2, "em") == 0) {
    unit = 16;
    v.resize(v.size() - 2);
  } else if (v.size() > 2 && v.compare(v.size() - 2, 2, "px") == 0) {
    v.resize(v.size() - 2);
  }
  // Trimming again once the unit is off lets "20 em" be read as 20 and em.
  std::string_view number = Trim(v);
  const size_t point = number.find('.');
  if (point != std::string_view::npos) {
    const std::string_view fraction = number.substr(point + 1);
    if (!std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    // The fraction goes before the unit is applied, so "1.5em" is 16 pixels, not 24. With no
    // digits before the point, as in ".5em", nothing is read.
    number = number.substr(0, point);
  }
  std::optional<int> n = Number(number, -32768, 32767);
  if (!n) return std::nullopt;
  // The range is applied again after the multiplication: "3000em" makes 48000 and is held to
  // 32767.
  return static_cast<int>(std::clamp<long long>(static_cast<long long>(*n) * unit, low, high));
}

}  // namespace

DialogFeatures ParseDialogFeatures(std::string_view text) {
  DialogFeatures f;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = Trim(text.substr(start, end - start));
    start = end + 1;
    // The first ':' or '=' splits the item; any later one stays in the value.
    const size_t separator = item.find_first_of(":=");
    if (separator == std::string_view::npos) continue;
    const std::string name = ToLowerAscii(Trim(item.substr(0, separator)));
    const std::string_view value = Trim(item.substr(separator + 1));
    if (value.empty()) continue;
    if (name == "dialogwidth" || name == "dialogheight") {
      // A size of nothing or less is no size.
      std::optional<int> size = DialogLength(value, -32768, 32767);
      // A skipped size leaves an earlier one standing. "0.9em" ends here too, since its fraction
      // is cut to 0.
      if (!size || *size <= 0) continue;
      if (name == "dialogwidth") f.width = size;
      if (name == "dialogheight") f.height = std::max(*size, kLeastDialogHeight);
    } else if (name == "dialogleft" || name == "dialogtop") {
      std::optional<int> place = DialogLength(value, -32768, 32767);
      if (!place) continue;
      (name == "dialogleft" ? f.left : f.top) = place;
    } else {
      struct BoolFeature {
        const char* name;
        bool* field;
      };
      // The table points into this call's own result, so a match writes straight to the field, and
      // of repeated items the last readable one wins.
      const BoolFeature flags[] = {
          {"center", &f.center}, {"resizable", &f.resizable}, {"status", &f.status}, {"scroll", &f.scroll}};
      for (const BoolFeature& b : flags) {
        if (name != b.name) continue;
        if (std::optional<bool> v = Flag(value, false)) *b.field = *v;
      }
    }
  }
  return f;
}

WindowFeatures ParseWindowFeatures(std::string_view text) {
  WindowFeatures f;
  // Blank text keeps every bar on. A lone "," is not blank, so it goes on and turns the bars off.
  if (Trim(text).empty()) return f;
  // Named features start from "off"; the page turns on what it wants.
  f.toolBar = f.menuBar = f.statusBar = f.addressBar = f.scrollBars = f.resizable = false;
  size_t start = 0;
  // With "<=" a trailing comma gives one more, empty item, which is skipped; start then passes the
  // size and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = Trim(text.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    // "toolbar" is bare and means yes, while "toolbar=" has an empty value, which Flag cannot
    // read, so the bar stays off.
    const bool bare = eq == std::string_view::npos;
    const std::string name = ToLowerAscii(Trim(bare ? item : item.substr(0, eq)));
    const std::string_view value = bare ? std::string_view() : Trim(item.substr(eq + 1));
    struct BoolFeature {
      const char* name;
      bool* field;
    };
    const BoolFeature flags[] = {
        {"toolbar", &f.toolBar},       {"menubar", &f.menuBar},         {"status", &f.statusBar},
        {"statusbar", &f.statusBar},   {"location", &f.addressBar},     {"addressbar", &f.addressBar},
        {"scrollbars", &f.scrollBars}, {"resizable", &f.resizable},     {"fullscreen", &f.fullScreen},
        {"channelmode", &f.theaterMode},
    };
    bool known = false;
    for (const BoolFeature& b : flags) {
      if (name != b.name) continue;
      known = true;
      if (std::optional<bool> v = Flag(value, bare)) *b.field = *v;
    }
    // A bare "width" carries no number and must not reach the assignments below, where its empty
    // value would clear a width already read.
    if (known || bare) continue;
    if (name == "left") f.left = Number(value, -32768, 32767);
    if (name == "top") f.top = Number(value, -32768, 32767);
    // The lower limit of 1 turns "width=0" into 1, whereas a dialog's size of 0 is ignored.
    if (name == "width") f.width = Number(value, 1, 32767);
    if (name == "height") f.height = Number(value, 1, 32767);
  }
  return f;
}

}  // namespace platform::html
