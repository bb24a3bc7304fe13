// List and tree views on the native controls, with their item records in a registry.
#include "ui/controls/native_list_tree.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "core/runtime/scanner.h"
#include "ui/controls/list_tree_helpers.h"

namespace vyr::ui {
namespace {

// Guards g_nextRecord and both record maps. It is not recursive, so code that holds it must not
// call the public register, lookup or release functions.
std::mutex g_recordsLock;
uint32_t g_nextRecord = 0;
std::map<uint32_t, TreeItemRecordRef>& TreeRecords() {
  // Allocated once and never deleted, so a lookup made while static objects are being destroyed at
  // exit still finds a valid map.
  static auto* records = new std::map<uint32_t, TreeItemRecordRef>;
  return *records;
}
std::map<uint32_t, ListItemRecordRef>& ListRecords() {
  static auto* records = new std::map<uint32_t, ListItemRecordRef>;
  return *records;
}

// Ids are shared by both kinds, start high and skip 0, so a small number or a stale id names
// nothing.
uint32_t NextId() {
  // The caller holds g_recordsLock. The first id is 0x10000; after 0xFFFFFFFF the counter wraps to
  // 0 and is lifted to 0x10000 again, and the loop then steps over ids that are still in use.
  do {
    ++g_nextRecord;
    if (g_nextRecord < 0x10000) g_nextRecord = 0x10000;
  } while (TreeRecords().count(g_nextRecord) || ListRecords().count(g_nextRecord));
  return g_nextRecord;
}

uint32_t IdOf(LPARAM value) { return static_cast<uint32_t>(static_cast<uintptr_t>(value)); }

HTREEITEM Next(HWND tree, UINT code, HTREEITEM from) {
  return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(from)));
}

// Returns 0 when the control does not know the item, and since 0 is never given out as an id, the
// lookup that follows finds no record.
LPARAM ParamOf(HWND tree, HTREEITEM item) {
  TVITEMEXA get{};
  get.mask = TVIF_PARAM | TVIF_HANDLE;
  get.hItem = item;
  return SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&get)) ? get.lParam : 0;
}

// TVM_GETITEMRECT reads the item handle from the first bytes of the rectangle and then overwrites
// them with the result. It fails for an item that is not shown, such as one under a collapsed
// parent, so callers must check the answer before using the rectangle.
bool ItemRect(HWND tree, HTREEITEM item, RECT* r, bool text = false) {
  *reinterpret_cast<HTREEITEM*>(r) = item;
  return SendMessageA(tree, TVM_GETITEMRECT, text, reinterpret_cast<LPARAM>(r)) != 0;
}

// Walks the siblings from `first` on and recurses into the children of each. It drops registry
// entries only and reads the ids out of the items, so it must run while the items still exist.
void ReleaseSubtree(HWND tree, HTREEITEM first) {
  for (HTREEITEM at = first; at != nullptr; at = Next(tree, TVGN_NEXT, at)) {
    ReleaseSubtree(tree, Next(tree, TVGN_CHILD, at));
    ReleaseTreeItemRecord(ParamOf(tree, at));
  }
}

}  // namespace

uint32_t RegisterTreeItemRecord(const TreeItemRecordRef& record) {
  if (!record) return 0;
  std::lock_guard<std::mutex> guard(g_recordsLock);
  // The id is stored in the record itself, so insertion can copy it into the item's lParam without
  // another lookup.
  record->id = NextId();
  TreeRecords()[record->id] = record;
  return record->id;
}

uint32_t RegisterListItemRecord(const ListItemRecordRef& record) {
  if (!record) return 0;
  std::lock_guard<std::mutex> guard(g_recordsLock);
  record->id = NextId();
  ListRecords()[record->id] = record;
  return record->id;
}

TreeItemRecordRef TreeItemRecordOf(LPARAM id) {
  std::lock_guard<std::mutex> guard(g_recordsLock);
  auto it = TreeRecords().find(IdOf(id));
  // The map is searched with the low 32 bits only, so a wider value has to be refused here:
  // 0x100010000 would otherwise pass for id 0x10000. The shared pointer is copied under the lock
  // and keeps the record alive even if it is released right afterwards.
  return it == TreeRecords().end() || static_cast<uintptr_t>(id) > 0xFFFFFFFFu ? nullptr : it->second;
}

