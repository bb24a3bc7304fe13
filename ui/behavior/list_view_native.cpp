// The "VYRListView" list in its native control: refreshing the control from the list's items,
// the control's notifications as the element's events, custom drawing of the items' fonts,
// colours, check boxes and images, and the members that need the control's geometry.
#include <algorithm>

#include "platform/user/input.h"
#include "core/runtime/variants.h"
#include "platform/html/document/dom.h"
#include "platform/text.h"
#include "script/values.h"
#include "ui/behavior/check_box_skin.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/member_args.h"
#include "ui/behavior/list_view.h"
#include "ui/behavior/native_windows.h"
#include "ui/controls/control_painting.h"
#include "ui/controls/list_tree_helpers.h"
#include "ui/image/draw.h"
#include "ui/skin/drova_skins.h"
#include "ui/window/child_controls.h"

namespace vyr::ui {
namespace {

constexpr int32_t kOk = 0, kFailed = 2, kNotFound = 104;
// Child, clipping siblings and children, no sorting header, label editing, auto arrange, the
// selection shown always.
constexpr DWORD kListStyle = 0x46008308;
// Label and info tips, full-row selection, columns dragged in the header.
constexpr DWORD kListExtendedStyle = 0x4430;
// Side of the square that takes a press on a check box. The drawn box is only 13 pixels wide, so
// the margin around it counts as a hit too.
constexpr int kCheckBoxSize = 16;
constexpr UINT kCancelMode = 0x001F;

// Gives the view bits for a mode. Modes without a case of their own, the initial 2 among them, get
// the icon view. LVS_ICON is 0, so a caller has to clear LVS_TYPEMASK before or-ing the result in,
// or the former view would stay.
DWORD ViewBits(int32_t mode) {
  switch (mode) {
    case 1: return LVS_REPORT;
    case 3: return LVS_SMALLICON;
    case 4: return LVS_LIST;
    default: return LVS_ICON;
  }
}

// Swaps the red and blue bytes and drops the top byte: 0x00112233 becomes 0x00332211. The swap is
// its own inverse, so CustomDraw also uses it to turn the control's background colour back into
// red-green-blue order.
COLORREF ColorRefOfRgb(uint32_t rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }

// Answers a member with a number. Failure travels in the value, so the HRESULT is S_OK even for
// kFailed. The result is overwritten without being cleared, so it must not hold anything that
// needs freeing.
HRESULT Number(VARIANT* result, int32_t value) {
  if (result != nullptr) {
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = value;
  }
  return S_OK;
}

// Wraps the array in a variant for the length of the FireEvent call and clears it afterwards, for
// events fired later as well. What FireEvent returned goes to `fired`, which lets AskHeader tell
// an event that did not fire from an empty answer.
void FireArray(ElementBehavior* owner, const char* event, ElementBehavior::FireMode mode, VYRJSArray* list,
               VARIANT* answer = nullptr, bool* fired = nullptr) {
  VARIANT data;
  VariantInit(&data);
  JSArrayToVariant(list, &data);
  const bool done = owner->FireEvent(event, mode, &data, answer);
  if (fired != nullptr) *fired = done;
  VariantClear(&data);
}

// A check box of 13 pixels in the 16-pixel square at the icon rectangle's top-left corner.
void DrawCheckBox(HDC dc, const RECT& icon, bool checked) {
  const RECT box{icon.left + 2, icon.top + 2, icon.left + 15, icon.top + 15};
  gdi::FillRectColor(dc, box, 0xFF606060);
  // The white square is one pixel smaller on each side, so the grey below it remains as a
  // one-pixel frame.
  gdi::FillRectColor(dc, RECT{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1}, 0xFFFFFFFF);
  if (!checked) return;
  for (int i = 0; i < 3; ++i) {  // the tick: a short stroke down, then a long one up
    // Three columns, one pixel wide and two high, each a pixel lower than the last: from the box's
    // corner they stand at x 3 to 5, starting at y 6, 7 and 8.
    gdi::FillRectColor(dc, RECT{box.left + 3 + i, box.top + 6 + i, box.left + 4 + i, box.top + 8 + i}, 0xFF000000);
  }
  for (int i = 0; i < 5; ++i) {
    // Five more columns continue at x 6 to 10 and climb from y 7 to y 3, so the tick stays inside
    // the frame of the 13-pixel box.
    gdi::FillRectColor(dc, RECT{box.left + 6 + i, box.top + 7 - i, box.left + 7 + i, box.top + 9 - i}, 0xFF000000);
  }
}

}  // namespace

// Calling this again while a control exists does nothing. If the control can't be made, native_
// stays null and the members that check it keep returning early.
void ListView::CreateNative(HWND documentWindow) {
  if (native_ != nullptr || documentWindow == nullptr || !IsWindow(documentWindow)) return;
  native_ = CreateBehaviorControl(documentWindow, WC_LISTVIEWA, kListStyle, owner_->Id());
  if (native_ == nullptr) return;
  SendMessageA(native_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, kListExtendedStyle);
  checkBoxSkin_ = FindCheckBoxSkin(owner_->ContainerWindow());
  // Items and columns may have been added while there was no control, and MarkChanged records
  // nothing then. Without this flag the Refresh below would return at once and the new control
  // would stay empty.
  changed_ = true;
  Refresh();
  ApplyModeAndHeaderSkin();
}

// Unlike Refresh, this does not wait for changed_ or for a running notification, so a new mode
// takes effect immediately. It touches the view bits and the header, not the rows.
void ListView::ApplyModeAndHeaderSkin() {
  if (native_ == nullptr || !IsWindow(native_)) return;
  const DWORD style = static_cast<DWORD>(GetWindowLongA(native_, GWL_STYLE));
  const DWORD view = (style & ~LVS_TYPEMASK) | ViewBits(mode_);
  if (view != style) SetWindowLongA(native_, GWL_STYLE, static_cast<LONG>(view));
  HWND header = reinterpret_cast<HWND>(SendMessageA(native_, LVM_GETHEADER, 0, 0));
  // The control may have no header as long as it has not shown the report view; the skin is then
  // left for a later call.
  if (header == nullptr || !IsWindow(header)) return;
  // A header already carrying the skin keeps it (and its state); only a new header takes it.
  if (GetPropA(header, "TRANSPARENT") != nullptr) return;
  SkinHandle skin = SKINWindowSkinFromClass(header, "#header");
  if (!skin.IsValid()) return;
  // The value itself carries nothing: the check above asks only whether the property is there, so
  // a second call leaves this header alone.
  SetPropA(header, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
  SKINAttachChildWindow(header, skin);
  InvalidateRect(header, nullptr, FALSE);
}

// Columns and items stay in the list. With native_ null, MarkChanged, Refresh and Place do
// nothing, and a later CreateNative can fill a new control from the same items.
void ListView::DestroyNative() {
  if (native_ != nullptr) DestroyBehaviorControl(native_);
  native_ = nullptr;
  if (images_ != nullptr) ImageList_Destroy(images_);
  images_ = nullptr;
}

// Answers 0 when there is no control or the behavior has no element, otherwise whatever
// PlaceBehaviorWindow reports.
int ListView::Place() {
  platform::ComPtr<IDispatch> element;
  if (native_ == nullptr || !owner_->Element(&element)) return 0;
  return PlaceBehaviorWindow(element.Get(), native_);
}

// Leaves the control as it is and only asks for a refresh. After three changes in one script the
// first Refresh rebuilds the rows and clears changed_, so further requests find nothing to do.
// Calls made during a refresh are ignored.
void ListView::MarkChanged() {
  if (native_ == nullptr || refreshing_) return;
  changed_ = true;
  PostBehaviorControlRefresh(native_);
}

// Rebuilds the control from the list's own data instead of patching single rows. When telling_
// holds it back, changed_ stays set, so the change is not lost and a later call picks it up. While
// refreshing_ is set, OnNotify keeps the rebuild's notifications away from items and page.
void ListView::Refresh() {
  if (native_ == nullptr || !IsWindow(native_) || !changed_ || telling_ > 0 || refreshing_) return;
  refreshing_ = true;
  changed_ = false;
  // Where the user scrolled to stays.
  const int top = static_cast<int>(SendMessageA(native_, LVM_GETTOPINDEX, 0, 0));
  // The message reads the kind of rectangle wanted from the left field and then writes the
  // rectangle over it, so the field has to be set before each call.
  RECT first{LVIR_BOUNDS, 0, 0, 0};
  // When the view is scrolled sideways the first row starts left of the window: a left edge of -40
  // means 40 pixels to scroll back. An empty list has no such row and gives 0.
  const int left = SendMessageA(native_, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)) ? -first.left : 0;

  const DWORD style = static_cast<DWORD>(GetWindowLongA(native_, GWL_STYLE));
  const DWORD view = (style & ~LVS_TYPEMASK) | ViewBits(mode_);
  if (view != style) SetWindowLongA(native_, GWL_STYLE, static_cast<LONG>(view));
  // These three colours are already in the control's byte order and go over unconverted, unlike
  // the items' colours in CustomDraw.
  SendMessageA(native_, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(backColor_));
  SendMessageA(native_, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(textBackColor_));
  SendMessageA(native_, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(textColor_));

  // Room before the labels: a check box of 20 pixels and the widest image cell.
  int roomWidth = 0, roomHeight = 16;
  for (const ListItem* item : order_) {
    int width = item->checkBox ? 20 : 0;
    // With an image 16 pixels wide an item needs 36 pixels beside a check box and 18 without one;
    // a check box alone needs 20. The widest need sets the room for every row.
    if (item->image && item->imageWidth > 0) width = item->imageWidth + (item->checkBox ? 20 : 2);
    roomWidth = std::max(roomWidth, width);
    if (item->image) roomHeight = std::max(roomHeight, item->imageHeight);
  }
  int oldWidth = 0, oldHeight = 0;
  // The image list gets no pictures here. It serves as a spacer whose cell size makes the control
  // keep room before the labels, where CustomDraw paints boxes and images. It is made again only
  // when that size changes.
  if (images_ == nullptr || !ImageList_GetIconSize(images_, &oldWidth, &oldHeight) || oldWidth != roomWidth ||
      oldHeight != roomHeight) {
    // Without check boxes or images the width is 0 and the control gets no image list, so its
    // labels lose the indent.
    HIMAGELIST made = roomWidth > 0 ? ImageList_Create(roomWidth, roomHeight, ILC_COLOR32 | ILC_MASK, 1, 1) : nullptr;
    SendMessageA(native_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(made));
    // The old list may go only now that the control has been given the new one.
    if (images_ != nullptr) ImageList_Destroy(images_);
    images_ = made;
  }

  // Deleting column 0 moves the next one into its place; the message fails once none is left,
  // which ends the loop.
  while (SendMessageA(native_, LVM_DELETECOLUMN, 0, 0)) {
  }
  for (size_t c = 0; c < columns_.size(); ++c) {
    std::string title = platform::WideToAnsi(columns_[c].text);
    LVCOLUMNA column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = columns_[c].width;
    column.pszText = title.data();
    column.iSubItem = static_cast<int>(c);
    SendMessageA(native_, LVM_INSERTCOLUMNA, c, reinterpret_cast<LPARAM>(&column));
  }
  MarkHeader();

  SendMessageA(native_, LVM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < order_.size(); ++i) {
    const ListItem* item = order_[i];
    std::string text = platform::WideToAnsi(item->texts.empty() ? std::u16string() : item->texts[0]);
    LVITEMA row{};
    row.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE | LVIF_IMAGE;
    row.iItem = static_cast<int>(i);
    row.pszText = text.data();
    // The row carries the item's identifier, not its address. Notifications look it up with Find,
    // so one about an item the page has since deleted finds nothing instead of a dead record.
    row.lParam = static_cast<LPARAM>(item->id);
    row.state = item->state;
    // The mask covers the four kListState bits, so focus, selection, cut and drop marks survive
    // the rebuild.
    row.stateMask = 0xF;
    row.iImage = item->imageIndex;
    // Rows go in by their position in order_, and the members below rely on that when they turn a
    // control index into an item or back. A failed insertion gives -1 and its sub-items are
    // skipped.
    const int at = static_cast<int>(SendMessageA(native_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&row)));
    for (size_t sub = 1; at >= 0 && sub < item->texts.size(); ++sub) {
      std::string piece = platform::WideToAnsi(item->texts[sub]);
      LVITEMA cell{};
      cell.iSubItem = static_cast<int>(sub);
      cell.pszText = piece.data();
      SendMessageA(native_, LVM_SETITEMTEXTA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&cell));
    }
  }
  // Measured again after the rebuild, because the row height can change with the image list.
  const int rowHeight = SendMessageA(native_, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&(first = RECT{LVIR_BOUNDS, 0, 0, 0})))
                            ? static_cast<int>(first.bottom - first.top)
                            : 0;
  // The message scrolls by pixels in this view, so the saved top row is multiplied by the row
  // height: row 5 at 18 pixels means 90. With no rows both amounts are 0.
  SendMessageA(native_, LVM_SCROLL, static_cast<WPARAM>(left), static_cast<LPARAM>(top * rowHeight));
  InvalidateRect(native_, nullptr, FALSE);
  // Reset last, so notifications raised by the scrolling are still ignored.
  refreshing_ = false;
}

