// The container's list and tree views on the native controls: the records behind their items
// (kept in a registry and named by 32-bit ids in the items' lParam, never by address, so a
// stale id names nothing), the tree's hidden root item and spacer item, insertion, geometry,
// hit tests of the owner-drawn tree line, walking and searching, and list items with their
// sub-item texts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/user/controls.h"

namespace vyr::ui {

// "+VYRTVITEM": a tree item's record.
struct TreeItemRecord {
  uint32_t id = 0;  // the item's lParam
  HTREEITEM item = nullptr;
  bool isRoot = false, isDummy = false;
  std::string description, custom;
  int32_t imageIndex = 0;
  bool hasButton = true, hasImage = true, indented = true;
  bool header = false, parent = false, child = false, fullLine = false;
  int32_t groupSelected = 0;
  int32_t childrenMode = 0;  // 0 default, 2 "children:yes", 1 "children:no"
  int32_t integralHeight = 1;
};
using TreeItemRecordRef = std::shared_ptr<TreeItemRecord>;

// "+VYRLVITEM": a list item's record.
struct ListItemRecord {
  uint32_t id = 0;
  std::string custom;
  COLORREF foreColor = 0, backColor = 0;
  std::string fontFace;  // at most 131 characters
  int32_t fontSize = 0, fontWeight = 0;
  bool italic = false, underline = false, strikeOut = false;
  int32_t imageWidth = 0;  // the width of the record's image list, 0 without one
  int32_t imageIndex = 0;
  bool hasCheckbox = false, checked = false;
};
using ListItemRecordRef = std::shared_ptr<ListItemRecord>;

// Registers a record and gives it its id; the registry holds it until it is released.
uint32_t RegisterTreeItemRecord(const TreeItemRecordRef& record);
uint32_t RegisterListItemRecord(const ListItemRecordRef& record);
// The record of an id (an item's lParam); null for an id that names nothing.
TreeItemRecordRef TreeItemRecordOf(LPARAM id);
ListItemRecordRef ListItemRecordOf(LPARAM id);
void ReleaseTreeItemRecord(LPARAM id);
void ReleaseListItemRecord(LPARAM id);

// ---- Trees ----
constexpr int kTreeRootHeight = 1;
constexpr int kTreeDummyHeight = 20;
// Deletes every item (releasing the records of all of them), sets the item height to 1 pixel
// and inserts the hidden root item (1 pixel, first) and the spacer item (20 pixels, last),
// kept in "ITEM::ROOT" and "ITEM::DUMMY". The deletion's result.
LRESULT TreeViewResetRoot(HWND tree);
HTREEITEM TreeViewGetRootItem(HWND tree);
// Inserts an item with the record's integral height and children asked by callback. TVI_ROOT
// as insert-after puts it last under the root item; a null parent or TVI_ROOT is the root item
// (the top level before it exists). Under the root item the root is expanded; under an item
// marked "parent" the new record takes its group selection. The new item, or null.
HTREEITEM InsertTreeItem(const char* text, HWND tree, HTREEITEM parent, HTREEITEM insertAfter,
                         const TreeItemRecordRef& record);
TreeItemRecordRef TreeViewGetItemRecord(HTREEITEM item, HWND tree);
// Indentation steps: 0 directly under the root item, else the parent's depth plus one when
// the item is indented.
int TreeViewGetItemDepth(HWND tree, HTREEITEM item);
// 0 button, 1 image, 2 text, -1 nothing (no item, the root or spacer item, an invalid
// record); the item and the part's rectangle go out.
int TreeViewHitTestItem(HWND tree, POINT at, HTREEITEM* item, RECT* part);
// 1 below the client area, -1 above it, 0 inside.
int TreeItemVerticalPosition(HTREEITEM item, HWND tree, const RECT& client);
// The last item from the first visible one on that lies wholly inside the client area; 0
// when none is visible.
HTREEITEM TreeViewGetLastFullyVisibleItem(HWND tree, RECT* rect);
// Adds the number of the item's children (all descendants when recursive) to `count`.
void TreeViewCountChildren(HWND tree, HTREEITEM item, bool recursive, int* count);
// The first child (depth first when recursive) whose record's custom text matches the
// comma-separated wildcard list; 0 when none.
HTREEITEM TreeViewFindItemByCustom(HWND tree, HTREEITEM start, const char* patterns, bool recursive, bool exactCase);
bool TreeViewInvalidateItem(HTREEITEM item, HWND tree);
// Raises `height` to the tallest line among the item's children, going into expanded ones.
void TreeViewMaxChildHeight(HWND tree, HTREEITEM item, int* height);
// For an expanded item: posts one WM_VSCROLL line down for every direct child that is not
// visible or ends below the client area; false when the item is collapsed.
bool TreeViewScrollChildrenIntoView(HTREEITEM item, HWND tree);
// Whether the caret may rest on the item: a valid record that is neither root nor spacer.
bool TreeItemMayHoldCaret(HWND tree, HTREEITEM item);

// The nearest record from the item upward (the item first) that is marked header (or null);
// a record that is neither child nor parent ends the search with null.
TreeItemRecordRef TreeViewFindHeaderAncestor(HTREEITEM item, HWND tree);
// The nearest record from the item upward that is marked parent (or null); a record not
// marked child ends the search with null.
TreeItemRecordRef TreeViewFindParentAncestor(HTREEITEM item, HWND tree);

// The mouse on a container tree whose items raise events on its behaviour: "onitemclick",
// "onitemdblclick" and "oncontextmenu" with the item and its custom text (the context menu
// over no item without them), and the toggling of an item through the behaviour.
struct TreeItemEvents {
  std::function<void(HWND tree, const char* event, HTREEITEM item, const std::string& custom, bool withItem)> fire;
  // Expands or collapses the item as the behaviour does (asking the page); its answer.
  std::function<LRESULT(HWND tree, HTREEITEM item)> toggle;
};
void SetTreeItemEvents(TreeItemEvents events);
// Whether both are given (the container installs them at start-up).
bool TreeItemEventsInstalled();
// Left release: on nothing the selection goes; on an item it is selected, its button toggles
// it, its image or text raises "onitemclick" and then selects the nearest "parent" item when
// the item is a "child". Double click on the image or text: selected, "onitemdblclick",
// toggled. Right release: selected and "oncontextmenu". A move and a press go on to `saved`
// (the control shows its item tips, ends a label edit, takes the focus and starts a drag from
// them; it draws no buttons, so a press opens nothing); other mouse messages do nothing here,
// the non-client ones go to `saved`.
LRESULT FireTreeItemMouseEvent(UINT message, HWND tree, WNDPROC saved, WPARAM wParam, LPARAM lParam);

// ---- Lists ----
// Inserts an item whose lParam is the record's id, with room for its checkbox and image
// (a small image list of the needed width, replaced only when narrower), then its sub-item
// texts. The new index, or -1.
int ListViewInsertItem(HWND list, int index, const char* text, std::string_view subItems, const ListItemRecordRef& record);
// Sub-items 1, 2, ... from a comma-separated list (commas inside double quotes kept, pieces
// trimmed and unquoted). False for index -1.
bool ListViewSetSubItemTexts(std::string_view subItems, HWND list, int index);
int ListViewFindItemByParam(const ListItemRecordRef& record, HWND list);
ListItemRecordRef ListViewGetItemRecord(int index, HWND list);
void ListViewInvalidateItem(int index, HWND list);
// The record of the item under the point (client coordinates) when it has a checkbox and the
// point lies in the 16 x 16 box at the top left of the item's icon rectangle; else null.
ListItemRecordRef ListViewHitTestCheckbox(HWND list, POINT at);
void ListBoxInvalidateItem(int index, HWND list);

}  // namespace vyr::ui