ListItemRecordRef ListItemRecordOf(LPARAM id) {
  std::lock_guard<std::mutex> guard(g_recordsLock);
  auto it = ListRecords().find(IdOf(id));
  return it == ListRecords().end() || static_cast<uintptr_t>(id) > 0xFFFFFFFFu ? nullptr : it->second;
}

void ReleaseTreeItemRecord(LPARAM id) {
  std::lock_guard<std::mutex> guard(g_recordsLock);
  // Drops the registry's own reference; the record lives on while others hold it. An unknown id
  // changes nothing.
  TreeRecords().erase(IdOf(id));
}

void ReleaseListItemRecord(LPARAM id) {
  std::lock_guard<std::mutex> guard(g_recordsLock);
  ListRecords().erase(IdOf(id));
}

// ---- Trees ----

LRESULT TreeViewResetRoot(HWND tree) {
  // Has to come before the deletion, because the record ids can only be read from items that still
  // exist.
  ReleaseSubtree(tree, Next(tree, TVGN_ROOT, nullptr));
  const LRESULT deleted = SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  // With an item height of 1, an item's integral height counts pixels: 1 for the root item, 20 for
  // the spacer.
  SendMessageA(tree, TVM_SETITEMHEIGHT, 1, 0);
  // The old handles must be gone before the inserts below. InsertTreeItem would otherwise take the
  // deleted root item as the parent.
  RemovePropA(tree, "ITEM::ROOT");
  RemovePropA(tree, "ITEM::DUMMY");
  auto root = std::make_shared<TreeItemRecord>();
  root->isRoot = true;
  root->integralHeight = kTreeRootHeight;
  HTREEITEM rootItem = InsertTreeItem("", tree, nullptr, TVI_FIRST, root);
  auto dummy = std::make_shared<TreeItemRecord>();
  dummy->isDummy = true;
  dummy->integralHeight = kTreeDummyHeight;
  HTREEITEM dummyItem = InsertTreeItem("", tree, nullptr, TVI_LAST, dummy);
  // Stored only after both inserts. If the root were known earlier, the spacer would be placed
  // under it instead of beside it at the top level.
  SetPropA(tree, "ITEM::ROOT", rootItem);
  SetPropA(tree, "ITEM::DUMMY", dummyItem);
  return deleted;
}

HTREEITEM TreeViewGetRootItem(HWND tree) { return static_cast<HTREEITEM>(GetPropA(tree, "ITEM::ROOT")); }

HTREEITEM InsertTreeItem(const char* text, HWND tree, HTREEITEM parent, HTREEITEM insertAfter,
                         const TreeItemRecordRef& record) {
  if (!record) return nullptr;
  HTREEITEM root = TreeViewGetRootItem(tree);
  // The given parent is overridden in this case. If no root item exists yet, the null parent set
  // here becomes TVI_ROOT just below.
  if (insertAfter == TVI_ROOT) {
    parent = root;
    insertAfter = TVI_LAST;
  }
  if (parent == nullptr || parent == TVI_ROOT) parent = root != nullptr ? root : TVI_ROOT;
  // A record that is already registered keeps its id. Comparing the pointers also catches a record
  // that was released earlier and still carries its old id; it gets a new one.
  if (record->id == 0 || TreeItemRecordOf(record->id) != record) RegisterTreeItemRecord(record);
  TVINSERTSTRUCTA in{};
  in.hParent = parent;
  in.hInsertAfter = insertAfter;
  in.itemex.mask = TVIF_TEXT | TVIF_PARAM | TVIF_HANDLE | TVIF_CHILDREN | TVIF_INTEGRAL;
  in.itemex.pszText = const_cast<char*>(text != nullptr ? text : "");
  in.itemex.lParam = static_cast<LPARAM>(record->id);
  // The control asks its parent window whether the item has children each time it needs to know,
  // so no count has to be kept up to date here.
  in.itemex.cChildren = I_CHILDRENCALLBACK;
  in.itemex.iIntegral = record->integralHeight;
  auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
  if (item == nullptr) return nullptr;
  record->item = item;
  // Expansion comes after the insert because an item without children cannot be expanded.
  if (parent != nullptr && parent == root) {
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
  } else if (parent != TVI_ROOT) {
    TreeItemRecordRef owner = TreeViewGetItemRecord(parent, tree);
    // The owner's line is repainted too, since it has just gained a child.
    if (owner && owner->parent) {
      record->groupSelected = owner->groupSelected;
      TreeViewInvalidateItem(parent, tree);
    }
  }
  return item;
}

