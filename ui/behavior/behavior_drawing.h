// What a behavior paints from its element's properties: the fill of "VYRBkColor" (one colour,
// rounded corners, or a two-colour gradient, each with its transparency), read once per redraw
// request, and the drawing state word its skin paints with (over, down, a forced state, the
// disabled bit).
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"

namespace vyr::ui {

class ElementBehavior;

struct BehaviorFill {
  bool gradient = false;
  bool vertical = false;
  bool dual = false;
  int32_t corners[4] = {0, 0, 0, 0};
  uint32_t color1 = 0;  // 0xAARRGGBB, alpha forced to 255 when read
  uint32_t color2 = 0;
  int32_t alpha1 = 255;
  int32_t alpha2 = 255;
};

// Reads "corners", "color", "color2", "mode", "direction", "alpha" and "alpha2" (prefixed with
// the behavior's style class) into the record. 1.
int LoadFillStyles(ElementBehavior& behavior, BehaviorFill* fill);
// Paints the fill over the rectangle: the gradient when on, else a rounded rectangle when a
// corner is set, else a plain fill. 1.
int PaintFillRect(const BehaviorFill& fill, HDC dc, const RECT& rect);

// The state word for an update: the disabled bit from `disabled`; a forced state of -2 leaves
// the word, -1 recomputes it from hover and press (press wins) and is used up (becomes -2),
// any other value replaces the whole word and stays in force.
uint32_t UpdateDrawState(uint32_t stateWord, bool disabled, int32_t* forcedState, bool hovered, bool pressed);

}  // namespace vyr::ui
