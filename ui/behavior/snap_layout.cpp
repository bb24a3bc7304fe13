// Snap layout: the pairing of anchor and target behaviors and the placement arithmetic.
#include "ui/behavior/snap_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/html/document/dom.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/element_geometry.h"
#include "ui/behavior/style_properties.h"

namespace vyr::ui {

using platform::ComPtr;

namespace {

// A missing word counts as automatic, and so does any word that begins with a small 'a', such as
// "a" or "auto".
bool Automatic(const std::string& word) { return word.empty() || word[0] == 'a'; }

// "SnapPosition": ',' and ';' are blanks; up to four words of at most 16 characters.
void ReadPositionWords(const std::string& text, std::string out[4]) {
  // Words that the text does not supply stay automatic. Since separators are only blanks, "10,,20"
  // fills the first two slots with "10" and "20" and does not leave an empty slot between them.
  for (int i = 0; i < 4; ++i) out[i] = "a";
  std::string copy = text;
  for (char& c : copy) {
    if (c == ',' || c == ';') c = ' ';
  }
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    pos = copy.find_first_not_of(" \t\r\n", pos);
    if (pos == std::string::npos) break;
    size_t end = copy.find_first_of(" \t\r\n", pos);
    if (end == std::string::npos) end = copy.size();
    // Only the stored copy is cut to 16 characters. The scan goes on from the word's real end, so
    // the rest of a long word is not taken for the next one.
    out[i] = copy.substr(pos, std::min<size_t>(end - pos, 16));
    pos = end;
  }
}

// The target element's behavior that holds the snap parameters: the one its attribute names
// when that is a live "VYRSnap" behavior of this very element, else a new one attached now.
ElementBehavior* TargetBehavior(ElementBehavior& anchor, IDispatch* target) {
  std::u16string name(kSnapAttribute);
  VARIANT value;
  VariantInit(&value);
  if (CallObjectMethod(target, u"getAttribute", &name, 1, &value) && value.vt != VT_NULL && value.vt != VT_EMPTY) {
    const std::string text = platform::html::VariantText(value);
    ElementBehavior* known = ElementBehavior::FromId(static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)));
    ComPtr<IDispatch> element;
    // The attribute is plain text on the page, and cloning an element copies it, so the id may
    // belong to a behavior that is gone, of another type or on another element. Each case fails a
    // test here and leads to a new behavior being attached.
    if (known != nullptr && known->Type().typeCode == 600017 && known->Element(&element) &&
        SameObject(element.Get(), target)) {
      VariantClear(&value);
      return known;
    }
  }
  VariantClear(&value);
  // Attach a snap behavior to the target through its style; the factory that serves this
  // page makes it.
  BehaviorFactory* factory = anchor.Factory();
  if (factory == nullptr) return nullptr;
  ComPtr<IDispatch> style;
  VARIANT s;
  if (GetObjectMember(target, u"style", &s) && s.vt == VT_DISPATCH) style = ComPtr<IDispatch>(s.pdispVal);
  VariantClear(&s);
  if (!style) return nullptr;
  // Writing the style is what creates the behavior, and the only sign of it is that the factory's
  // last created record changes. The old value must therefore be taken before the write.
  ElementBehavior* before = factory->LastCreated();
  // The new entry is added to the behaviors already listed in the style, because writing it alone
  // would remove them from the element.
  std::string behaviors = ObjectText(style.Get(), u"behavior");
  if (!behaviors.empty()) behaviors += " ";
  behaviors += "url(#default#VYRSnap)";
  if (!PutObjectText(style.Get(), u"behavior", behaviors)) return nullptr;
  ElementBehavior* made = factory->LastCreated();
  // The pointer is compared and checked as a live record before its type is read. An unchanged
  // pointer means that the style write created nothing.
  if (made == nullptr || made == before || !ElementBehavior::IsBehaviorRecord(made) || made->Type().typeCode != 600017) {
    return nullptr;
  }
  // Storing the id lets the next call find this behavior through the attribute and not attach a
  // second one.
  const std::u16string args[2] = {name, platform::html::Utf8ToUtf16(std::to_string(made->Id()))};
  CallObjectMethod(target, u"setAttribute", args, 2, nullptr);
  return made;
}

}  // namespace

