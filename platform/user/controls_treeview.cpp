// The "SysTreeView32" control: items under items, named by handles that are ids (a deleted
// item's handle names nothing). An item's height is the control's item height times its
// integral height, so a tree whose item height is 1 pixel gives every item its own height.
// Expanding and collapsing ask the parent (TVN_ITEMEXPANDING: non-zero refuses) and tell it
// (TVN_ITEMEXPANDED) when the user does it, and the first time a message does it; changing
// the caret asks (TVN_SELCHANGING) and tells (TVN_SELCHANGED) with how it happened. Items
// whose children are given by callback (I_CHILDRENCALLBACK) are asked about with
// TVN_GETDISPINFO. Deleting tells TVN_DELETEITEM for every item, children first; a deleted
// caret leaves no item selected. Keys: the parent hears TVN_KEYDOWN first; the arrows, Home,
// End and the page keys move the caret over the visible items, Left and Right collapse and
// expand (or go to the parent and the first child). A click tells NM_CLICK before it selects.
// Scrolling moves the first visible item by whole items; without TVS_NOHSCROLL the rows also
// scroll sideways (WM_HSCROLL, the wheel with Shift) while the widest label reaches past the
// right edge.
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "platform/text.h"
#include "platform/user/controls_internal.h"
#include "platform/user/input.h"

namespace platform::user::controls {
namespace {

// Names the window property that ties a tree window to its TreeState. TreeProc stores the pointer
// at WM_NCCREATE, TreeOf reads it back, and WM_NCDESTROY removes the property and frees the state.
// The helpers take a TreeState reference, so they can run only between those two messages. Calls
// that notify the parent run its code at once, and that code can change or even destroy the tree.
constexpr const char* kStateProperty = "TREEVIEW::STATE";
constexpr LRESULT DLGC_WANTARROWS = 0x1, DLGC_WANTCHARS = 0x80;
// A label of 3 characters is 4 + 7 * 3 = 25 pixels wide. TextRect applies this to hit tests, item
// rectangles, the edit box and the sideways range, so these agree with each other.
constexpr int kTextCharWidth = 7;  // label widths for hit tests: a fixed cell per character
constexpr int kTextPadding = 4;
constexpr UINT kCancelMode = 0x001F;  // WM_CANCELMODE: ends a label edit, discarding it

// The links are plain pointers: TreeState::nodes owns the items, and children only gives their
// order from top to bottom. A top-level item has the root as its parent, and only the root has
// none, so loops that climb stop at p->parent == nullptr to leave the root out.
struct Node {
  uint32_t id = 0;
  Node* parent = nullptr;
  std::vector<Node*> children;
  std::string text;
  int image = 0, selectedImage = 0;
  // TVIS_ bits. TVIS_SELECTED must agree with TreeState::caret, so Select and nothing else sets
  // it; inserting and TVM_SETITEM mask it out.
  UINT state = 0;
  int childrenFlag = 0;  // cChildren: 0 by the children, 1 has, -1 ask the parent
  LPARAM lParam = 0;
  // Multiplies the control's item height. Both places that store it raise it to at least 1.
  int integral = 1;
};

// caret, drop and top point into nodes, so DeleteTreeNode has to clear or move them before an item
// is freed. editing, dragFrom, tipItem and insertMarkItem hold ids instead, which can outlast the
// item without dangling.
struct TreeState {
  // The sole owner of the items, keyed by id; erasing an entry frees the node.
  std::map<uint32_t, std::unique_ptr<Node>> nodes;
  // Never entered in nodes, and its id stays 0. Ids handed out start at 1, so no handle can name
  // the root.
  Node root;  // holds the top-level items
  uint32_t nextId = 1;
  Node* caret = nullptr;
  Node* drop = nullptr;
  // Kept on an item with no collapsed ancestor. When it is null or not among the visible rows, the
  // code that measures rows counts from row 0.
  Node* top = nullptr;  // first visible item
  int left = 0;         // pixels the rows are scrolled sideways
  int itemHeight = kTreeItemHeight;
  int indent = kTreeIndentDefault;
  COLORREF back = 0xFFFFFFFF, text = 0xFFFFFFFF, line = 0xFF000000, insertMark = 0xFF000000;
  uint32_t insertMarkItem = 0;  // the item the insert mark stands at, 0 for none
  bool insertMarkAfter = false;
  UINT scrollTime = 200;  // the longest a smooth scroll may take, in milliseconds
  // Indexed by the wParam of TVM_SETIMAGELIST. Only slot 0 makes room for an image in the rows.
  // The tree stores the handles and does not destroy the lists.
  HIMAGELIST images[3] = {nullptr, nullptr, nullptr};
  uint32_t editing = 0;  // the item whose label is being edited
  uint32_t dragFrom = 0;  // the item pressed with the left button, until it is dragged or released
  // Reported as the drag point in TVN_BEGINDRAG, so the parent gets the place of the press and not
  // the place where the threshold was passed.
  POINT pressedAt{0, 0};
  HWND tip = nullptr;     // the item tips' window
  uint32_t tipItem = 0;   // the item whose tip shows
};

TreeState* TreeOf(HWND hwnd) { return StateOf<TreeState>(hwnd, kStateProperty); }
// The handle is the id widened to a pointer, so no item and a null handle are the same thing to
// the caller.
HTREEITEM HandleOf(const Node* n) {
  return n == nullptr ? nullptr : reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(n->id));
}
// The lookup uses the low 32 bits, and the second test then turns down wider handles: with 64-bit
// pointers 0x100000005 must not pass for item 5. Null finds nothing because ids start at 1.
Node* NodeOf(TreeState& s, HTREEITEM h) {
  auto it = s.nodes.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)));
  return it == s.nodes.end() || reinterpret_cast<uintptr_t>(h) > 0xFFFFFFFFu ? nullptr : it->second.get();
}
DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)); }

// Walks depth first, a parent before its children, which is the order of the rows on screen. It
// looks at the expanded bit of the children but not of n, so the root needs no such bit.
void CollectVisible(const Node* n, std::vector<Node*>* out) {
  for (Node* c : n->children) {
    out->push_back(c);
    if (c->state & TVIS_EXPANDED) CollectVisible(c, out);
  }
}
// Visible here means that no ancestor is collapsed, not that the row lies inside the client area.
// Positions in the list serve as row numbers. The list is built anew for each call and goes stale
// as soon as an item is inserted, deleted, expanded or collapsed.
std::vector<Node*> Visible(TreeState& s) {
  std::vector<Node*> v;
  CollectVisible(&s.root, &v);
  return v;
}
// The item's own expanded bit plays no part. A top-level item passes at once, since the loop stops
// before the root.
bool IsVisible(const Node* n) {
  for (const Node* p = n->parent; p != nullptr && p->parent != nullptr; p = p->parent)
    if (!(p->state & TVIS_EXPANDED)) return false;
  return true;
}
// Counts the ancestors below the root: 0 for a top-level item, 1 for its child.
int Depth(const Node* n) {
  int d = 0;
  for (const Node* p = n->parent; p != nullptr && p->parent != nullptr; p = p->parent) ++d;
  return d;
}
// With an item height of 16, an integral height of 2 gives 32 pixels.
int HeightOf(const TreeState& s, const Node* n) { return s.itemHeight * std::max(n->integral, 1); }