// Hands the mark over as properties of the header window. A missing property reads as null, which
// is why the column is stored plus one: the third column is 3, and the first is not mistaken for
// none.
void ListView::MarkHeader() const {
  HWND header = native_ != nullptr ? reinterpret_cast<HWND>(SendMessageA(native_, LVM_GETHEADER, 0, 0)) : nullptr;
  if (header == nullptr) return;
  if (markedColumn_ > 0) {
    SetPropA(header, "HEADER::SORTED", reinterpret_cast<HANDLE>(static_cast<intptr_t>(markedColumn_)));
    SetPropA(header, "HEADER::SORTEDMODE", reinterpret_cast<HANDLE>(static_cast<intptr_t>(markedMode_)));
  } else {
    RemovePropA(header, "HEADER::SORTED");  // the mode stays for whoever inspects it
  }
  InvalidateRect(header, nullptr, FALSE);
}

// Sends the status followed by the selected identifiers in list order; with nothing selected the
// array holds just the 0. It reads the items' own state bits, which LVN_ITEMCHANGED keeps in step
// with the control.
void ListView::FireSelected(const char* event) {
  VYRJSArray list;
  JSArrayAddInt(&list, kOk);
  for (const ListItem* i : order_) {
    if (i->state & kListStateSelected) JSArrayInsertUInt(&list, i->id, kJSArrayAppend);
  }
  FireArray(owner_, event, ElementBehavior::FireMode::kLater, &list);
}

