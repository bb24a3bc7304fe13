// The "VYRTreeView" tree and its script members. The tree is kept here, item by item, with
// the control's states and answers; items reach script only as handles looked up in the
// tree's own table, so a stale or made-up handle finds nothing.
#include "ui/behavior/tree_view.h"

#include <algorithm>

#include "core/runtime/scanner.h"
#include "core/runtime/variants.h"
#include <functional>
#include "platform/bstr.h"
#include "platform/html/document/dom.h"
#include "platform/text.h"
#include "script/dispatch_ex.h"
#include "script/values.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/element_geometry.h"
#include "ui/behavior/member_args.h"
#include "ui/behavior/list_view.h"
#include "ui/behavior/script_sort.h"
#include "ui/controls/list_tree_helpers.h"

namespace vyr::ui {

namespace {

// One script-callable member. Invoke checks the argument count against minArgs and maxArgs before
// a method's code runs, so that code may read its first minArgs arguments without testing for
// them; optional ones need a default. Feeding is a property and checks its own count.
struct TreeMember {
  const char16_t* name;
  DISPID id;
  UINT minArgs, maxArgs;
};
// GetDispID takes the first row whose name matches and Invoke the last whose id matches, so names
// and ids must both stay unique here. A new method needs a row in this table as well as a case in
// Invoke; without the row it is answered as unknown.
const TreeMember kMembers[] = {
    {u"Initialize", TreeView::kInitialize, 0, 1},
    {u"AddItem", TreeView::kAddItem, 8, 8},
    {u"RemoveItem", TreeView::kRemoveItem, 1, 1},
    {u"Reset", TreeView::kReset, 0, 0},
    {u"Set", TreeView::kSet, 2, 4},
    {u"Get", TreeView::kGet, 1, 5},
    {u"Redraw", TreeView::kRedraw, 0, 1},
    {u"BeginItemLabelEdit", TreeView::kBeginItemLabelEdit, 1, 1},
    {u"EndItemLabelEdit", TreeView::kEndItemLabelEdit, 2, 2},
    {u"EnsureItemIsVisible", TreeView::kEnsureItemIsVisible, 1, 1},
    {u"ExpandItem", TreeView::kExpandItem, 1, 2},
    {u"CollapseItem", TreeView::kCollapseItem, 1, 2},
    {u"ToggleItem", TreeView::kToggleItem, 1, 1},
    {u"SelectItem", TreeView::kSelectItem, 1, 1},
    {u"SelectItemAsDropTarget", TreeView::kSelectItemAsDropTarget, 1, 1},
    {u"AutoSort", TreeView::kAutoSort, 3, 3},
    {u"Sort", TreeView::kSort, 3, 3},
    {u"HitTest", TreeView::kHitTest, 2, 2},
    {u"GetScrollRange", TreeView::kGetScrollRange, 0, 0},
    {u"GetScrollPosition", TreeView::kGetScrollPosition, 0, 0},
    {u"SetScrollPosition", TreeView::kSetScrollPosition, 1, 1},
    {u"RemoveItemChildren", TreeView::kRemoveItemChildren, 1, 1},
    {u"SetItemFirstVisible", TreeView::kSetItemFirstVisible, 1, 1},
    {u"ScrollToLastChild", TreeView::kScrollToLastChild, 1, 1},
    {u"Feeding", TreeView::kFeeding, 0, 1},
};

// A missing argument reads as empty text, which contains no keyword. That is how optional words
// work: ExpandItem with one argument finds no "expandpartial" and takes the plain code.
std::string ArgText(DISPPARAMS* params, UINT i) {
  const VARIANT* v = MemberArg(params, i);
  return v == nullptr ? std::string() : platform::html::VariantText(*v);
}

std::u16string ArgWide(DISPPARAMS* params, UINT i) { return platform::html::Utf8ToUtf16(ArgText(params, i)); }

// A missing argument counts as false, so an optional flag left out is off.
bool ArgBool(DISPPARAMS* params, UINT i) {
  const VARIANT* v = MemberArg(params, i);
  return v != nullptr && VariantToBool(*v);
}

// Only the text is lowered, so the word has to be passed in lower case already.
bool KeywordNoCase(const std::string& text, const char* word) { return HasKeyword(platform::ToLowerAscii(text), word); }

// A result object: Success when `outcome` is non-zero (ErrorCode 0, else 2).
CVYRDispatchEx* Result(ElementBehavior* owner, bool outcome) {
  return VYRCreateReturnObject(owner->ContainerWindow(), outcome ? 1 : 0, 1, 0xFFFFFFFFu, 0);
}

// Takes over the caller's reference in both cases: it moves into the result, or is released when
// the caller wants no result. The object must not be touched afterwards. VariantInit does not free
// an old value, so the result must hold nothing that needs clearing. A null object, a failed
// creation, becomes E_OUTOFMEMORY.
HRESULT Answer(CVYRDispatchEx* object, VARIANT* result) {
  if (object == nullptr) return E_OUTOFMEMORY;
  if (result != nullptr) {
    VariantInit(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = object;  // takes the creation reference
  } else {
    object->Release();
  }
  return S_OK;
}

// A null item gives a failed result without "Item", so callers can pass the outcome of a search
// straight in. The root has a real handle like other items and is answered with success.
HRESULT AnswerItem(ElementBehavior* owner, const TreeItem* item, VARIANT* result) {
  CVYRDispatchEx* made = Result(owner, item != nullptr && item->handle != 0);
  if (made != nullptr && item != nullptr) VYRReturnAddUInt(made, u"Item", item->handle);
  return Answer(made, result);
}

// The states of an item as words, in the order script reads them.
std::string StateWords(uint32_t state) {
  // The spelling "expandparcial" is what script reads here and what InvokeSet accepts for
  // "itemstate", so the two tables have to agree. An item with the cut and selected bits gives
  // "cut selected"; no listed bit gives empty text.
  const std::pair<const char*, uint32_t> words[] = {{"cut", kTreeStateCut}, {"drophilited", kTreeStateDropHilited},
                                                    {"expanded", kTreeStateExpanded},
                                                    {"expandedonce", kTreeStateExpandedOnce},
                                                    {"expandparcial", kTreeStateExpandPartial},
                                                    {"selected", kTreeStateSelected}};
  std::string out;
  for (const auto& w : words) {
    if ((state & w.second) == 0) continue;
    if (!out.empty()) out += ' ';
    out += w.first;
  }
  return out;
}

// A strict order: texts that differ only in case are not less than each other either way. The
// stable sort depends on that, and so does the place Insert finds for kInsertSort.
bool LessNoCase(std::u16string_view a, std::u16string_view b) { return platform::CompareNoCase(a, b) < 0; }

}  // namespace

// Reset builds the root and the spacer, so root_ can be used without a test from here on. Reset
// looks at root_ before it has made one, so the member has to start as null.
TreeView::TreeView(ElementBehavior* owner) : owner_(owner) { Reset(); }

// The native control goes first, while the items still exist. The script values are then cleared
// by hand: a VARIANT has no destructor, so destroying the map alone would leak the strings and
// objects in them.
TreeView::~TreeView() {
  DestroyNative();
  for (auto& entry : items_) {
    for (auto& value : entry.second->values) VariantClear(&value.second);
  }
}

// The item belongs to items_; the pointers in parent, children, root_ and selected_ are borrowed
// and end with the table's entry. The new item is not linked anywhere yet: the caller sets its
// parent and puts it in a child list.
TreeItem* TreeView::NewItem() {
  auto item = std::make_unique<TreeItem>();
  item->handle = nextHandle_++;
  if (nextHandle_ == 0) nextHandle_ = 0x1000;  // handles never wrap onto 0, the root's name
  TreeItem* made = item.get();
  items_[made->handle] = std::move(item);
  return made;
}

// Empties the tree in three steps: the top-level subtrees are forgotten with "onitemremove"
// events, whatever is left in the table is dropped silently, and a fresh root and spacer are made.
// The constructor uses only the last step, as there is no root to empty yet.
void TreeView::Reset() {
  if (root_ != nullptr) {
    // A copy, because the loop takes entries out of the root's own list while it runs.
    std::vector<TreeItem*> top = root_->children;
    for (TreeItem* c : top) {
      if (!c->spacer && Find(c->handle) == c) {
        // Off the root's list before the events fire, so a handler that walks the tree no longer
        // meets this subtree, though its handles are still found in the table.
        root_->children.erase(std::remove(root_->children.begin(), root_->children.end(), c), root_->children.end());
        Forget(c, true);
      }
    }
  }
  // Still in the table are the old root and spacer and anything a handler added during the events
  // above; their values need the same clearing by hand.
  for (auto& entry : items_) {
    for (auto& value : entry.second->values) VariantClear(&value.second);
  }
  // Destroys the old root and spacer too, so root_, spacer_ and selected_ dangle until they are
  // set again just below. No page code may run in between.
  items_.clear();
  selected_ = nullptr;
  // nextHandle_ is not set back, so items made after a reset get new numbers and a handle script
  // kept from before does not name one of them.
  root_ = NewItem();
  root_->root = true;
  root_->state = kTreeStateExpanded | kTreeStateExpandedOnce;
  // A placeholder that ends the root's child list. It is a real entry in the table with a handle,
  // so code that walks children, selects, deletes or inserts has to test for it.
  spacer_ = NewItem();
  spacer_->spacer = true;
  spacer_->parent = root_;
  root_->children.push_back(spacer_);
}

// The test of whether an item still exists. Page handlers can delete items, so code that fires an
// event keeps the handle and looks the item up again instead of trusting its pointer.
TreeItem* TreeView::Find(uint32_t handle) const {
  auto found = items_.find(handle);
  return found == items_.end() ? nullptr : found->second.get();
}

// Accepts the word "root", the number 0 for the root as well, or a decimal handle. "4100" looks up
// handle 4100, while "abc" and empty text have no leading digits and give null. Callers must
// expect null, and may also get the root or the spacer.
TreeItem* TreeView::ItemArg(const VARIANT* value) const {
  if (value == nullptr) return nullptr;
  const std::string text = platform::html::VariantText(*value);
  if (KeywordNoCase(text, "root")) return root_;
  char* end = nullptr;
  const unsigned long handle = std::strtoul(text.c_str(), &end, 10);
  // strtoul returns 0 when it reads no digits, and 0 names the root. Without this test arbitrary
  // text would be taken for the root.
  if (end == text.c_str()) return nullptr;
  return handle == 0 ? root_ : Find(static_cast<uint32_t>(handle));
}

// Puts a new item among the parent's children: first, last, by text, or right behind the sibling
// whose handle is in `after`. Null means refused, and nothing has been created then, because
// NewItem is called only after the place is known. No event is fired.
TreeItem* TreeView::Insert(TreeItem* parent, uint32_t after, const std::u16string& text) {
  // This code overrides the parent given: the item becomes the last top-level one.
  if (after == kInsertRoot) {
    parent = root_;
    after = kInsertLast;
  }
  if (parent == nullptr) parent = root_;
  if (parent->spacer) return nullptr;
  auto& siblings = parent->children;
  // The spacer stays the root's last child.
  const auto end = parent == root_ ? std::find(siblings.begin(), siblings.end(), spacer_) : siblings.end();
  auto at = end;
  if (after == kInsertFirst) {
    at = siblings.begin();
  } else if (after == kInsertSort) {
    // Goes before the first sibling with a greater text, and so behind equal ones: "b" into "a",
    // "B", "c" lands before "c". The siblings are expected to be in ascending order already;
    // nothing is re-sorted here.
    at = std::find_if(siblings.begin(), end, [&](const TreeItem* s) { return LessNoCase(text, s->text); });
  } else if (after != kInsertLast) {
    // The handle must name a child of this very parent. A stale handle, an item from another
    // branch or the spacer refuses the insert instead of falling back to the end.
    TreeItem* sibling = Find(after);
    if (sibling == nullptr || sibling->parent != parent || sibling->spacer) return nullptr;
    at = std::find(siblings.begin(), siblings.end(), sibling) + 1;
  }
  const size_t position = static_cast<size_t>(at - siblings.begin());
  TreeItem* item = NewItem();
  item->parent = parent;
  item->text = text;
  siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(position), item);
  return item;
}

// Removes an item with everything below it: collect the handles, mark them, tell the page, then
// erase. Answers to "onitemremove" are ignored, so a handler can't stop the removal. Callers keep
// the root and the spacer out of the events, but they are tested here as well.
void TreeView::Forget(TreeItem* item, bool announce) {
  // The subtree by handles: the page's handlers may change the tree while they hear it.
  std::vector<uint32_t> handles;
  // Parents are listed before their children. For A with children B and C the list is A, B, C:
  // events go out in that order, and the erasing loop runs backwards as C, B, A.
  std::function<void(const TreeItem*)> collect = [&](const TreeItem* at) {
    handles.push_back(at->handle);
    for (const TreeItem* c : at->children) collect(c);
  };
  collect(item);
  // Makes Delete refuse these items while their events run, so a handler that removes the item it
  // is being told about does not start a second removal. The lookups can't fail here, since no
  // page code has run since the handles were collected.
  for (uint32_t h : handles) Find(h)->going = true;
  if (announce) {
    for (uint32_t h : handles) {
      // Looked up afresh for each event, as an earlier handler may have removed this item by
      // another way.
      TreeItem* at = Find(h);
      if (at != nullptr && !at->root && !at->spacer) FirePage("onitemremove", at, false, false);
    }
  }
  // Children before their parents, each taken off its parent's list while that still exists.
  for (auto h = handles.rbegin(); h != handles.rend(); ++h) {
    TreeItem* at = Find(*h);
    if (at == nullptr) continue;
    if (at->parent != nullptr && Find(at->parent->handle) == at->parent) {
      auto& siblings = at->parent->children;
      // Finds nothing to remove when Reset has already taken the item off the root's list, which
      // does no harm.
      siblings.erase(std::remove(siblings.begin(), siblings.end(), at), siblings.end());
    }
    // The selection simply ends: no selection event is fired for an item that is removed.
    if (selected_ == at) selected_ = nullptr;
    for (auto& value : at->values) VariantClear(&value.second);
    items_.erase(*h);
  }
}

// Sends the page one flat array: handle and custom text of the new item, the same for the old one,
// then the cause. With no item selected before, the old pair is left out, so the array has three
// entries instead of five and the cause comes third.
void TreeView::FireSelection(const char* event, TreeItem* now, TreeItem* before, const char* cause, bool later,
                             bool* cancel) {
  VYRJSArray list;
  for (TreeItem* at : {now, before}) {
    if (at == nullptr) continue;
    JSArrayInsertUInt(&list, at->handle, kJSArrayAppend);
    JSArrayAddString(&list, at->custom.c_str());
  }
  JSArrayAddString(&list, cause);
  VARIANT data, answer;
  VariantInit(&data);
  VariantInit(&answer);
  JSArrayToVariant(&list, &data);
  // A later event gets no place for an answer, so only an immediate one can be cancelled.
  const bool fired = owner_->FireEvent(event, later ? ElementBehavior::FireMode::kLater : ElementBehavior::FireMode::kNow,
                                       &data, later ? nullptr : &answer);
  // No answer, or an empty or null one, lets the change go on; only a value that converts to true
  // cancels it.
  if (cancel != nullptr) *cancel = fired && answer.vt != VT_EMPTY && answer.vt != VT_NULL && VariantToBool(answer);
  VariantClear(&data);
  VariantClear(&answer);
}

// Asks the page with "onitemselectionchanging", moves the selection, then reports it with
// "onitemselectionchanged". False means the item can't be selected, the page refused, or the item
// vanished while the page was asked.
bool TreeView::Select(TreeItem* item, const char* cause) {
  // The hidden root and the spacer are never selected, and nobody is asked.
  if (item == nullptr || item->root || item->spacer) return false;
  TreeItem* before = selected_;
  // Selecting the selected item again succeeds without events or repainting.
  if (before == item) return true;
  // Taken before the event, because the item may be gone when the handler returns and its handle
  // could then no longer be read from it.
  const uint32_t handle = item->handle;
  bool keepOld = false;
  FireSelection("onitemselectionchanging", item, before, cause, false, &keepOld);
  item = Find(handle);
  if (keepOld || item == nullptr) return false;
  if (before != nullptr && Find(before->handle) != before) before = nullptr;  // gone meanwhile
  // Cleared on the whole table and not only on the old item: "itemstate" in InvokeSet can set this
  // bit on an item without moving selected_.
  for (auto& entry : items_) entry.second->state &= ~kTreeStateSelected;
  item->state |= kTreeStateSelected;
  selected_ = item;
  owner_->Invalidate();
  FireSelection("onitemselectionchanged", item, before, cause, true, nullptr);
  return true;
}

// The removal used by script. A true result means the item and its subtree were forgotten and the
// page was told of them; root, spacer and items already being removed are refused. Items other
// than the root have a parent, so it is read without a test.
bool TreeView::Delete(TreeItem* item) {
  if (item == nullptr || item->root || item->spacer || item->going) return false;
  const uint32_t parentHandle = item->parent->handle;
  Forget(item, true);
  // A parent left without children folds and forgets it was ever opened (the page's handlers
  // may have taken the parent away meanwhile).
  TreeItem* parent = Find(parentHandle);
  if (parent != nullptr && parent != root_ && parent->children.empty()) {
    // The combined code equals neither plain kTreeCollapse nor kTreeExpand, so NotifyExpand asks
    // and tells the page nothing. Only the state bits change, and the next opening counts as a
    // first one again.
    NotifyExpand(parent, kTreeCollapseReset | kTreeCollapse);
  }
  return true;
}

// childrenMode overrides the real list: 2 says yes even while there are none, so an item can show
// a button and be opened before it is filled; 1 says no whatever the list holds; 0 goes by the
// list. The root's spacer counts as a child here.
bool TreeView::HasChildren(const TreeItem* item) const {
  if (item->childrenMode == 2) return true;
  if (item->childrenMode == 1) return false;
  return !item->children.empty();
}

// Changes the state without asking the page; NotifyExpand wraps it with the events. Opening gives
// 1 even if the item was open already, a plain collapse gives 1 only if it was open, and a
// collapse with reset gives 1 regardless. Callers repaint on a non-zero result.
int TreeView::Expand(TreeItem* item, uint32_t code) {
  // The two low bits choose the action; the partial and reset flags are tested separately on the
  // full code.
  const uint32_t action = code & 0x3;
  if (action == kTreeExpand) {
    if (!HasChildren(item)) return 0;
    item->state |= kTreeStateExpanded | kTreeStateExpandedOnce;
    if (code & kTreeExpandPartial) item->state |= kTreeStateExpandPartial;
    return 1;
  }
  if (action == kTreeCollapse) {
    const bool was = (item->state & kTreeStateExpanded) != 0;
    item->state &= ~(kTreeStateExpanded | kTreeStateExpandPartial);
    if (code & kTreeCollapseReset) {
      item->state &= ~kTreeStateExpandedOnce;
      // A copy, since Forget takes each child out of the item's own list. These removals do reach
      // the page as "onitemremove".
      std::vector<TreeItem*> children = item->children;
      for (TreeItem* c : children) {
        if (Find(c->handle) == c) Forget(c, true);
      }
      return 1;
    }
    return was ? 1 : 0;
  }
  // Neither action: nothing changes. NotifyExpand has already turned a toggle into one of the two
  // above.
  return 0;
}

// Fires an item event at once with handle and custom text, plus the first-expansion flag when
// asked for, and returns true when the page answered with a true value. The "before" events treat
// that as a refusal; for the others the return value is ignored.
bool TreeView::FirePage(const char* event, TreeItem* item, bool withFirstFlag, bool firstExpansion) {
  VYRJSArray list;
  JSArrayInsertUInt(&list, item->handle, kJSArrayAppend);
  JSArrayAddString(&list, item->custom.c_str());
  if (withFirstFlag) JSArrayInsertBool(&list, firstExpansion ? 1 : 0, kJSArrayAppend);
  VARIANT data, answer;
  VariantInit(&data);
  VariantInit(&answer);
  JSArrayToVariant(&list, &data);
  const bool fired = owner_->FireEvent(event, ElementBehavior::FireMode::kNow, &data, &answer);
  const bool cancelled = fired && answer.vt != VT_EMPTY && answer.vt != VT_NULL && VariantToBool(answer);
  VariantClear(&data);
  VariantClear(&answer);
  return cancelled;
}

// The way in for script calls and clicks: resolve a toggle, ask the page, change the state through
// Expand, tell the page. Returns 0 when the page refused or nothing changed. While Feeding is on,
// both the question and the report are skipped, so a page can fill and open items without being
// called back.
int TreeView::NotifyExpand(TreeItem* item, uint32_t code) {
  if (item == nullptr || item->spacer) return 0;
  const bool expanded = (item->state & kTreeStateExpanded) != 0;
  const bool once = (item->state & kTreeStateExpandedOnce) != 0;
  // Resolved before the tests below, which compare the complete code. A code with the partial or
  // reset flag added matches none of them and goes through without the before and after events.
  if (code == kTreeToggle) code = expanded ? kTreeCollapse : kTreeExpand;
  const uint32_t handle = item->handle;
  if (!feeding_) {
    // The page is asked only if the item is open, while opening asks even when it is open already.
    if (code == kTreeCollapse && expanded && FirePage("onitembeforecollapse", item, false, false)) return 0;
    // Fired before Expand tests HasChildren, so a handler can add the first children here and the
    // item still opens. The flag is true while the item has not been opened since it was made or
    // last reset.
    if (code == kTreeExpand && FirePage("onitembeforeexpand", item, true, !once)) return 0;
    // The page's handler may have deleted the item.
    item = Find(handle);
    if (item == nullptr) return 0;
  }
  const int result = Expand(item, code);
  if (!feeding_) {
    if (code == kTreeCollapse && expanded) FirePage("onitemaftercollapse", item, false, false);
    if (code == kTreeExpand) FirePage("onitemafterexpand", item, false, false);
  }
  return result;
}

// Sorts by text, ignoring case, without calling the page. The root's range ends at the spacer,
// which therefore keeps its place at the end.
void TreeView::SortChildren(TreeItem* parent, bool descending, bool recursive) {
  auto& siblings = parent->children;
  const auto end = parent == root_ ? std::find(siblings.begin(), siblings.end(), spacer_) : siblings.end();
  // Descending swaps the two sides instead of reversing the list, so equal texts keep their order:
  // "a", "B", "b" becomes "B", "b", "a".
  std::stable_sort(siblings.begin(), end, [descending](const TreeItem* a, const TreeItem* b) {
    return descending ? LessNoCase(b->text, a->text) : LessNoCase(a->text, b->text);
  });
  if (recursive) {
    for (TreeItem* c : siblings) {
      if (!c->spacer) SortChildren(c, descending, true);
    }
  }
}

// The control's client area when there is one, otherwise the element's size at origin 0, 0. If
// neither can be had the rectangle is empty, and VisibleRowCount then counts no rows.
RECT TreeView::ClientBox() const {
  RECT client{};
  if (native_ != nullptr && GetClientRect(native_, &client)) return client;
  platform::ComPtr<IDispatch> element;
  ElementClientRect box;
  if (owner_ != nullptr && owner_->Element(&element) && GetElementClientRect(element.Get(), &box))
    client = RECT{0, 0, box.width, box.height};
  return client;
}

// Only whole rows count: with a client bottom of 50 and rows ending at 20, 40 and 60 the answer is
// 2.
int32_t TreeView::VisibleRowCount() const {
  // Rows have heights of their own, so count the rows shown from the first one the view
  // starts at that end within the client area (the control's count is in its one-pixel
  // base rows).
  const int32_t bottom = ClientBox().bottom;
  int32_t count = 0;
  if (native_ != nullptr) {
    for (auto item = reinterpret_cast<HTREEITEM>(SendMessageA(native_, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
         item != nullptr;
         item = reinterpret_cast<HTREEITEM>(SendMessageA(native_, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(item)))) {
      const TreeItem* shown = ItemOfNative(item);
      // Control rows without an item of this table, the root and the spacer are passed over, but
      // the walk goes on behind them.
      if (shown == nullptr || shown->spacer || shown->root) continue;
      // TVM_GETITEMRECT uses one buffer both ways: it reads the item handle from the start of the
      // rectangle and overwrites it with the answer. The handle must be written again for each
      // item. FALSE asks for the whole row and not just its text.
      RECT at{};
      *reinterpret_cast<HTREEITEM*>(&at) = item;
      if (!SendMessageA(native_, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&at)) || at.bottom > bottom) break;
      ++count;
    }
    return count;
  }
  // Without the control there is no scrolling, so the count starts at the first row of the tree.
  for (const Row& row : VisibleRows()) {
    if (row.top + row.height > bottom) break;
    ++count;
  }
  return count;
}

// Lays out the rows shown when there is no control: depth first, the children of open items only,
// each top being the sum of the heights above. An open A of height 30 starts at 0, its child at 30
// with depth 1. The rows hold borrowed item pointers, so the list is good only until the tree
// changes.
std::vector<TreeView::Row> TreeView::VisibleRows() const {
  std::vector<Row> rows;
  int32_t top = 0;
  std::function<void(const TreeItem*, int32_t)> walk = [&](const TreeItem* parent, int32_t depth) {
    for (TreeItem* c : parent->children) {
      if (c->spacer) continue;
      // A height of 0 or less means none was set, and the default is used.
      const int32_t h = c->height > 0 ? c->height : kRowHeight;
      rows.push_back(Row{c, depth, top, h});
      top += h;
      if (c->state & kTreeStateExpanded) walk(c, depth + 1);
    }
  };
  walk(root_, 0);
  return rows;
}

// Draws the tree for an element without the control, from the same rows and part rectangles that
// Click uses, so what is drawn and what is hit agree. A change to the row layout has to be made
// for both.
void TreeView::Paint(HDC dc, int width, int height, uint32_t back, uint32_t fore) {
  // The style colours are read once and kept; later paints reuse them while colorsRead_ stays set.
  if (!colorsRead_ && owner_ != nullptr) {
    ReadListTreeStyleProperties(&colors_, *owner_);
    colorsRead_ = true;
  }
  const uint32_t selectedBack = ListTreeFirstColor(colors_.colors[kListTreeItemSelected], 0xFF3399FF);
  gdi::FillRectColor(dc, RECT{0, 0, width, height}, back);
  SetBkMode(dc, 1);  // TRANSPARENT
  for (const Row& row : VisibleRows()) {
    // Rows come from top to bottom, so the first one below the area ends the drawing.
    if (row.top >= height) break;
    const TreeItem* item = row.item;
    const bool selected = (item->state & kTreeStateSelected) != 0;
    const TreeItemParts parts = TreeItemPartRects(RECT{0, row.top, width, row.top + row.height}, row.depth,
                                                  item->button, item->image, false);
    const int32_t rowLeft = row.depth * kTreeIndent;
    // The band starts one indent to the right of the row's own left edge: at depth 2 that is three
    // indents in, leaving the button's column unmarked.
    if (selected) gdi::FillRectColor(dc, RECT{rowLeft + kTreeIndent, row.top, width, row.top + row.height}, selectedBack);
    const uint32_t ink = selected ? 0xFFFFFFFF : fore;
    if (parts.hasButton && HasChildren(item)) {
      // A 9-pixel box with a minus, and a plus while folded.
      const int32_t cx = (parts.button.left + parts.button.right) / 2, cy = (parts.button.top + parts.button.bottom) / 2;
      // Right and bottom edges are exclusive, so the box is 9 pixels wide. With cx = 10 it covers
      // 6 to 14, and the minus below covers 8 to 12, centred in it.
      const RECT box{cx - 4, cy - 4, cx + 5, cy + 5};
      gdi::FillRectColor(dc, RECT{box.left, box.top, box.right, box.top + 1}, fore);
      gdi::FillRectColor(dc, RECT{box.left, box.bottom - 1, box.right, box.bottom}, fore);
      gdi::FillRectColor(dc, RECT{box.left, box.top, box.left + 1, box.bottom}, fore);
      gdi::FillRectColor(dc, RECT{box.right - 1, box.top, box.right, box.bottom}, fore);
      gdi::FillRectColor(dc, RECT{cx - 2, cy, cx + 3, cy + 1}, fore);
      if ((item->state & kTreeStateExpanded) == 0) gdi::FillRectColor(dc, RECT{cx, cy - 2, cx + 1, cy + 3}, fore);
    }
    // The colours are ARGB but GDI wants red in the lowest byte, so red and blue change places and
    // alpha is dropped: 0xFF3399FF becomes 0x00FF9933.
    SetTextColor(dc, ((ink >> 16) & 0xFF) | (ink & 0xFF00) | ((ink & 0xFF) << 16));
    RECT cell = parts.text;
    // DT_NOPREFIX keeps an '&' in an item's text as a character; otherwise it would underline the
    // next one.
    DrawTextW(dc, item->text.c_str(), static_cast<int>(item->text.size()), &cell,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
}

// Goes by the row alone, so a point right of the text still finds the item. Bottom edges are
// exclusive: a y on the border belongs to the lower row. On false the two outputs are left as they
// were.
bool TreeView::DragItemAt(int x, int y, uint32_t* handle, std::string* custom) const {
  if (x < 0) return false;
  for (const Row& row : VisibleRows()) {
    if (y < row.top || y >= row.top + row.height) continue;
    *handle = row.item->handle;
    *custom = row.item->custom;
    return true;
  }
  return false;
}

// One click does one of three things: toggle the item, select it, or nothing when it falls left of
// the item's parts. Coordinates are the element's, with the rows starting at 0.
void TreeView::Click(int x, int y, bool doubleClick) {
  for (const Row& row : VisibleRows()) {
    if (y < row.top || y >= row.top + row.height) continue;
    TreeItem* item = row.item;
    // No width is passed to Click, so the row gets a right edge far beyond a real element; the
    // point is then tested against parts laid out as in Paint.
    const TreeItemParts parts = TreeItemPartRects(RECT{0, row.top, 1 << 20, row.top + row.height}, row.depth,
                                                  item->button, item->image, false);
    RECT part{};
    const int hit = TreeItemPartAt(parts, POINT{x, y}, &part);
    // Part 0 is taken for the button. Without children no button box is drawn, and a click there
    // falls through to selecting.
    const bool onButton = hit == 0 && HasChildren(item);
    // A double click toggles wherever on the row it lands. A refusal by the page gives 0 and no
    // repaint.
    if (onButton || doubleClick) {
      if (NotifyExpand(item, kTreeToggle)) owner_->Invalidate();
    } else if (hit >= 0 || x >= row.depth * kTreeIndent + kTreeIndent) {
      Select(item, "bymouse");
    }
    // Ends here because the page's handlers may have changed the tree, and the remaining rows
    // could point to items that are gone.
    return;
  }
}

// Names match exactly, case included: "AddItem" is found and "additem" is unknown. The words
// passed as arguments, by contrast, ignore case.
HRESULT TreeView::GetDispID(const std::u16string& name, DISPID* id) const {
  for (const TreeMember& m : kMembers) {
    if (name == m.name) {
      *id = m.id;
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

const char16_t* TreeView::MemberName(DISPID id) const {
  for (const TreeMember& m : kMembers) {
    if (m.id == id) return m.name;
  }
  return nullptr;
}

// Runs a script call in a fixed order: find the member, serve the Feeding property, check the call
// kind and the argument count, offer the call to the native control, and only then use the code
// below. Failures of the tree itself come back as result objects with S_OK; error codes are for
// malformed calls and failed creation.
HRESULT TreeView::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  const TreeMember* member = nullptr;
  for (const TreeMember& m : kMembers) {
    if (m.id == id) member = &m;
  }
  if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (flags & 0x4000) return DISP_E_UNKNOWNINTERFACE;  // no construction
  const UINT count = params != nullptr ? params->cArgs : 0;
  // Handled before the method check below, which would turn a property access away. Calling
  // Feeding as a method is answered as member not found.
  if (id == kFeeding) {
    if (flags & DISPATCH_PROPERTYPUT) {
      if (count < 1) return DISP_E_BADPARAMCOUNT;
      feeding_ = ArgBool(params, 0);
      return S_OK;
    }
    if ((flags & DISPATCH_PROPERTYGET) == 0) return DISP_E_MEMBERNOTFOUND;
    if (result != nullptr) {
      VariantInit(result);
      result->vt = VT_BOOL;
      result->boolVal = feeding_ ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return S_OK;
  }
  if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  if (count < member->minArgs || count > member->maxArgs) return DISP_E_BADPARAMCOUNT;
  if (result != nullptr) VariantInit(result);
  // With a control, NativeMember has the first say. What it leaves unhandled goes on to the code
  // below, which works on the items alone, so a case there may run with or without a control.
  if (native_ != nullptr) {
    bool handled = false;
    const HRESULT hr = NativeMember(id, params, result, &handled);
    if (handled) return hr;
  }
  switch (id) {
    case kInitialize:
    case kRedraw:
      owner_->Invalidate();
      return Answer(Result(owner_, true), result);
    case kAddItem: {
      TreeItem* parent = ItemArg(MemberArg(params, 0));
      // An unknown parent keeps the error code of a failed result, unlike an insert refused
      // further down.
      if (parent == nullptr) return Answer(Result(owner_, false), result);
      uint32_t after = kInsertLast;
      const VARIANT* afterArg = MemberArg(params, 1);
      const std::string afterText = ArgText(params, 1);
      // A string may be a keyword or a handle written as text. The number counts only when it
      // fills the whole string, so "4098" is a sibling's handle while an unknown word leaves the
      // item last. The argument itself is present, since AddItem demands eight.
      if (afterArg->vt == VT_BSTR) {
        if (KeywordNoCase(afterText, "first")) after = kInsertFirst;
        if (KeywordNoCase(afterText, "last")) after = kInsertLast;
        if (KeywordNoCase(afterText, "root")) after = kInsertRoot;
        if (KeywordNoCase(afterText, "sort")) after = kInsertSort;
        char* end = nullptr;
        const unsigned long number = std::strtoul(afterText.c_str(), &end, 10);
        if (end != afterText.c_str() && *end == '\0') after = static_cast<uint32_t>(number);
      } else {
        after = static_cast<uint32_t>(MemberArgInt(params, 1));
      }
      TreeItem* item = Insert(parent, after, ArgWide(params, 2));
      if (item != nullptr) {
        // Options are words in one string and only those present change something; without
        // "children:yes" or "children:no" the item goes by its real child list.
        const std::string options = ArgText(params, 3);
        if (KeywordNoCase(options, "children:yes")) item->childrenMode = 2;
        else if (KeywordNoCase(options, "children:no")) item->childrenMode = 1;
        if (KeywordNoCase(options, "disable:button")) item->button = false;
        if (KeywordNoCase(options, "disable:image")) item->image = false;
        if (KeywordNoCase(options, "indent:no")) item->indent = false;
        item->header = KeywordNoCase(options, "header:yes");
        item->parentFlag = KeywordNoCase(options, "parent:yes");
        item->child = KeywordNoCase(options, "child:yes");
        item->fullLine = KeywordNoCase(options, "fullline:yes");
        // 0 or less leaves the row at the default height, see VisibleRows.
        item->height = MemberArgInt(params, 4);
        item->custom = ArgText(params, 5);
        ImageListStrip(MemberArg(params, 6), &item->imageStrip, &item->imageWidth, &item->imageHeight);
        item->imageIndex = MemberArgInt(params, 7);
        owner_->Invalidate();
      }
      CVYRDispatchEx* made = Result(owner_, item != nullptr);
      if (made != nullptr && item != nullptr) VYRReturnAddUInt(made, u"Item", item->handle);
      if (made != nullptr) made->errorCode = 0;  // a refused insert is no error, only no item
      return Answer(made, result);
    }
    case kRemoveItem: {
      const bool removed = Delete(ItemArg(MemberArg(params, 0)));
      if (removed) owner_->Invalidate();
      return Answer(Result(owner_, removed), result);
    }
    case kRemoveItemChildren: {
      TreeItem* item = ItemArg(MemberArg(params, 0));
      bool removed = false;
      // Takes the first child each round and looks the parent up again, because handlers of
      // "onitemremove" may remove the parent or change its list. For the root the loop ends at the
      // spacer, which has to stay.
      while (item != nullptr && !item->children.empty()) {
        TreeItem* first = item->children.front();
        if (first->spacer) break;
        const uint32_t handle = item->handle;
        removed = Delete(first) || removed;
        item = Find(handle);
      }
      if (removed) owner_->Invalidate();
      return Answer(Result(owner_, removed), result);
    }
    case kReset:
      Reset();
      owner_->Invalidate();
      return Answer(Result(owner_, true), result);
    case kSet:
      return InvokeSet(params, result);
    case kGet:
      return InvokeGet(params, result);
    case kExpandItem: {
      // With "expandpartial" the code is no longer plain kTreeExpand, so NotifyExpand opens the
      // item without asking or telling the page.
      const uint32_t code = KeywordNoCase(ArgText(params, 1), "expandpartial") ? kTreeExpandPartial | kTreeExpand
                                                                                : kTreeExpand;
      const int done = NotifyExpand(ItemArg(MemberArg(params, 0)), code);
      if (done) owner_->Invalidate();
      return Answer(Result(owner_, done != 0), result);
    }
    case kCollapseItem: {
      // With "collapsereset" the children are deleted as well. The page hears of their removal,
      // but not of the collapse.
      const uint32_t code = KeywordNoCase(ArgText(params, 1), "collapsereset") ? kTreeCollapseReset | kTreeCollapse
                                                                                : kTreeCollapse;
      const int done = NotifyExpand(ItemArg(MemberArg(params, 0)), code);
      if (done) owner_->Invalidate();
      return Answer(Result(owner_, done != 0), result);
    }
    case kToggleItem: {
      const int done = NotifyExpand(ItemArg(MemberArg(params, 0)), kTreeToggle);
      if (done) owner_->Invalidate();
      return Answer(Result(owner_, done != 0), result);
    }
    case kSelectItem:
      // A selection made by script passes "undefined" as its cause, where a click passes
      // "bymouse", so handlers can tell the two apart.
      return Answer(Result(owner_, Select(ItemArg(MemberArg(params, 0)), "undefined")), result);
    case kSelectItemAsDropTarget: {
      TreeItem* item = ItemArg(MemberArg(params, 0));
      const bool ok = item != nullptr && !item->root && !item->spacer;
      if (ok) {
        const uint32_t bit = id == kSelectItem ? kTreeStateSelected : kTreeStateDropHilited;
        // At most one item is the drop target after this: the bit is taken from the whole table
        // before it is set. The page is not asked or told.
        for (auto& entry : items_) entry.second->state &= ~bit;
        item->state |= bit;
        if (id == kSelectItem) selected_ = item;
        owner_->Invalidate();
      }
      return Answer(Result(owner_, ok), result);
    }
    case kEnsureItemIsVisible: {
      // Every folded ancestor opens, as the control does, without asking the page.
      TreeItem* item = ItemArg(MemberArg(params, 0));
      // Stops at the root, whose children are shown whatever its state.
      for (TreeItem* p = item != nullptr ? item->parent : nullptr; p != nullptr && !p->root; p = p->parent) {
        Expand(p, kTreeExpand);
      }
      owner_->Invalidate();
      return Answer(Result(owner_, item != nullptr), result);
    }
    case kAutoSort: {
      TreeItem* parent = ItemArg(MemberArg(params, 0));
      // The second argument asks for ascending order, hence the negation. The direction is stored
      // even when the parent is not found.
      sortDescending_ = !ArgBool(params, 1);
      if (parent != nullptr) SortChildren(parent, sortDescending_, ArgBool(params, 2));
      owner_->Invalidate();
      return Answer(Result(owner_, parent != nullptr), result);
    }
    case kSort: {
      TreeItem* parent = ItemArg(MemberArg(params, 0));
      const std::string function = ArgText(params, 1);
      if (parent == nullptr) return Answer(Result(owner_, false), result);
      const bool recursive = ArgBool(params, 2);
      // Sorts one child list with the page's function and then, if asked, the lists below it. The
      // function may alter the tree at each comparison, so the work is done on copies and the
      // result is fitted to what exists afterwards.
      std::function<void(TreeItem*)> sort = [&](TreeItem* p) {
        auto& siblings = p->children;
        std::vector<TreeItem*> items;
        for (TreeItem* c : siblings) {
          if (!c->spacer) items.push_back(c);
        }
        // The page sees custom texts; its function may change the tree, so items are kept by
        // handle and only those still there are put back.
        std::vector<uint32_t> handles;
        for (TreeItem* c : items) handles.push_back(c->handle);
        // The texts are copied up front, so a comparison needs no item that the function may have
        // deleted, and each item keeps one text for the whole sort.
        std::map<uint32_t, std::string> customs;
        for (TreeItem* c : items) customs[c->handle] = c->custom;
        MergeSortBy<uint32_t>(&handles, [&](const uint32_t& a, const uint32_t& b) {
          VARIANT va, vb;
          VariantInit(&va);
          VariantInit(&vb);
          platform::html::SetVariantText(&va, customs[a]);
          platform::html::SetVariantText(&vb, customs[b]);
          // The script function follows the usual convention: a negative number puts the first
          // text before the second.
          const bool less = ScriptCompare(*owner_, function, va, vb) < 0;
          VariantClear(&va);
          VariantClear(&vb);
          return less;
        });
        TreeItem* still = Find(p->handle);
        if (still == nullptr) return;
        // For children X, Y, Z sorted to Z, X, Y, with X deleted and W added by the function, the
        // new list is Z, Y, W. An item moved or removed meanwhile is left out, so no dead pointer
        // gets back into the list.
        std::vector<TreeItem*> sorted;
        for (uint32_t h : handles) {
          TreeItem* c = Find(h);
          if (c != nullptr && c->parent == still &&
              std::find(still->children.begin(), still->children.end(), c) != still->children.end()) {
            sorted.push_back(c);
          }
        }
        // Children the function added meanwhile keep their places after the sorted ones.
        for (TreeItem* c : still->children) {
          if (!c->spacer && std::find(sorted.begin(), sorted.end(), c) == sorted.end()) sorted.push_back(c);
        }
        // Both loops above skip the spacer, so it has to be put back or the root's list would lose
        // its end mark, which Insert and SortChildren search for.
        if (still == root_) sorted.push_back(spacer_);
        still->children = sorted;
        if (recursive) {
          // By handle again, since sorting one branch calls the page and may remove the next.
          for (uint32_t h : handles) {
            if (TreeItem* c = Find(h)) sort(c);
          }
        }
      };
      sort(parent);
      owner_->Invalidate();
      return Answer(Result(owner_, true), result);
    }
    case kHitTest: {
      // The row under x, y of the element; "Item" only when one is hit.
      const int32_t x = MemberArgInt(params, 0), y = MemberArgInt(params, 1);
      TreeItem* hit = nullptr;
      // Rows do not overlap, so at most one matches. There is no limit on the right: a point
      // beside the text still hits the row.
      for (const Row& row : VisibleRows()) {
        if (x >= 0 && y >= row.top && y < row.top + row.height) hit = row.item;
      }
      return AnswerItem(owner_, hit, result);
    }
    default:
      // Label editing and scrolling need the tree's window: without one they fail.
      return Answer(Result(owner_, false), result);
  }
}

// The first argument names what is set, in either case, and each name demands an exact argument
// count. An unknown name, a wrong count or a missing item leaves `ok` false, and script gets a
// failed result, not an exception.
HRESULT TreeView::InvokeSet(DISPPARAMS* params, VARIANT* result) {
  const std::string what = platform::ToLowerAscii(ArgText(params, 0));
  const UINT count = params->cArgs;
  bool ok = false;
  // Read for each name, although for "mode", "indent" and the colours this argument is no item;
  // those branches ignore it.
  TreeItem* item = count >= 2 ? ItemArg(MemberArg(params, 1)) : nullptr;
  if (what == "mode" && count == 2) {
    // Each word adds its style bit; with a leading '-' it takes the bit away.
    const std::pair<const char*, uint32_t> words[] = {
        {"checkboxes", 0x100},  {"fullrowselect", 0x1000}, {"buttons", 0x1},      {"buttonsatroot", 0x4},
        {"lines", 0x2},         {"nohscroll", 0x8000},     {"noscroll", 0x2000},  {"notooltips", 0x80},
        {"alwaysshowselection", 0x20}, {"singleexpand", 0x400}, {"hottracking", 0x200}};
    const std::string text = platform::ToLowerAscii(ArgText(params, 1));
    for (const auto& w : words) {
      // The form with '-' is tested first, so a word being taken away is not added as well. With
      // style 0x2, "buttons -lines" gives 0x1; bits whose word is not mentioned stay.
      if (HasKeyword(text, std::string("-") + w.first)) style_ &= ~w.second;
      else if (HasKeyword(text, w.first)) style_ |= w.second;
    }
    ok = true;
  } else if (what == "itemcheckstate" && count == 3) {
    if (item != nullptr) {
      // 2 stands for checked and 1 for unchecked; InvokeGet calls other values "undefined", the
      // answer for an item whose state was not set.
      item->stateImage = ArgBool(params, 2) ? 2 : 1;
      ok = true;
    }
  } else if (what == "itemexpando" && count == 4) {
    if (item != nullptr) {
      // Creates the slot if the name is new. An old value is cleared first so that its string or
      // object is freed, and VariantCopy then gives the item a value of its own, which Forget,
      // Reset or the destructor clears.
      VARIANT& slot = item->values[ArgText(params, 2)];
      VariantClear(&slot);
      VariantInit(&slot);
      ok = SUCCEEDED(VariantCopy(&slot, MemberArg(params, 3)));
    }
  } else if (what == "children" && count == 3) {
    if (item != nullptr) {
      const std::string word = platform::ToLowerAscii(ArgText(params, 2));
      // A word other than "yes" or "no" returns the item to going by its real child list.
      item->childrenMode = word == "no" ? 1 : word == "yes" ? 2 : 0;
      ok = true;
    }
  } else if (what == "itemtext" && count == 3) {
    if (item != nullptr) {
      item->text = ArgWide(params, 2);
      ok = true;
    }
  } else if (what == "itemimageindex" && count == 3) {
    if (item != nullptr) {
      item->imageIndex = MemberArgInt(params, 2);
      owner_->Invalidate();
      ok = true;
    }
  } else if (what == "itemcustom" && count == 3) {
    if (item != nullptr) {
      item->custom = ArgText(params, 2);
      ok = true;
    }
  } else if (what == "itemdescription" && count == 3) {
    if (item != nullptr) {
      item->description = ArgText(params, 2);
      ok = true;
    }
  } else if (what == "itemstate" && count == 3) {
    if (item != nullptr && !item->root) {
      const std::string words = platform::ToLowerAscii(ArgText(params, 2));
      const std::pair<const char*, uint32_t> states[] = {
          {"bold", kTreeStateBold}, {"cut", kTreeStateCut}, {"drophilited", kTreeStateDropHilited},
          {"expanded", kTreeStateExpanded}, {"expandparcial", kTreeStateExpandPartial},
          {"selected", kTreeStateSelected}};
      uint32_t set = 0;
      for (const auto& s : states) {
        if (HasKeyword(words, s.first)) set |= s.second;
      }
      // The words replace the whole set: a bit within 0xBE that is not named is cleared, bits
      // outside it stay. This writes the state directly, so no expansion or selection event is
      // fired.
      item->state = (item->state & ~0xBEu) | set;
      if (set & kTreeStateExpanded) item->state |= kTreeStateExpandedOnce;
      ok = true;
    }
  } else if (what == "itemselectedimageindex" && count == 3) {
    if (item != nullptr) {
      item->selectedImageIndex = MemberArgInt(params, 2);
      ok = true;
    }
  } else if (what == "iteminsertmark" && count == 3) {
    if (item != nullptr && !item->spacer) {
      // Kept as a handle, so removing the marked item leaves no dangling pointer. The root is
      // stored as 0, which is no item's handle.
      insertMark_ = item->root ? 0 : item->handle;
      insertMarkAfter_ = ArgBool(params, 2);
      ok = true;
    }
  } else if (what == "indent" && count == 2) {
    indent_ = std::max(MemberArgInt(params, 1), 0);
    ok = true;
  } else if ((what == "scrolltime" || what == "linecolor" || what == "insertmarkcolor") && count == 2) {
    // These answer what the control held before.
    CVYRDispatchEx* made = Result(owner_, true);
    // The old value goes into the answer before the new one overwrites it: with 100 stored,
    // setting -5 answers LastTime 100 and stores 0.
    if (what == "scrolltime") {
      if (made != nullptr) VYRReturnAddInt(made, u"LastTime", scrollTime_);
      scrollTime_ = std::max(MemberArgInt(params, 1), 0);
    } else {
      uint32_t& color = what == "linecolor" ? lineColor_ : insertMarkColor_;
      if (made != nullptr) VYRReturnAddInt(made, u"LastColor", static_cast<int32_t>(color));
      color = VariantToColorValue(*MemberArg(params, 1));
    }
    owner_->Invalidate();
    return Answer(made, result);
  } else if (what == "itemasimage" && count == 3) {
    // Only an image list object: the row becomes one cell of it.
    if (item != nullptr && !item->root && !item->spacer &&
        ImageListStrip(MemberArg(params, 2), &item->imageStrip, &item->imageWidth, &item->imageHeight)) {
      item->drawnAsImage = true;
      ok = true;
    }
  } else if (what == "itemheight" && count == 3) {
    if (item != nullptr) {
      item->height = MemberArgInt(params, 2);
      // An open item is folded and opened again through NotifyExpand, so unless Feeding is on the
      // page is asked and told as for a click, and may refuse either step.
      if (item->state & kTreeStateExpanded) {
        NotifyExpand(item, kTreeCollapse);
        if (TreeItem* again = Find(item->handle)) NotifyExpand(again, kTreeExpand);
      }
      ok = true;
    }
  }
  if (ok) owner_->Invalidate();
  return Answer(Result(owner_, ok), result);
}

// Picks the answer by argument count and then by name. What matches no pair falls through to a
// failed result at the end.
HRESULT TreeView::InvokeGet(DISPPARAMS* params, VARIANT* result) {
  if (result == nullptr) return S_OK;  // nothing asked for, nothing done
  const std::string what = platform::ToLowerAscii(ArgText(params, 0));
  const UINT count = params->cArgs;
  TreeItem* item = count >= 2 ? ItemArg(MemberArg(params, 1)) : nullptr;
  if (what == "itemexpando" && count == 3) {
    // The value itself, not a result object.
    VariantInit(result);
    // Null is the answer for an unknown item or name. A value found is copied over it, so script
    // owns its own copy and the item keeps the original.
    result->vt = VT_NULL;
    if (item != nullptr) {
      auto found = item->values.find(ArgText(params, 2));
      if (found != item->values.end()) VariantCopy(result, &found->second);
    }
    return S_OK;
  }
  // The items in the order they are shown, by the expanded bits alone; scrolling plays no part. An
  // item inside a folded branch is not in the list.
  auto visibleOrder = [&]() {
    std::vector<TreeItem*> order;
    std::function<void(TreeItem*)> walk = [&](TreeItem* parent) {
      for (TreeItem* c : parent->children) {
        if (c->spacer) continue;
        order.push_back(c);
        if (c->state & kTreeStateExpanded) walk(c);
      }
    };
    walk(root_);
    return order;
  };
  // One step forward or back, among the siblings or in the shown order. Null at either end: for
  // the second of two siblings, a step of 1 gives index 2, which equals the size. The root has no
  // parent and so no siblings, and an item hidden by a folded ancestor has no visible neighbours.
  auto relative = [&](TreeItem* of, int step, bool visible) -> TreeItem* {
    if (of == nullptr) return nullptr;
    std::vector<TreeItem*> list = visible ? visibleOrder() : (of->parent ? of->parent->children : std::vector<TreeItem*>());
    auto at = std::find(list.begin(), list.end(), of);
    if (at == list.end()) return nullptr;
    const std::ptrdiff_t index = (at - list.begin()) + step;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(list.size())) return nullptr;
    TreeItem* found = list[static_cast<size_t>(index)];
    // The last top-level item is followed by the spacer, which script must not receive, so it
    // counts as having no next sibling.
    return found->spacer ? nullptr : found;
  };
  if (count == 1) {
    if (what == "root") return AnswerItem(owner_, root_, result);
    if (what == "itemselected") return AnswerItem(owner_, selected_, result);
    if (what == "itemfirstvisible") {
      // The control's first row, as far as it is scrolled.
      if (native_ != nullptr) {
        Refresh();
        const auto first = reinterpret_cast<HTREEITEM>(SendMessageA(native_, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
        // If the control's first row belongs to no item here, the first item in the tree's own
        // order is answered instead.
        if (TreeItem* shown = ItemOfNative(first)) return AnswerItem(owner_, shown, result);
      }
      std::vector<TreeItem*> order = visibleOrder();
      return AnswerItem(owner_, order.empty() ? nullptr : order.front(), result);
    }
    if (what == "itemdrophilight") {
      TreeItem* hilited = nullptr;
      for (auto& entry : items_) {
        if (entry.second->state & kTreeStateDropHilited) hilited = entry.second.get();
      }
      return AnswerItem(owner_, hilited, result);
    }
    if (what == "insertmarkcolor" || what == "scrolltime" || what == "indent" || what == "itemvisiblecount") {
      CVYRDispatchEx* made = Result(owner_, true);
      if (made != nullptr) {
        if (what == "insertmarkcolor") VYRReturnAddInt(made, u"Color", static_cast<int32_t>(insertMarkColor_));
        if (what == "scrolltime") VYRReturnAddInt(made, u"Time", scrollTime_);
        if (what == "indent") VYRReturnAddInt(made, u"Indent", indent_);
        if (what == "itemvisiblecount") VYRReturnAddInt(made, u"Count", VisibleRowCount());
      }
      return Answer(made, result);
    }
    if (what == "count") {
      CVYRDispatchEx* made = Result(owner_, true);
      // The size of the table, root and spacer included, so a tree just reset answers 2.
      if (made != nullptr) VYRReturnAddInt(made, u"Count", static_cast<int32_t>(items_.size()));
      return Answer(made, result);
    }
  } else if (count == 2) {
    if (what == "itemtext" || what == "itemcustom" || what == "itemdescription") {
      CVYRDispatchEx* made = Result(owner_, item != nullptr);
      if (made != nullptr && item != nullptr) {
        // The text is cut to its first 2047 UTF-16 units; custom text and description are given
        // whole.
        if (what == "itemtext") VYRReturnAddWideString(made, u"Text", item->text.substr(0, 2047).c_str());
        if (what == "itemcustom") VYRReturnAddString(made, u"Custom", item->custom.c_str());
        if (what == "itemdescription") VYRReturnAddString(made, u"Description", item->description.c_str());
      }
      return Answer(made, result);
    }
    if (what == "itemcheckstate") {
      CVYRDispatchEx* made = Result(owner_, item != nullptr);
      if (made != nullptr && item != nullptr) {
        VYRReturnAddString(made, u"State",
                           item->stateImage == 1 ? "unchecked" : item->stateImage == 2 ? "checked" : "undefined");
      }
      return Answer(made, result);
    }
    if (what == "itemrects") {
      // The row of a shown item, as the element draws it: the whole row less its first 20
      // pixels, and its button, image and text parts one level deeper than the item.
      const Row* row = nullptr;
      // Kept in a variable because `row` points into it and is used until the answer is built. An
      // item under a folded ancestor has no row and gets a failed result.
      const std::vector<Row> rows = VisibleRows();
      for (const Row& r : rows) {
        if (item != nullptr && r.item == item) row = &r;
      }
      CVYRDispatchEx* made = Result(owner_, row != nullptr);
      if (made != nullptr && row != nullptr) {
        const int32_t width = ElementWidth();
        RECT line{0, row->top, width, row->top + row->height};
        // The control's row where it shows one: it knows how far it is scrolled.
        if (HTREEITEM shown = NativeItem(item->handle)) {
          RECT at{};
          *reinterpret_cast<HTREEITEM*>(&at) = shown;
          // Only top and bottom are taken from the control; left and right stay the element's full
          // width, so the parts are laid out alike with and without a control.
          if (SendMessageA(native_, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&at))) line = RECT{0, at.top, width, at.bottom};
        }
        const TreeItemParts parts = TreeItemPartRects(line, row->depth + 1, item->button, item->image, false);
        auto edges = [](const RECT& r) {
          return std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
                 std::to_string(r.bottom);
        };
        // Unlike the three parts, which are given as left, top, right, bottom, this one ends in
        // width and height. For a width of 200 and a row from 40 to 60 it is "20, 40, 180, 20".
        // The width stops at 0 for an element narrower than the indent.
        const std::string client = std::to_string(line.left + kTreeIndent) + ", " + std::to_string(line.top) + ", " +
                                   std::to_string(std::max<int32_t>(width - kTreeIndent, 0)) + ", " +
                                   std::to_string(line.bottom - line.top);
        VYRReturnAddString(made, u"Client", client.c_str());
        VYRReturnAddString(made, u"Button", edges(parts.button).c_str());
        VYRReturnAddString(made, u"Image", edges(parts.image).c_str());
        VYRReturnAddString(made, u"Text", edges(parts.text).c_str());
      }
      return Answer(made, result);
    }
    if (what == "itemstate") {
      CVYRDispatchEx* made = Result(owner_, item != nullptr);
      if (made != nullptr && item != nullptr) VYRReturnAddString(made, u"State", StateWords(item->state).c_str());
      return Answer(made, result);
    }
    // A top-level item answers the root, and the root itself a failed result.
    if (what == "itemparent") return AnswerItem(owner_, item != nullptr ? item->parent : nullptr, result);
    if (what == "itemchild") {
      // In an empty tree the root's first child is the spacer, which is answered as no child.
      TreeItem* first = item != nullptr && !item->children.empty() ? item->children.front() : nullptr;
      return AnswerItem(owner_, first != nullptr && !first->spacer ? first : nullptr, result);
    }
    if (what == "itemnextsibling") return AnswerItem(owner_, relative(item, 1, false), result);
    if (what == "itemprevsibling") return AnswerItem(owner_, relative(item, -1, false), result);
    if (what == "itemnextvisible") return AnswerItem(owner_, relative(item, 1, true), result);
    if (what == "itemprevvisible") return AnswerItem(owner_, relative(item, -1, true), result);
  } else if (count == 3 && what == "itemcount") {
    int32_t n = 0;
    // Counts children whether shown or not. For A with children B and C, and D under C, the answer
    // is 2, or 3 when the third argument is true.
    std::function<void(const TreeItem*, bool)> countOf = [&](const TreeItem* p, bool recursive) {
      for (const TreeItem* c : p->children) {
        if (c->spacer) continue;
        ++n;
        if (recursive) countOf(c, true);
      }
    };
    if (item != nullptr) countOf(item, ArgBool(params, 2));
    CVYRDispatchEx* made = Result(owner_, item != nullptr);
    if (made != nullptr && item != nullptr) VYRReturnAddInt(made, u"Count", n);
    return Answer(made, result);
  } else if (count == 5 && what == "itembycustom") {
    TreeItem* start = item;
    const std::string pattern = ArgText(params, 2);
    const bool recursive = ArgBool(params, 3);
    const DWORD mode = ArgBool(params, 4) ? WILDCARD_EXACT_CASE : 0;
    TreeItem* found = nullptr;
    // Depth first: a child is tested before its own children, and these before its next sibling.
    // The starting item itself is not tested.
    std::function<void(TreeItem*)> search = [&](TreeItem* p) {
      for (TreeItem* c : p->children) {
        // Once a match is found in a deeper call, this lets the outer loops run out without
        // testing more items or replacing it.
        if (found != nullptr || c->spacer) continue;
        if (MatchWildcardList(pattern.c_str(), c->custom.c_str(), mode)) {
          found = c;
          return;
        }
        if (recursive) search(c);
      }
    };
    if (start != nullptr) search(start);
    return AnswerItem(owner_, found, result);
  }
  return Answer(Result(owner_, false), result);
}

}  // namespace vyr::ui