TreeItemRecordRef TreeViewGetItemRecord(HTREEITEM item, HWND tree) {
  if (item == nullptr) return nullptr;
  return TreeItemRecordOf(ParamOf(tree, item));
}

int TreeViewGetItemDepth(HWND tree, HTREEITEM item) {
  int depth = 0;
  HTREEITEM root = TreeViewGetRootItem(tree);
  // For an indented item under an indented item under a child of the root, two steps each add 1
  // and the third meets the root, giving 2; the topmost item's own flag is not counted. The step
  // limit ends the climb even if the parent links never reach the top.
  for (int guard = 0; item != nullptr && guard < 100000; ++guard) {
    HTREEITEM parent = Next(tree, TVGN_PARENT, item);
    if (parent == nullptr || parent == root) return depth;
    TreeItemRecordRef record = TreeViewGetItemRecord(item, tree);
    depth += record && record->indented ? 1 : 0;
    item = parent;
  }
  return depth;
}

int TreeViewHitTestItem(HWND tree, POINT at, HTREEITEM* itemOut, RECT* partOut) {
  TVHITTESTINFO hit{};
  hit.pt = at;
  auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  // The item is handed out even when the answer is -1, for instance on the spacer item, so callers
  // must go by the return value and not by the handle.
  if (itemOut) *itemOut = item;
  if (item == nullptr) return -1;
  TreeItemRecordRef record = TreeViewGetItemRecord(item, tree);
  if (!record || record->isRoot || record->isDummy) return -1;
  RECT line{};
  if (!ItemRect(tree, item, &line)) return -1;
  // The parts are laid out afresh from the record's flags and the item's depth. Whatever draws the
  // line has to use the same inputs, or clicks will land on the wrong part.
  const TreeItemParts parts =
      TreeItemPartRects(line, TreeViewGetItemDepth(tree, item), record->hasButton, record->hasImage, record->isDummy);
  RECT part{};
  const int which = TreeItemPartAt(parts, at, &part);
  if (which >= 0 && partOut) *partOut = part;
  return which;
}

int TreeItemVerticalPosition(HTREEITEM item, HWND tree, const RECT& client) {
  RECT r{};
  if (!ItemRect(tree, item, &r)) return 0;
  // A line that is only partly cut off already counts as outside: with a client area of 0 to 100,
  // a line at 90-110 gives 1 and one at -5 to 15 gives -1. The bottom is tested first, so a line
  // overhanging both ends gives 1. An item without a rectangle gives 0.
  if (r.bottom > client.bottom || r.top > client.bottom) return 1;
  if (r.bottom < client.top || r.top < client.top) return -1;
  return 0;
}

HTREEITEM TreeViewGetLastFullyVisibleItem(HWND tree, RECT* rect) {
  RECT client{};
  GetClientRect(tree, &client);
  HTREEITEM last = nullptr;
  for (HTREEITEM at = Next(tree, TVGN_FIRSTVISIBLE, nullptr); at != nullptr; at = Next(tree, TVGN_NEXTVISIBLE, at)) {
    RECT r{};
    // TVGN_NEXTVISIBLE goes on to expanded items below the client area, so this test is what ends
    // the walk. If the very first line does not fit, the result is null and `rect` stays
    // untouched.
    if (!ItemRect(tree, at, &r) || r.top < client.top || r.bottom > client.bottom) break;
    last = at;
    if (rect) *rect = r;
  }
  return last;
}

void TreeViewCountChildren(HWND tree, HTREEITEM item, bool recursive, int* count) {
  for (HTREEITEM at = Next(tree, TVGN_CHILD, item); at != nullptr; at = Next(tree, TVGN_NEXT, at)) {
    // The count is only added to, so the caller must set it to its starting value.
    ++*count;
    if (recursive) TreeViewCountChildren(tree, at, true, count);
  }
}

