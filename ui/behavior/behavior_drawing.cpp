// Fill loading and painting and the drawing state word of element behaviors. The loaders read
// through the behavior (attribute first, then style); painting never reads the element.
#include "ui/behavior/behavior_drawing.h"

#include "ui/behavior/element_behavior.h"
#include "ui/behavior/style_properties.h"
#include "ui/image/draw.h"
#include "ui/values/values.h"

namespace vyr::ui {

// Corners and colours keep the record's earlier values when their text is empty, while the mode,
// the direction and both alphas are set again on every call.
int LoadFillStyles(ElementBehavior& behavior, BehaviorFill* fill) {
  std::string text = behavior.ClassText("corners");
  if (!text.empty()) {
    // Cleared first, so a corner the parser leaves alone does not keep a value from an earlier
    // reading.
    for (int32_t& c : fill->corners) c = 0;
    ParseStyleQuad(text, fill->corners);
  }
  text = behavior.ClassText("color");
  if (!text.empty()) fill->color1 = ParseColorValue(text) | 0xFF000000u;
  text = behavior.ClassText("color2");
  if (!text.empty()) {
    fill->color2 = ParseColorValue(text) | 0xFF000000u;
    fill->gradient = true;
  }
  fill->dual = HasKeyword(behavior.ClassText("mode"), "dual");
  fill->vertical = HasKeyword(behavior.ClassText("direction"), "vertical");
  fill->alpha1 = 255;
  text = behavior.ClassText("alpha");
  if (!text.empty()) fill->alpha1 = FillAlphaFromPercent(StyleValueInt(text, 0));
  // The second alpha follows the first unless it has its own text, so "alpha" alone fades both
  // ends of a gradient.
  fill->alpha2 = fill->alpha1;
  text = behavior.ClassText("alpha2");
  if (!text.empty()) fill->alpha2 = FillAlphaFromPercent(StyleValueInt(text, 0));
  return 1;
}

namespace {
uint32_t WithAlpha(uint32_t color, int32_t alpha) {
  // The colour's own top byte is replaced: 0xFF336699 with alpha 128 becomes 0x80336699.
  return (color & 0x00FFFFFFu) | (static_cast<uint32_t>(alpha & 0xFF) << 24);
}
}  // namespace

// The gradient is tested first, so corners have no effect while it is on. The alphas are merged in
// here because the loaded colours are opaque.
int PaintFillRect(const BehaviorFill& fill, HDC dc, const RECT& rect) {
  const uint32_t first = WithAlpha(fill.color1, fill.alpha1);
  if (fill.gradient) {
    GdiplusFillGradientRect(dc, rect, first, WithAlpha(fill.color2, fill.alpha2), fill.vertical ? 90.0f : 0.0f,
                            fill.dual);
  } else if (fill.corners[0] != 0 || fill.corners[1] != 0 || fill.corners[2] != 0 || fill.corners[3] != 0) {
    HRGN none = GdiplusDrawRoundRect(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                     fill.corners, 0, 0, first, 0);
    // A region handed back is a GDI object that this function has to delete, or each repaint would
    // leak one.
    if (none != nullptr) DeleteObject(none);
  } else {
    GdiplusFillRect(dc, rect, first, false, 0, 0);
  }
  return 1;
}

// Hover and press count only while the forced state is -1. With hover on, that call gives 1 and
// leaves -2, so later calls keep the 1 after the pointer has gone, until -1 is set again.
uint32_t UpdateDrawState(uint32_t stateWord, bool disabled, int32_t* forcedState, bool hovered, bool pressed) {
  if (disabled) {
    stateWord |= 0x10000000u;
  } else {
    stateWord &= ~0x10000000u;
  }
  if (*forcedState == -1) {
    stateWord = pressed ? 2u : hovered ? 1u : 0u;
    *forcedState = -2;
  } else if (*forcedState != -2) {
    stateWord = static_cast<uint32_t>(*forcedState);
  }
  return stateWord;
}

}  // namespace vyr::ui
