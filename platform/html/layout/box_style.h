// What the layouts of flexible boxes and grids read of an element's style, and text they lay
// out themselves. Internal to the layout: flex_layout.cpp and grid_layout.cpp use it.
#pragma once

#include <litehtml/litehtml.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/layout/css_values.h"

namespace platform::html::layout::box_style {

inline constexpr double kNone = std::numeric_limits<double>::infinity();

// The size of the view `el`'s page is laid out in, for lengths of the view (vw, vh).
CalcView ViewOf(const litehtml::element& el);
// Whether a style value is the keyword `word` (in any case).
bool Is(const char* value, std::string_view word);
// A length written `value` for `el` in pixels; none for "auto", "none", what is no length, and a
// percentage of a size that is not known (`base` none).
std::optional<double> LengthText(const litehtml::element& el, const char* value, std::optional<double> base);
// The same for the length property `name` of `el`.
std::optional<double> Length(const litehtml::element& el, const char* name, std::optional<double> base);
// A number property of `el` at or above 0; `fallback` where it is none.
double Number(const litehtml::element& el, const char* name, double fallback);
// A keyword property of `el` in lower case, its last word (a fallback's keyword left out).
std::string Word(const litehtml::element& el, const char* name, const char* fallback);
bool BorderBoxSizing(const litehtml::element& el);
// A position or size in whole pixels, rounded, held within the engine's range.
int Pixels(double v);
// Where the text-align of `box` (its own or inherited) puts a line across the room it is laid
// out in: 0 at its start (left, and justified text), 0.5 centred, 1 at its end (right).
double TextAlignOf(const litehtml::element& box);
// The words of a run of text broken into lines no wider than `width` (a longer word stands on a
// line of its own), each line `lineHeight` tall; the height of those lines. With `x` and `y`,
// the words are placed there too, each centred up and down in its line, and each line across
// `room` (`width` where none is given) as `align` (of TextAlignOf) puts it: text standing in a
// flexible box or a grid's cell is laid out as an anonymous block of its box, which takes the
// box's alignment.
double BreakWords(const std::vector<litehtml::element::ptr>& words, double width, double lineHeight,
                  std::optional<double> x = std::nullopt, double y = 0, double align = 0,
                  std::optional<double> room = std::nullopt);

// One item of a flexible box or grid: an in-flow child element, or a run of text that stands in
// the box with no element of its own (white space at its ends left out).
struct BoxItem {
  litehtml::element::ptr el;
  std::vector<litehtml::element::ptr> run;
};
// The items of `box` in the order written: placed children and those not displayed are none,
// nor is white space between items.
std::vector<BoxItem> BoxItems(litehtml::html_tag& box);

}  // namespace platform::html::layout::box_style
