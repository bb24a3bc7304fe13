// The user's mouse and keyboard as page events: the element under the pointer gets mouse over,
// move and out, a press and release on one element is a click that bubbles to its ancestors and
// then follows a link, a press moves the focus, and keys and typed characters edit the focused
// field at its caret (field_editing.cpp).
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <utility>

#include "platform/bstr.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/field_editing.h"
#include "platform/html/document/text_selection.h"
#include "platform/html/layout/page_layout.h"
#include "platform/text.h"
#include "platform/user/input.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

// Counts a user's click or key as handled (`userClicks` above 0) while it lives, when it is one.
class UserGesture {
 public:
  UserGesture(int* userClicks, bool byUser) : count_(userClicks), step_(byUser ? 1 : 0) { *count_ += step_; }
  ~UserGesture() { *count_ -= step_; }
  UserGesture(const UserGesture&) = delete;
  UserGesture& operator=(const UserGesture&) = delete;

 private:
  int* count_;
  int step_;
};

constexpr int kWheelDelta = 120;
constexpr int kWheelLines = 3;
constexpr int kLinePixels = 19;
// What an arrow key, or a bar's arrow button, moves the content by: two lines.
constexpr int kArrowStep = 2 * kLinePixels;

bool IsAncestorOrSelf(const DomNode* ancestor, const DomNode* node) {
  for (const DomNode* n = node; n != nullptr; n = n->parent) {
    if (n == ancestor) return true;
  }
  return false;
}

bool Focusable(const DomNode* n) {
  if (n->kind != DomNode::kElement) return false;
  if (n->tag == "input") {
    const std::string* type = n->Attribute("type");
    return type == nullptr || *type != "hidden";
  }
  if (n->tag == "textarea" || n->tag == "select" || n->tag == "button") return true;
  if (n->tag == "a" && n->Attribute("href") != nullptr) return true;
  return n->Attribute("tabindex") != nullptr;
}

// What a text field holds: a text area its text, an input its value.
std::string FieldText(const DomNode* field) { return Document::ControlValue(field); }

// Sets an event's member to an element's object, or to null for none.
void SetElementMember(IDispatchEx* event, const char16_t* member, IDispatch* element) {
  VARIANT v;
  VariantInit(&v);
  v.vt = element != nullptr ? VT_DISPATCH : VT_NULL;
  v.pdispVal = element;
  SetEventMember(event, member, v);
  VariantClear(&v);
}

}  // namespace

EventDetails Document::PressDetails(int clientX, int clientY, int button) const {
  EventDetails details{clientX, clientY, button, 0};
  details.buttons = heldButtons_;
  return details;
}

bool Document::BubbleEvent(DomNode* node, const std::string& name, const EventDetails& details) {
  std::string key = name.rfind("on", 0) == 0 ? name : "on" + name;
  ComPtr<IDispatchEx> event = ComPtr<IDispatchEx>::Adopt(engine_->CreateEventObject(Utf8ToUtf16(key.substr(2))));
  if (!event) return true;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = ElementObject(details.source != nullptr ? details.source : node);
  SetEventMember(event.Get(), u"srcElement", v);
  VariantClear(&v);
  const std::pair<const char16_t*, int> numbers[] = {{u"clientX", details.clientX}, {u"clientY", details.clientY},
                                                     {u"x", details.clientX},       {u"y", details.clientY},
                                                     {u"button", details.button},   {u"keyCode", details.keyCode},
                                                     {u"wheelDelta", details.wheelDelta}};
  for (const auto& [member, value] : numbers) {
    v.vt = VT_I4;
    v.lVal = value;
    SetEventMember(event.Get(), member, v);
  }
  SetInputEventMembers(event.Get(), key, details, inputModifiers_);
  // Pointer events also say where the pointer is inside the element they are meant for
  // (from its padding edge), as painters that track the pointer over parts of it need.
  layout::ElementBox box;
  const bool pointer = key.find("mouse") != std::string::npos || key == "onclick" || key == "ondblclick" ||
                       key == "oncontextmenu";
  if (pointer) {
    // Where the pointer is on the page and on the screen, and which buttons are held (a move
    // with a button down is a drag: its button and which say so, as the mode's browser has them).
    const std::pair<const char16_t*, int> places[] = {
        {u"pageX", details.clientX + scrollLeft_}, {u"pageY", details.clientY + scrollTop_},
        {u"screenX", details.clientX + screenLeft_}, {u"screenY", details.clientY + screenTop_},
        {u"buttons", details.buttons}};
    for (const auto& [member, value] : places) {
      v.vt = VT_I4;
      v.lVal = value;
      SetEventMember(event.Get(), member, v);
    }
    if (key == "onmouseover" || key == "onmouseout") {
      DomNode* from = key == "onmouseover" ? details.related : node;
      DomNode* to = key == "onmouseover" ? node : details.related;
      const std::pair<const char16_t*, DomNode*> nodes[] = {
          {u"relatedTarget", details.related}, {u"fromElement", from}, {u"toElement", to}};
      for (const auto& [member, n] : nodes) SetElementMember(event.Get(), member, n != nullptr ? ElementObject(n) : nullptr);
    }
  }
  if (pointer && node->kind == DomNode::kElement && ElementBox(node, &box)) {
    // A box the page put at the ends of the layout's numbers is farther from the pointer than
    // an int reaches: such a place is told as the farthest there is.
    auto offset = [](int client, int scroll, int boxStart) {
      const int64_t place = int64_t{client} + scroll - boxStart;
      return static_cast<int>(std::clamp<int64_t>(place, INT_MIN, INT_MAX));
    };
    const std::pair<const char16_t*, int> offsets[] = {
        {u"offsetX", offset(details.clientX, box.fixed ? 0 : scrollLeft_, box.padding.x)},
        {u"offsetY", offset(details.clientY, box.fixed ? 0 : scrollTop_, box.padding.y)}};
    for (const auto& [member, value] : offsets) {
      v.vt = VT_I4;
      v.lVal = value;
      SetEventMember(event.Get(), member, v);
    }
  }
  return DispatchEvent(node, key, event.Get(), true);
}

