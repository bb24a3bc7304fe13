// Inline SVG drawings of a page as SVG text: the tree keeps element and attribute names in lower
// case, as the markup parser and the DOM's own calls make them, and SVG's mixed-case names
// (viewBox, linearGradient) are put back when the drawing is written out for drawing.
#pragma once

#include <string>
#include <string_view>

namespace platform::html {

struct DomNode;
class DrawingStyles;

inline constexpr const char* kSvgNamespace = "http://www.w3.org/2000/svg";

// Whether the element is SVG's: an svg element, one inside one, or one script made as SVG's.
bool InSvgDrawing(const DomNode* node);

// The outermost svg element the node is in (itself, for one); null outside any.
const DomNode* OutermostSvg(const DomNode* node);

// The id InlineSvgText gives the element it is asked to mark.
inline constexpr const char* kMeasuredSvgId = "vyr-measured";

// SVG's spelling of an element or attribute name the tree holds in lower case; the name as it
// stands when SVG has no mixed-case name of that spelling.
std::string SvgName(std::string_view lower);

// The drawing under the <svg> element as SVG text, its namespace declared and its root start
// tag without width or height (the layout adds the box's). Left out: script, foreign objects,
// comments, event handler attributes, attributes of unknown prefixes, and references other than
// to the drawing's own elements ("#id") and data: addresses, and a viewBox that is no four
// numbers (a browser leaves it out; the drawing library would draw nothing). Empty when the text
// would pass `most` bytes. `measured`, when given, has kMeasuredSvgId for its id. `styles`: what
// the page's sheets say of drawings, read once by a caller that writes several drawings out
// (read here when none is given).
std::string InlineSvgText(const DomNode* svg, size_t most, const DomNode* measured = nullptr,
                          const DrawingStyles* styles = nullptr);

}  // namespace platform::html