HTREEITEM TreeViewFindItemByCustom(HWND tree, HTREEITEM start, const char* patterns, bool recursive, bool exactCase) {
  if (patterns == nullptr) return nullptr;
  for (HTREEITEM at = Next(tree, TVGN_CHILD, start); at != nullptr; at = Next(tree, TVGN_NEXT, at)) {
    TreeItemRecordRef record = TreeViewGetItemRecord(at, tree);
    // An item is tested before its descendants, and `start` itself is never tested. An item
    // without a record cannot match, but its children are still searched.
    if (record && MatchWildcardList(patterns, record->custom.c_str(), exactCase ? WILDCARD_EXACT_CASE : 0)) return at;
    if (recursive && Next(tree, TVGN_CHILD, at) != nullptr) {
      if (HTREEITEM found = TreeViewFindItemByCustom(tree, at, patterns, true, exactCase)) return found;
    }
  }
  return nullptr;
}

bool TreeViewInvalidateItem(HTREEITEM item, HWND tree) {
  RECT r{};
  if (!ItemRect(tree, item, &r)) return false;
  InvalidateRect(tree, &r, FALSE);
  return true;
}

void TreeViewMaxChildHeight(HWND tree, HTREEITEM item, int* height) {
  for (HTREEITEM at = Next(tree, TVGN_CHILD, item); at != nullptr; at = Next(tree, TVGN_NEXT, at)) {
    RECT r{};
    // The height is only ever raised, so the caller supplies the minimum. Items without a
    // rectangle are left out.
    if (ItemRect(tree, at, &r)) *height = std::max<int>(*height, r.bottom - r.top);
    if (SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(at), TVIS_EXPANDED) & TVIS_EXPANDED)
      TreeViewMaxChildHeight(tree, at, height);
  }
}

bool TreeViewScrollChildrenIntoView(HTREEITEM item, HWND tree) {
  if (!(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_EXPANDED) & TVIS_EXPANDED)) return false;
  RECT client{};
  GetClientRect(tree, &client);
  int lines = 0;
  for (HTREEITEM at = Next(tree, TVGN_CHILD, item); at != nullptr; at = Next(tree, TVGN_NEXT, at)) {
    RECT r{};
    // All children are measured before any scrolling, as their rectangles would shift. With five
    // children of which two end below the client area, two line scrolls are posted.
    if (!ItemRect(tree, at, &r) || r.bottom > client.bottom) ++lines;
  }
  // Posted rather than sent, so the tree scrolls only when the message loop gets to them, after
  // the current handling is done.
  for (int i = 0; i < lines; ++i) PostMessageA(tree, WM_VSCROLL, SB_LINEDOWN, 0);
  return true;
}

bool TreeItemMayHoldCaret(HWND tree, HTREEITEM item) {
  TreeItemRecordRef record = TreeViewGetItemRecord(item, tree);
  return record && !record->isRoot && !record->isDummy;
}

TreeItemRecordRef TreeViewFindHeaderAncestor(HTREEITEM item, HWND tree) {
  for (int guard = 0; item != nullptr && guard < 100000; ++guard, item = Next(tree, TVGN_PARENT, item)) {
    TreeItemRecordRef record = TreeViewGetItemRecord(item, tree);
    // An item without a record also ends the search, with a null result.
    if (!record || record->header) return record;
    if (!record->child && !record->parent) return nullptr;
  }
  return nullptr;
}

TreeItemRecordRef TreeViewFindParentAncestor(HTREEITEM item, HWND tree) {
  for (int guard = 0; item != nullptr && guard < 100000; ++guard, item = Next(tree, TVGN_PARENT, item)) {
    TreeItemRecordRef record = TreeViewGetItemRecord(item, tree);
    // This test comes before the child test, so an item marked both child and parent is its own
    // answer.
    if (!record || record->parent) return record;
    if (!record->child) return nullptr;
  }
  return nullptr;
}

