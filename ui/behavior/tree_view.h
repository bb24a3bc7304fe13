// The tree of a "VYRTreeView" behavior and the members script drives it with on its element:
// items named by opaque handles (never addresses; a handle of a deleted item names nothing),
// the hidden root and the spacer item every tree has, item texts, custom texts, states and
// named values, and the one expand routine that asks the page before it expands or collapses
// (a before-event may cancel) and tells it afterwards, silent while script is "Feeding" it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"
#include "ui/behavior/behavior_properties.h"
#include "ui/controls/list_tree_helpers.h"
#include "ui/image/image.h"
#include "ui/markup/markup.h"

namespace vyr::ui {

class ElementBehavior;

// Item states, as the tree control keeps them.
constexpr uint32_t kTreeStateSelected = 0x2, kTreeStateCut = 0x4, kTreeStateDropHilited = 0x8,
                   kTreeStateBold = 0x10, kTreeStateExpanded = 0x20, kTreeStateExpandedOnce = 0x40,
                   kTreeStateExpandPartial = 0x80;
// Expand codes.
constexpr uint32_t kTreeCollapse = 0x1, kTreeExpand = 0x2, kTreeToggle = 0x3, kTreeExpandPartial = 0x4000,
                   kTreeCollapseReset = 0x8000;

struct TreeItem {
  uint32_t handle = 0;
  TreeItem* parent = nullptr;
  std::vector<TreeItem*> children;
  std::u16string text;
  std::string custom;
  std::string description;
  uint32_t state = 0;
  int32_t childrenMode = 0;  // 0 by the children, 1 none, 2 has children
  int32_t height = 0;
  int32_t imageIndex = 0;
  int32_t selectedImageIndex = 0;  // the control's own, for its selected rows
  bool drawnAsImage = false;       // the row is one cell of its image list, nothing else
  BitmapHandle imageStrip;  // the strip of the item's image list, cells side by side
  int32_t imageWidth = 0, imageHeight = 0;
  bool root = false, spacer = false;
  bool button = true, image = true, indent = true;
  bool header = false, parentFlag = false, child = false, fullLine = false;
  bool going = false;  // being removed: the page hears it, it cannot be removed again
  int32_t stateImage = 0;  // 1 unchecked, 2 checked, 0 none
  std::map<std::string, VARIANT> values;
  // The row's text as the text renderer last laid it out, and the text and colour it was laid
  // out with (another text or colour lays it out again).
  mutable std::unique_ptr<VYRTEXTOUT> textLayout;
  mutable std::u16string layoutText;
  mutable uint32_t layoutColor = 0;
};

// The mouse on a tree's control reaches the page through its behaviour: "onitemclick",
// "onitemdblclick" and "oncontextmenu" with [item, custom text] (no data over no item), and an
// item opened or folded by the user goes through the expand routine that asks the page.
// The composition root hands these to the controls' mouse handling.
void FireTreeItemEventToPage(HWND tree, const char* event, HTREEITEM item, const std::string& custom, bool withItem);
LRESULT ToggleTreeItemThroughPage(HWND tree, HTREEITEM item);

class TreeView {
 public:
  // DISPIDs of the members on the element.
  enum Member : DISPID {
    kInitialize = 1, kAddItem, kRemoveItem, kReset, kSet, kGet, kRedraw, kBeginItemLabelEdit, kEndItemLabelEdit,
    kEnsureItemIsVisible = 11, kExpandItem, kCollapseItem, kToggleItem, kSelectItem, kSelectItemAsDropTarget,
    kAutoSort, kSort, kHitTest, kGetScrollRange, kGetScrollPosition, kSetScrollPosition, kRemoveItemChildren,
    kSetItemFirstVisible, kScrollToLastChild, kFeeding,
  };
  explicit TreeView(ElementBehavior* owner);
  ~TreeView();
  TreeView(const TreeView&) = delete;
  TreeView& operator=(const TreeView&) = delete;

