// Attaching element behaviors: the element's site, the names its style asks for, the order
// Init, content-ready, document-ready, the members on the element's script object, the events
// the behavior sees first, and Detach when the element leaves the page or the page goes.
#include <algorithm>
#include <map>

#include "platform/bstr.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/host_site.h"
#include "platform/html/layout/page_layout.h"
#include "platform/text.h"
#include "platform/unknown.h"

// Keeps, per element, the list of native behaviors its style asks for, and routes notifications,
// member calls, events, painting and hit tests to them. `behaviors_` maps a node to its attached
// entries, while `behaviorMembers_` is a table whose indexes become the DISPIDs handed to script.
// `SetBehaviorFactory` comes first, then `AttachBehaviors`, then `DocumentReady`; after that
// `StyleChanged` brings one element's list in line with its style again. Behavior code can
// re-enter the document from nearly every call, so methods copy references or finish their
// bookkeeping before calling out.
const IID IID_IElementBehaviorPainter = {0x6C1E2F4C, 0x3A57, 0x4D0E, {0x9B, 0x21, 0x5E, 0x7A, 0x40, 0xC3, 0x18, 0xD2}};
const IID IID_IElementBehaviorPainterOverlay = {
    0x6C1E2F4D, 0x3A57, 0x4D0E, {0x9B, 0x21, 0x5E, 0x7A, 0x40, 0xC3, 0x18, 0xD2}};