SnapBox ComputeSnap(const SnapBox& target, const SnapParams& p) {
  // Paddings, positions and expansions come from the page: the sums are formed in 64 bits and
  // each result is held to the integer range.
  auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  // Only the right and bottom paddings come off the size here. The left and top ones come off
  // below, through the shifted edge, and only for an automatic size. With a target at left 100,
  // width 200 and paddings of 5, left becomes 105 and w 195; the automatic width is then 195 + 100
  // - 105 = 190, which ends at 295.
  int64_t left = static_cast<int64_t>(target.left) + p.padding[0];
  int64_t top = static_cast<int64_t>(target.top) + p.padding[1];
  int64_t w = static_cast<int64_t>(target.width) - p.padding[2];
  int64_t h = static_cast<int64_t>(target.height) - p.padding[3];
  if (!Automatic(p.position[0])) {
    // A negative offset counts back from the far side: with w at 195, "-20" moves left by 175.
    // Percentages are taken of w as it stands here, before the automatic width is worked out.
    const int64_t v = ParseIntOrPercent(p.position[0], clamp32(w));
    left += v >= 0 ? v : w + v;
  }
  if (!Automatic(p.position[1])) {
    const int64_t v = ParseIntOrPercent(p.position[1], clamp32(h));
    top += v >= 0 ? v : h + v;
  }
  // An automatic width keeps the right edge where the target's (less its padding) is.
  w = Automatic(p.position[2]) ? w + target.left - left : ParseIntOrPercent(p.position[2], clamp32(w));
  // An automatic height keeps the bottom edge in the same way. For a target at top 50 with height
  // 80 and paddings of 5, h comes in as 75 and top as 55, so the result is 70 and the bottom lies
  // at 125. A height in percent is a share of the 75.
  h = Automatic(p.position[3]) ? h + target.top - top : ParseIntOrPercent(p.position[3], clamp32(h));
  SnapBox out;
  out.left = clamp32(left - p.expansion[0]);
  out.top = clamp32(top - p.expansion[1]);
  out.width = clamp32(w + p.expansion[2]);
  out.height = clamp32(h + p.expansion[3]);
  return out;
}

int LoadSnapStyles(ElementBehavior& anchor) {
  ComPtr<IDispatch> element;
  if (!anchor.Element(&element)) return 1;
  std::string parentId, targetId, text;
  bool fromAttribute = false;
  anchor.TextProperty(u"SnapParent", &parentId, &fromAttribute);
  anchor.TextProperty(u"Snap", &targetId, &fromAttribute);
  if (targetId.empty()) return 1;
  ComPtr<IDispatch> target;
  if (!parentId.empty()) {
    // FindElementById hands over a reference that Adopt takes without adding another. When a
    // parent is named but not found, the target stays null; there is no second search without the
    // parent.
    ComPtr<IDispatch> parent = ComPtr<IDispatch>::Adopt(FindElementById(element.Get(), parentId));
    if (parent) target = ComPtr<IDispatch>::Adopt(FindElementById(element.Get(), targetId, parent.Get()));
  } else {
    target = ComPtr<IDispatch>::Adopt(FindElementById(element.Get(), targetId));
  }
  if (!target) return 1;
  // The previous target stops driving this anchor.
  if (ElementBehavior* previous = ElementBehavior::FromId(anchor.Snap().partner)) previous->Snap().active = false;
  // The earlier target was switched off before this call on purpose: if the same target is named
  // again, its state is made active again below. In the reverse order it would end up inactive.
  ElementBehavior* t = TargetBehavior(anchor, target.Get());
  if (t == nullptr) return 1;
  anchor.Snap().partner = t->Id();
  // The parameters live on the target's behavior because ApplySnap starts from the target. The
  // anchor's own state only records its partner, and its active flag is not set here.
  SnapState& state = t->Snap();
  state.partner = anchor.Id();
  state.active = true;
  // Padding is read from the target, but expansion, size and position from the anchor.
  // ParseStyleQuad replaces only the numbers it finds, so "4" changes the left value and the other
  // three keep what they held.
  if (t->TextProperty(u"SnapPadding", &text, &fromAttribute)) ParseStyleQuad(text, state.params.padding);
  if (anchor.TextProperty(u"SnapExpand", &text, &fromAttribute)) ParseStyleQuad(text, state.params.expansion);
  state.params.noSize = anchor.BoolProperty(u"SnapNoSize", false);
  // The string was last used for padding and expansion. Clearing it keeps such leftovers from
  // being read as a position when the anchor has no "SnapPosition".
  text.clear();
  anchor.TextProperty(u"SnapPosition", &text, &fromAttribute);
  ReadPositionWords(text, state.params.position);
  ApplySnap(*t);
  return 1;
}