  HRESULT GetDispID(const std::u16string& name, DISPID* id) const;
  const char16_t* MemberName(DISPID id) const;
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);

  // The tree itself, for the painter and tests.
  TreeItem* Root() const { return root_; }
  TreeItem* Find(uint32_t handle) const;
  bool Feeding() const { return feeding_; }
  // The tree control's style bits ("Set" "mode" changes them).
  uint32_t Style() const { return style_; }
  void SetFeeding(bool feeding) { feeding_ = feeding; }
  // Inserts an item under `parent` (null: the hidden root) after `after` (one of the
  // kInsert values below, or an item handle); null when the parent or the sibling is unknown.
  TreeItem* Insert(TreeItem* parent, uint32_t after, const std::u16string& text);
  static constexpr uint32_t kInsertFirst = 0xFFFF0001, kInsertLast = 0xFFFF0002, kInsertRoot = 0xFFFF0000,
                            kInsertSort = 0xFFFF0003;
  // Deletes the item and its subtree; a parent left without children is collapsed and reset
  // through the expand routine. False for the root, the spacer or an unknown item.
  bool Delete(TreeItem* item);
  // Selects an item as the user's click does ("bymouse"); false when the page refused.
  bool SelectByMouse(uint32_t handle) { return Select(Find(handle), "bymouse"); }
  // The expand routine: 1 when the tree changed, 0 when nothing was done or the page said no.
  int NotifyExpand(TreeItem* item, uint32_t code);
  // Deletes every item and builds the hidden root and the spacer again.
  void Reset();
  int32_t Count() const { return static_cast<int32_t>(items_.size()) - 2; }  // without root and spacer

  // The rows shown, top down: every item under the root, descending into expanded ones, with
  // its depth (0 for the root's children).
  struct Row {
    TreeItem* item;
    int32_t depth;
    int32_t top, height;
  };
  std::vector<Row> VisibleRows() const;
  static constexpr int kRowHeight = 16;
  // Paints the rows: the selected row in the highlight, a box with '+' or '-' before items
  // with children, the texts after it.
  // The selected row takes the first colour of "color-item-selected" when one is set.
  void Paint(HDC dc, int width, int height, uint32_t back, uint32_t fore);
  // The list and tree colours of the element's properties: read at the first paint, and again
  // whenever the behavior reloads its properties (which marks them read).
  ListTreeColors* Colors() { return &colors_; }
  void SetColorsRead() { colorsRead_ = true; }
  // The user's press (or double click) at x, y of the element: on an item's button it expands
  // or collapses the item through the expand routine, elsewhere on a row it selects the item
  // ("bymouse"); a double click on a row expands or collapses it.
  void Click(int x, int y, bool doubleClick);
  // The item of the row a drag starting at x, y of the element would carry: its handle and
  // custom text. False when no row is there.
  bool DragItemAt(int x, int y, uint32_t* handle, std::string* custom) const;

  // The native tree over the element (in a reference container of the page's window), which
  // shows the items and takes the user's clicks, keys, wheel and label edits; expanding and
  // selecting there go through the same routines as script's calls, so the page is asked and
  // told alike. Made once, kept on the element, destroyed with the behavior.
  void CreateNative(HWND documentWindow);
  void DestroyNative();
  HWND Native() const { return native_; }
  int Place();
  // The items changed: the control is refreshed after the running script (Refresh).
  void MarkChanged();
  // Gives the control the style and the items (texts, states, the selection) it should show,
  // keeping the first item shown; nothing while the control is telling something.
  void Refresh();
  LRESULT OnNotify(NMHDR* header, bool* handled);
  // The control's item of a tree item (after a refresh); null when it shows none.
  HTREEITEM NativeItem(uint32_t handle) const;
  // The tree item the control's item (or its parameter, the id of its item record) stands
  // for; null for an item the tree does not know.
  TreeItem* ItemOfParam(LPARAM param) const;
  TreeItem* ItemOfNative(HTREEITEM item) const;
  // The container's own scroll bar in the control's place (control 3000 beside it, drawn in
  // the element's scroll colours); null before the control is made.
  HWND ScrollBar() const { return scrollBar_; }
  void PaintScrollBar(HDC dc);
  // The user's press, move and release at y on the scroll bar: the arrows scroll a line, the
  // track a page, and the thumb, held, follows the pointer.
  void ScrollBarMouse(UINT message, int y);

