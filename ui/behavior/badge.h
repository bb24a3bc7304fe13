// The badge an element behavior draws over its element: a small rounded box of a text (a count,
// a mark) in its own font, colours and outline, placed at a corner or edge by its alignment
// words. The properties are read with the behavior's common ones, once per redraw request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/gdi/gdi.h"

namespace vyr::ui {

struct BehaviorBadge {
  std::string text;
  int32_t size = 12;  // font size in pixels
  std::string font;   // empty: the system font face
  int32_t radius = 0;
  int32_t radii[4] = {0, 0, 0, 0};  // top-left, top-right, bottom-right, bottom-left
  uint32_t lineColor = 0xFFFFFFFF;
  int32_t lineSize = 0;
  uint32_t foreColor = 0xFFE0E0E0;
  uint32_t backColor = 0xFFFF0000;
  std::string alignment;
};

// The four corner radii from a mask text: its characters are walked until four radii are set
// or the text ends; "0" gives 0, "1" the radius, "2" half of it, "3" a third, "4" a quarter;
// any other character is skipped without using a corner (corners not reached keep their value).
void BadgeCornerRadii(std::string_view mask, int32_t radius, int32_t radii[4]);

// The box of the badge in an element `width` x `height`: as wide as its text plus the font
// size, as high as the font size plus half of it (never narrower than high); at the top right
// unless the alignment words say "left" or "center" across and "bottom" or "middle" down.
RECT BadgeRect(const BehaviorBadge& badge, int width, int height);
// Paints the badge (nothing without a text).
void PaintBadge(HDC dc, int width, int height, const BehaviorBadge& badge);

}  // namespace vyr::ui