bool Document::PressScrollbar(int clientX, int clientY) {
  layout::Scrollbar bar;
  const int pageX = clientX + scrollLeft_, pageY = clientY + scrollTop_;
  if (!Layout().ScrollbarAt(pageX, pageY, &bar)) return false;
  DomNode* node = NodeOfLayoutId(bar.id);
  if (node == nullptr) return false;
  const int at = bar.vertical ? pageY : pageX, thumbStart = bar.vertical ? bar.thumb.y : bar.thumb.x;
  switch (bar.PartAt(pageX, pageY)) {
    case layout::Scrollbar::kThumb:
      scrollDrag_ = node;
      scrollDragVertical_ = bar.vertical;
      scrollDragOffset_ = at - thumbStart;
      return true;
    case layout::Scrollbar::kStartArrow:
    case layout::Scrollbar::kEndArrow: {
      // A line of a list box is one of its rows.
      int line = kArrowStep;
      if (bar.vertical && node->tag == "select" && ListBoxRows(node) > 0) {
        for (DomNode* option : SelectOptions(node)) {
          layout::ElementBox row;
          if (!ElementBox(option, &row) || row.border.height <= 0) continue;
          line = row.border.height;
          break;
        }
      }
      heldArrow_ =
          HeldArrow{node, bar.vertical, bar.PartAt(pageX, pageY) == layout::Scrollbar::kStartArrow ? -line : line};
      StepHeldArrow();
      return true;
    }
    default:
      break;
  }
  const int left = node->scrollLeft, top = node->scrollTop;
  // The track beside the thumb moves the content by the bar's length that way.
  const int64_t step = (at < thumbStart ? -1 : 1) * int64_t{bar.vertical ? bar.bar.height : bar.bar.width};
  auto moved = [&](int from) { return static_cast<int>(std::clamp<int64_t>(from + step, 0, INT_MAX)); };
  ScrollElement(node, bar.vertical ? left : moved(left), bar.vertical ? moved(top) : top);
  if (node->scrollLeft != left || node->scrollTop != top) FireEvent(node, "onscroll");
  return true;
}

bool Document::PressViewScrollbar(int clientX, int clientY) {
  for (bool vertical : {true, false}) {
    layout::Scrollbar bar;
    if (!ViewScrollbar(vertical, &bar)) continue;
    const layout::Scrollbar::Part part = bar.PartAt(clientX, clientY);
    if (part == layout::Scrollbar::kOutside) continue;
    const int at = vertical ? clientY : clientX;
    const int thumbStart = vertical ? bar.thumb.y : bar.thumb.x;
    if (part == layout::Scrollbar::kThumb) {
      viewDrag_ = vertical ? ViewDrag::kVertical : ViewDrag::kHorizontal;
      viewDragOffset_ = at - thumbStart;
      return true;
    }
    if (part == layout::Scrollbar::kStartArrow || part == layout::Scrollbar::kEndArrow) {
      heldArrow_ = HeldArrow{nullptr, vertical, part == layout::Scrollbar::kStartArrow ? -kArrowStep : kArrowStep};
      StepHeldArrow();
      return true;
    }
    // The track beside the thumb moves the view by its own length that way, as browsers do.
    const int64_t step = (at < thumbStart ? -1 : 1) * int64_t{vertical ? viewHeight_ : viewWidth_};
    auto moved = [&](int from) { return static_cast<int>(std::clamp<int64_t>(from + step, 0, INT_MAX)); };
    const int left = scrollLeft_, top = scrollTop_;
    ScrollTo(vertical ? scrollLeft_ : moved(scrollLeft_), vertical ? moved(scrollTop_) : scrollTop_);
    if (scrollLeft_ != left || scrollTop_ != top) FireWindowEvent("onscroll");
    return true;
  }
  return false;
}

void Document::StepHeldArrow() {
  if (!heldArrow_) return;
  const HeldArrow arrow = *heldArrow_;
  auto moved = [&](int from) { return static_cast<int>(std::clamp<int64_t>(int64_t{from} + arrow.step, 0, INT_MAX)); };
  if (arrow.box != nullptr) {
    DomNode* box = arrow.box;
    const int left = box->scrollLeft, top = box->scrollTop;
    ScrollElement(box, arrow.vertical ? left : moved(left), arrow.vertical ? moved(top) : top);
    if (box->scrollLeft != left || box->scrollTop != top) FireEvent(box, "onscroll");
    return;
  }
  const int left = scrollLeft_, top = scrollTop_;
  ScrollTo(arrow.vertical ? left : moved(left), arrow.vertical ? moved(top) : top);
  if (scrollLeft_ != left || scrollTop_ != top) FireWindowEvent("onscroll");
}

bool Document::ArrowHeld() {
  if (Document* frame = InputFrame(pointerFrame_)) return frame->ArrowHeld();
  return heldArrow_.has_value();
}

bool Document::RepeatHeldArrow() {
  if (Document* frame = InputFrame(pointerFrame_)) {
    lookChanged_ = true;
    return frame->RepeatHeldArrow();
  }
  StepHeldArrow();
  return heldArrow_.has_value();
}