namespace {
std::mutex g_eventsLock;
TreeItemEvents& Events() {
  static auto* events = new TreeItemEvents;
  return *events;
}
constexpr UINT kNcLButtonDown = 0x00A1, kNcLButtonUp = 0x00A2, kNcRButtonDown = 0x00A4, kNcRButtonUp = 0x00A5;
}  // namespace

void SetTreeItemEvents(TreeItemEvents events) {
  std::lock_guard<std::mutex> guard(g_eventsLock);
  // Both callbacks are replaced together under the lock, so a reader never gets one from the old
  // set and one from the new.
  Events() = std::move(events);
}

bool TreeItemEventsInstalled() {
  std::lock_guard<std::mutex> guard(g_eventsLock);
  return Events().fire && Events().toggle;
}

LRESULT FireTreeItemMouseEvent(UINT message, HWND tree, WNDPROC saved, WPARAM wParam, LPARAM lParam) {
  // The control still sees the pointer move and the press: it shows its item tips, ends a
  // label edit, takes the focus and tells of a row dragged away.
  if (message == kNcLButtonDown || message == kNcLButtonUp || message == kNcRButtonDown || message == kNcRButtonUp ||
      message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN)
    return saved != nullptr ? CallWindowProcA(saved, tree, message, wParam, lParam) : 0;
  TreeItemEvents events;
  {
    // The callbacks are copied under the lock and called outside it, so a handler may itself call
    // SetTreeItemEvents without a deadlock.
    std::lock_guard<std::mutex> guard(g_eventsLock);
    events = Events();
  }
  // The coordinates are signed 16-bit halves: 0xFFFB means -5, which occurs when the mouse is
  // captured and released left of the window.
  const POINT at{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
  HTREEITEM item = nullptr;
  RECT part{};
  const int hit = TreeViewHitTestItem(tree, at, &item, &part);
  TreeItemRecordRef record = hit >= 0 ? TreeViewGetItemRecord(item, tree) : nullptr;
  // Copied before the selection changes or a handler runs, so the event carries the text the item
  // had when it was hit.
  const std::string custom = record ? record->custom : std::string();
  auto select = [&](HTREEITEM which) { SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(which)); };
  auto fire = [&](const char* event, bool withItem) {
    if (events.fire) events.fire(tree, event, withItem ? item : nullptr, withItem ? custom : std::string(), withItem);
  };
  auto toggle = [&]() -> LRESULT {
    // Without a toggle callback the control expands or collapses the item by itself.
    if (events.toggle) return events.toggle(tree, item);
    return SendMessageA(tree, TVM_EXPAND, TVE_TOGGLE, reinterpret_cast<LPARAM>(item));
  };
  switch (message) {
    case WM_LBUTTONUP:
      if (hit < 0) {
        select(nullptr);
        return 0;
      }
      select(item);
      // A click on the button ends here and raises no "onitemclick".
      if (hit == 0) return toggle();
      fire("onitemclick", true);
      // Runs after the event, so the handler still sees the clicked child selected. A child that
      // is also marked parent finds itself and stays selected.
      if (record && record->child) {
        if (TreeItemRecordRef owner = TreeViewFindParentAncestor(item, tree); owner && owner->item) select(owner->item);
      }
      return 0;
    case WM_LBUTTONDBLCLK:
      // A double click also delivers two button releases, and each of them already toggles an item
      // hit on its button. Toggling here as well would add a third.
      if (hit != 1 && hit != 2) return 0;
      select(item);
      fire("onitemdblclick", true);
      return toggle();
    case WM_RBUTTONUP:
      if (hit < 0) {
        select(nullptr);
        fire("oncontextmenu", false);
        return 0;
      }
      select(item);
      fire("oncontextmenu", true);
      return 0;
    default:
      return 0;
  }
}

// ---- Lists ----

