// The style properties that give an element behavior its look, read per type into the records
// its painting uses: the list and tree colours (the "style" word, the line and insert-mark
// colours, thirteen colour pairs), the progress bar's cut layer, and the reload that a changed
// property or style asks for. Names are formed from the behavior's style class
// ("-vyr-big-color-back"); each is read from the element's attribute, else from its style.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/gdi.h"

#include "ui/values/values.h"

namespace vyr::ui {

class ElementBehavior;

// The colour pairs of a list or tree, in their reading order.
enum ListTreeColor {
  kListTreeFore, kListTreeBack, kListTreeItem, kListTreeItemSelected, kListTreeHeader, kListTreeHeaderSelected,
  kListTreeParent, kListTreeParentSelected, kListTreeChild, kListTreeChildSelected, kListTreeScrollBack,
  kListTreeScroll, kListTreeScrollThumb, kListTreeColorCount
};
// "color-fore" ... "color-scroll-thumb", in the order above.
extern const char* const kListTreeColorNames[kListTreeColorCount];

struct ListTreeColors {
  int32_t style = 0;
  SkinColorPair colors[kListTreeColorCount];
  // The tree control's line and insert-mark colours in COLORREF order (red and blue swapped,
  // the top byte kept); set only once the property was given.
  bool hasLineColor = false, hasInsertMarkColor = false;
  uint32_t lineColor = 0, insertMarkColor = 0;
};

// Reads "style", "color-line", "color-insertmark" and the thirteen colour pairs into the
// record; a property that is not set leaves its field as it was. 1.
int ReadListTreeStyleProperties(ListTreeColors* colors, ElementBehavior& behavior);

// "percent-layer" (default 1): the 1-based layer a progress bar cuts to its percentage. 1.
int ReadProgressStyleProperties(int32_t* percentLayer, ElementBehavior& behavior);

// Only when the "autosize" property is true: the label measured in the face and size, plus the
// skin's label margins (its label area's left and right, top and bottom; none without a skin)
// and 2 pixels in width, bounded by "autosize-width-min", "-width-max", "-height-min" and
// "-height-max" (0 or less: no bound). When the element's inline pixel width or height differ,
// both are set and 1 is returned (`size`, when given, gets them); otherwise 0.
int ReadAutosizeStyleProperties(ElementBehavior& behavior, const std::string& label, const std::string& face,
                                int32_t fontSize, SIZE* size = nullptr);

// A pair's first colour as an opaque ARGB colour, `fallback` when the pair has none.
uint32_t ListTreeFirstColor(const SkinColorPair& pair, uint32_t fallback);

// Reads the properties of the behavior's type again after a style or property change: the
// drawing cache is dropped, the skinned types read their class again at the next paint, a tree
// its colours now, a film strip its strip, "VYRParseInnerText" its text. 1 when the behavior
// has its element, else 0 (nothing is read).
int ReloadBehaviorProperties(ElementBehavior& behavior);

}  // namespace vyr::ui
