// The list of a "VYRListView" behavior and the members script drives it with on its element:
// columns, items with sub-item texts, check boxes, states, colours and fonts of single items,
// named values, reading and walking the items. Items reach script as identifiers from the
// list's own table (never record addresses): an identifier of a deleted item names nothing.
// Members answer with numbers (0 success, 2 failure) and arrays whose first element is a
// status (0, or 104 when nothing was found). In a page's window the list shows in a native
// list control over the element, which the list refreshes from its items after each change and
// whose user actions (selection, clicks, label edits, column tracking) come back as the
// element's events; without a window it paints its rows over the element itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"
#include "platform/user/user.h"
#include "ui/image/image.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

class ElementBehavior;

// Item states as the list control keeps them.
constexpr uint32_t kListStateFocused = 0x1, kListStateSelected = 0x2, kListStateCut = 0x4,
                   kListStateDropHilited = 0x8;

struct ListItem {
  uint32_t id = 0;
  std::vector<std::u16string> texts;  // the item's text, then its sub-items
  std::string custom;
  uint32_t state = 0;
  int32_t imageIndex = 0;
  BitmapHandle image;  // the strip of the item's image list, cells side by side
  int32_t imageWidth = 0, imageHeight = 0;
  bool checkBox = false, checked = false;
  uint32_t color1 = 0, color2 = 0;  // 0x00RRGGBB
  bool hasColor1 = false, hasColor2 = false;
  std::string fontFace;  // at most 131 characters
  int32_t fontSize = 0, fontWeight = 0;
  bool italic = false, underline = false, strikeOut = false;
  std::map<std::string, VARIANT> values;
};

struct ListColumn {
  std::u16string text;
  int32_t width = 0;
};

class ListView {
 public:
  enum Member : DISPID {
    kInitialize = 601000, kSetMode, kAddColumn, kRemoveColumn, kAddItem = 601009, kUpdateItem, kDeleteItem,
    kGetItemCustomParam, kGetItems, kSetItemState, kRedrawItem, kGetItemFromPoint, kBeginItemLabelEdit,
    kCancelItemLabelEdit, kSortItems, kSetColor, kGetItem, kSetItemImage = 601023, kMarkColumn, kSetItemColor,
    kGetSubItem, kNavigateItems, kSetItemFont, kGetItemExpando, kSetItemExpando, kGetCheckedItems,
    kGetUncheckedItems, kEnsureItemIsVisible = 602008,
  };
  explicit ListView(ElementBehavior* owner);
  ~ListView();
  ListView(const ListView&) = delete;
  ListView& operator=(const ListView&) = delete;