// The result is also 0 when the anchor's behavior is no longer live or has no element. A 1 does
// not prove that anything moved, since a failed rectangle or style read returns it too.
int ApplySnap(ElementBehavior& target) {
  SnapState& state = target.Snap();
  if (!state.active) return 0;
  ElementBehavior* anchor = ElementBehavior::FromId(state.partner);
  ComPtr<IDispatch> anchorElement, targetElement;
  if (anchor == nullptr || !anchor->Element(&anchorElement)) return 0;
  if (!target.Element(&targetElement)) return 1;
  ElementClientRect a, t;
  if (!GetElementClientRect(anchorElement.Get(), &a) || !GetElementClientRect(targetElement.Get(), &t)) return 1;
  VARIANT s;
  ComPtr<IDispatch> style;
  if (GetObjectMember(anchorElement.Get(), u"style", &s) && s.vt == VT_DISPATCH) style = ComPtr<IDispatch>(s.pdispVal);
  VariantClear(&s);
  if (!style) return 1;
  const SnapBox box = ComputeSnap(SnapBox{t.x, t.y, t.width, t.height}, state.params);
  auto px = [](int32_t v) { return std::to_string(v) + "px"; };
  // Both rectangles are in client coordinates, while the style gets the scroll offset added: a box
  // at 105 in a view scrolled by 300 is written as "405px". Comparing first avoids style writes
  // when the anchor is already in place.
  if (a.x != box.left) PutObjectText(style.Get(), u"left", px(box.left + t.scrollX));
  if (a.y != box.top) PutObjectText(style.Get(), u"top", px(box.top + t.scrollY));
  if (!state.params.noSize) {
    if (a.width != box.width) PutObjectText(style.Get(), u"width", px(box.width));
    if (a.height != box.height) PutObjectText(style.Get(), u"height", px(box.height));
  }
  return 1;
}

// What is copied is the text in the target's own style object, so a value that reaches the target
// only from a style sheet or a parent element is not carried over.
void MirrorSnapVisibility(ElementBehavior& target, const char16_t* property) {
  SnapState& state = target.Snap();
  if (!state.active) return;
  ElementBehavior* anchor = ElementBehavior::FromId(state.partner);
  ComPtr<IDispatch> anchorElement, targetElement;
  if (anchor == nullptr || !anchor->Element(&anchorElement) || !target.Element(&targetElement)) return;
  VARIANT s;
  ComPtr<IDispatch> from, to;
  if (GetObjectMember(targetElement.Get(), u"style", &s) && s.vt == VT_DISPATCH) from = ComPtr<IDispatch>(s.pdispVal);
  VariantClear(&s);
  if (GetObjectMember(anchorElement.Get(), u"style", &s) && s.vt == VT_DISPATCH) to = ComPtr<IDispatch>(s.pdispVal);
  VariantClear(&s);
  if (from && to) PutObjectText(to.Get(), property, ObjectText(from.Get(), property));
}

void DetachSnap(ElementBehavior& behavior) {
  if (ElementBehavior* partner = ElementBehavior::FromId(behavior.Snap().partner)) {
    // The partner may have been paired anew since. If target T first served anchor A and now
    // serves B, A still names T, but T names B; A leaving must not stop T from driving B.
    if (partner->Snap().partner == behavior.Id()) partner->Snap().active = false;
  }
  behavior.Snap().active = false;
}

}  // namespace vyr::ui