const IID IID_IElementBehavior = {0x3050F425, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
const IID IID_IElementBehaviorSite = {0x3050F427, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
const IID IID_IElementBehaviorEvents = {0x6C1E2F4B, 0x3A57, 0x4D0E, {0x9B, 0x21, 0x5E, 0x7A, 0x40, 0xC3, 0x18, 0xD2}};

namespace platform::html {

namespace {

// Base of the DISPIDs given to behavior members: an id is this base plus an index into
// `behaviorMembers_`, so index 3 becomes 0x20000003. `IsBehaviorMember` claims the range from
// 0x20000000 up to, but not including, 0x30000000.
constexpr DISPID kBehaviorMemberBase = 0x20000000;
constexpr const char* kDefaultPrefix = "#default#";

std::string TrimText(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // Blank or empty text has no first character to keep; returning here keeps `npos` out of the
  // length computed below.
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool SameNoCase(const std::string& a, const std::string& b) {
  return platform::ToLowerAscii(a) == platform::ToLowerAscii(b);
}

// The site a behavior keeps: it answers for its element until the behavior is detached.
class BehaviorSite : public IElementBehaviorSite {
 public:
  // Both pointers are borrowed. A behavior may hold its site longer than the element or the
  // document lives, which is why `Drop` must clear them at detach.
  BehaviorSite(Document* doc, DomNode* node) : doc_(doc), node_(node) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IElementBehaviorSite) {
      *object = static_cast<IElementBehaviorSite*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT GetElement(IDispatch** element) override {
    if (element == nullptr) return E_POINTER;
    *element = nullptr;
    if (doc_ == nullptr || node_ == nullptr) return E_UNEXPECTED;
    *element = doc_->ElementObject(node_);
    return S_OK;
  }
  HRESULT RegisterNotification(LONG) override { return doc_ == nullptr ? E_UNEXPECTED : S_OK; }
  HRESULT FireElementEvent(BSTR name, BOOL bubble, const VARIANT* data, VARIANT* returnValue) override {
    // The result is initialised before any check can fail, so the caller can clear it whatever
    // HRESULT comes back.
    if (returnValue != nullptr) VariantInit(returnValue);
    if (doc_ == nullptr || node_ == nullptr) return E_UNEXPECTED;
    if (name == nullptr || SysStringLen(name) == 0) return E_INVALIDARG;
    return doc_->FireBehaviorEvent(node_, Utf16ToUtf8(std::u16string(name, SysStringLen(name))), bubble != FALSE,
                                   data, returnValue);
  }
  // Cuts the site off from the page while leaving the object itself to its reference count.
  // Afterwards `GetElement`, `RegisterNotification` and `FireElementEvent` answer E_UNEXPECTED
  // instead of following stale pointers.
  void Drop() {
    doc_ = nullptr;
    node_ = nullptr;
  }

 private:
  // Private, so that the object ends through `Release` and not through a direct delete or a stack
  // instance.
  virtual ~BehaviorSite() = default;
  // Starts at one for the creator, which must adopt the new object; wrapping it in a `ComPtr` that
  // adds its own reference would leak it.
  std::atomic<ULONG> refs_{1};
  Document* doc_;
  DomNode* node_;
};

}  // namespace

// Extracts the names from a behavior value, in order and in the case they were written. For
// url(#default#clock) the closing parenthesis is at 18, so 18 - 0 - 4 = 14 characters are taken,
// and dropping the 9 of the prefix leaves "clock". A url without the prefix is passed over, and
// duplicates are left for `WantedBehaviors` to drop.
std::vector<std::string> BehaviorNamesOfStyle(const std::string& value) {
  std::vector<std::string> names;
  // The search runs on the lowered copy but the text is cut from `value`. ASCII lowering keeps the
  // length, so positions in one hold in the other.
  std::string lower = platform::ToLowerAscii(value);
  size_t pos = 0;
  while ((pos = lower.find("url(", pos)) != std::string::npos) {
    size_t end = lower.find(')', pos);
    if (end == std::string::npos) break;
    std::string inner = TrimText(value.substr(pos + 4, end - pos - 4));
    // Quotes are removed only as a matching pair. The size test stops a lone quote from counting
    // as both its own start and end.
    if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') && inner.back() == inner.front()) {
      inner = TrimText(inner.substr(1, inner.size() - 2));
    }
    const size_t prefix = std::char_traits<char>::length(kDefaultPrefix);
    // Strictly longer than the prefix, so a bare "#default#" yields no empty name.
    if (inner.size() > prefix && SameNoCase(inner.substr(0, prefix), kDefaultPrefix)) {
      names.push_back(inner.substr(prefix));
    }
    pos = end + 1;
  }
  return names;
}

// Reads tag and behavior value pairs from the host's style sheet with a small scanner, not a full
// CSS parser. For "p, div.x, H1 { behavior: url(#default#a) }" it returns p and h1 with that
// value; div.x is left out because it is more than a tag name.
std::vector<std::pair<std::string, std::string>> TagBehaviorsOfSheet(const std::string& css) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < css.size()) {
    size_t open = css.find('{', pos);
    if (open == std::string::npos) break;
    size_t close = css.find('}', open);
    // A block left open at the end of the sheet runs to the end of the text, so its declarations
    // still count.
    if (close == std::string::npos) close = css.size();
    std::string selectors = css.substr(pos, open - pos);
    std::string body = css.substr(open + 1, close - open - 1);
    pos = close + 1;
    std::string value;
    size_t dpos = 0;
    // With `<=` an empty last piece is still visited; the loop ends because `dpos` becomes
    // `body.size() + 1` after it.
    while (dpos <= body.size()) {
      size_t end = body.find(';', dpos);
      // A url() may hold ';' only in quotes; behaviors never do.
      if (end == std::string::npos) end = body.size();
      std::string decl = body.substr(dpos, end - dpos);
      // Only the first colon splits the declaration, so a value may contain colons itself. When a
      // block names the property twice, the later value replaces the earlier one.
      size_t colon = decl.find(':');
      if (colon != std::string::npos && platform::ToLowerAscii(TrimText(decl.substr(0, colon))) == "behavior") {
        value = TrimText(decl.substr(colon + 1));
      }
      dpos = end + 1;
    }
    if (value.empty()) continue;
    size_t spos = 0;
    while (spos <= selectors.size()) {
      size_t comma = selectors.find(',', spos);
      if (comma == std::string::npos) comma = selectors.size();
      std::string tag = platform::ToLowerAscii(TrimText(selectors.substr(spos, comma - spos)));
      spos = comma + 1;
      // Accepts only letters and digits. Classes, ids, descendant selectors and "*" fail here,
      // since `WantedBehaviors` can compare nothing but the whole tag name.
      bool plainTag = !tag.empty() && std::all_of(tag.begin(), tag.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      });
      if (plainTag) out.emplace_back(tag, value);
    }
  }
  return out;
}