// The event has to run now because the control waits for the answer as the notification's return
// value. The page gets the column, and the width when there is one. An answer of 65536 refuses,
// since its low word is 0.
bool ListView::AskHeader(const char* event, int column, const int* width) {
  VYRJSArray list;
  JSArrayAddInt(&list, column);
  if (width != nullptr) JSArrayAddInt(&list, *width);
  VARIANT answer;
  VariantInit(&answer);
  bool fired = false;
  FireArray(owner_, event, ElementBehavior::FireMode::kNow, &list, &answer, &fired);
  // An empty answer, or one whose low word is 0, keeps the column as it is.
  const bool lets = !fired || (answer.vt != VT_EMPTY && answer.vt != VT_NULL && (VariantToInteger(answer) & 0xFFFF) != 0);
  VariantClear(&answer);
  return lets;
}

// Sorts notifications by sender: those of the header first, then those of the control, and
// anything else is handed back with `handled` false. Where the page is asked, its answer becomes
// the return value the control acts on.
LRESULT ListView::OnNotify(NMHDR* header, bool* handled) {
  *handled = true;
  HWND headerWindow = native_ != nullptr ? reinterpret_cast<HWND>(SendMessageA(native_, LVM_GETHEADER, 0, 0)) : nullptr;
  // Answering 1 to LVN_DELETEALLITEMS spares a notification for each deleted row. Returning here
  // also keeps the state changes of the rebuild from being written back into the items.
  if (refreshing_) {
    // The refresh's own deletions and insertions tell the page nothing.
    return header->code == LVN_DELETEALLITEMS ? 1 : 0;
  }
  // Holds Refresh back while page script may run, so the rows aren't deleted under the
  // notification being handled. It is a count because script can cause a nested notification: when
  // that one ends the depth drops from 2 to 1 and refreshing stays blocked. The destructor covers
  // every return.
  struct Telling {
    int& depth;
    explicit Telling(int& d) : depth(d) { ++depth; }
    ~Telling() { --depth; }
  } telling(telling_);
  if (header->hwndFrom == headerWindow && headerWindow != nullptr) {
    const auto* h = reinterpret_cast<const NMHEADERA*>(header);
    const int width = h->pitem != nullptr ? h->pitem->cxy : 0;
    switch (header->code) {
      case HDN_BEGINTRACKA:
        // For both tracking notifications a nonzero return stops the sizing, so permission from
        // the page is turned into 0.
        return AskHeader("onbegintrack", h->iItem, nullptr) ? 0 : 1;
      case HDN_TRACKA:
        return AskHeader("ontrack", h->iItem, &width) ? 0 : 1;
      case HDN_ENDTRACKA: {
        VYRJSArray list;
        JSArrayAddInt(&list, h->iItem);
        JSArrayAddInt(&list, width);
        FireArray(owner_, "onendtrack", ElementBehavior::FireMode::kLater, &list);
        return 0;
      }
      case HDN_ITEMDBLCLICKA: {
        VYRJSArray list;
        JSArrayAddInt(&list, h->iItem);
        FireArray(owner_, "oncolumndblclick", ElementBehavior::FireMode::kLater, &list);
        return 0;
      }
      case HDN_ITEMCHANGEDA:
        // A column the user sized keeps its width when the control is refreshed.
        if (h->pitem != nullptr && (h->pitem->mask & HDI_WIDTH) && h->iItem >= 0 &&
            static_cast<size_t>(h->iItem) < columns_.size()) {
          // The control already shows this width, so no refresh is asked for.
          columns_[static_cast<size_t>(h->iItem)].width = h->pitem->cxy;
        }
        return 0;
      default:
        *handled = false;
        return 0;
    }
  }
  if (header->hwndFrom != native_) {
    *handled = false;
    return 0;
  }
  switch (header->code) {
    case NM_CUSTOMDRAW:
      return CustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(header));
    case LVN_ITEMCHANGED: {
      const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
      if (ListItem* item = Find(static_cast<uint32_t>(change->lParam)); item != nullptr && (change->uChanged & LVIF_STATE)) {
        // The control is already in this state, so the item just follows it. The mask drops state
        // bits beyond the four the list keeps.
        item->state = change->uNewState & 0xF;
      }
      return 0;
    }
    case NM_CLICK:
    case NM_DBLCLK: {
      const auto* click = reinterpret_cast<const NMLISTVIEW*>(header);
      const bool twice = header->code == NM_DBLCLK;
      ListItem* item = click->iItem >= 0 ? Find(static_cast<uint32_t>(click->lParam)) : nullptr;
      RECT icon{LVIR_ICON, 0, 0, 0};
      // The hit square starts at the icon rectangle's corner, where the box is painted: with the
      // corner at 4, 32 it takes x 4 to 19 and y 32 to 47. An item without a check box goes on to
      // the ordinary click events.
      if (item != nullptr && item->checkBox &&
          SendMessageA(native_, LVM_GETITEMRECT, static_cast<WPARAM>(click->iItem), reinterpret_cast<LPARAM>(&icon)) &&
          click->ptAction.x >= icon.left && click->ptAction.x < icon.left + kCheckBoxSize &&
          click->ptAction.y >= icon.top && click->ptAction.y < icon.top + kCheckBoxSize) {
        // The first press of a double click has already come as NM_CLICK and toggled the box;
        // toggling here too would put it back. The control knows nothing of the checked flag, so
        // it has to be told to repaint.
        if (!twice) {
          item->checked = !item->checked;
          InvalidateRect(native_, nullptr, FALSE);
        }
        owner_->FireEvent(twice ? "oncheckboxitemdblclick" : "oncheckboxitemclick", ElementBehavior::FireMode::kLater,
                          nullptr);
        return 0;
      }
      // A click beside the rows comes here too and reports the selection as it stands.
      FireSelected(twice ? "onitemdblclick" : "onitemclick");
      return 0;
    }
    case NM_RCLICK: {
      VYRJSArray list;
      JSArrayAddInt(&list, 0);
      FireArray(owner_, "oncontextmenu", ElementBehavior::FireMode::kLater, &list);
      return 0;
    }
    case LVN_COLUMNCLICK: {
      VYRJSArray list;
      JSArrayAddInt(&list, reinterpret_cast<const NMLISTVIEW*>(header)->iSubItem);
      FireArray(owner_, "oncolumnclick", ElementBehavior::FireMode::kLater, &list);
      return 0;
    }
    // The page gets the row index and the item's custom text, and a nonzero return keeps the
    // editor from opening. The item counts as being edited only once the page has let it.
    case LVN_BEGINLABELEDITA: {
      const auto* info = reinterpret_cast<const NMLVDISPINFOA*>(header);
      const ListItem* item = Find(static_cast<uint32_t>(info->item.lParam));
      VYRJSArray list;
      JSArrayAddInt(&list, info->item.iItem);
      JSArrayAddWideString(&list, platform::html::Utf8ToUtf16(item != nullptr ? item->custom : std::string()).c_str());
      const LRESULT refuse =
          AskBeforeLabelEdit(owner_, &list, reinterpret_cast<HWND>(SendMessageA(native_, LVM_GETEDITCONTROL, 0, 0)));
      if (refuse == 0 && item != nullptr) editing_ = item->id;
      return refuse;
    }
    case LVN_ENDLABELEDITA: {
      const auto* info = reinterpret_cast<const NMLVDISPINFOA*>(header);
      const ListItem* item = Find(static_cast<uint32_t>(info->item.lParam));
      // Cleared before the page is asked, so its script already sees no item being edited.
      editing_ = 0;
      VYRJSArray list;
      JSArrayAddInt(&list, info->item.iItem);
      JSArrayAddWideString(&list, platform::html::Utf8ToUtf16(item != nullptr ? item->custom : std::string()).c_str());
      const bool keep = AskAfterLabelEdit(owner_, &list, info->item.pszText);
      ListItem* now = Find(static_cast<uint32_t>(info->item.lParam));  // the page may have deleted it
      // The control takes the new text by itself when 1 is returned, but without this copy the
      // next Refresh would bring the old label back.
      if (keep && now != nullptr && !now->texts.empty()) now->texts[0] = platform::AnsiToWide(info->item.pszText);
      return keep ? 1 : 0;
    }
    default:
      *handled = false;
      return 0;
  }
}