int ListViewInsertItem(HWND list, int index, const char* text, std::string_view subItems, const ListItemRecordRef& record) {
  if (!record) return -1;
  if (record->id == 0 || ListItemRecordOf(record->id) != record) RegisterListItemRecord(record);
  int needed = 0;
  // An image width of 16 needs 36 with a checkbox and 18 without; a checkbox alone needs 20, and
  // an item with neither needs 0.
  if (record->imageWidth > 0) needed = record->imageWidth + 20 - (record->hasCheckbox ? 0 : 18);
  else if (record->hasCheckbox) needed = 20;
  auto small = reinterpret_cast<HIMAGELIST>(SendMessageA(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
  int width = 0, height = 0;
  // The list is shared by the whole view, so it is replaced only when too narrow: an 18-pixel list
  // gives way once an item needs 36. It is detached from the control before being destroyed, so
  // the control never holds a dead handle.
  if (small != nullptr && ImageList_GetIconSize(small, &width, &height) && width < needed) {
    SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
    ImageList_Destroy(small);
    small = nullptr;
  }
  // The new list contains no images; its icon size alone makes the control leave room in front of
  // the text.
  if (small == nullptr && needed > 0)
    SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL,
                 reinterpret_cast<LPARAM>(ImageList_Create(needed, 16, ILC_COLOR16 | ILC_MASK, 0, 0)));
  LVITEMA item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
  item.iItem = index;
  item.pszText = const_cast<char*>(text != nullptr ? text : "");
  // The control asks its parent window for the image index when it needs one.
  item.iImage = I_IMAGECALLBACK;
  item.lParam = static_cast<LPARAM>(record->id);
  const int at = static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  // The control may place the item at another index than the one asked for, as a sorted list does,
  // so the texts go to the returned index.
  if (at >= 0) ListViewSetSubItemTexts(subItems, list, at);
  return at;
}

bool ListViewSetSubItemTexts(std::string_view subItems, HWND list, int index) {
  if (index == -1 || list == nullptr) return false;
  const std::vector<std::string> pieces = SplitSubItemTexts(subItems);
  for (size_t i = 0; i < pieces.size(); ++i) {
    LVITEMA set{};
    // Sub-item 0 is the item's own text, so "a,b" fills sub-items 1 and 2. Columns beyond the last
    // piece keep their text, while an empty list blanks sub-item 1.
    set.iSubItem = static_cast<int>(i) + 1;
    set.pszText = const_cast<char*>(pieces[i].c_str());
    SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&set));
  }
  return true;
}

int ListViewFindItemByParam(const ListItemRecordRef& record, HWND list) {
  if (!record) return -1;
  LVFINDINFOA find{};
  find.flags = LVFI_PARAM | LVFI_WRAP;
  // Items are matched by record id in lParam; the start index of -1 makes the search begin with
  // the first item.
  find.lParam = static_cast<LPARAM>(record->id);
  return static_cast<int>(SendMessageA(list, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

ListItemRecordRef ListViewGetItemRecord(int index, HWND list) {
  LVITEMA get{};
  get.mask = LVIF_PARAM;
  get.iItem = index;
  if (!SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&get))) return nullptr;
  return ListItemRecordOf(get.lParam);
}

void ListViewInvalidateItem(int index, HWND list) {
  if (index == -1) return;
  // LVM_GETITEMRECT reads from `left` which part of the item is wanted and then overwrites it with
  // the result.
  RECT r{LVIR_BOUNDS, 0, 0, 0};
  if (!SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r))) return;
  // The repainted area reaches 10 pixels further left than the bounds the control reports.
  r.left -= 10;
  InvalidateRect(list, &r, FALSE);
}

ListItemRecordRef ListViewHitTestCheckbox(HWND list, POINT at) {
  LVHITTESTINFO hit{};
  hit.pt = at;
  const int index = static_cast<int>(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  if (index < 0) return nullptr;
  ListItemRecordRef record = ListViewGetItemRecord(index, list);
  if (!record || !record->hasCheckbox) return nullptr;
  RECT icon{LVIR_ICON, 0, 0, 0};
  SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&icon));
  // The far edges are exclusive: with the icon at left 4, x from 4 to 19 hits the box and 20 does
  // not.
  const bool inside = at.x >= icon.left && at.x < icon.left + 16 && at.y >= icon.top && at.y < icon.top + 16;
  return inside ? record : nullptr;
}

void ListBoxInvalidateItem(int index, HWND list) {
  RECT r{};
  // An index outside the list yields LB_ERR, and nothing is repainted.
  if (SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)) == LB_ERR) return;
  InvalidateRect(list, &r, FALSE);
}

}  // namespace vyr::ui