void Document::DragViewScrollbar(int clientX, int clientY) {
  const bool vertical = viewDrag_ == ViewDrag::kVertical;
  layout::Scrollbar bar;
  if (!ViewScrollbar(vertical, &bar)) {
    viewDrag_ = ViewDrag::kNone;
    return;
  }
  // The thumb follows the pointer along its track; the view goes as far through the page as
  // the thumb through the track.
  const layout::Rect& track = bar.track;
  const layout::Rect& thumb = bar.thumb;
  const int64_t free = vertical ? int64_t{track.height} - thumb.height : int64_t{track.width} - thumb.width;
  const int64_t start = (vertical ? int64_t{clientY} - track.y : int64_t{clientX} - track.x) - viewDragOffset_;
  const int place = free > 0 ? static_cast<int>(std::clamp<int64_t>(start, 0, free) * bar.range / free) : 0;
  const int left = scrollLeft_, top = scrollTop_;
  ScrollTo(vertical ? scrollLeft_ : place, vertical ? place : scrollTop_);
  if (scrollLeft_ != left || scrollTop_ != top) FireWindowEvent("onscroll");
}

Document* Document::InputFrame(DomNode* frame) {
  Document* page = frame != nullptr ? LoadedFrame(frame) : nullptr;
  if (page != nullptr) page->inputModifiers_ = inputModifiers_;
  return page;
}

bool Document::PointerIntoFrame(int clientX, int clientY, int* x, int* y, Document** page) {
  // A press inside a frame keeps the pointer there until its release, as inside a field; so
  // does an element of the frame's page that holds the pointer, wherever the pointer goes.
  DomNode* frame = pointerFrame_ != nullptr ? pointerFrame_ : CapturingFrame();
  if (frame != nullptr) {
    FrameViewPoint(frame, clientX, clientY, x, y);
  } else {
    frame = FrameAt(clientX, clientY, x, y);
  }
  if (hoverFrame_ != nullptr && hoverFrame_ != frame) {
    if (Document* left = InputFrame(hoverFrame_)) left->PointerLeave();
    hoverFrame_ = nullptr;
    lookChanged_ = true;
  }
  *page = InputFrame(frame);
  if (*page == nullptr) return false;
  // The frame's view lies where its client area is on the screen: its events tell that place.
  auto place = [](int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); };
  (*page)->SetScreenPlace(place(int64_t{screenLeft_} + clientX - *x), place(int64_t{screenTop_} + clientY - *y));
  if (hover_ != nullptr) {
    // The pointer left this page's own elements.
    DomNode* was = hover_;
    hover_ = nullptr;
    if (layout_) layout_->ClearPointer();
    BubbleEvent(was, "onmouseout");
  }
  hoverFrame_ = frame;
  // What the frame's page does to itself is this page's look too.
  lookChanged_ = true;
  return true;
}

std::string Document::PointerTitle() {
  if (Document* frame = InputFrame(hoverFrame_)) return frame->PointerTitle();
  for (const DomNode* n = hover_; n != nullptr; n = n->parent) {
    if (n->kind != DomNode::kElement) continue;
    if (const std::string* title = n->Attribute("title")) return *title;
  }
  return {};
}

DomNode* Document::PointerCapture() {
  // An element taken out of the page holds nothing.
  if (captured_ != nullptr && !IsAncestorOrSelf(root_, captured_)) captured_ = nullptr;
  return captured_;
}

void Document::SetPointerCapture(DomNode* node, bool containerCapture) {
  if (node == nullptr || !IsAncestorOrSelf(root_, node)) return;
  if (PointerCapture() != nullptr && captured_ != node) ReleasePointerCapture();
  captured_ = node;
  containerCapture_ = containerCapture;
}

void Document::ReleasePointerCapture() {
  DomNode* was = PointerCapture();
  captured_ = nullptr;
  if (was != nullptr && !scriptsStopped_) FireEvent(was, "onlosecapture");
}

DomNode* Document::CapturingFrame() {
  for (auto& [frame, page] : frames_) {
    if (page && page->HoldsPointer()) return const_cast<DomNode*>(frame);
  }
  return nullptr;
}

bool Document::HoldsPointer() { return PointerCapture() != nullptr || CapturingFrame() != nullptr; }

void Document::ReleaseHeldPointer() {
  for (auto& [frame, page] : frames_) {
    if (page) page->ReleaseHeldPointer();
  }
  ReleasePointerCapture();
}

DomNode* Document::CaptureTarget(DomNode* under) {
  DomNode* holder = PointerCapture();
  if (holder == nullptr) return under;
  if (!containerCapture_ && under != nullptr && under != holder && IsAncestorOrSelf(holder, under)) return under;
  return holder;
}