// Gives -1 for an item that is not in the list; callers looking for the first line raise that to
// 0.
int IndexIn(const std::vector<Node*>& v, const Node* n) {
  auto it = std::find(v.begin(), v.end(), n);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

// The whole-line rectangle of a visible item (it may lie outside the client area).
bool LineRect(HWND hwnd, TreeState& s, Node* n, RECT* out) {
  // An item under a collapsed ancestor has no row, so there is no rectangle to give and out stays
  // untouched.
  if (!IsVisible(n)) return false;
  const std::vector<Node*> v = Visible(s);
  const int at = IndexIn(v, n);
  const int topAt = s.top != nullptr ? std::max(IndexIn(v, s.top), 0) : 0;
  int y = 0;
  // Row 0 of the client area is the first line, so rows are measured from it in both directions.
  // With 16-pixel rows and row 3 on top, row 5 starts at 32, while row 1 subtracts rows 1 and 2
  // and starts at -32.
  if (at >= topAt) {
    for (int i = topAt; i < at; ++i) y += HeightOf(s, v[i]);
  } else {
    for (int i = at; i < topAt; ++i) y -= HeightOf(s, v[i]);
  }
  RECT c{};
  GetClientRect(hwnd, &c);
  *out = RECT{-s.left, y, c.right, y + HeightOf(s, n)};
  return true;
}

// Adds a gap of 3 pixels after the image. Without a list in slot 0, or when its size can't be
// read, labels start right at the item's indentation.
int ImageWidth(const TreeState& s) {
  int cx = 0, cy = 0;
  return s.images[0] && ImageList_GetIconSize(s.images[0], &cx, &cy) ? cx + 3 : 0;
}

// Where a line's parts start: the indentation, the button column before the item, the image.
int ItemStart(HWND hwnd, const TreeState& s, const Node* n) {
  // TVS_LINESATROOT moves every item one level to the right, which leaves a column for the buttons
  // of top-level items. With an indent of 20, an item at depth 1 starts at 20 without the style
  // and at 40 with it.
  const int level = Depth(n) + ((Style(hwnd) & TVS_LINESATROOT) ? 1 : 0);
  return level * s.indent;
}

// line.left already holds the sideways scroll, so the result is in client coordinates and may lie
// outside the client area. With line.left 0, a start of 20, 16-pixel images and 5 characters, the
// label runs from 20 + 19 = 39 to 39 + 4 + 35 = 78.
RECT TextRect(HWND hwnd, TreeState& s, Node* n, const RECT& line) {
  const int left = line.left + ItemStart(hwnd, s, n) + ImageWidth(s);
  return RECT{left, line.top, left + kTextPadding + kTextCharWidth * static_cast<int>(n->text.size()), line.bottom};
}

// Real children count before the flag. With I_CHILDRENCALLBACK the parent is asked on each call
// and the answer is not stored; a parent that leaves the zeroed cChildren alone has answered no.
bool HasChildren(HWND hwnd, TreeState& s, Node* n) {
  if (!n->children.empty()) return true;
  if (n->childrenFlag != I_CHILDRENCALLBACK) return n->childrenFlag > 0;
  NMTVDISPINFOA ask{};
  ask.item.mask = TVIF_CHILDREN;
  ask.item.hItem = HandleOf(n);
  ask.item.lParam = n->lParam;
  ask.item.state = n->state;
  NotifyParent(hwnd, TVN_GETDISPINFOA, &ask.hdr);
  return ask.item.cChildren != 0;
}

// A null node leaves the caller's zeroed item as it is, so the parent sees a null handle where
// there is no item. The text is not passed along.
void FillItem(const Node* n, TVITEMA* item) {
  if (n == nullptr) return;
  item->mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
  item->hItem = HandleOf(n);
  item->state = n->state;
  item->lParam = n->lParam;
}

// Returns the parent's answer, which the asking codes treat as a refusal when it is not zero. The
// parent's handler runs inside this call. Only the drag notification passes a point.
LRESULT TellTree(HWND hwnd, UINT code, UINT action, const Node* oldNode, const Node* newNode, POINT at = POINT{0, 0}) {
  NMTREEVIEWA t{};
  t.action = action;
  FillItem(oldNode, &t.itemOld);
  FillItem(newNode, &t.itemNew);
  t.ptDrag = at;
  return NotifyParent(hwnd, code, &t.hdr);
}

// Moves the first line as little as it can. An item above it becomes the first line; for an item
// below, the top moves down only until the item's bottom edge fits. An item taller than the client
// area ends up as the first line, and a hidden item changes nothing.
void ScrollIntoView(HWND hwnd, TreeState& s, Node* n) {
  const std::vector<Node*> v = Visible(s);
  const int at = IndexIn(v, n);
  if (at < 0) return;
  int topAt = s.top != nullptr ? std::max(IndexIn(v, s.top), 0) : 0;
  if (at < topAt) {
    s.top = n;
  } else {
    RECT c{};
    GetClientRect(hwnd, &c);
    // Height from the row `from` through the wanted row. With 16-pixel rows, a client height of 40
    // and row 3 wanted, starting at rows 0, 1 and 2 gives 64, 48 and 32, so row 2 becomes the
    // first line.
    auto bottomOf = [&](int from) {
      int y = 0;
      for (int i = from; i <= at; ++i) y += HeightOf(s, v[i]);
      return y;
    };
    while (topAt < at && bottomOf(topAt) > c.bottom) ++topAt;
    s.top = v[topAt];
  }
  InvalidateRect(hwnd, nullptr, FALSE);
}

// Declared early because Expand calls both of these, while Select calls Expand to open a hidden
// item's ancestors.
bool Select(HWND hwnd, TreeState& s, Node* n, UINT action);
void DeleteTreeNode(HWND hwnd, TreeState& s, Node* n);

// Expands, collapses or toggles; `user` notifies every time, a message only before the
// first expansion.
bool Expand(HWND hwnd, TreeState& s, Node* n, UINT code, bool user) {
  if (n == nullptr) return false;
  // The low two bits hold the action; TVE_COLLAPSERESET is a flag above them and is tested on code
  // itself.
  UINT op = code & 0x3;
  const bool expanded = (n->state & TVIS_EXPANDED) != 0;
  if (op == TVE_TOGGLE) op = expanded ? TVE_COLLAPSE : TVE_EXPAND;
  if (op == TVE_EXPAND && expanded) return false;
  // Children that exist only by flag or callback are enough, so an empty item can pass here and
  // the parent can insert its children while it hears TVN_ITEMEXPANDING.
  if (op == TVE_EXPAND && !HasChildren(hwnd, s, n)) return false;
  // A reset goes on even when the item is collapsed already, because its children still have to be
  // deleted.
  if (op == TVE_COLLAPSE && !expanded && !(code & TVE_COLLAPSERESET)) return false;
  const bool notify = user || !(n->state & TVIS_EXPANDEDONCE);
  if (notify && TellTree(hwnd, TVN_ITEMEXPANDINGA, op, nullptr, n) != 0) return false;
  if (s.nodes.count(n->id) == 0) return false;
  if (op == TVE_EXPAND) {
    // TVIS_EXPANDEDONCE stays set when the item collapses again, and it is what keeps later
    // expansions by message silent.
    n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
  } else {
    n->state &= ~TVIS_EXPANDED;
    // A caret or first line that disappears moves to the collapsed item.
    for (Node* p = s.caret; p != nullptr; p = p->parent)
      if (p->parent == n) {
        // This goes through the normal TVN_SELCHANGING question, so a parent that refuses leaves
        // the caret on the item now hidden.
        Select(hwnd, s, n, TVC_UNKNOWN);
        break;
      }
    // Left inside the collapsed branch, the first line would no longer be found among the visible
    // rows and the view would jump to row 0.
    for (Node* p = s.top; p != nullptr; p = p->parent)
      if (p->parent == n) {
        s.top = n;
        break;
      }
  }
  InvalidateRect(hwnd, nullptr, FALSE);
  if (notify) TellTree(hwnd, TVN_ITEMEXPANDEDA, op, nullptr, n);
  if (op == TVE_COLLAPSE && (code & TVE_COLLAPSERESET)) {
    // Forgetting the first expansion makes the next one by message notify again, which gives the
    // parent the chance to fill the emptied item once more.
    n->state &= ~TVIS_EXPANDEDONCE;
    while (!n->children.empty()) DeleteTreeNode(hwnd, s, n->children.back());
  }
  return true;
}

// A null n clears the selection. Choosing the present caret succeeds without any notification and
// only scrolls it into view. Otherwise the parent is asked first, then the caret moves, the
// ancestors open, and the parent is told.
bool Select(HWND hwnd, TreeState& s, Node* n, UINT action) {
  if (n == s.caret) {
    if (n != nullptr) ScrollIntoView(hwnd, s, n);
    return true;
  }
  // Asked before anything changes, so a refusal leaves nothing to undo.
  if (TellTree(hwnd, TVN_SELCHANGINGA, action, s.caret, n) != 0) return false;
  if (n != nullptr && s.nodes.count(n->id) == 0) return false;
  Node* old = s.caret;
  // The bit leaves the old item before it goes to the new one, so no more than one item carries
  // it.
  if (old != nullptr) old->state &= ~TVIS_SELECTED;
  s.caret = n;
  if (n != nullptr) {
    n->state |= TVIS_SELECTED;
    // ScrollIntoView ignores a hidden item, so the ancestors must be open first. They count as
    // opened by message, so the parent hears only of those that were never expanded before. If it
    // refuses one, the item becomes the caret all the same but stays hidden.
    for (Node* p = n->parent; p != nullptr && p->parent != nullptr; p = p->parent)
      if (!(p->state & TVIS_EXPANDED)) Expand(hwnd, s, p, TVE_EXPAND, false);
    ScrollIntoView(hwnd, s, n);
  }
  InvalidateRect(hwnd, nullptr, FALSE);
  // Told last, so a handler that queries the tree already finds the new caret.
  TellTree(hwnd, TVN_SELCHANGEDA, action, old, n);
  return true;
}

// Works from the leaves up: children go first, then the parent is told, then the pointers to the
// item are cleared, and only then is it unlinked and freed. The caller's pointer is dead
// afterwards.
void DeleteTreeNode(HWND hwnd, TreeState& s, Node* n) {
  // With editing cleared first, the end callback set up in EditLabel finds another id and returns,
  // so no TVN_ENDLABELEDIT is sent.
  if (s.editing == n->id) {
    s.editing = 0;  // the edit of a deleted item ends untold
    EndLabelEdit(hwnd, false);
  }
  while (!n->children.empty()) DeleteTreeNode(hwnd, s, n->children.back());
  // The item is still in nodes here, so the parent can query it by its handle one last time.
  TellTree(hwnd, TVN_DELETEITEMA, TVC_UNKNOWN, n, nullptr);
  if (s.caret == n) s.caret = nullptr;
  if (s.drop == n) s.drop = nullptr;
  // The first line passes to the next visible row outside the item, or else to the row before it.
  // In rows A, B, C, deleting B on top gives C, deleting C on top gives B, and deleting the only
  // row gives none. This must come before the unlinking, because the item's own row is the
  // starting point.
  if (s.top == n) {
    const std::vector<Node*> v = Visible(s);
    const int at = IndexIn(v, n);
    Node* next = nullptr;
    for (int i = at + 1; at >= 0 && i < static_cast<int>(v.size()) && next == nullptr; ++i) {
      bool inside = false;
      for (Node* p = v[i]->parent; p != nullptr; p = p->parent) inside = inside || p == n;
      if (!inside) next = v[i];
    }
    if (next == nullptr && at > 0) next = v[at - 1];
    s.top = next;
  }
  Node* parent = n->parent;
  auto& siblings = parent->children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), n), siblings.end());
  // An item that has lost its last child counts as collapsed, so a child inserted later stays
  // hidden until the item is expanded again.
  if (siblings.empty() && parent != &s.root) parent->state &= ~TVIS_EXPANDED;
  s.nodes.erase(n->id);
  InvalidateRect(hwnd, nullptr, FALSE);
}

