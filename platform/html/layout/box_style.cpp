// Style values the layouts of flexible boxes and grids read: see box_style.h.
#include "platform/html/layout/box_style.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "platform/html/layout/css_values.h"
#include "platform/text.h"

namespace platform::html::layout::box_style {

// A property that is not set arrives as null, and building a string_view from null is undefined,
// so the null test has to come first; such a value matches no word.
bool Is(const char* value, std::string_view word) {
  return value != nullptr && platform::EqualsNoCase(std::string_view(value), word);
}

CalcView ViewOf(const litehtml::element& el) {
  const std::shared_ptr<litehtml::document> doc = el.get_document();
  if (!doc || doc->container() == nullptr) return {};
  litehtml::media_features media;
  doc->container()->get_media_features(media);
  return CalcView{static_cast<double>(media.width), static_cast<double>(media.height)};
}

std::optional<double> LengthText(const litehtml::element& el, const char* value, std::optional<double> base) {
  if (value == nullptr || *value == 0) return std::nullopt;
  if (IsCalc(value)) {
    CalcLength calc;
    // A calc with a percentage needs a base, so "calc(50% + 10px)" gives none without one. With no
    // percentage in it, the 0 that stands in for a missing base on the next line changes nothing.
    if (!ParseCalc(value, &calc) || (calc.percent != 0 && !base)) return std::nullopt;
    return calc.At(base.value_or(0), el.get_font_size(), ViewOf(el));
  }
  litehtml::css_length length;
  length.fromString(value, "auto;none;content;min-content;max-content;fit-content", -1);
  if (length.is_predefined()) return std::nullopt;
  if (length.units() == litehtml::css_units_percentage) {
    if (!base) return std::nullopt;
    // A percentage keeps its fraction: 25% of 150 is 37.5.
    return length.val() * *base / 100;
  }
  // A bare number is taken as pixels.
  if (length.units() == litehtml::css_units_px || length.units() == litehtml::css_units_none) return length.val();
  auto doc = el.get_document();
  if (!doc) return std::nullopt;
  // The engine's conversion gets the base in whole pixels, its fraction cut off: 10.9 goes in as
  // 10.
  return doc->cvt_units(length, el.get_font_size(), base ? static_cast<int>(*base) : 0);
}

std::optional<double> Length(const litehtml::element& el, const char* name, std::optional<double> base) {
  return LengthText(el, el.get_style_property(name, false, nullptr), base);
}

double Number(const litehtml::element& el, const char* name, double fallback) {
  const char* value = el.get_style_property(name, false, nullptr);
  if (value == nullptr || *value == 0) return fallback;
  char* end = nullptr;
  // Only the number at the front is read, so "2 1 0px" gives 2. Text with no number there leaves
  // `end` at `value` and gives the fallback.
  const double v = std::strtod(value, &end);
  // Factors past a billion share no differently, and keep their sums finite.
  return end == value || !std::isfinite(v) || v < 0 ? fallback : std::min(v, 1e9);
}

std::string Word(const litehtml::element& el, const char* name, const char* fallback) {
  const char* value = el.get_style_property(name, false, nullptr);
  std::string word = value == nullptr || *value == 0 ? fallback : value;
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A keyword with a fallback ("safe center", "first baseline") counts as its last word.
  const size_t space = word.find_last_of(' ');
  return space == std::string::npos ? word : word.substr(space + 1);
}

bool BorderBoxSizing(const litehtml::element& el) {
  return Is(el.get_style_property("box-sizing", false, nullptr), "border-box");
}

int Pixels(double v) {
  if (!std::isfinite(v)) return 0;
  // The clamp must come before the cast, since casting a double outside int's range is undefined.
  return static_cast<int>(std::clamp<double>(std::round(v), -(1 << 28), 1 << 28));
}

double TextAlignOf(const litehtml::element& box) {
  const char* value = box.get_style_property("text-align", true, nullptr);
  const std::string align = platform::ToLowerAscii(value != nullptr ? value : "left");
  if (align == "center" || align == "-webkit-center" || align == "-moz-center") return 0.5;
  if (align == "right" || align == "end" || align == "-webkit-right" || align == "-moz-right") return 1;
  return 0;
}

// Words are first given a line and an offset within it, and are moved only afterwards, as the
// shift of a line depends on its full width. Without `x` nothing is moved and the call just
// measures. No words at all still measure one line.
double BreakWords(const std::vector<litehtml::element::ptr>& words, double width, double lineHeight,
                  std::optional<double> x, double y, double align, std::optional<double> room) {
  struct Placed {
    litehtml::element* word;
    double left;
    size_t line;
  };
  std::vector<Placed> placed;
  placed.reserve(words.size());
  std::vector<double> lineWidths{0};  // each line's words from its first one's left edge
  double left = 0, space = 0;
  for (const litehtml::element::ptr& word : words) {
    const litehtml::position& at = word->get_position();
    if (word->is_white_space()) {
      // White space waits in `space` until a word follows on the same line, so it adds no width at
      // either end of a line.
      if (left > 0) space += at.width;
      placed.push_back(Placed{word.get(), left, lineWidths.size() - 1});
      continue;
    }
    // With width 100, a word of 40 after 60 and a space of 5 would reach 105, so it starts a new
    // line and the space is dropped. The 0.01 absorbs rounding in the sums. Testing `left` keeps
    // an overlong first word from leaving an empty line above it.
    if (left > 0 && left + space + at.width > width + 0.01) {
      lineWidths.push_back(0);
      left = 0;
    } else {
      left += space;
    }
    space = 0;
    placed.push_back(Placed{word.get(), left, lineWidths.size() - 1});
    left += at.width;
    lineWidths.back() = left;
  }
  if (x) {
    // A line is moved across by the room it leaves, as far as its alignment asks; a line wider
    // than its room stands at its start.
    const double across = room.value_or(width);
    for (const Placed& p : placed) {
      litehtml::position& at = p.word->get_position();
      // A line of 60 in a room of 100 moves by 20 when centred. An endless room gives no shift; an
      // infinite one would make Pixels return 0 and lose `x`.
      const double shift = align > 0 && std::isfinite(across) ? std::max(0.0, (across - lineWidths[p.line]) * align) : 0;
      at.x = Pixels(*x + p.left + shift);
      at.y = Pixels(y + static_cast<double>(p.line) * lineHeight + (lineHeight - at.height) / 2);
    }
  }
  return static_cast<double>(lineWidths.size()) * lineHeight;
}

// Each item holds either an element or a run. Children that are skipped do not close the run, so
// text on both sides of an absolutely placed child stays one item.
std::vector<BoxItem> BoxItems(litehtml::html_tag& box) {
  std::vector<BoxItem> items;
  BoxItem run;
  auto closeRun = [&] {
    while (!run.run.empty() && run.run.back()->is_white_space()) run.run.pop_back();
    if (!run.run.empty()) items.push_back(std::move(run));
    run = BoxItem();
  };
  for (const litehtml::element::ptr& child : box.children()) {
    if (!child || child->get_display() == litehtml::display_none) continue;
    const litehtml::element_position position = child->get_element_position();
    if (position == litehtml::element_position_absolute || position == litehtml::element_position_fixed) continue;
    if (child->get_display() == litehtml::display_inline_text) {
      // White space is kept only after a word, so a run never starts with it and holds no two in a
      // row.
      if (child->is_white_space() && (run.run.empty() || run.run.back()->is_white_space())) continue;
      run.run.push_back(child);
      continue;
    }
    // The text before this child has to be stored first to keep the written order.
    closeRun();
    items.push_back(BoxItem{child, {}});
  }
  // Text after the last element has no child behind it to close its run.
  closeRun();
  return items;
}

}  // namespace platform::html::layout::box_style