void Document::PointerMove(int clientX, int clientY) {
  if (viewDrag_ != ViewDrag::kNone) {
    DragViewScrollbar(clientX, clientY);
    return;
  }
  int x = 0, y = 0;
  Document* frame = nullptr;
  const bool captured = PointerCapture() != nullptr;
  if (!captured && PointerIntoFrame(clientX, clientY, &x, &y, &frame)) {
    frame->PointerMove(x, y);
    return;
  }
  // A held button drags a selection in the field it was pressed on, or in the page's text;
  // not while an element holds the pointer (the drag is the element's).
  if (pressed_ != nullptr && !captured) FieldEditor::Drag(*this, clientX, clientY);
  if ((heldButtons_ & kMouseLeft) != 0 && !captured) {
    TextSelection::Drag(*this, clientX, clientY);
    DragListBox(clientX, clientY);
  }
  if (scrollDrag_ != nullptr) {
    const bool vertical = scrollDragVertical_;
    layout::Scrollbar bar;
    if (!Layout().ScrollbarOf(scrollDrag_->layoutId, &bar, vertical)) {
      scrollDrag_ = nullptr;
      return;
    }
    // The content goes as far through what it scrolls as the thumb through its track.
    const int64_t free = vertical ? int64_t{bar.track.height} - bar.thumb.height
                                  : int64_t{bar.track.width} - bar.thumb.width;
    const int64_t thumbStart = vertical ? int64_t{clientY} + scrollTop_ - scrollDragOffset_ - bar.track.y
                                        : int64_t{clientX} + scrollLeft_ - scrollDragOffset_ - bar.track.x;
    const int place = free > 0 ? static_cast<int>(std::clamp<int64_t>(thumbStart, 0, free) * bar.range / free) : 0;
    const int left = scrollDrag_->scrollLeft, top = scrollDrag_->scrollTop;
    ScrollElement(scrollDrag_, vertical ? left : place, vertical ? place : top);
    if (scrollDrag_->scrollLeft != left || scrollDrag_->scrollTop != top) FireEvent(scrollDrag_, "onscroll");
    return;
  }
  lookChanged_ = Layout().SetPointer(clientX + scrollLeft_, clientY + scrollTop_, clientX, clientY,
                                     pressed_ != nullptr) || lookChanged_;
  DomNode* now = ElementFromPoint(clientX, clientY);
  // A move tells the buttons held (in `button` too, as the mode's browser has it).
  const EventDetails at = PressDetails(clientX, clientY, heldButtons_);
  if (now != hover_) {
    DomNode* was = hover_;
    hover_ = now;
    if (was != nullptr) {
      EventDetails out = at;
      out.related = now;
      out.source = was;
      BubbleEvent(CaptureTarget(was), "onmouseout", out);
    }
    if (now != nullptr) {
      EventDetails over = at;
      over.related = was;
      over.source = now;
      BubbleEvent(CaptureTarget(now), "onmouseover", over);
    }
  }
  // Every move is heard, so that what follows the pointer inside an element (its hovered
  // parts) is painted again. A handler may have changed the page: look again. The element that
  // holds the pointer hears it wherever the pointer is, outside the view too.
  if (DomNode* holder = CaptureTarget(now); holder != nullptr && holder != now) {
    EventDetails moved = at;
    moved.source = now;
    BubbleEvent(holder, "onmousemove", moved);
  } else if (hover_ != nullptr && hover_ == now) {
    BubbleEvent(now, "onmousemove", at);
  }
}

void Document::PointerLeave() {
  if (Document* frame = InputFrame(hoverFrame_)) frame->PointerLeave();
  hoverFrame_ = nullptr;
  pointerFrame_ = nullptr;
  if (layout_) lookChanged_ = layout_->ClearPointer() || lookChanged_;
  DomNode* was = hover_;
  hover_ = nullptr;
  // The press goes on for the element that holds the pointer: its release may be a click.
  if (PointerCapture() == nullptr) pressed_ = nullptr;
  if (was == nullptr) return;
  EventDetails out;
  out.source = was;
  BubbleEvent(CaptureTarget(was), "onmouseout", out);
}

void Document::PointerDown(int clientX, int clientY, int button) {
  // A new press ends a held arrow whose release went elsewhere.
  heldArrow_.reset();
  if (CapturedPress(clientX, clientY, button)) return;
  // The view's bars lie over the whole page, its frames too.
  if (button == kMouseLeft && openList_ == nullptr && PressViewScrollbar(clientX, clientY)) return;
  int x = 0, y = 0;
  Document* frame = nullptr;
  if (openList_ == nullptr && PointerIntoFrame(clientX, clientY, &x, &y, &frame)) {
    if (button == kMouseLeft) {
      // The frame's page gets the keyboard: this page's focused element loses it.
      pointerFrame_ = hoverFrame_;
      if (focusedFrame_ != pointerFrame_) {
        if (Document* was = InputFrame(focusedFrame_)) was->MoveFocus(nullptr);
      }
      MoveFocus(nullptr);
      focusedFrame_ = pointerFrame_;
    }
    frame->PointerDown(x, y, button);
    return;
  }
  if (button == kMouseLeft && focusedFrame_ != nullptr) {
    // A press on this page takes the keyboard back from the frame.
    if (Document* was = InputFrame(focusedFrame_)) was->MoveFocus(nullptr);
    focusedFrame_ = nullptr;
  }
  if (button != kMouseLeft) {
    PointerMove(clientX, clientY);
    heldButtons_ |= button;
    if (DomNode* target = ElementFromPoint(clientX, clientY)) {
      BubbleEvent(target, "onmousedown", PressDetails(clientX, clientY, button));
    }
    return;
  }
  if (openList_ != nullptr && PressOpenList(clientX, clientY)) return;
  if (PressScrollbar(clientX, clientY)) return;
  PointerMove(clientX, clientY);
  DomNode* target = ElementFromPoint(clientX, clientY);
  pressed_ = target;
  listDrag_ = nullptr;
  scrollOrigin_ = target;
  lookChanged_ = Layout().SetPointer(clientX + scrollLeft_, clientY + scrollTop_, clientX, clientY, true) ||
                 lookChanged_;
  heldButtons_ |= kMouseLeft;
  if (target == nullptr) return;
  // A press the page cancelled leaves the focus where it is (a list or toolbar pressed keeps
  // the field it works on focused); its click still follows.
  if (!BubbleEvent(target, "onmousedown", PressDetails(clientX, clientY, kMouseLeft))) return;
  // The press focuses the nearest element around it that can have the focus: a disabled control
  // cannot, and passes it on to what holds it.
  DomNode* focus = target;
  while (focus != nullptr && focus != root_ && !(Focusable(focus) && focus->Attribute("disabled") == nullptr)) {
    focus = focus->parent;
  }
  if (focus == root_) focus = nullptr;
  MoveFocus(focus);
  if (focus != nullptr && focus == focused_ && FieldEditor::IsTextField(focus)) {
    FieldEditor::Press(*this, focus, clientX, clientY);
  }
  PressListBox(target, inputModifiers_.shift, inputModifiers_.ctrl);
  TextSelection::Press(*this, target, clientX, clientY, inputModifiers_.shift);
}

bool Document::CapturedPress(int clientX, int clientY, int button) {
  DomNode* holder = PointerCapture();
  if (holder == nullptr) return false;
  DomNode* under = ElementFromPoint(clientX, clientY);
  if (CaptureTarget(under) != holder) return false;
  // The press is the holder's alone: no focus moves, no text is selected.
  PointerMove(clientX, clientY);
  heldButtons_ |= button;
  if (button == kMouseLeft) pressed_ = holder;
  EventDetails press = PressDetails(clientX, clientY, button);
  press.source = under;
  BubbleEvent(holder, "onmousedown", press);
  return true;
}