// Gives null when the parent's handle names no item, and nothing is inserted then. The returned
// pointer is only borrowed, since nodes owns the item.
Node* Insert(HWND hwnd, TreeState& s, const TVINSERTSTRUCTA& in) {
  Node* parent = (in.hParent == nullptr || in.hParent == TVI_ROOT) ? &s.root : NodeOf(s, in.hParent);
  if (parent == nullptr) return nullptr;
  auto node = std::make_unique<Node>();
  // After the counter starts over at 1, low ids may still belong to living items; the loop below
  // passes over those, so two items don't share a handle.
  node->id = s.nextId++;
  if (s.nextId == 0 || s.nextId >= 0xFFFF0000u) s.nextId = 1;  // ids never meet the special handles
  while (s.nodes.count(node->id)) node->id = s.nextId++;
  node->parent = parent;
  const TVITEMEXA& item = in.itemex;
  if (item.mask & TVIF_TEXT) node->text = BoundedText(item.pszText);
  if (item.mask & TVIF_IMAGE) node->image = item.iImage;
  if (item.mask & TVIF_SELECTEDIMAGE) node->selectedImage = item.iSelectedImage;
  // TVIS_SELECTED is dropped because only Select may move the caret, and the bit has to match it.
  if (item.mask & TVIF_STATE) node->state = item.state & item.stateMask & ~(TVIS_SELECTED);
  if (item.mask & TVIF_CHILDREN) node->childrenFlag = item.cChildren;
  if (item.mask & TVIF_PARAM) node->lParam = item.lParam;
  if (item.mask & TVIF_INTEGRAL) node->integral = std::max(item.iIntegral, 1);
  auto& siblings = parent->children;
  size_t at = siblings.size();
  if (in.hInsertAfter == TVI_FIRST) {
    at = 0;
  } else if (in.hInsertAfter == TVI_SORT) {
    // Stops at the first sibling that sorts after the new text, ignoring case, so equal texts keep
    // the order of insertion: "BEE" put into "Ant", "bee", "cat" lands at position 2. It takes the
    // siblings to be sorted already.
    at = 0;
    while (at < siblings.size() && platform::CompareNoCase(siblings[at]->text, node->text) <= 0) ++at;
  } else if (in.hInsertAfter != TVI_LAST && in.hInsertAfter != nullptr) {
    // A handle that names no item, or one under another parent, is not found among the siblings,
    // and the new item stays at the end.
    Node* after = NodeOf(s, in.hInsertAfter);
    auto it = std::find(siblings.begin(), siblings.end(), after);
    if (it != siblings.end()) at = static_cast<size_t>(it - siblings.begin()) + 1;
  }
  // A tree scrolled to its start stays there: an item put before the first line becomes it.
  const std::vector<Node*> before = Visible(s);
  // Worked out before the insertion, since afterwards the new item may itself be the first row and
  // the old first line would seem to be scrolled.
  const bool atStart = s.top == nullptr || (!before.empty() && before.front() == s.top);
  Node* raw = node.get();
  siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(at), raw);
  s.nodes[raw->id] = std::move(node);
  // The new item is visible, so the list can't be empty. An item put under a collapsed parent
  // leaves the first line alone.
  if (atStart && IsVisible(raw)) s.top = Visible(s).front();
  InvalidateRect(hwnd, nullptr, FALSE);
  return raw;
}

// Top-level items have siblings too, through the root. A step past either end gives null.
Node* Sibling(Node* n, int step) {
  if (n == nullptr || n->parent == nullptr) return nullptr;
  auto& siblings = n->parent->children;
  const int at = IndexIn(siblings, n) + step;
  return at >= 0 && at < static_cast<int>(siblings.size()) ? siblings[at] : nullptr;
}

