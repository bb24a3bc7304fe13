// The per-type style property readers of element behaviors (see behavior_properties.h).
#include "ui/behavior/behavior_properties.h"

#include <string>

#include "ui/behavior/element_behavior.h"
#include "ui/behavior/style_properties.h"
#include "ui/behavior/tree_view.h"

namespace vyr::ui {

const char* const kListTreeColorNames[kListTreeColorCount] = {
    "color-fore",   "color-back",           "color-item",       "color-item-selected", "color-header",
    "color-header-selected", "color-parent", "color-parent-selected", "color-child", "color-child-selected",
    "color-scroll-back", "color-scroll",    "color-scroll-thumb",
};

namespace {

// An ARGB colour in COLORREF order: red and blue change places, the top byte stays.
uint32_t SwapRedBlue(uint32_t argb) {
  return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
}

}  // namespace

int ReadListTreeStyleProperties(ListTreeColors* colors, ElementBehavior& behavior) {
  if (colors == nullptr) return 1;
  const std::string style = behavior.ClassText("style");
  if (!style.empty()) colors->style = StyleValueInt(style, colors->style);
  const std::string line = behavior.ClassText("color-line");
  if (!line.empty()) {
    colors->lineColor = SwapRedBlue(ParseColorValue(line));
    colors->hasLineColor = true;
  }
  const std::string mark = behavior.ClassText("color-insertmark");
  if (!mark.empty()) {
    colors->insertMarkColor = SwapRedBlue(ParseColorValue(mark));
    colors->hasInsertMarkColor = true;
  }
  for (int i = 0; i < kListTreeColorCount; ++i) {
    const std::string text = behavior.ClassText(kListTreeColorNames[i]);
    if (text.empty()) continue;
    SkinColorPair pair;
    if (ParseColorPair(text, &pair)) colors->colors[i] = pair;
  }
  return 1;
}

int ReadProgressStyleProperties(int32_t* percentLayer, ElementBehavior& behavior) {
  if (percentLayer == nullptr) return 1;
  const std::string text = behavior.ClassText("percent-layer");
  *percentLayer = text.empty() ? 1 : StyleValueInt(text, 1);
  return 1;
}

uint32_t ListTreeFirstColor(const SkinColorPair& pair, uint32_t fallback) {
  return pair.hasFirst ? (pair.first | 0xFF000000u) : fallback;
}

int ReloadBehaviorProperties(ElementBehavior& behavior) {
  platform::ComPtr<IDispatch> element;
  if (!behavior.Element(&element)) return 0;
  // The behavior's own reset: the drawing cache goes, the skin class and the film strip are
  // read again at the next paint, and the element is repainted.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  behavior.InvokeEx(ElementBehavior::kVYRResetCache, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
  if (TreeView* tree = behavior.Tree()) {
    ReadListTreeStyleProperties(tree->Colors(), behavior);
    tree->SetColorsRead();
  }
  return 1;
}

}  // namespace vyr::ui