bool Document::TakesFocus(DomNode* node) {
  layout::ElementBox box;
  return node != nullptr && Focusable(node) && node->Attribute("disabled") == nullptr && ElementBox(node, &box);
}

void Document::Focus(DomNode* node) {
  DomNode* was = focused_;
  MoveFocus(node);
  if (node != nullptr && node != was && focused_ == node) FieldEditor::CaretToEnd(*this, node);
}

void Document::MoveFocus(DomNode* to) {
  if (to == focused_) return;
  if (openList_ != nullptr && openList_ != to) CloseSelectList();
  DomNode* was = focused_;
  focused_ = to;
  // The caret or focus ring leaves the element that had the focus, and shows on the new one,
  // and the page's :focus styles follow.
  lookChanged_ = true;
  Layout().SetFocused(to != nullptr ? to->layoutId : 0);
  // A text field left with another value than it had when it got the focus hears change,
  // before blur.
  if (was != nullptr && FieldEditor::IsTextField(was) && FieldText(was) != focusValue_) FireEvent(was, "onchange");
  if (was != nullptr) {
    FireEvent(was, "onblur");
    FireFocusBubble(was, "onfocusout", to);
  }
  if (to != nullptr && FieldEditor::IsTextField(to)) focusValue_ = FieldText(to);
  if (to != nullptr) {
    FireEvent(to, "onfocus");
    FireFocusBubble(to, "onfocusin", was);
  }
}

void Document::FireFocusBubble(DomNode* node, const char* key, DomNode* related) {
  // Focus and blur stay on their element; their bubbling twins let a container (a widget, a
  // form) hear the focus enter or leave any element inside it.
  ComPtr<IDispatchEx> event = ComPtr<IDispatchEx>::Adopt(engine_->CreateEventObject(Utf8ToUtf16(key + 2)));
  if (!event) return;
  SetElementMember(event.Get(), u"relatedTarget", related != nullptr ? ElementObject(related) : nullptr);
  DispatchEvent(node, key, event.Get(), true);
}

void Document::WindowFocus(bool has, bool withinWindow) {
  // The keyboard is in a frame's page: the news is that page's.
  if (Document* frame = InputFrame(focusedFrame_)) {
    frame->WindowFocus(has, withinWindow);
    lookChanged_ = true;
    return;
  }
  // A second word of the same news (the system says it again as a window is raised) is not a
  // change, and the page hears nothing.
  const bool pageChanged = FieldEditor::WindowFocused(*this) != has;
  // The keyboard that comes to the page is in its window, by whatever way it came; one that
  // leaves for a control inside the page stays in it.
  const bool windowFollows = has || !withinWindow;
  const bool windowChanged = windowFollows && windowFocused_ != has;
  FieldEditor::WindowFocus(*this, has);
  if (windowFollows) windowFocused_ = has;
  // The window hears its focus come before the element in it does, and lose it after: a page
  // that pauses on the window's blur finds its field already left.
  if (has && windowChanged) FireWindowEvent("onfocus");
  if (DomNode* node = focused_; node != nullptr && pageChanged) {
    FireEvent(node, has ? "onfocus" : "onblur");
    FireFocusBubble(node, has ? "onfocusin" : "onfocusout", nullptr);
  }
  // A page that no longer has the keyboard no longer holds the pointer.
  if (!has && windowChanged) ReleaseHeldPointer();
  if (!has && windowChanged) FireWindowEvent("onblur");
}

void Document::ClickWithDefault(DomNode* target, const EventDetails& details, bool byUser, bool onTheControl) {
  // Windows the handlers open now are the user's doing (not when script clicked).
  const UserGesture gesture(&userClicks_, byUser);
  // A checkbox or radio button changes before the page hears the click, and changes back
  // when a handler cancels it.
  DomNode* check = IsCheckable(target) && target->Attribute("disabled") == nullptr ? target : nullptr;
  std::vector<std::pair<DomNode*, bool>> before;
  if (check != nullptr) {
    for (DomNode* n : GetElementsByTagName("input")) {
      if (IsCheckable(n)) before.emplace_back(n, Checked(n));
    }
    SetChecked(check, Checked(check) ? platform::ToLowerAscii(*check->Attribute("type")) == "radio" : true);
  }
  if (!BubbleEvent(target, "onclick", details)) {
    for (const auto& [n, was] : before) {
      if (Checked(n) != was) SetChecked(n, was);
    }
    return;
  }
  if (check != nullptr) {
    for (const auto& [n, was] : before) {
      if (n == check && Checked(n) != was) FireEvent(n, "onchange");
    }
  }
  if (byUser && onTheControl) ClickFormControl(target);
  // A file field asks for files for the user's own click, or for script's while the user's
  // click or key is handled; never on script's say alone.
  if (IsFileField(target) && userClicks_ > 0) ChooseFiles(target);
  // A label clicks its control, as the user's click on the control itself would, and gives it
  // the focus (a field's caret at its end) when the user clicked. A drop-down list it clicks
  // takes the focus without opening: a list a page hides behind a box of its own inside the
  // label (Select2's) showed its options over the page's own.
  if (DomNode* control = LabelControl(target)) {
    if (byUser && TakesFocus(control)) Focus(control);
    ClickWithDefault(control, details, byUser, false);
    return;
  }
  for (DomNode* n = target; n != nullptr; n = n->parent) {
    if (IsSubmitControl(n)) {
      // An image input sends where in its picture the pointer clicked it.
      std::pair<int, int> at{0, 0};
      layout::ElementBox box;
      if (details.byPointer && n == target && n->tag == "input" && ElementBox(n, &box)) {
        const int x = details.clientX + (box.fixed ? 0 : scrollLeft_);
        const int y = details.clientY + (box.fixed ? 0 : scrollTop_);
        // A click on its label is no place in the picture.
        if (x >= box.border.x && x < box.border.Right() && y >= box.border.y && y < box.border.Bottom()) {
          at = {x - box.content.x, y - box.content.y};
        }
      }
      SubmitForm(FormOf(n), true, n, at);
      return;
    }
    if (IsResetControl(n)) {
      ResetForm(FormOf(n), true);
      return;
    }
  }
  for (DomNode* n = target; n != nullptr; n = n->parent) {
    if (n->kind == DomNode::kElement && n->tag == "a" && n->Attribute("href") != nullptr) {
      FollowLink(n);
      break;
    }
  }
}