// A null factory is allowed and is how a page is given no behaviors: `AttachBehaviors` and
// `AttachBehaviorsOf` then return early. This must run before `AttachBehaviors`, which reads both
// the factory and the tag rules.
void Document::SetBehaviorFactory(IElementBehaviorFactory* factory, const std::string& hostCss) {
  behaviorFactory_ = ComPtr<IElementBehaviorFactory>(factory);
  tagBehaviors_ = TagBehaviorsOfSheet(hostCss);
  hostCss_ = hostCss;
}

// Merges the host sheet's rules for the tag with the element's own style value; the style adds to
// the rules and does not replace them. Names differing only in case count once, and the first
// spelling is kept: "clock" from a rule and "Clock" from the style give just "clock". The result's
// order is the order of attaching.
std::vector<std::string> Document::WantedBehaviors(const DomNode* node) const {
  std::vector<std::string> wanted;
  auto add = [&](const std::string& value) {
    for (std::string& name : BehaviorNamesOfStyle(value)) {
      bool seen = std::any_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return SameNoCase(w, name); });
      if (!seen) wanted.push_back(std::move(name));
    }
  };
  for (const auto& rule : tagBehaviors_) {
    if (rule.first == node->tag) add(rule.second);
  }
  add(node->StyleValue("behavior"));
  return wanted;
}

void Document::AttachBehaviors() {
  // Set even without a factory. Until then `StyleChanged` does nothing, because this first pass
  // reads each element's style anyway.
  behaviorsStarted_ = true;
  if (!behaviorFactory_) return;
  // Copy: a behavior's Init may add elements.
  std::vector<DomNode*> elements = GetElementsByTagName("*");
  for (DomNode* node : elements) AttachBehaviorsOf(node);
}

// Brings one element's behaviors in line with its style: entries no longer wanted are detached,
// entries still wanted are left untouched with their state, and missing ones are created. It can
// therefore be called again after any style change.
void Document::AttachBehaviorsOf(DomNode* node) {
  if (!behaviorFactory_ || node->kind != DomNode::kElement) return;
  std::vector<std::string> wanted = WantedBehaviors(node);
  // Behaviors the style no longer names leave first.
  auto found = behaviors_.find(node);
  if (found != behaviors_.end()) {
    std::vector<std::string> gone;
    for (const AttachedBehavior& a : found->second) {
      if (std::none_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return SameNoCase(w, a.name); })) {
        gone.push_back(a.name);
      }
    }
    // Works from names and looks each one up afresh, because `Detach` runs behavior code that may
    // change the list; an iterator held across that call could be invalid.
    for (const std::string& name : gone) {
      auto& list = behaviors_[node];
      auto it = std::find_if(list.begin(), list.end(), [&](const AttachedBehavior& a) { return a.name == name; });
      if (it == list.end()) continue;
      // The entry leaves the list before `DetachOne` runs, so lookups made from inside `Detach` no
      // longer find it.
      AttachedBehavior taken = std::move(*it);
      list.erase(it);
      DetachOne(node, taken);
    }
    if (behaviors_[node].empty()) behaviors_.erase(node);
  }
  for (const std::string& name : wanted) {
    auto& existing = behaviors_[node];
    bool attached = std::any_of(existing.begin(), existing.end(), [&](const AttachedBehavior& a) { return SameNoCase(a.name, name); });
    // Looking the node up with `[]` creates an empty list; it is removed again so that a node
    // without behaviors has no key. `existing` is invalid after this and must not be used below.
    if (existing.empty()) behaviors_.erase(node);
    if (attached) continue;
    // Adopts the creation reference. The stored entry takes one of its own further down, so the
    // site outlives this local.
    ComPtr<BehaviorSite> site = ComPtr<BehaviorSite>::Adopt(new BehaviorSite(this, node));
    BSTR bName = SysAllocString(Utf8ToUtf16(name).c_str());
    BSTR bUrl = SysAllocString(Utf8ToUtf16(kDefaultPrefix + name).c_str());
    ComPtr<IElementBehavior> behavior;
    HRESULT hr = behaviorFactory_->FindBehavior(bName, bUrl, site.Get(), behavior.Out());
    SysFreeString(bName);
    SysFreeString(bUrl);
    // No behavior, or one whose `Init` fails, is never recorded and gets no notification. Its site
    // is dropped first, in case the object kept a reference to it.
    if (FAILED(hr) || !behavior || FAILED(behavior->Init(site.Get()))) {
      site->Drop();
      continue;
    }
    AttachedBehavior entry{name, behavior, ComPtr<IElementBehaviorSite>(site.Get()), false};
    // Recorded before the first notification, so that members and events already reach the
    // behavior while it handles content-ready.
    behaviors_[node].push_back(entry);
    behavior->Notify(BEHAVIOREVENT_CONTENTREADY, nullptr);
    // A behavior attached after the document became ready would miss the round in `DocumentReady`,
    // so it is told here. The entry is searched for again because the content-ready call may have
    // changed the list or detached the behavior.
    if (documentReady_) {
      for (AttachedBehavior& a : behaviors_[node]) {
        if (a.behavior.Get() == behavior.Get() && !a.documentReady) {
          // Marked before the call, so a nested `DocumentReady` does not notify the same entry
          // twice.
          a.documentReady = true;
          behavior->Notify(BEHAVIOREVENT_DOCUMENTREADY, nullptr);
          // Leaving at once matters: the notification may have changed the list this loop walks.
          break;
        }
      }
    }
  }
}