Node* NextItem(HWND hwnd, TreeState& s, UINT code, Node* n) {
  switch (code) {
    case TVGN_ROOT: return s.root.children.empty() ? nullptr : s.root.children.front();
    case TVGN_NEXT: return Sibling(n, 1);
    case TVGN_PREVIOUS: return Sibling(n, -1);
    // The root must not leak out as an item, so a top-level item has no parent here.
    case TVGN_PARENT: return n != nullptr && n->parent != &s.root ? n->parent : nullptr;
    case TVGN_CHILD: {
      // A null start stands for the root, so the answer is the first top-level item.
      const Node* of = n == nullptr ? &s.root : n;
      return of->children.empty() ? nullptr : of->children.front();
    }
    case TVGN_FIRSTVISIBLE: return s.top;
    // Steps through the rows that are not hidden by a collapsed ancestor, whether or not they are
    // on screen.
    case TVGN_NEXTVISIBLE:
    case TVGN_PREVIOUSVISIBLE: {
      if (n == nullptr || !IsVisible(n)) return nullptr;
      const std::vector<Node*> v = Visible(s);
      const int at = IndexIn(v, n) + (code == TVGN_NEXTVISIBLE ? 1 : -1);
      return at >= 0 && at < static_cast<int>(v.size()) ? v[at] : nullptr;
    }
    // The last row of the whole expanded tree, not the last one that fits in the client area.
    case TVGN_LASTVISIBLE: {
      const std::vector<Node*> v = Visible(s);
      return v.empty() ? nullptr : v.back();
    }
    case TVGN_DROPHILITE: return s.drop;
    case TVGN_CARET: return s.caret;
    default: (void)hwnd; return nullptr;
  }
}

// Outside the client area there is no item and the flags can combine, such as above and to the
// left. Inside, exactly one flag is set. An item is returned for a point anywhere along its row,
// so callers must check the flags before they act on it.
Node* HitTest(HWND hwnd, TreeState& s, POINT p, UINT* flags) {
  RECT c{};
  GetClientRect(hwnd, &c);
  *flags = 0;
  if (p.y < 0) *flags |= TVHT_ABOVE;
  if (p.y >= c.bottom) *flags |= TVHT_BELOW;
  if (p.x < 0) *flags |= TVHT_TOLEFT;
  if (p.x >= c.right) *flags |= TVHT_TORIGHT;
  if (*flags) return nullptr;
  const std::vector<Node*> v = Visible(s);
  int y = 0;
  const int topAt = s.top != nullptr ? std::max(IndexIn(v, s.top), 0) : 0;
  for (int i = topAt; i < static_cast<int>(v.size()); ++i) {
    Node* n = v[i];
    const int h = HeightOf(s, n);
    // A row owns its top pixel but not its bottom edge: with 16-pixel rows, y 15 is the first row
    // and y 16 the second.
    if (p.y < y + h) {
      const RECT line{-s.left, y, c.right, y + h};
      const int start = line.left + ItemStart(hwnd, s, n);
      const RECT text = TextRect(hwnd, s, n, line);
      // Tested from right to left, so each branch relies on the ones before it having failed. With
      // the start at 20, an indent of 20 and a label from 39 to 78, x 80 is right of the label, 50
      // on it, 25 on the image and 5 on the button. The button needs a column before the item, the
      // style and children; children are tested last because that may ask the parent.
      if (p.x >= text.right) *flags = TVHT_ONITEMRIGHT;
      else if (p.x >= text.left) *flags = TVHT_ONITEMLABEL;
      else if (p.x >= start) *flags = TVHT_ONITEMICON;
      else if (p.x >= start - s.indent && (Style(hwnd) & TVS_HASBUTTONS) && start > line.left && HasChildren(hwnd, s, n))
        *flags = TVHT_ONITEMBUTTON;
      else *flags = TVHT_ONITEMINDENT;
      return n;
    }
    y += h;
  }
  *flags = TVHT_NOWHERE;
  return nullptr;
}

// Positions are row numbers, not pixels. The low word of code is the action and the high word the
// thumb's position.
void ScrollLines(HWND hwnd, TreeState& s, WPARAM code) {
  const std::vector<Node*> v = Visible(s);
  if (v.empty()) return;
  RECT c{};
  GetClientRect(hwnd, &c);
  // The last first-line that still fills the client area.
  int maxTop = static_cast<int>(v.size()) - 1;
  // Adds rows up from the bottom until one more would not fit. With 10 rows of 16 pixels and a
  // client height of 50, rows 9, 8 and 7 take 48 and row 6 would make 64, so the last first line
  // is row 7.
  for (int y = 0; maxTop > 0; --maxTop) {
    y += HeightOf(s, v[maxTop]);
    if (y + HeightOf(s, v[maxTop - 1]) > c.bottom) break;
  }
  // The number of whole rows that fit from the first line down. It is raised to 1 below, so a page
  // still moves when not even one row fits.
  int page = 0;
  for (int i = std::max(IndexIn(v, s.top), 0), y = 0; i < static_cast<int>(v.size()); ++i) {
    y += HeightOf(s, v[i]);
    if (y > c.bottom) break;
    ++page;
  }
  page = std::max(page, 1);
  int at = s.top != nullptr ? std::max(IndexIn(v, s.top), 0) : 0;
  switch (code & 0xFFFF) {
    case SB_LINEUP: --at; break;
    case SB_LINEDOWN: ++at; break;
    case SB_PAGEUP: at -= page; break;
    case SB_PAGEDOWN: at += page; break;
    case SB_TOP: at = 0; break;
    case SB_BOTTOM: at = maxTop; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: at = static_cast<int>((code >> 16) & 0xFFFF); break;
    default: return;
  }
  // Keeps the last rows at the bottom edge when a step or a page goes too far.
  at = std::clamp(at, 0, std::max(maxTop, 0));
  if (v[at] != s.top) {
    s.top = v[at];
    InvalidateRect(hwnd, nullptr, FALSE);
  }
}

// How far the rows may scroll sideways: the widest label shown past the right edge.
int MaxLeft(HWND hwnd, TreeState& s) {
  if (Style(hwnd) & TVS_NOHSCROLL) return 0;
  RECT c{};
  GetClientRect(hwnd, &c);
  int widest = 0;
  // Measured against an empty line at 0, so the present sideways scroll does not enter into the
  // width.
  for (Node* n : Visible(s)) widest = std::max<int>(widest, TextRect(hwnd, s, n, RECT{0, 0, 0, 0}).right);
  // A widest label ending at 300 in a client area 200 wide allows 100 pixels of scrolling; when
  // everything fits the result is 0.
  return std::max(0, widest - static_cast<int>(c.right));
}

// Works in pixels: 16 for a line and the client width for a page.
void ScrollSideways(HWND hwnd, TreeState& s, WPARAM code) {
  RECT c{};
  GetClientRect(hwnd, &c);
  int left = s.left;
  switch (code & 0xFFFF) {
    case SB_LINELEFT: left -= 16; break;
    case SB_LINERIGHT: left += 16; break;
    case SB_PAGELEFT: left -= c.right; break;
    case SB_PAGERIGHT: left += c.right; break;
    case SB_LEFT: left = 0; break;
    case SB_RIGHT: left = MaxLeft(hwnd, s); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: left = static_cast<int>((code >> 16) & 0xFFFF); break;
    default: return;
  }
  // This also pulls the rows back when the widest label has gone or become shorter since the last
  // scroll.
  left = std::clamp(left, 0, MaxLeft(hwnd, s));
  if (left != s.left) {
    s.left = left;
    InvalidateRect(hwnd, nullptr, FALSE);
  }
}

// For TVN_ENDLABELEDIT a null text tells the parent that the edit was discarded. The cast is
// needed because the structure's text field is not const.
LRESULT TellLabel(HWND hwnd, UINT code, const Node* n, const char* text) {
  NMTVDISPINFOA info{};
  info.item.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_TEXT | TVIF_STATE;
  info.item.hItem = HandleOf(n);
  info.item.lParam = n->lParam;
  info.item.state = n->state;
  info.item.pszText = const_cast<char*>(text);
  return NotifyParent(hwnd, code, &info.hdr);
}