void Document::PointerUp(int clientX, int clientY, int button) {
  if (button == kMouseLeft && viewDrag_ != ViewDrag::kNone) {
    viewDrag_ = ViewDrag::kNone;
    return;
  }
  // The release of a view's arrow button is the bar's; a box's is, as its press was.
  if (button == kMouseLeft && heldArrow_) {
    heldArrow_.reset();
    return;
  }
  int x = 0, y = 0;
  Document* frame = nullptr;
  if (PointerCapture() == nullptr && PointerIntoFrame(clientX, clientY, &x, &y, &frame)) {
    if (button == kMouseLeft) pointerFrame_ = nullptr;
    frame->PointerUp(x, y, button);
    return;
  }
  if (button == kMouseLeft) pointerFrame_ = nullptr;
  heldButtons_ &= ~button;
  if (button != kMouseLeft) {
    DomNode* under = ElementFromPoint(clientX, clientY);
    DomNode* target = CaptureTarget(under);
    if (target == nullptr) return;
    EventDetails release = PressDetails(clientX, clientY, button);
    release.source = under;
    BubbleEvent(target, "onmouseup", release);
    // The right button's release asks for the context menu: the page hears it first, where the
    // pointer is, and one that cancels it shows its own menu or none.
    if (button == kMouseRight && BubbleEvent(target, "oncontextmenu", PressDetails(clientX, clientY, button)) &&
        site_ != nullptr) {
      site_->OpenContextMenu(target, clientX + screenLeft_, clientY + screenTop_);
    }
    return;
  }
  if (scrollDrag_ != nullptr) {
    scrollDrag_ = nullptr;
    return;
  }
  FieldEditor::Release(*this);
  TextSelection::Release(*this);
  DomNode* target = ElementFromPoint(clientX, clientY);
  DomNode* pressed = pressed_;
  pressed_ = nullptr;
  lookChanged_ = Layout().SetPointer(clientX + scrollLeft_, clientY + scrollTop_, clientX, clientY, false) ||
                 lookChanged_;
  if (DomNode* holder = CaptureTarget(target); holder != nullptr && holder != target) {
    // Released wherever the pointer is, the press is the holder's click while it holds on.
    EventDetails release = PressDetails(clientX, clientY, kMouseLeft);
    release.source = target;
    BubbleEvent(holder, "onmouseup", release);
    if (PointerCapture() == holder) {
      if (pressed != nullptr) {
        EventDetails click{clientX, clientY, 0, 0};
        click.source = target;
        click.byPointer = true;
        ClickWithDefault(holder, click);
      }
      return;
    }
  } else {
    if (target == nullptr) return;
    BubbleEvent(target, "onmouseup", PressDetails(clientX, clientY, kMouseLeft));
  }
  if (target == nullptr) return;
  // A click needs the press and the release on the same element (or inside it).
  if (pressed == nullptr || !IsAncestorOrSelf(pressed, target)) {
    if (pressed == nullptr || !IsAncestorOrSelf(target, pressed)) return;
    target = pressed;
  }
  // A disabled control takes no click, nor does anything inside it.
  for (const DomNode* n = target; n != nullptr; n = n->parent) {
    if (n->kind == DomNode::kElement && n->Attribute("disabled") != nullptr &&
        (n->tag == "input" || n->tag == "button" || n->tag == "select" || n->tag == "textarea")) {
      return;
    }
  }
  EventDetails click{clientX, clientY, 0, 0};
  click.byPointer = true;
  ClickWithDefault(target, click);
}

void Document::PointerDoubleClick(int clientX, int clientY) {
  // A second press on the view's bar is the bar's, as its first was.
  for (bool vertical : {true, false}) {
    layout::Scrollbar bar;
    if (ViewScrollbar(vertical, &bar) && bar.PartAt(clientX, clientY) != layout::Scrollbar::kOutside) return;
  }
  int x = 0, y = 0;
  Document* frame = nullptr;
  if (PointerCapture() == nullptr && PointerIntoFrame(clientX, clientY, &x, &y, &frame)) {
    frame->PointerDoubleClick(x, y);
    return;
  }
  DomNode* under = ElementFromPoint(clientX, clientY);
  if (DomNode* holder = CaptureTarget(under); holder != nullptr && holder != under) {
    EventDetails twice{clientX, clientY, 0, 0};
    twice.source = under;
    BubbleEvent(holder, "ondblclick", twice);
    return;
  }
  DomNode* target = under;
  if (target == nullptr || !BubbleEvent(target, "ondblclick", EventDetails{clientX, clientY, 0, 0})) return;
  if (target == focused_ && FieldEditor::IsTextField(target)) FieldEditor::DoubleClick(*this, clientX, clientY);
  else TextSelection::SelectWord(*this, target, clientX, clientY);
}