void Document::DocumentReady() {
  // Set before anyone is notified, so that behaviors attached by the calls below are told by
  // `AttachBehaviorsOf`.
  documentReady_ = true;
  // Collected first: a behavior may attach or detach others when it hears it.
  std::vector<std::pair<DomNode*, ComPtr<IElementBehavior>>> ready;
  for (auto& entry : behaviors_) {
    for (AttachedBehavior& a : entry.second) {
      if (!a.documentReady) {
        a.documentReady = true;
        ready.emplace_back(entry.first, a.behavior);
      }
    }
  }
  for (auto& r : ready) r.second->Notify(BEHAVIOREVENT_DOCUMENTREADY, nullptr);
}

void Document::StyleChanged(DomNode* node) {
  if (behaviorsStarted_) AttachBehaviorsOf(node);
}

// Ends one behavior whose entry the caller has already taken out of `behaviors_`. The site is
// dropped after `Detach`, so the behavior can still reach its element while it cleans up.
void Document::DetachOne(DomNode* node, AttachedBehavior& attached) {
  // Ids script already holds stay put; the detached behavior's entries answer nothing again.
  for (BehaviorMember& m : behaviorMembers_) {
    // Entries are blanked and not erased because ids are indexes: erasing index 2 would make the
    // id for index 3 name another member. With a null node, `InvokeBehaviorMember` finds no list
    // and answers DISP_E_MEMBERNOTFOUND.
    if (m.node == node && m.behaviorName == attached.name) m.node = nullptr;
  }
  attached.behavior->Detach();
  // The downcast holds because the sites stored in entries are the `BehaviorSite` objects made in
  // `AttachBehaviorsOf`.
  static_cast<BehaviorSite*>(attached.site.Get())->Drop();
}

// Detaches a whole subtree, parent before children. The element's list is moved out and its key
// erased before any `Detach`, and the child list is copied, since behavior code may alter both.
void Document::DetachBehaviors(DomNode* subtree) {
  if (behaviors_.empty() || subtree == nullptr) return;
  auto found = behaviors_.find(subtree);
  if (found != behaviors_.end()) {
    std::vector<AttachedBehavior> taken = std::move(found->second);
    behaviors_.erase(found);
    for (AttachedBehavior& a : taken) DetachOne(subtree, a);
  }
  std::vector<DomNode*> children = subtree->children;
  for (DomNode* c : children) DetachBehaviors(c);
}