// Starts editing an item's label: the edit box exists while the parent hears
// TVN_BEGINLABELEDIT (it may change the box's text) and goes again when the parent refuses.
HWND EditLabel(HWND hwnd, TreeState& s, Node* n) {
  // An edit still open is finished first and its text kept, even when n turns out to be null.
  EndLabelEdit(hwnd, true);
  if (n == nullptr) return nullptr;
  // Only an item with no collapsed ancestor has a rectangle to put the box on. If the parent
  // refuses to open an ancestor, LineRect fails below and no edit starts.
  for (Node* p = n->parent; p != nullptr && p->parent != nullptr; p = p->parent)
    if (!(p->state & TVIS_EXPANDED)) Expand(hwnd, s, p, TVE_EXPAND, false);
  ScrollIntoView(hwnd, s, n);
  RECT line{};
  if (!LineRect(hwnd, s, n, &line)) return nullptr;
  RECT client{};
  GetClientRect(hwnd, &client);
  RECT label = TextRect(hwnd, s, n, line);
  // The box is at least 60 pixels wide but does not pass the right edge of the client area. A
  // 25-pixel label at 40 gets a box from 40 to 100.
  label.right = std::min(std::max(label.right, label.left + 60), client.right);
  // The callback keeps the id and not the node, because the item may be deleted while the box is
  // open.
  const uint32_t id = n->id;
  HWND edit = BeginLabelEdit(hwnd, label, n->text, [id](HWND tree, bool keep, const std::string& text) {
    TreeState* state = TreeOf(tree);
    if (state == nullptr || state->editing != id) return;  // refused at its start: no end is told
    // Cleared before the parent is told, so a second end for the same edit finds no match and is
    // not told again.
    state->editing = 0;
    auto found = state->nodes.find(id);
    if (found == state->nodes.end()) return;
    const LRESULT kept = TellLabel(tree, TVN_ENDLABELEDITA, found->second.get(), keep ? text.c_str() : nullptr);
    // The handler may have destroyed the tree or deleted the item, so both are looked up again.
    // The new text is stored only when the edit was kept and the parent answered with something
    // other than zero.
    state = TreeOf(tree);
    if (state == nullptr || !keep || kept == 0) return;
    found = state->nodes.find(id);
    if (found == state->nodes.end()) return;
    found->second->text = text;
    InvalidateRect(tree, nullptr, FALSE);
  });
  if (edit == nullptr) return nullptr;
  // Set before the parent hears of the edit, so that an edit ended inside that handler is still
  // recognised by the callback.
  s.editing = id;
  if (TellLabel(hwnd, TVN_BEGINLABELEDITA, n, n->text.c_str()) != 0) {
    // The state is read again because the handler may have destroyed the tree. Clearing the id
    // first keeps the callback silent, so a refused edit has no end notification.
    if (TreeState* state = TreeOf(hwnd)) state->editing = 0;
    EndLabelEdit(hwnd, false);
    return nullptr;
  }
  // Asked for anew, since the parent's handler may already have closed the box.
  return LabelEditOf(hwnd);
}

// Item tips: the pointer resting on an item shows its text in a tip under the item (with
// TVS_INFOTIP the parent may give another text, TVN_GETINFOTIP); moving to another item, a
// press, scrolling or leaving the tree takes the tip away. TVS_NOTOOLTIPS shows none.
void HideItemTip(TreeState& s) {
  // The tip's window is only hidden, ready for the next item; WM_DESTROY destroys it.
  if (s.tip != nullptr && s.tipItem != 0) SendMessageA(s.tip, TTM_TRACKACTIVATE, FALSE, 0);
  s.tipItem = 0;
}

// Only the image and the label bring up a tip. Resting again on the item whose tip already shows
// changes nothing.
void ShowItemTip(HWND hwnd, TreeState& s, POINT at) {
  if (Style(hwnd) & TVS_NOTOOLTIPS) return;
  UINT flags = 0;
  Node* n = HitTest(hwnd, s, at, &flags);
  if (n == nullptr || !(flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL))) return;
  if (n->id == s.tipItem) return;
  HideItemTip(s);
  std::string text = n->text;
  if (Style(hwnd) & TVS_INFOTIP) {
    // Starts out with the item's own text, cut to 1023 characters, so a parent that ignores the
    // question leaves that text in place. The parent can also empty the buffer, and then no tip
    // shows.
    char buffer[1024] = {};
    text.copy(buffer, sizeof buffer - 1);
    NMTVGETINFOTIPA ask{};
    ask.pszText = buffer;
    ask.cchTextMax = sizeof buffer;
    ask.hItem = HandleOf(n);
    ask.lParam = n->lParam;
    NotifyParent(hwnd, TVN_GETINFOTIPA, &ask.hdr);
    // Ends the text even if the parent filled the buffer to its last byte.
    buffer[sizeof buffer - 1] = '\0';
    text = buffer;
  }
  if (text.empty() || TreeOf(hwnd) != &s || s.nodes.count(n->id) == 0) return;
  RECT line{};
  LineRect(hwnd, s, n, &line);
  // The qualified name picks the shared helper and not this function. The tip goes at the left
  // edge of the label, just under the row.
  controls::ShowItemTip(hwnd, &s.tip, text, POINT{TextRect(hwnd, s, n, line).left, line.bottom});
  s.tipItem = n->id;
}

// A click that moves the caret in a TVS_SINGLEEXPAND tree: the parent is asked, then the old
// item collapses and the new one toggles unless its answer skips them.
void SingleExpand(HWND hwnd, TreeState& s, Node* old, Node* now) {
  if (!(Style(hwnd) & TVS_SINGLEEXPAND) || now == nullptr) return;
  const LRESULT answer = TellTree(hwnd, TVN_SINGLEEXPAND, TVC_BYMOUSE, old, now);
  if (s.nodes.count(now->id) == 0) return;
  if (!(answer & TVNRET_SKIPOLD) && old != nullptr && old != now && s.nodes.count(old->id) &&
      (old->state & TVIS_EXPANDED)) {
    // An old item above the new one stays open. Collapsing it would hide the new caret, and Expand
    // would then move the caret back to the old item.
    bool ancestor = false;
    for (Node* p = now->parent; p != nullptr; p = p->parent) ancestor = ancestor || p == old;
    if (!ancestor) Expand(hwnd, s, old, TVE_COLLAPSE, true);
  }
  // Toggling means that selecting an item which is already open folds it.
  if (!(answer & TVNRET_SKIPNEW) && s.nodes.count(now->id)) Expand(hwnd, s, now, TVE_TOGGLE, true);
}