void Document::Wheel(int clientX, int clientY, int delta, bool across) {
  int x = 0, y = 0;
  Document* frame = nullptr;
  if (PointerCapture() == nullptr && PointerIntoFrame(clientX, clientY, &x, &y, &frame)) {
    frame->Wheel(x, y, delta, across);
    lookChanged_ = true;
    return;
  }
  // One notch scrolls three lines, as the system's default wheel setting does.
  int pixels = delta * kWheelLines * kLinePixels / kWheelDelta;
  // What is under the pointer now: an earlier notch may have scrolled another element there.
  DomNode* under = ElementFromPoint(clientX, clientY);
  if (under != nullptr && !across) {
    EventDetails wheel = PressDetails(clientX, clientY, 0);
    wheel.wheelDelta = delta;
    if (!BubbleEvent(under, "onmousewheel", wheel)) return;
  }
  across = across || inputModifiers_.shift;
  for (DomNode* n = under; n != nullptr && n != root_ && n->tag != "body" && n->tag != "html"; n = n->parent) {
    if (n->kind != DomNode::kElement || !ScrollsAlong(n, !across)) continue;
    const int left = n->scrollLeft, top = n->scrollTop;
    ScrollElement(n, across ? left - pixels : left, across ? top : top - pixels);
    if (n->scrollLeft != left || n->scrollTop != top) {
      FireEvent(n, "onscroll");
      return;
    }
  }
  // A page that asked for a view without bars keeps it still, also when a box under the
  // pointer is at its end.
  if (PageFixesView()) return;
  const int left = scrollLeft_, top = scrollTop_;
  ScrollTo(across ? scrollLeft_ - pixels : scrollLeft_, across ? scrollTop_ : scrollTop_ - pixels);
  // The view's scroll is the window's (the body's handler is the window's); a page already at
  // its end did not scroll.
  if (scrollLeft_ != left || scrollTop_ != top) FireWindowEvent("onscroll");
}

bool Document::ScrollsAlong(DomNode* node, bool vertical) {
  return node != nullptr && node->kind == DomNode::kElement && Layout().ScrollbarOf(node->layoutId, nullptr, vertical);
}

bool Document::BubbleKeyEvent(DomNode* node, const std::string& name, const EventDetails& details) {
  // What the handlers of the user's key do is the user's doing, as for a click.
  const UserGesture gesture(&userClicks_, true);
  return BubbleEvent(node, name, details);
}