// Returns the border boxes, in view coordinates, of displayed elements whose painter replaces the
// element or its content. An element with two such painters appears twice.
std::vector<layout::Rect> Document::ReplacedContentAreas() {
  std::vector<layout::Rect> areas;
  if (behaviors_.empty()) return areas;
  // Holds references, since asking a painter may attach or detach behaviors while the map would
  // otherwise be walked.
  std::vector<std::pair<DomNode*, ComPtr<IElementBehavior>>> list;
  for (auto& entry : behaviors_)
    for (AttachedBehavior& a : entry.second) list.emplace_back(entry.first, a.behavior);
  for (auto& [node, behavior] : list) {
    ComPtr<IElementBehaviorPainter> painter;
    if (FAILED(behavior->QueryInterface(IID_IElementBehaviorPainter, reinterpret_cast<void**>(painter.Out()))) ||
        !painter) {
      continue;
    }
    ElementPainterInfo info;
    if (FAILED(painter->GetPainterInfo(&info))) continue;
    constexpr LONG kReplaceAll = 1, kReplaceContent = 2;
    if (info.zOrder != kReplaceAll && info.zOrder != kReplaceContent) continue;
    layout::ElementBox box;
    if (!ElementBox(node, &box) || !box.displayed) continue;
    // Scrolling is subtracted except for fixed boxes: with x 300 and a scroll of 100 the area
    // starts at 200, while a fixed box stays at 300.
    areas.push_back(layout::Rect{box.border.x - (box.fixed ? 0 : scrollLeft_), box.border.y - (box.fixed ? 0 : scrollTop_),
                                 box.border.width, box.border.height});
  }
  return areas;
}

// Works in passes: collect painters and overlays, measure and note changes, sort, report moves and
// sizes, then draw. An overlay without a painter takes part in all but the drawing.
void Document::PaintBehaviors(uint32_t* pixels, int width, int height, int stride) {
  if (behaviors_.empty() || pixels == nullptr) return;
  // Painters are asked first, then called: a painter may change the page and its behaviors.
  struct Due {
    DomNode* node;
    ComPtr<IElementBehavior> behavior;
    ComPtr<IElementBehaviorPainter> painter;
    ComPtr<IElementBehaviorPainterOverlay> overlay;
    ElementPainterInfo info;
    layout::ElementBox box;
    // The border box in view coordinates, with scrolling already taken off unless the box is
    // fixed.
    RECT place{};
    bool resized = false, moved = false;
  };
  std::vector<Due> due;
  for (auto& entry : behaviors_) {
    for (AttachedBehavior& a : entry.second) {
      Due d{entry.first, a.behavior, {}, {}, {}, {}};
      if (FAILED(a.behavior->QueryInterface(IID_IElementBehaviorPainter, reinterpret_cast<void**>(d.painter.Out())))) {
        d.painter = ComPtr<IElementBehaviorPainter>();
      }
      if (FAILED(a.behavior->QueryInterface(IID_IElementBehaviorPainterOverlay,
                                            reinterpret_cast<void**>(d.overlay.Out())))) {
        d.overlay = ComPtr<IElementBehaviorPainterOverlay>();
      }
      if (d.painter || d.overlay) due.push_back(std::move(d));
    }
  }
  std::vector<Due> shown;
  for (Due& d : due) {
    // A painter that can't describe itself is still drawn, with the default info;
    // `ReplacedContentAreas` skips it instead.
    if (d.painter && FAILED(d.painter->GetPainterInfo(&d.info))) d.info = ElementPainterInfo{};
    if (!ElementBox(d.node, &d.box)) continue;
    const int left = d.box.border.x - (d.box.fixed ? 0 : scrollLeft_);
    const int top = d.box.border.y - (d.box.fixed ? 0 : scrollTop_);
    d.place = RECT{left, top, left + d.box.border.width, top + d.box.border.height};
    // The entry may have gone while the painters were asked.
    auto found = behaviors_.find(d.node);
    if (found == behaviors_.end()) continue;
    auto it = std::find_if(found->second.begin(), found->second.end(),
                           [&](const AttachedBehavior& a) { return a.behavior.Get() == d.behavior.Get(); });
    if (it == found->second.end()) continue;
    // The last size is remembered in the entry, so `OnResize` comes only when width or height
    // differs from the previous paint. Scrolling alone doesn't trigger it, but it does change
    // `overlayPlace` and so leads to `OnMove`.
    if (d.painter && (it->paintedSize.cx != d.box.border.width || it->paintedSize.cy != d.box.border.height)) {
      it->paintedSize = SIZE{d.box.border.width, d.box.border.height};
      d.resized = true;
    }
    const RECT& was = it->overlayPlace;
    if (d.overlay && (was.left != d.place.left || was.top != d.place.top || was.right != d.place.right ||
                      was.bottom != d.place.bottom)) {
      it->overlayPlace = d.place;
      d.moved = true;
    }
    shown.push_back(std::move(d));
  }
  // Painted in layers by z-order (backgrounds first, the window's top last), each layer in
  // document order, so overlapping painters always stack the same way.
  auto layer = [](LONG zOrder) {
    switch (zOrder) {
      case 3: return 0;  // replace background
      case 4: return 1;  // below content
      case 5: return 2;  // below flow
      case 6: return 4;  // above flow
      case 7: return 5;  // above content
      case 8: return 6;  // window top
      default: return 3;  // none, replace all, replace content
    }
  };
  std::map<const DomNode*, size_t> order;
  // One painter needs no comparison, so the walk over the whole document is saved.
  if (shown.size() > 1) {
    std::vector<DomNode*> all = GetElementsByTagName("*");
    for (size_t i = 0; i < all.size(); ++i) order[all[i]] = i;
  }
  std::stable_sort(shown.begin(), shown.end(), [&](const Due& a, const Due& b) {
    const int la = layer(a.info.zOrder), lb = layer(b.info.zOrder);
    if (la != lb) return la < lb;
    return order[a.node] < order[b.node];
  });
  // Everyone learns the new place and size before the first `Draw`, so no painter draws with an
  // old size.
  for (Due& d : shown) {
    if (d.moved) d.overlay->OnMove(d.place);
    if (d.resized) d.painter->OnResize(SIZE{d.box.border.width, d.box.border.height});
  }
  for (Due& d : shown) {
    if (!d.painter) continue;
    const RECT& x = d.info.expand;
    // The painter's expansion widens the rectangle outwards: a left of 10 and a right of 110 with
    // 5 on each side become 5 and 115.
    d.painter->Draw(pixels, width, height, stride, d.place.left - x.left, d.place.top - x.top, d.place.right + x.right,
                    d.place.bottom + x.bottom);
  }
}

