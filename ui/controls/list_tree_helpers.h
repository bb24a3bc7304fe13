// The geometry and text helpers of the container's list and tree views, apart from the
// controls: the parts of an owner-drawn tree line (button, image, text) at an item's depth,
// which part a point hits, the sub-item texts of a list item, the navigation flags script
// asks for, and small rectangle placements the painters share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user/user.h"

namespace vyr::ui {

// Pixels per indentation step and per button or image of a tree line; the gap after the image.
constexpr int kTreeIndent = 20;
constexpr int kTreePartWidth = 20;
constexpr int kTreeImageGap = 2;

struct TreeItemParts {
  bool hasButton = false, hasImage = false;
  RECT button{}, image{}, text{};
};
// The parts of a line (the item's whole-line rectangle) at `depth`: from item left + depth x 20,
// a button when the item has one, then an image (20 pixels plus a 2-pixel gap, or the gap
// alone), then the text to the line's right edge. A dummy line has no parts.
TreeItemParts TreeItemPartRects(const RECT& line, int depth, bool hasButton, bool hasImage, bool dummy);
// 0 button, 1 image, 2 text, -1 nothing; the part's rectangle goes to `out`.
int TreeItemPartAt(const TreeItemParts& parts, POINT at, RECT* out);

// The depth of an item from its own "indented" flag and its parents' (nearest first, ending
// with the item directly under the invisible root item, which sits at depth 0).
int TreeItemDepth(const std::vector<bool>& indentedUpToRootChild);

// A list item's sub-item texts: split at commas outside double quotes, each piece trimmed of
// blanks and tabs and stripped of one leading and one trailing double quote.
std::vector<std::string> SplitSubItemTexts(std::string_view list);

constexpr uint32_t LVNI_ALL = 0x0, LVNI_FOCUSED = 0x1, LVNI_SELECTED = 0x2, LVNI_CUT = 0x4,
                   LVNI_DROPHILITED = 0x8, LVNI_ABOVE = 0x100, LVNI_BELOW = 0x200, LVNI_TOLEFT = 0x400,
                   LVNI_TORIGHT = 0x800;
// Script navigation bits to the control's: 0x2 above, 0x4 below, 0x8 left, 0x10 right, 0x20
// cut, 0x40 drop-highlighted, 0x80 focused, 0x100 selected; anything else means all.
uint32_t ListViewNavigationFlags(uint32_t scriptFlags);

// The inner rectangle against the outer one's right edge, centred vertically; size kept.
void AlignRectRightCenterV(const RECT& outer, RECT* inner);
// The inner rectangle centred in the outer one; size kept.
void CenterRectInRect(RECT* inner, const RECT& outer);
bool IsXYWHRectEmpty(int left, int top, int width, int height);
// Appends a word with one blank before it unless the text is empty or ends with a blank.
std::string& AppendWordWithSpace(std::string& text, std::string_view word);

}  // namespace vyr::ui