void Document::KeyDown(int virtualKey, bool shift, bool ctrl) {
  if (Document* frame = InputFrame(focusedFrame_)) {
    frame->KeyDown(virtualKey, shift, ctrl);
    lookChanged_ = true;
    return;
  }
  DomNode* target = focused_;
  if (target == nullptr) {
    std::vector<DomNode*> body = GetElementsByTagName("body");
    target = body.empty() ? nullptr : body.front();
  }
  keyPressSuppressed_ = false;
  if (target != nullptr && !BubbleKeyEvent(target, "onkeydown", EventDetails{0, 0, 0, virtualKey})) {
    keyPressSuppressed_ = true;
    return;
  }
  if (FormControlKey(virtualKey, shift, ctrl)) return;
  if (FieldEditor::Key(*this, virtualKey, shift, ctrl)) return;
  if (TextSelection::Key(*this, virtualKey, shift, ctrl)) return;
  if (virtualKey == VK_TAB) {
    // The elements that take the focus from the keyboard: those with a positive tab index first,
    // by that index, then the others in the page's order.
    // A group of radio buttons is one stop: the button focused, else the one checked, else the
    // first the keys reach that way; the arrows move inside it.
    auto tabIndexOf = [](const DomNode* n) {
      const std::string* tabIndex = n->Attribute("tabindex");
      return tabIndex != nullptr ? std::atoi(tabIndex->c_str()) : 0;
    };
    auto groupStop = [&](const std::vector<DomNode*>& group) -> DomNode* {
      auto firstOf = [&](auto&& pick) {
        const auto it = std::find_if(group.begin(), group.end(), pick);
        return it != group.end() ? *it : nullptr;
      };
      if (DomNode* r = firstOf([&](DomNode* r) { return r == focused_; })) return r;
      if (DomNode* r = firstOf([&](DomNode* r) { return Checked(r) && TakesFocus(r); })) return r;
      if (!shift) return nullptr;
      const auto last = std::find_if(group.rbegin(), group.rend(), [&](DomNode* r) { return TakesFocus(r); });
      return last != group.rend() ? *last : nullptr;
    };
    std::vector<std::pair<int, DomNode*>> indexed;
    std::set<const DomNode*> passed;
    for (DomNode* n : GetElementsByTagName("*")) {
      if (tabIndexOf(n) < 0 || !TakesFocus(n) || passed.count(n) != 0) continue;
      DomNode* stop = n;
      if (std::vector<DomNode*> group = RadioGroup(n); group.size() > 1) {
        passed.insert(group.begin(), group.end());
        if (DomNode* chosen = groupStop(group)) stop = chosen;
      }
      const int index = tabIndexOf(stop);
      indexed.emplace_back(index > 0 ? index : INT_MAX, stop);
    }
    std::stable_sort(indexed.begin(), indexed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DomNode*> order;
    for (const auto& [index, n] : indexed) order.push_back(n);
    if (order.empty()) return;
    auto at = std::find(order.begin(), order.end(), focused_);
    DomNode* next;
    if (at == order.end()) {
      next = shift ? order.back() : order.front();
    } else if (shift) {
      next = at == order.begin() ? order.back() : *(at - 1);
    } else {
      next = at + 1 == order.end() ? order.front() : *(at + 1);
    }
    MoveFocus(next);
    // A text field reached from the keyboard has its whole text selected, so that what the user
    // types replaces it, as in every browser.
    if (focused_ == next && next->tag == "input" && FieldEditor::IsTextField(next)) {
      FieldEditor::Select(*this, next, 0, INT_MAX);
    }
    return;
  }
  if ((virtualKey == VK_RETURN || virtualKey == VK_SPACE) && focused_ != nullptr) {
    const std::string* type = focused_->Attribute("type");
    std::string kind = type != nullptr ? platform::ToLowerAscii(*type) : std::string();
    bool button = focused_->tag == "button" ||
                  (focused_->tag == "input" && (kind == "button" || kind == "submit" || kind == "reset" ||
                                                kind == "image" || kind == "file"));
    bool link = focused_->tag == "a" && focused_->Attribute("href") != nullptr;
    // Space checks a checkbox or radio button as a click does.
    if (IsCheckable(focused_) && virtualKey == VK_SPACE) {
      ClickWithDefault(focused_, EventDetails{});
      return;
    }
    if (button || (link && virtualKey == VK_RETURN)) {
      ClickWithDefault(focused_, EventDetails{});
      return;
    }
  }
  // Enter in a one-line field submits its form: as a click of the form's first submit button,
  // else straight away. A disabled first submit button keeps the form.
  if (virtualKey == VK_RETURN && focused_ != nullptr && focused_->tag == "input" &&
      FieldEditor::IsTextField(focused_)) {
    if (DomNode* form = FormOf(focused_)) {
      std::vector<DomNode*> stack(form->children.rbegin(), form->children.rend());
      while (!stack.empty()) {
        DomNode* n = stack.back();
        stack.pop_back();
        if (IsSubmitControl(n, true)) {
          if (n->Attribute("disabled") == nullptr) ClickWithDefault(n, EventDetails{});
          return;
        }
        stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
      }
      SubmitForm(form, true);
      return;
    }
  }
  ScrollByKey(virtualKey, shift, ctrl);
}

// The keys that scroll in every browser, where nothing else took them: the arrows by two lines,
// Page Up and Down (and Space, Shift+Space) by most of a box's height, Home and End to the
// ends. They scroll the nearest box around the focus (or around what the user last pressed)
// that can still move that way, else the view unless the page keeps it still.
void Document::ScrollByKey(int virtualKey, bool shift, bool ctrl) {
  DomNode* origin = focused_ != nullptr ? focused_ : scrollOrigin_;
  // Keys meant for a control that edits or chooses are never the page's.
  if (focused_ != nullptr && (FieldEditor::IsTextField(focused_) || focused_->tag == "select")) return;
  const bool arrow = virtualKey >= VK_LEFT && virtualKey <= VK_DOWN;
  const bool page = virtualKey == VK_PRIOR || virtualKey == VK_NEXT || virtualKey == VK_SPACE;
  const bool end = virtualKey == VK_HOME || virtualKey == VK_END;
  if (!arrow && !page && !end) return;
  if (ctrl && !end) return;
  const bool across = virtualKey == VK_LEFT || virtualKey == VK_RIGHT;
  constexpr int kFar = 1 << 28;
  // How far, and which way, for a box `height` pixels high.
  auto step = [&](int height) {
    if (end) return virtualKey == VK_HOME ? -kFar : kFar;
    if (arrow) return virtualKey == VK_LEFT || virtualKey == VK_UP ? -kArrowStep : kArrowStep;
    const int pageStep = std::max(kLinePixels, height * 7 / 8);
    const bool up = virtualKey == VK_PRIOR || (virtualKey == VK_SPACE && shift);
    return up ? -pageStep : pageStep;
  };
  if (origin != nullptr) {
    for (DomNode* n = origin; n != nullptr && n != root_ && n->tag != "body" && n->tag != "html"; n = n->parent) {
      if (n->kind != DomNode::kElement || !ScrollsAlong(n, !across)) continue;
      layout::ElementBox box;
      if (!ElementBox(n, &box)) continue;
      const int left = n->scrollLeft, top = n->scrollTop;
      if (across) ScrollElement(n, n->scrollLeft + step(box.ClientWidth()), n->scrollTop);
      else ScrollElement(n, n->scrollLeft, n->scrollTop + step(box.ClientHeight()));
      if (n->scrollLeft != left || n->scrollTop != top) {
        FireEvent(n, "onscroll");
        return;
      }
    }
  }
  if (PageFixesView()) return;
  const int left = scrollLeft_, top = scrollTop_;
  if (across) ScrollTo(scrollLeft_ + step(viewWidth_), scrollTop_);
  else ScrollTo(scrollLeft_, scrollTop_ + step(viewHeight_));
  if (scrollLeft_ != left || scrollTop_ != top) FireWindowEvent("onscroll");
}

void Document::KeyUp(int virtualKey) {
  if (Document* frame = InputFrame(focusedFrame_)) {
    frame->KeyUp(virtualKey);
    lookChanged_ = true;
    return;
  }
  DomNode* target = focused_;
  if (target == nullptr) {
    std::vector<DomNode*> body = GetElementsByTagName("body");
    target = body.empty() ? nullptr : body.front();
  }
  if (target != nullptr) BubbleKeyEvent(target, "onkeyup", EventDetails{0, 0, 0, virtualKey});
}

void Document::KeyChar(char32_t character) {
  if (Document* frame = InputFrame(focusedFrame_)) {
    frame->KeyChar(character);
    lookChanged_ = true;
    return;
  }
  // A key down that a handler cancelled takes its character with it.
  if (keyPressSuppressed_) {
    keyPressSuppressed_ = false;
    return;
  }
  if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) return;
  // Characters, Enter and Escape are key presses, heard by the focused element or the body.
  const bool pressed = character >= 0x20 || character == U'\r' || character == 0x1B;
  DomNode* target = focused_;
  if (target == nullptr) {
    std::vector<DomNode*> body = GetElementsByTagName("body");
    target = body.empty() ? nullptr : body.front();
  }
  if (pressed && target != nullptr &&
      !BubbleKeyEvent(target, "onkeypress", EventDetails{0, 0, 0, static_cast<int>(character)})) {
    return;
  }
  if (FormControlChar(character)) return;
  // Backspace and the control characters arrive as keys too; the keys do their editing.
  FieldEditor::Type(*this, character);
}

}  // namespace platform::html
