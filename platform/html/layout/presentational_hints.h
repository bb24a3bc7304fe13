// The presentational attributes of HTML (bgcolor, align, hspace, <font size>, <hr noshade> and
// the rest that pages written for the page mode use) as the declarations they stand for. They
// are hints of the lowest priority: an element takes them after the master sheet's rules and
// before the page's own sheets and its style attribute, so that any of those overrides them, as
// the engine takes the few attributes it maps itself (a cell's bgcolor, a table's width).
//
// Values are read as the markup reads them: a length is its leading digits, in pixels or with
// '%' a percentage ("50px" is 50 pixels); a colour by name, as #hex, or in the lenient forms
// the mode accepts ("ffffe0" without its '#', anything else as hex digits with the rest read
// as 0). A value the mode ignores makes no declaration.
#pragma once

#include <litehtml/litehtml.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::html::layout {

struct PresentationalHint {
  std::string property;
  std::string value;
};

// The declarations `el`'s attributes make, in the order they are to be added (a later one
// replaces an earlier one of the same property). A cell's come from its table too (cellpadding,
// bordercolor), a link's colour from the body's link attribute.
std::vector<PresentationalHint> PresentationalHints(const litehtml::element& el);

// A colour attribute's value as "#rrggbb"; none where the mode ignores it (empty, "transparent").
std::optional<std::string> LegacyColour(std::string_view value);

// A whole number of pixels as a length attribute gives it ("5", "5px"); none without digits or
// for a percentage.
std::optional<int> LegacyPixels(std::string_view value);

}  // namespace platform::html::layout