// Messages that arrive before WM_NCCREATE has stored the state, or after WM_NCDESTROY has removed
// it, go to the default handling. The vertical extent message is compared outside the switch
// because its number comes from a call and can't be a case label.
LRESULT TreeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (LRESULT font = 0; ControlFontMessage(hwnd, msg, wParam, lParam, &font)) return font;
  TreeState* s = TreeOf(hwnd);
  if (msg == WM_NCCREATE) {
    SetPropA(hwnd, kStateProperty, new TreeState);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  if (s == nullptr) return DefWindowProcA(hwnd, msg, wParam, lParam);
  if (msg == VerticalExtentMessage() && lParam != 0) {
    auto* extent = reinterpret_cast<VerticalExtent*>(lParam);
    // Adds up heights in pixels, since rows may differ. Ten rows of 16 with row 3 on top add 160
    // to the total and 48 to the position.
    const std::vector<Node*> v = Visible(*s);
    const int topAt = s->top != nullptr ? std::max(IndexIn(v, s->top), 0) : 0;
    for (int i = 0; i < static_cast<int>(v.size()); ++i) {
      extent->total += HeightOf(*s, v[i]);
      if (i < topAt) extent->position += HeightOf(*s, v[i]);
    }
    return TRUE;
  }
  switch (msg) {
    case TVM_INSERTITEMA: {
      const auto* in = reinterpret_cast<const TVINSERTSTRUCTA*>(lParam);
      if (in == nullptr) return 0;
      return reinterpret_cast<LRESULT>(HandleOf(Insert(hwnd, *s, *in)));
    }
    case TVM_DELETEITEM: {
      const auto h = reinterpret_cast<HTREEITEM>(lParam);
      // A null handle means the whole tree here, just as TVI_ROOT does.
      if (h == TVI_ROOT || h == nullptr) {
        while (!s->root.children.empty()) DeleteTreeNode(hwnd, *s, s->root.children.back());
        s->top = nullptr;
        return TRUE;
      }
      Node* n = NodeOf(*s, h);
      if (n == nullptr) return FALSE;
      DeleteTreeNode(hwnd, *s, n);
      return TRUE;
    }
    case TVM_EXPAND:
      return Expand(hwnd, *s, NodeOf(*s, reinterpret_cast<HTREEITEM>(lParam)), static_cast<UINT>(wParam), false) ? TRUE : FALSE;
    case TVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (r == nullptr) return FALSE;
      // On input the start of the rectangle holds the item's handle, so it has to be read before
      // the rectangle is written. A non-zero wParam asks for the label alone.
      Node* n = NodeOf(*s, *reinterpret_cast<HTREEITEM*>(r));
      RECT line{};
      if (n == nullptr || !LineRect(hwnd, *s, n, &line)) return FALSE;
      *r = wParam ? TextRect(hwnd, *s, n, line) : line;
      return TRUE;
    }
    case TVM_GETCOUNT:
      return static_cast<LRESULT>(s->nodes.size());
    case TVM_GETINDENT:
      return s->indent;
    case TVM_SETINDENT:
      s->indent = std::max(static_cast<int>(wParam), 0);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case TVM_SETIMAGELIST: {
      const int which = static_cast<int>(wParam);
      if (which < 0 || which > 2) return 0;
      HIMAGELIST old = s->images[which];
      s->images[which] = reinterpret_cast<HIMAGELIST>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETIMAGELIST:
      return wParam <= 2 ? reinterpret_cast<LRESULT>(s->images[wParam]) : 0;
    case TVM_GETNEXTITEM: {
      Node* from = NodeOf(*s, reinterpret_cast<HTREEITEM>(lParam));
      // A handle that names no item ends the search, except for codes that need no start item.
      // Without this, TVGN_CHILD with a deleted item's handle would be taken for the root and give
      // the first top-level item.
      if (from == nullptr && lParam != 0 && wParam != TVGN_ROOT && wParam != TVGN_CARET && wParam != TVGN_FIRSTVISIBLE &&
          wParam != TVGN_DROPHILITE && wParam != TVGN_LASTVISIBLE)
        return 0;
      return reinterpret_cast<LRESULT>(HandleOf(NextItem(hwnd, *s, static_cast<UINT>(wParam), from)));
    }
    case TVM_SELECTITEM: {
      Node* n = NodeOf(*s, reinterpret_cast<HTREEITEM>(lParam));
      // A null handle clears the caret or the drop target, while a handle that names nothing is
      // refused and changes nothing.
      if (n == nullptr && lParam != 0) return FALSE;
      // The action is in the low byte; flags such as TVSI_NOSINGLEEXPAND lie above it.
      switch (wParam & 0xFF) {
        case TVGN_CARET: {
          // As the user's click, the new caret of a single-expand tree opens (and the old one
          // folds) unless the sender says otherwise.
          Node* old = s->caret;
          if (!Select(hwnd, *s, n, TVC_UNKNOWN)) return FALSE;
          // The state is read again because Select runs the parent's handlers, which may destroy
          // the tree. Choosing the item that already was the caret does not toggle it.
          if ((wParam & TVSI_NOSINGLEEXPAND) == 0 && n != nullptr && old != n && (s = TreeOf(hwnd)) != nullptr &&
              s->nodes.count(n->id)) {
            SingleExpand(hwnd, *s, old != nullptr && s->nodes.count(old->id) ? old : nullptr, n);
          }
          return TRUE;
        }
        case TVGN_DROPHILITE:
          // The highlight leaves the old target before it goes to the new one. No notification is
          // sent.
          if (s->drop != nullptr) s->drop->state &= ~TVIS_DROPHILITED;
          s->drop = n;
          if (n != nullptr) n->state |= TVIS_DROPHILITED;
          InvalidateRect(hwnd, nullptr, FALSE);
          return TRUE;
        case TVGN_FIRSTVISIBLE:
          // A hidden item can't be the first line, and this message does not open its ancestors.
          if (n == nullptr || !IsVisible(n)) return FALSE;
          s->top = n;
          InvalidateRect(hwnd, nullptr, FALSE);
          return TRUE;
        default: return FALSE;
      }
    }
    case TVM_GETITEMA: {
      auto* out = reinterpret_cast<TVITEMEXA*>(lParam);
      Node* n = out != nullptr ? NodeOf(*s, out->hItem) : nullptr;
      if (n == nullptr) return FALSE;
      if (out->mask & TVIF_TEXT) CopyText(n->text, out->pszText, out->cchTextMax);
      if (out->mask & TVIF_IMAGE) out->iImage = n->image;
      if (out->mask & TVIF_SELECTEDIMAGE) out->iSelectedImage = n->selectedImage;
      // A state mask of 0 is read as a wish for all bits.
      if (out->mask & TVIF_STATE) out->state = n->state & (out->stateMask ? out->stateMask : 0xFFFFFFFFu);
      // A flag of 0 is answered from the children that exist. Any other flag goes back as stored,
      // so I_CHILDRENCALLBACK is returned as such and the parent is not asked.
      if (out->mask & TVIF_CHILDREN) out->cChildren = n->childrenFlag == 0 ? (n->children.empty() ? 0 : 1) : n->childrenFlag;
      if (out->mask & TVIF_PARAM) out->lParam = n->lParam;
      if (out->mask & TVIF_INTEGRAL) out->iIntegral = n->integral;
      return TRUE;
    }
    case TVM_SETITEMA: {
      const auto* in = reinterpret_cast<const TVITEMEXA*>(lParam);
      Node* n = in != nullptr ? NodeOf(*s, in->hItem) : nullptr;
      if (n == nullptr) return FALSE;
      if (in->mask & TVIF_TEXT) n->text = BoundedText(in->pszText);
      if (in->mask & TVIF_IMAGE) n->image = in->iImage;
      if (in->mask & TVIF_SELECTEDIMAGE) n->selectedImage = in->iSelectedImage;
      if (in->mask & TVIF_STATE) {
        // Only the bits named in stateMask change. The selected bit is left out because it must
        // follow the caret. Setting or clearing TVIS_EXPANDED this way sends no notification.
        const UINT mask = in->stateMask & ~TVIS_SELECTED;
        n->state = (n->state & ~mask) | (in->state & mask);
      }
      if (in->mask & TVIF_CHILDREN) n->childrenFlag = in->cChildren;
      if (in->mask & TVIF_PARAM) n->lParam = in->lParam;
      if (in->mask & TVIF_INTEGRAL) n->integral = std::max(in->iIntegral, 1);
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    }
    case TVM_GETITEMSTATE: {
      Node* n = NodeOf(*s, reinterpret_cast<HTREEITEM>(wParam));
      // Here the handle comes in wParam and the mask in lParam.
      return n == nullptr ? 0 : static_cast<LRESULT>(n->state & static_cast<UINT>(lParam));
    }
    case TVM_GETVISIBLECOUNT: {
      RECT c{};
      GetClientRect(hwnd, &c);
      // Counts whole rows of the plain item height and leaves integral heights out: a client
      // height of 100 with 16-pixel items gives 6.
      return c.bottom / std::max(s->itemHeight, 1);
    }
    case TVM_HITTEST: {
      auto* info = reinterpret_cast<TVHITTESTINFO*>(lParam);
      if (info == nullptr) return 0;
      info->hItem = HandleOf(HitTest(hwnd, *s, info->pt, &info->flags));
      return reinterpret_cast<LRESULT>(info->hItem);
    }
    case TVM_ENSUREVISIBLE: {
      Node* n = NodeOf(*s, reinterpret_cast<HTREEITEM>(lParam));
      if (n == nullptr) return FALSE;
      // Treated as the user's doing, so the parent is asked and told about each collapsed
      // ancestor, while Select tells it only about those never opened before.
      for (Node* p = n->parent; p != nullptr && p->parent != nullptr; p = p->parent)
        if (!(p->state & TVIS_EXPANDED)) Expand(hwnd, *s, p, TVE_EXPAND, true);
      ScrollIntoView(hwnd, *s, n);
      return TRUE;
    }
    case TVM_SORTCHILDRENCB: {
      const auto* sort = reinterpret_cast<const TVSORTCB*>(lParam);
      if (sort == nullptr || sort->lpfnCompare == nullptr) return FALSE;
      Node* parent = sort->hParent == nullptr || sort->hParent == TVI_ROOT ? &s->root : NodeOf(*s, sort->hParent);
      if (parent == nullptr) return FALSE;
      // Sorts the direct children only. The callback sees the items' lParam values and not their
      // texts, and items it calls equal keep their order.
      std::stable_sort(parent->children.begin(), parent->children.end(), [&](const Node* a, const Node* b) {
        return sort->lpfnCompare(a->lParam, b->lParam, sort->lParam) < 0;
      });
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    }
    case TVM_SETITEMHEIGHT: {
      const int old = s->itemHeight;
      const int h = static_cast<int>(static_cast<intptr_t>(wParam));
      s->itemHeight = h == -1 ? kTreeItemHeight : std::max(h, 1);
      // An odd height is rounded down, 17 to 16, unless TVS_NONEVENHEIGHT is set. A height of 1 is
      // left alone, as rounding would make it 0.
      if (s->itemHeight > 1 && (s->itemHeight & 1) && !(Style(hwnd) & TVS_NONEVENHEIGHT)) --s->itemHeight;
      InvalidateRect(hwnd, nullptr, FALSE);
      return old;
    }
    case TVM_GETITEMHEIGHT:
      return s->itemHeight;
    // Going through a signed 32-bit value extends the sign, so a stored 0xFFFFFFFF comes back as
    // -1 in a 64-bit result too. The other colour messages do the same.
    case TVM_SETBKCOLOR: { const COLORREF old = s->back; s->back = static_cast<COLORREF>(lParam); InvalidateRect(hwnd, nullptr, FALSE); return static_cast<LRESULT>(static_cast<int32_t>(old)); }
    case TVM_GETBKCOLOR: return static_cast<LRESULT>(static_cast<int32_t>(s->back));
    case TVM_SETTEXTCOLOR: { const COLORREF old = s->text; s->text = static_cast<COLORREF>(lParam); InvalidateRect(hwnd, nullptr, FALSE); return static_cast<LRESULT>(static_cast<int32_t>(old)); }
    case TVM_GETTEXTCOLOR: return static_cast<LRESULT>(static_cast<int32_t>(s->text));
    case TVM_SETLINECOLOR: { const COLORREF old = s->line; s->line = static_cast<COLORREF>(lParam); return static_cast<LRESULT>(static_cast<int32_t>(old)); }
    case TVM_SETINSERTMARKCOLOR: { const COLORREF old = s->insertMark; s->insertMark = static_cast<COLORREF>(lParam); return static_cast<LRESULT>(static_cast<int32_t>(old)); }
    case TVM_GETINSERTMARKCOLOR: return static_cast<LRESULT>(static_cast<int32_t>(s->insertMark));
    case TVM_GETLINECOLOR: return static_cast<LRESULT>(static_cast<int32_t>(s->line));
    case TVM_SETINSERTMARK: {
      Node* n = NodeOf(*s, reinterpret_cast<HTREEITEM>(lParam));
      if (n == nullptr && lParam != 0) return FALSE;
      // Kept as an id, so DeleteTreeNode has no pointer to clear for it.
      s->insertMarkItem = n != nullptr ? n->id : 0;
      s->insertMarkAfter = wParam != 0;
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    }
    case TVM_SETSCROLLTIME: {
      const UINT old = s->scrollTime;
      s->scrollTime = static_cast<UINT>(wParam);
      return static_cast<LRESULT>(old);
    }
    case TVM_GETSCROLLTIME: return static_cast<LRESULT>(s->scrollTime);
    case WM_MOUSEHOVER:
      // The hover arrives because WM_MOUSEMOVE asked for it. While the left button is held no tip
      // appears.
      if (!(wParam & MK_LBUTTON)) ShowItemTip(hwnd, *s, PointOf(lParam));
      return 0;
    case WM_MOUSELEAVE:
      HideItemTip(*s);
      return 0;
    case TVM_GETTOOLTIPS:
      return reinterpret_cast<LRESULT>(s->tip);
    case TVM_EDITLABELA:
      return reinterpret_cast<LRESULT>(EditLabel(hwnd, *s, NodeOf(*s, reinterpret_cast<HTREEITEM>(lParam))));
    case TVM_GETEDITCONTROL:
      return reinterpret_cast<LRESULT>(LabelEditOf(hwnd));
    case TVM_ENDEDITLABELNOW:
      if (LabelEditOf(hwnd) == nullptr) return FALSE;
      // A non-zero wParam cancels the edit, so the flag is turned round to mean keep.
      EndLabelEdit(hwnd, wParam == 0);
      return TRUE;
    case kCancelMode:
      EndLabelEdit(hwnd, false);
      return 0;
    case WM_LBUTTONDOWN: {
      HideItemTip(*s);
      // Ended before the hit test, because the parent's answer to the end of the edit may change
      // the rows.
      EndLabelEdit(hwnd, true);
      if (GetFocus() != hwnd) SetFocus(hwnd);
      UINT flags = 0;
      Node* n = HitTest(hwnd, *s, PointOf(lParam), &flags);
      // A drag can start only from the image or the label. The press does not move the caret,
      // which waits for the release, but a button toggles at once.
      s->dragFrom = n != nullptr && (flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL)) ? n->id : 0;
      s->pressedAt = PointOf(lParam);
      if (n != nullptr && (flags & TVHT_ONITEMBUTTON)) Expand(hwnd, *s, n, TVE_TOGGLE, true);
      return 0;
    }
    case WM_MOUSEMOVE: {
      const POINT at = PointOf(lParam);
      {
        // Rest here to see the item's tip; another item takes the shown tip away.
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_HOVER | TME_LEAVE, hwnd, 400};
        // A tracking request ends once it has fired, so each move makes it anew. The pointer must
        // rest for 400 milliseconds.
        TrackMouseEvent(&track);
        UINT flags = 0;
        Node* under = HitTest(hwnd, *s, at, &flags);
        if (s->tipItem != 0 && (under == nullptr || under->id != s->tipItem)) HideItemTip(*s);
      }
      if (s->dragFrom == 0 || !(wParam & MK_LBUTTON)) return 0;
      // The pointer must leave the threshold in at least one direction, so a slight tremble during
      // a click is no drag.
      if (std::abs(at.x - s->pressedAt.x) <= kDragThreshold && std::abs(at.y - s->pressedAt.y) <= kDragThreshold) return 0;
      auto found = s->nodes.find(s->dragFrom);
      // Cleared before the parent is told, so one press starts at most one drag, even if more
      // moves arrive during the handler.
      s->dragFrom = 0;
      if (found != s->nodes.end()) TellTree(hwnd, TVN_BEGINDRAGA, TVC_BYMOUSE, nullptr, found->second.get(), s->pressedAt);
      return 0;
    }
    case WM_LBUTTONUP: {
      s->dragFrom = 0;
      UINT flags = 0;
      // Found before NM_CLICK goes out, so the click belongs to the item that was under the
      // pointer even if the handler scrolls the tree. A non-zero answer stops the selection.
      Node* n = HitTest(hwnd, *s, PointOf(lParam), &flags);
      NMHDR click{};
      if (NotifyParent(hwnd, NM_CLICK, &click) != 0) return 0;
      // A release over a button is left out, because the press has toggled the item already. With
      // TVS_FULLROWSELECT the indentation and the space right of the label select as well.
      if (n != nullptr && s->nodes.count(n->id) && !(flags & TVHT_ONITEMBUTTON) &&
          ((flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL)) || (Style(hwnd) & TVS_FULLROWSELECT))) {
        Node* old = s->caret;
        if (Select(hwnd, *s, n, TVC_BYMOUSE) && old != n && (s = TreeOf(hwnd)) != nullptr && s->nodes.count(n->id)) {
          SingleExpand(hwnd, *s, old != nullptr && s->nodes.count(old->id) ? old : nullptr, n);
        }
      }
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      UINT flags = 0;
      Node* n = HitTest(hwnd, *s, PointOf(lParam), &flags);
      NMHDR click{};
      if (NotifyParent(hwnd, NM_DBLCLK, &click) != 0) return 0;
      if (n != nullptr && s->nodes.count(n->id) && (flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL)))
        Expand(hwnd, *s, n, TVE_TOGGLE, true);
      return 0;
    }
    case WM_RBUTTONUP: {
      NMHDR click{};
      NotifyParent(hwnd, NM_RCLICK, &click);
      return 0;
    }
    case WM_KEYDOWN: {
      NMTVKEYDOWN key{};
      key.wVKey = static_cast<WORD>(wParam);
      NotifyParent(hwnd, TVN_KEYDOWN, &key.hdr);
      // Listed after the parent has heard the key, so the move uses the rows as its handler left
      // them. The handler's answer is not looked at.
      const std::vector<Node*> v = Visible(*s);
      if (v.empty()) return 0;
      Node* caret = s->caret;
      // -1 when there is no caret or it is hidden; Up and Down then go to the first row.
      const int at = caret != nullptr ? IndexIn(v, caret) : -1;
      Node* target = nullptr;
      RECT c{};
      GetClientRect(hwnd, &c);
      // One row less than fits, so a row of the old page stays in view: a client height of 100
      // with 16-pixel rows gives 6 - 1 = 5. The first row's height stands for all of them.
      const int page = std::max(1, static_cast<int>(c.bottom / std::max(HeightOf(*s, v.front()), 1)) - 1);
      switch (wParam) {
        case VK_UP: target = at <= 0 ? v.front() : v[at - 1]; break;
        case VK_DOWN: target = at < 0 ? v.front() : v[std::min<size_t>(at + 1, v.size() - 1)]; break;
        case VK_HOME: target = v.front(); break;
        case VK_END: target = v.back(); break;
        case VK_PRIOR: target = v[std::max(at - page, 0)]; break;
        // Without a caret the page is counted from row 0, so a page of 5 lands on row 5, or on the
        // last row of a shorter list.
        case VK_NEXT: target = v[std::min<size_t>(std::max(at, 0) + page, v.size() - 1)]; break;
        case VK_LEFT:
          if (caret == nullptr) return 0;
          if (caret->state & TVIS_EXPANDED) Expand(hwnd, *s, caret, TVE_COLLAPSE, true);
          else if (caret->parent != &s->root) target = caret->parent;
          break;
        case VK_RIGHT:
          if (caret == nullptr) return 0;
          // A leaf comes here too, and Expand turns it away because it has no children.
          if (!(caret->state & TVIS_EXPANDED)) Expand(hwnd, *s, caret, TVE_EXPAND, true);
          else if (!caret->children.empty()) target = caret->children.front();
          break;
        case 0x6B:  // VK_ADD
          if (caret != nullptr) Expand(hwnd, *s, caret, TVE_EXPAND, true);
          break;
        case 0x6D:  // VK_SUBTRACT
          if (caret != nullptr) Expand(hwnd, *s, caret, TVE_COLLAPSE, true);
          break;
        default: break;
      }
      // Every key that moves the caret ends here. A target equal to the caret is dropped, so Home
      // on the first row sends no notification.
      if (target != nullptr && target != caret) Select(hwnd, *s, target, TVC_BYKEYBOARD);
      return 0;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
      HideItemTip(*s);
      // The edit box was placed for the rows as they stood, so the edit ends, keeping its text,
      // before they move.
      EndLabelEdit(hwnd, true);
      if (msg == WM_VSCROLL) ScrollLines(hwnd, *s, wParam);
      else ScrollSideways(hwnd, *s, wParam);
      return 0;
    case WM_MOUSEWHEEL: {
      HideItemTip(*s);
      EndLabelEdit(hwnd, true);
      // With Shift held the wheel scrolls the rows sideways.
      const bool sideways = (wParam & MK_SHIFT) != 0;
      // Only whole notches count and each moves three lines: a turn of 240 makes six steps, and
      // one of 60 is dropped.
      const int notches = HighSigned(static_cast<LPARAM>(wParam)) / WHEEL_DELTA;
      for (int i = 0; i < std::abs(notches) * 3; ++i) {
        if (sideways) ScrollSideways(hwnd, *s, notches > 0 ? SB_LINELEFT : SB_LINERIGHT);
        else ScrollLines(hwnd, *s, notches > 0 ? SB_LINEUP : SB_LINEDOWN);
      }
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      InvalidateRect(hwnd, nullptr, FALSE);
      NMHDR f{};
      NotifyParent(hwnd, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS, &f);
      return 0;
    }
    case WM_GETDLGCODE:
      // Inside a dialog these keys would otherwise move the focus between controls and not reach
      // the tree.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_PAINT:
      // When no painter draws the tree, the area must still be marked as valid, or Windows would
      // keep sending WM_PAINT.
      if (PaintWithPainter(hwnd, ControlKind::kTreeView)) return 0;
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_DESTROY:
      // The id is cleared first, so the edit ends without a word to the parent. The items are
      // deleted here and not at WM_NCDESTROY, while the window can still tell the parent about
      // each one; the emptied state lives on for the messages in between.
      s->editing = 0;
      EndLabelEdit(hwnd, false);
      if (s->tip != nullptr) DestroyWindow(s->tip);
      s->tip = nullptr;
      while (!s->root.children.empty()) DeleteTreeNode(hwnd, *s, s->root.children.back());
      break;
    case WM_NCDESTROY:
      // Taken off the window before the state is freed, so TreeOf can't hand out a dead pointer.
      RemovePropA(hwnd, kStateProperty);
      delete s;
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

void RegisterTreeViewClass() {
  WNDCLASSA tree{};
  // Without this style Windows sends no WM_LBUTTONDBLCLK. With it, the second press of a double
  // click arrives as that message in place of WM_LBUTTONDOWN.
  tree.style = CS_DBLCLKS;
  tree.lpfnWndProc = TreeProc;
  tree.lpszClassName = WC_TREEVIEWA;
  RegisterClassA(&tree);
}

}  // namespace platform::user::controls