// Tells whether a point in the view counts as a hit on the element. A single painter that asked
// for hit testing and answers no is enough to refuse; without behaviors, without such a painter or
// without a box, the answer is yes.
bool Document::PaintersHit(DomNode* node, int clientX, int clientY) {
  auto found = behaviors_.find(node);
  if (found == behaviors_.end()) return true;
  // Copy: a painter may change the page while it answers.
  std::vector<ComPtr<IElementBehavior>> list;
  for (const AttachedBehavior& a : found->second) list.push_back(a.behavior);
  for (auto& b : list) {
    ComPtr<IElementBehaviorPainter> painter;
    if (FAILED(b->QueryInterface(IID_IElementBehaviorPainter, reinterpret_cast<void**>(painter.Out()))) || !painter) {
      continue;
    }
    ElementPainterInfo info;
    if (FAILED(painter->GetPainterInfo(&info)) || (info.flags & HTMLPAINTER_HITTEST) == 0) continue;
    layout::ElementBox box;
    if (!ElementBox(node, &box)) return true;
    // Makes the point relative to the border box: client x 50 with scroll 100 and a box at 120
    // gives 30. A fixed box doesn't move with the page, so no scroll is added.
    const POINT at{clientX + (box.fixed ? 0 : scrollLeft_) - box.border.x,
                   clientY + (box.fixed ? 0 : scrollTop_) - box.border.y};
    BOOL hit = TRUE;
    LONG part = 0;
    // A failed call is no refusal; the next painter is asked.
    if (SUCCEEDED(painter->HitTestPoint(at, &hit, &part)) && hit == FALSE) return false;
  }
  return true;
}