 private:
  void CreateScrollBar();
  // Called as the control paints: the bar is placed again when the control's own bar came or
  // went, and painted again when the thumb moved.
  void FollowScrollBar();
  HWND scrollBar_ = nullptr;
  int grab_ = -1;  // where on the thumb the pointer holds it, -1 when not held
  bool barVisible_ = false;
  int thumbTop_ = -1, thumbBottom_ = -1;
  // The members that need the control: label editing, scrolling, the first item shown, hit
  // tests. `handled` false for the others.
  HRESULT NativeMember(DISPID id, DISPPARAMS* params, VARIANT* result, bool* handled);
  // The control's rows are drawn here, each from its item's record: the fill of its kind in
  // the colours of the element, its button, its image cell and its text.
  LRESULT CustomDraw(NMTVCUSTOMDRAW* draw);
  void DrawRow(const TreeItem* item, HTREEITEM shown, HDC dc, const RECT& row);
  HWND native_ = nullptr;
  HIMAGELIST images_ = nullptr;
  bool changed_ = false, refreshing_ = false;
  int telling_ = 0;
  std::map<uint32_t, HTREEITEM> nativeItems_;
  std::map<uint32_t, uint32_t> recordItems_;  // item record id -> tree item handle
  void ReleaseRecords();
  ListTreeColors colors_;
  bool colorsRead_ = false;
  TreeItem* NewItem();
  // Removes the item and its subtree from the table; with `announce` the page hears
  // "onitemremove" for each item first (the items are still readable then).
  void Forget(TreeItem* item, bool announce);
  // Moves the selection, asking the page first; false when refused.
  bool Select(TreeItem* item, const char* cause);
  void FireSelection(const char* event, TreeItem* now, TreeItem* before, const char* cause, bool later, bool* cancel);
  bool HasChildren(const TreeItem* item) const;
  int Expand(TreeItem* item, uint32_t code);  // the control's own answer, no events
  bool FirePage(const char* event, TreeItem* item, bool withFirstFlag, bool firstExpansion);
  TreeItem* ItemArg(const VARIANT* value) const;
  HRESULT InvokeSet(DISPPARAMS* params, VARIANT* result);
  HRESULT InvokeGet(DISPPARAMS* params, VARIANT* result);
  void SortChildren(TreeItem* parent, bool descending, bool recursive);

  ElementBehavior* owner_;
  std::map<uint32_t, std::unique_ptr<TreeItem>> items_;
  uint32_t nextHandle_ = 0x1000;
  TreeItem* root_ = nullptr;
  TreeItem* spacer_ = nullptr;
  TreeItem* selected_ = nullptr;
  bool feeding_ = false;
  bool sortDescending_ = false;
  uint32_t style_ = 0xC820;  // the style the tree window is made with, less the window bits
  // What script set on the control itself; the control gets them again whenever it is made
  // or refreshed. Colours as script gives them (0xAARRGGBB); 0xFF000000 is the control's
  // default colour.
  int32_t indent_ = kTreeIndent;  // one image cell's room per level
  int32_t scrollTime_ = 200;  // milliseconds, as a fresh control has it
  uint32_t lineColor_ = 0xFF000000, insertMarkColor_ = 0xFF000000;
  uint32_t insertMark_ = 0;  // item handle, 0 for none
  bool insertMarkAfter_ = false;
  void ApplyControlSettings();
  // The element's client area; with the control, the control's own.
  RECT ClientBox() const;
  int32_t ElementWidth() const { return ClientBox().right; }
  // Rows of the standard height that fit the client area.
  int32_t VisibleRowCount() const;
};

}  // namespace vyr::ui