// Each stage's answer asks for the next: the list's stage for the items, the item's stage for the
// one after painting. The font made before an item is painted is held in itemFont_ until that
// item's last stage.
LRESULT ListView::CustomDraw(NMLVCUSTOMDRAW* draw) {
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      const ListItem* item = Find(static_cast<uint32_t>(draw->nmcd.lItemlParam));
      // A row can outlive its item until the next refresh; it is then drawn in the plain way.
      if (item == nullptr) return CDRF_DODEFAULT;
      // Asked for even when the item has no font or colours, because the check box and image are
      // painted in the later stage.
      LRESULT answer = CDRF_NOTIFYPOSTPAINT;
      if (!item->fontFace.empty()) {
        // The negative height asks for the size of the characters without the internal leading. A
        // size, weight or slant takes effect only together with a face name, since an item without
        // one keeps the list's font.
        itemFont_ = CreateFontA(-item->fontSize, 0, 0, 0, item->fontWeight, item->italic ? 1 : 0,
                                item->underline ? 1 : 0, item->strikeOut ? 1 : 0, 1 /* DEFAULT_CHARSET */, 5, 0, 5, 0,
                                item->fontFace.c_str());
        if (itemFont_ != nullptr) {
          SelectObject(draw->nmcd.hdc, itemFont_);
          answer |= CDRF_NEWFONT;
        }
      }
      // Zero counts as no colour here and in the line below, so the item keeps the list's own
      // colour.
      if (item->hasColor1 && item->color1 != 0) draw->clrText = ColorRefOfRgb(item->color1);
      if (item->hasColor2 && item->color2 != 0) draw->clrTextBk = ColorRefOfRgb(item->color2);
      return answer;
    }
    case CDDS_ITEMPOSTPAINT: {
      const ListItem* item = Find(static_cast<uint32_t>(draw->nmcd.lItemlParam));
      RECT icon{LVIR_ICON, 0, 0, 0};
      if (item != nullptr &&
          SendMessageA(native_, LVM_GETITEMRECT, draw->nmcd.dwItemSpec, reinterpret_cast<LPARAM>(&icon)) &&
          icon.right > icon.left) {
        // Wipes whatever the control drew in the reserved room before the box and image go on top.
        // The fill wants alpha and red-green-blue order: a list background of 0x00FF0000 becomes
        // 0xFF0000FF.
        gdi::FillRectColor(draw->nmcd.hdc, icon, 0xFF000000u | ColorRefOfRgb(backColor_));
        // The application's skin comes first; the plain box is drawn when the skin could not be
        // painted.
        if (item->checkBox && !PaintCheckBoxSkin(checkBoxSkin_, draw->nmcd.hdc, icon.left, icon.top, item->checked))
          DrawCheckBox(draw->nmcd.hdc, icon, item->checked);
        if (item->image && item->imageWidth > 0 && item->imageHeight > 0 && item->imageIndex >= 0) {
          // The cell of the image index, at the icon rectangle's right edge, centred.
          const int top = icon.top + (icon.bottom - icon.top - item->imageHeight) / 2;
          // The right edge keeps the image clear of the check box: in a room 36 pixels wide a
          // 16-pixel image covers 18 to 33, while the box ends at 14.
          const RECT cell{icon.right - 2 - item->imageWidth, top, icon.right - 2, top + item->imageHeight};
          ImageDrawRequest request;
          // Cells lie side by side in the strip, so index 3 with cells of 16 pixels starts at 48.
          request.sourceX = item->imageIndex * item->imageWidth;
          request.sourceWidth = item->imageWidth;
          request.bitmap = item->image;
          request.dc = draw->nmcd.hdc;
          SKINDrawImage(cell, item->imageHeight, request);
        }
      }
      if (itemFont_ != nullptr) {
        DeleteObject(itemFont_);
        itemFont_ = nullptr;
      }
      return CDRF_SKIPDEFAULT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

// Handles the members that depend on the control's rows and geometry. For any other member
// `handled` comes back false with the result untouched, leaving the answer to the caller.
HRESULT ListView::NativeMember(DISPID id, DISPPARAMS* params, VARIANT* result, bool* handled) {
  *handled = true;
  auto itemOf = [&](UINT i) -> ListItem* {
    const VARIANT* v = MemberArg(params, i);
    if (v == nullptr) return nullptr;
    VARIANT n;
    VariantInit(&n);
    ListItem* out = nullptr;
    // A double holds every 32-bit identifier exactly, including those above the signed range. The
    // range is checked before the cast because converting a value outside it is undefined; a
    // fraction is cut off.
    if (SUCCEEDED(VariantChangeType(&n, v, 0, VT_R8)) && n.dblVal >= 0 && n.dblVal <= 4294967295.0)
      out = Find(static_cast<uint32_t>(n.dblVal));
    VariantClear(&n);
    return out;
  };
  switch (id) {
    case kBeginItemLabelEdit: {
      ListItem* item = itemOf(0);
      if (item == nullptr) return Number(result, kFailed);
      // Pending changes go to the control first, so that the index from IndexOf names the right
      // row.
      Refresh();
      // The control opens a label editor only when it has the focus.
      SetFocus(native_);
      // LVN_BEGINLABELEDIT reaches OnNotify during this call, so a page that refuses the edit
      // makes it return null and the member answer failure.
      HWND edit = reinterpret_cast<HWND>(SendMessageA(native_, LVM_EDITLABELA, static_cast<WPARAM>(IndexOf(item->id)), 0));
      return Number(result, edit != nullptr ? kOk : kFailed);
    }
    // Answers success even when no label was being edited.
    case kCancelItemLabelEdit:
      SendMessageA(native_, kCancelMode, 0, 0);
      editing_ = 0;
      return Number(result, kOk);
    case kEnsureItemIsVisible: {
      ListItem* item = itemOf(0);
      if (item == nullptr) return Number(result, kFailed);
      Refresh();
      // FALSE means a partly visible row does not count as visible, so the control scrolls until
      // it shows whole.
      return Number(result, SendMessageA(native_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(IndexOf(item->id)), FALSE)
                                ? kOk
                                : kFailed);
    }
    case kGetItemFromPoint: {
      Refresh();
      LVHITTESTINFO hit{};
      hit.pt = POINT{MemberArgInt(params, 0), MemberArgInt(params, 1)};
      // A -1 in either coordinate replaces both with the mouse position: -1, 20 does not keep the
      // 20. The hit test needs the control's client coordinates, hence the conversion.
      if (hit.pt.x == -1 || hit.pt.y == -1) {
        GetCursorPos(&hit.pt);
        ScreenToClient(native_, &hit.pt);
      }
      const uint32_t states = ListViewNavigationFlags(static_cast<uint32_t>(MemberArgInt(params, 2))) & 0xF;
      const int index = static_cast<int>(SendMessageA(native_, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
      // During a notification Refresh does nothing, so the control may still show more rows than
      // order_ holds; the bound keeps such an index from reading past the end.
      const ListItem* item = index >= 0 && static_cast<size_t>(index) < order_.size() ? order_[static_cast<size_t>(index)] : nullptr;
      // One matching state bit is enough, and a mask of 0 accepts any item. A row that does not
      // match is answered like an empty spot, with just the 104.
      if (item == nullptr || (states != 0 && (item->state & states) == 0)) {
        VYRJSArray list;
        JSArrayAddInt(&list, kNotFound);
        if (result != nullptr) JSArrayToVariant(&list, result);
        return S_OK;
      }
      VYRJSArray list;
      JSArrayAddInt(&list, kOk);
      JSArrayInsertUInt(&list, item->id, kJSArrayAppend);
      // The third element tells which part of the row was hit, in the control's own hit-test bits.
      JSArrayAddInt(&list, static_cast<LONG>(hit.flags));
      if (result != nullptr) JSArrayToVariant(&list, result);
      return S_OK;
    }
    default:
      *handled = false;
      return S_OK;
  }
}

}  // namespace vyr::ui