std::vector<std::string> Document::BehaviorNames(const DomNode* node) const {
  std::vector<std::string> names;
  auto found = behaviors_.find(const_cast<DomNode*>(node));
  if (found != behaviors_.end()) {
    for (const AttachedBehavior& a : found->second) names.push_back(a.name);
  }
  return names;
}

// Finds which behavior of the element knows the name and gives the member an id that
// `InvokeBehaviorMember` can resolve. Behaviors are asked in attach order and the first that knows
// it wins.
bool Document::FindBehaviorMember(DomNode* node, BSTR name, DWORD grfdex, DISPID* id) {
  auto found = behaviors_.find(node);
  if (found == behaviors_.end()) return false;
  for (const AttachedBehavior& a : found->second) {
    ComPtr<IDispatchEx> members;
    if (FAILED(a.behavior->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(members.Out()))) || !members) {
      continue;
    }
    DISPID inner = DISPID_UNKNOWN;
    // The behavior's own names only: an element's expando is never made on it.
    if (FAILED(members->GetDispID(name, grfdex & ~static_cast<DWORD>(fdexNameEnsure), &inner))) continue;
    for (size_t i = 0; i < behaviorMembers_.size(); ++i) {
      const BehaviorMember& m = behaviorMembers_[i];
      // The same member gets the same id each time, so repeated lookups don't grow the table.
      if (m.node == node && m.behaviorName == a.name && m.inner == inner) {
        *id = kBehaviorMemberBase + static_cast<DISPID>(i);
        return true;
      }
    }
    behaviorMembers_.push_back({node, a.name, inner});
    *id = kBehaviorMemberBase + static_cast<DISPID>(behaviorMembers_.size() - 1);
    return true;
  }
  return false;
}

bool Document::IsBehaviorMember(DISPID id) const {
  return id >= kBehaviorMemberBase && id < kBehaviorMemberBase + 0x10000000;
}

HRESULT Document::InvokeBehaviorMember(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                       EXCEPINFO* error) {
  size_t index = static_cast<size_t>(id - kBehaviorMemberBase);
  // A member of a behavior that has since been detached (its entry removed) is gone.
  if (!IsBehaviorMember(id) || index >= behaviorMembers_.size()) return DISP_E_MEMBERNOTFOUND;
  // Copied, because the calls below can run code that adds members and moves the vector's storage.
  BehaviorMember m = behaviorMembers_[index];
  auto found = behaviors_.find(m.node);
  if (found == behaviors_.end()) return DISP_E_MEMBERNOTFOUND;
  for (const AttachedBehavior& a : found->second) {
    if (a.name != m.behaviorName) continue;
    ComPtr<IDispatchEx> members;
    if (FAILED(a.behavior->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(members.Out()))) || !members) {
      return DISP_E_MEMBERNOTFOUND;
    }
    // `members` holds its own reference during the call, so the object survives even if the call
    // detaches its behavior; the list entry isn't read afterwards.
    return members->InvokeEx(m.inner, lcid, flags, params, result, error, nullptr);
  }
  return DISP_E_MEMBERNOTFOUND;
}

namespace {
// Sets a property on a script object, creating it if missing. The value is copied so that the
// argument can be cleared here without touching the caller's.
void PutMember(IDispatchEx* object, const char16_t* name, const VARIANT& value) {
  BSTR n = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  if (SUCCEEDED(object->GetDispID(n, fdexNameEnsure | fdexNameCaseSensitive, &id))) {
    VARIANT copy;
    VariantInit(&copy);
    VariantCopy(&copy, &value);
    // A property put must mark its value with this named argument under the IDispatch convention.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&copy, &named, 1, 1};
    object->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    VariantClear(&copy);
  }
  SysFreeString(n);
}

// Reads a property without creating it; false means the name is unknown or the read failed.
bool GetMember(IDispatchEx* object, const char16_t* name, VARIANT* out) {
  BSTR n = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  bool ok = SUCCEEDED(object->GetDispID(n, fdexNameCaseSensitive, &id));
  SysFreeString(n);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return ok && SUCCEEDED(object->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr));
}
}  // namespace

