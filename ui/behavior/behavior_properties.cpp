// The per-type style property readers of element behaviors (see behavior_properties.h).
#include "ui/behavior/behavior_properties.h"

#include <string>

#include "platform/html/document/dom.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/element_geometry.h"
#include "ui/behavior/painters.h"
#include "ui/behavior/style_properties.h"
#include "ui/behavior/tree_view.h"

namespace vyr::ui {

// The order must match the ListTreeColor enumerators: one index picks both the name here and the
// pair in ListTreeColors, so moving an entry in only one place puts colours on the wrong part.
const char* const kListTreeColorNames[kListTreeColorCount] = {
    "color-fore",   "color-back",           "color-item",       "color-item-selected", "color-header",
    "color-header-selected", "color-parent", "color-parent-selected", "color-child", "color-child-selected",
    "color-scroll-back", "color-scroll",    "color-scroll-thumb",
};

namespace {

// An ARGB colour in COLORREF order: red and blue change places, the top byte stays.
uint32_t SwapRedBlue(uint32_t argb) {
  // 0xFF112233 becomes 0xFF332211. Applying it twice gives the first value back.
  return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
}

}  // namespace

// Each text is tested for being empty before it is parsed, so a reload overwrites only what the
// element or its style gives now. The two has-flags are switched on here and never off.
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
    // Parsed into a local pair first, so a text that does not parse leaves the earlier colours
    // whole.
    if (ParseColorPair(text, &pair)) colors->colors[i] = pair;
  }
  return 1;
}

// Unlike the list and tree colours, a missing property sets the layer back to 1 instead of keeping
// the last value.
int ReadProgressStyleProperties(int32_t* percentLayer, ElementBehavior& behavior) {
  if (percentLayer == nullptr) return 1;
  const std::string text = behavior.ClassText("percent-layer");
  *percentLayer = text.empty() ? 1 : StyleValueInt(text, 1);
  return 1;
}

// The wanted size is worked out from the label, font, margins and bounds, never from the element's
// present size. A second call with the same input therefore finds its own result in the inline
// style and returns 0, so repeated calls settle.
int ReadAutosizeStyleProperties(ElementBehavior& behavior, const std::string& label, const std::string& face,
                                int32_t fontSize, SIZE* size) {
  if (!StyleValueBool(behavior.ClassText("autosize"))) return 0;
  platform::ComPtr<IDispatch> element;
  if (!behavior.Element(&element)) return 0;
  int32_t marginWidth = 0, marginHeight = 0;
  if (const SkinHandle& skin = behavior.Skin()) {
    const SkinRect& area = skin->label.part.area;
    // The label area's sides are used as margins, not as coordinates: left 4 and right 6 add 10 to
    // the width.
    marginWidth = area.left + area.right;
    marginHeight = area.top + area.bottom;
  }
  // A bound that is not given reads as 0, which means no bound.
  auto bound = [&](const char* name) { return StyleValueInt(behavior.ClassText(name), 0); };
  const SIZE wanted = AutosizeButton(platform::html::Utf8ToUtf16(label), face, fontSize, marginWidth, marginHeight,
                                     bound("autosize-width-min"), bound("autosize-width-max"),
                                     bound("autosize-height-min"), bound("autosize-height-max"));
  VARIANT s;
  VariantInit(&s);
  platform::ComPtr<IDispatch> style;
  // The pointer goes into the ComPtr before VariantClear, which releases the reference the variant
  // holds.
  if (GetObjectMember(element.Get(), u"style", &s) && s.vt == VT_DISPATCH) style = platform::ComPtr<IDispatch>(s.pdispVal);
  VariantClear(&s);
  if (!style) return 0;
  // The inline pixel sizes ("" or "auto" counts as none).
  const int32_t width = StyleValueInt(ObjectText(style.Get(), u"width"), -1);
  const int32_t height = StyleValueInt(ObjectText(style.Get(), u"height"), -1);
  // A missing size reads as -1. With 80 x 24 wanted, an inline width of 80px without a height
  // still differs, and both are written.
  if (width == wanted.cx && height == wanted.cy) return 0;
  // The unit is needed because a CSS length other than zero is not valid without one.
  PutObjectText(style.Get(), u"width", std::to_string(wanted.cx) + "px");
  PutObjectText(style.Get(), u"height", std::to_string(wanted.cy) + "px");
  if (size != nullptr) *size = wanted;
  return 1;
}

uint32_t ListTreeFirstColor(const SkinColorPair& pair, uint32_t fallback) {
  return pair.hasFirst ? (pair.first | 0xFF000000u) : fallback;
}

int ReloadBehaviorProperties(ElementBehavior& behavior) {
  // The element is fetched only to check that the behavior still has one; nothing below uses it.
  platform::ComPtr<IDispatch> element;
  if (!behavior.Element(&element)) return 0;
  // The behavior's own reset: the drawing cache goes, the skin class and the film strip are
  // read again at the next paint, and the element is repainted.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The reset goes through the same member that script can call, so both ways drop the same state.
  // It takes no arguments, and its result is not looked at.
  behavior.InvokeEx(ElementBehavior::kVYRResetCache, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
  // Only a behavior with a tree goes on here. Its colours are read at once, and the tree is told
  // so only after the record has been filled.
  if (TreeView* tree = behavior.Tree()) {
    ReadListTreeStyleProperties(tree->Colors(), behavior);
    tree->SetColorsRead();
  }
  return 1;
}

}  // namespace vyr::ui