  HRESULT GetDispID(const std::u16string& name, DISPID* id) const;
  const char16_t* MemberName(DISPID id) const;
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);

  size_t Count() const { return order_.size(); }
  const std::vector<ListColumn>& Columns() const { return columns_; }
  ListItem* Find(uint32_t id) const;
  int32_t IndexOf(uint32_t id) const;
  const ListItem* At(size_t index) const { return order_[index]; }
  int32_t Mode() const { return mode_; }
  // Paints the rows that fit: a row of 16 pixels per item, the item's colours or the list's,
  // the texts of the columns side by side.
  void Paint(HDC dc, int width, int height);
  // The user's press (or double click) at x, y of the element: on an item's check box (the
  // row's first 16 pixels) it toggles the box and tells the page; elsewhere it selects the item
  // under it, or none, and tells the page which items are selected. Events go after the
  // running ones.
  void Click(int x, int y, bool doubleClick);
  // The item a drag starting at x, y of the element would carry: its index and custom text.
  // False when no item is there.
  bool DragItemAt(int x, int y, int32_t* index, std::string* custom) const;

  static constexpr int kRowHeight = 16;
  static constexpr int kScrollBarWidth = 12;
  // The first row shown, and scrolling: kept so that the last rows fill the element.
  int32_t TopIndex() const { return top_; }
  void ScrollTo(int32_t top);
  void ScrollBy(int32_t rows);
  void EnsureVisible(int32_t index);
  // The item whose label is being edited (BeginItemLabelEdit); 0 for none.
  uint32_t EditingItem() const { return editing_; }

  // The native list over the element (in a reference container of the page's window); made
  // once, kept on the element, destroyed with the behavior.
  void CreateNative(HWND documentWindow);
  void DestroyNative();
  HWND Native() const { return native_; }
  int Place();
  // The items changed: the control is refreshed after the running script (Refresh).
  void MarkChanged();
  // Gives the control the view, colours, columns and items it should show, keeping its
  // scroll position; nothing while the control is telling something (it is refreshed later).
  void Refresh();
  // The control's notifications: user selection, clicks and check boxes, label edits, column
  // clicks, tracking and double clicks, custom drawing of fonts, colours, check boxes and images.
  LRESULT OnNotify(NMHDR* header, bool* handled);
  // The column the header marks as sorted (+1, 0 for none) and its mode.
  int32_t MarkedColumn() const { return markedColumn_; }

 private:
  LRESULT CustomDraw(NMLVCUSTOMDRAW* draw);
  // Puts the view on the control now and, in the report view, gives its header the skin
  // "#header" when the application defines one: the header is then drawn from that skin.
  void ApplyModeAndHeaderSkin();
  // The marked column and its mode onto the control's header.
  void MarkHeader() const;
  void FireSelected(const char* event);
  // Fires a header event now; true when the page let the column change (an event that could
  // not be fired lets it).
  bool AskHeader(const char* event, int column, const int* width);
  HRESULT NativeMember(DISPID id, DISPPARAMS* params, VARIANT* result, bool* handled);

  ListItem* ItemArg(const VARIANT* value) const;
  ListItem* Insert(int32_t index, const std::u16string& text);
  void SetSubItems(ListItem* item, const std::string& texts);
  void Forget(ListItem* item);

  // The item index a row of the element (y from its top) shows; past the end for none.
  size_t RowAt(int y) const;
  int VisibleRows() const;

  ElementBehavior* owner_;
  int32_t top_ = 0;
  int shownHeight_ = 0;
  uint32_t editing_ = 0;
  std::map<uint32_t, std::unique_ptr<ListItem>> items_;
  std::vector<ListItem*> order_;
  std::vector<ListColumn> columns_;
  uint32_t nextId_ = 0x10000;
  int32_t mode_ = 2;
  uint32_t backColor_ = 0xFFFFFF, textBackColor_ = 0xFFFFFF, textColor_ = 0x000000;  // the control's 0x00BBGGRR
  int32_t markedColumn_ = 0, markedMode_ = 0;
  HWND native_ = nullptr;
  HIMAGELIST images_ = nullptr;
  SkinHandle checkBoxSkin_;  // "#messagebox.checkbox" of the list's window, when defined
  bool changed_ = false;
  int telling_ = 0;       // notifications of the control being handled
  bool refreshing_ = false;
  HFONT itemFont_ = nullptr;  // the font of the item being drawn
};

// The columns of a "VYRHeader" behavior and the members script drives them with: owner-drawn
// columns of a text, a width and a parameter, and the sorted column with its mode.
class HeaderView {
 public:
  enum Member : DISPID {
    kVYRInitialize = 602000, kVYRSetMode, kVYRAddColumn, kVYRGetColumn, kVYRSetSort, kVYRSetColumnWidth,
    kVYRSetColumnText, kVYRSetColumnParam,
  };
  explicit HeaderView(ElementBehavior* owner) : owner_(owner) {}
  // Tracking and double clicks of the header's columns reach the element.
  LRESULT OnNotify(NMHDR* header, bool* handled);
  ~HeaderView() { DestroyNative(); }
  HeaderView(const HeaderView&) = delete;
  HeaderView& operator=(const HeaderView&) = delete;
  // The native header over the element: made once the element is in a window (it names the
  // behavior in "CVYRBEHAVIOR", so its column clicks reach the element), kept on the element's
  // client rectangle and shown while the element is displayed, and destroyed with the behavior.
  void CreateNative(HWND parent);
  int Place();
  void DestroyNative();
  HWND Native() const { return native_; }
  HRESULT GetDispID(const std::u16string& name, DISPID* id) const;
  const char16_t* MemberName(DISPID id) const;
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);

  struct Column {
    std::string text;
    int32_t width = 0;
    int32_t parameter = 0;
  };
  const std::vector<Column>& Columns() const { return columns_; }
  // The sorted column + 1 (0: none) and the mode script gave.
  int32_t Sorted() const { return sorted_; }
  int32_t SortedMode() const { return sortedMode_; }

 private:
  // Hands one column to the native header (insert, or replace the one at `index`).
  void MirrorColumn(size_t index, bool insert) const;

  ElementBehavior* owner_;
  HWND native_ = nullptr;
  std::vector<Column> columns_;
  int32_t sorted_ = 0, sortedMode_ = 0;
};

// The strip and cell size of a "VYRImageList" script object (cells side by side); false, and
// the outputs untouched, for any other value.
bool ImageListStrip(const VARIANT* value, BitmapHandle* strip, int32_t* cellWidth, int32_t* cellHeight);

// A click on a column title of a native header that belongs to a header element (its
// "CVYRBEHAVIOR" names the element's behavior): "oncolumnclick" of that element, later, with
// the column in the event data. Windows of no header element raise nothing.
void FireHeaderColumnClick(HWND header, int column);

}  // namespace vyr::ui