// Fires an event a behavior raises on its element, climbing through the parents if it bubbles.
// "foo" and "onfoo" both give the handler key "onfoo" and an event object of type "foo". S_OK
// means the event was sent, not that a handler ran or allowed it.
HRESULT Document::FireBehaviorEvent(DomNode* node, const std::string& name, bool bubble, const VARIANT* data,
                                    VARIANT* returnValue) {
  std::string key = name.rfind("on", 0) == 0 ? name : "on" + name;
  if (Engine() == nullptr) return E_FAIL;
  ComPtr<IDispatchEx> event = ComPtr<IDispatchEx>::Adopt(Engine()->CreateEventObject(Utf8ToUtf16(key.substr(2))));
  if (!event) return E_FAIL;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = ElementObject(node);
  PutMember(event.Get(), u"srcElement", v);
  // Clearing releases the element reference that `ElementObject` returned.
  VariantClear(&v);
  if (data != nullptr && data->vt != VT_EMPTY) PutMember(event.Get(), u"VYREventData", *data);
  // One event object serves the whole climb, so what a handler sets on it is seen further up. The
  // climb ends below `root_`.
  for (DomNode* n = node; n != nullptr && n != root_; n = n->parent) {
    if (n->kind != DomNode::kElement) continue;
    FireEventWith(n, key, event.Get());
    if (!bubble) break;
    // Read after each element's handlers: a true `cancelBubble` lets the current element finish
    // and stops its parents from hearing the event.
    VARIANT stop;
    VariantInit(&stop);
    bool stopped = GetMember(event.Get(), u"cancelBubble", &stop) && stop.vt == VT_BOOL && stop.boolVal != 0;
    VariantClear(&stop);
    if (stopped) break;
  }
  if (returnValue != nullptr) GetMember(event.Get(), u"returnValue", returnValue);
  return S_OK;
}

void Document::PropertyChanged(DomNode* node, const std::string& propertyName) {
  if (node == nullptr || node->kind != DomNode::kElement || propertyName.empty()) return;
  // A handler that changes a property of the same element would otherwise fire this event again
  // without end. Changes on other elements still fire, since the guard holds the nodes now being
  // reported.
  if (std::find(propertyChanging_.begin(), propertyChanging_.end(), node) != propertyChanging_.end()) return;
  if (Engine() == nullptr) return;
  ComPtr<IDispatchEx> event = ComPtr<IDispatchEx>::Adopt(Engine()->CreateEventObject(u"propertychange"));
  if (!event) return;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = ElementObject(node);
  PutMember(event.Get(), u"srcElement", v);
  VariantClear(&v);
  SetVariantText(&v, propertyName);
  PutMember(event.Get(), u"propertyName", v);
  VariantClear(&v);
  propertyChanging_.push_back(node);
  FireEventWith(node, "onpropertychange", event.Get());
  // Looked up again by node because nested changes on other elements push and remove their own
  // entries during the call.
  propertyChanging_.erase(std::find(propertyChanging_.begin(), propertyChanging_.end(), node));
}

// Shows the event to the element's behaviors and returns false if any of them cancels it. A cancel
// doesn't stop the round: the remaining behaviors still hear the event, and a later one can't undo
// it.
bool Document::BehaviorsSeeEvent(DomNode* node, const std::string& key, IDispatchEx* event) {
  auto found = behaviors_.find(node);
  if (found == behaviors_.end()) return true;
  // Copy: a behavior may detach itself or others while it handles the event.
  std::vector<ComPtr<IElementBehavior>> list;
  for (const AttachedBehavior& a : found->second) list.push_back(a.behavior);
  BSTR name = SysAllocString(Utf8ToUtf16(key).c_str());
  bool allowed = true;
  for (auto& b : list) {
    ComPtr<IElementBehaviorEvents> events;
    if (FAILED(b->QueryInterface(IID_IElementBehaviorEvents, reinterpret_cast<void**>(events.Out()))) || !events) {
      continue;
    }
    VARIANT_BOOL cancel = VARIANT_FALSE;
    events->OnElementEvent(name, event, &cancel);
    if (cancel != VARIANT_FALSE) allowed = false;
  }
  SysFreeString(name);
  return allowed;
}

}  // namespace platform::html
