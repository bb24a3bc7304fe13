// The "VYRTreeView" tree in its native control: the control holds the tree's items under its
// hidden root item, each with an item record (custom text, the header, parent and child marks,
// its height), and draws no row itself: the rows are drawn here from the records in the
// element's colours. The control's notifications (expanding, selecting, single expansion,
// label edits, keys, tips) go through the tree's own routines, the mouse on its items reaches
// the page through the controls' common mouse handling, and the members that need the
// control's geometry (label editing, scrolling, the first item shown, hit tests) ask it.
#include <algorithm>
#include <functional>

#include "platform/html/document/dom.h"
#include "platform/html/document/element_object.h"
#include "platform/text.h"
#include "platform/user/input.h"
#include "script/dispatch_ex.h"
#include "script/document_helpers.h"
#include "script/values.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/member_args.h"
#include "ui/behavior/native_windows.h"
#include "ui/controls/control_painting.h"
#include "ui/behavior/tree_view.h"
#include "ui/controls/list_tree_helpers.h"
#include "ui/controls/native_list_tree.h"
#include "ui/image/draw.h"
#include "ui/values/values.h"
#include "ui/window/child_controls.h"
#include "ui/window/text_hover.h"

namespace vyr::ui {
namespace {

// Child, clipping siblings and children; the tree's own style bits join these.
constexpr DWORD kTreeWindowBits = 0x46000000;
constexpr UINT kExpandStates = TVIS_EXPANDED | TVIS_EXPANDEDONCE | TVIS_EXPANDPARTIAL | TVIS_BOLD | TVIS_CUT |
                               TVIS_DROPHILITED;

HRESULT Answer(CVYRDispatchEx* object, VARIANT* result) {
  if (object == nullptr) return E_OUTOFMEMORY;
  if (result != nullptr) {
    VariantInit(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
  } else {
    object->Release();
  }
  return S_OK;
}

CVYRDispatchEx* Result(ElementBehavior* owner, bool outcome) {
  return VYRCreateReturnObject(owner->ContainerWindow(), outcome ? 1 : 0, 1, 0xFFFFFFFFu, 0);
}

// The items the control shows from top to bottom (expanded ones open), between the hidden
// root and the spacer.
std::vector<HTREEITEM> ShownItems(HWND tree) {
  std::vector<HTREEITEM> shown;
  const auto dummy = static_cast<HTREEITEM>(GetPropA(tree, "ITEM::DUMMY"));
  HTREEITEM item = TreeViewGetRootItem(tree);
  auto next = [&](HTREEITEM from) {
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(from)));
  };
  for (item = item != nullptr ? next(item) : nullptr; item != nullptr && item != dummy; item = next(item)) shown.push_back(item);
  return shown;
}

int ShownIndex(const std::vector<HTREEITEM>& shown, HTREEITEM item) {
  auto at = std::find(shown.begin(), shown.end(), item);
  return at == shown.end() ? -1 : static_cast<int>(at - shown.begin());
}

LPARAM ParamOf(HWND tree, HTREEITEM item) {
  TVITEMEXA read{};
  read.mask = TVIF_PARAM | TVIF_HANDLE;
  read.hItem = item;
  return SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&read)) ? read.lParam : 0;
}

// The button of an item with children from the strip of the element's skin (its image list):
// two cells side by side, the first for a folded item, the second for an open one, centred in
// the button's part. False when the skin gives no strip.
bool DrawButtonFromSkin(const SkinHandle& skin, HDC dc, const RECT& part, bool open) {
  if (!skin || !skin->imageList.bitmap || skin->imageList.bitmap->handle == nullptr) return false;
  const BitmapHandle& strip = skin->imageList.bitmap;
  const int width = strip->width / 2, height = strip->height;
  if (width <= 0 || height <= 0) return false;
  const int left = part.left + (part.right - part.left - width) / 2;
  const int top = part.top + (part.bottom - part.top - height) / 2;
  ImageDrawRequest request;
  request.sourceX = open ? width : 0;
  request.sourceWidth = width;
  request.bitmap = strip;
  request.dc = dc;
  SKINDrawImage(RECT{left, top, left + width, top + height}, height, request);
  return true;
}

}  // namespace

void TreeView::CreateNative(HWND documentWindow) {
  if (native_ != nullptr || documentWindow == nullptr || !IsWindow(documentWindow)) return;
  native_ = CreateBehaviorControl(documentWindow, WC_TREEVIEWA, kTreeWindowBits | style_, owner_->Id());
  if (native_ == nullptr) return;
  SetPropA(native_, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
  // The control keeps an image cell's room before every label, one indent per level, so the
  // label edit and the item tips sit over the texts the rows are drawn with.
  SendMessageA(native_, TVM_SETINDENT, indent_, 0);
  images_ = ImageList_Create(kTreePartWidth + kTreeImageGap - 3, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
  SendMessageA(native_, TVM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images_));
  TreeViewResetRoot(native_);
  // The rows' texts go through the container's text renderer, whose links report to the
  // control's text-out manager.
  SetPropA(native_, kTextOutManagerProperty, new TextOutManager{native_, {0, 0, 0, 0}});
  CreateScrollBar();
  SubclassChildControl(native_);
  changed_ = true;
  Refresh();
}

void TreeView::ReleaseRecords() {
  for (const auto& entry : recordItems_) ReleaseTreeItemRecord(static_cast<LPARAM>(entry.first));
  recordItems_.clear();
  nativeItems_.clear();
}

void TreeView::DestroyNative() {
  ReleaseRecords();
  if (native_ != nullptr) DestroyBehaviorControl(native_);  // the scroll bar goes with its container
  native_ = nullptr;
  scrollBar_ = nullptr;
  grab_ = -1;
  if (images_ != nullptr) ImageList_Destroy(images_);
  images_ = nullptr;
}

int TreeView::Place() {
  platform::ComPtr<IDispatch> element;
  if (native_ == nullptr || !owner_->Element(&element)) return 0;
  return PlaceBehaviorWindow(element.Get(), native_);
}

void TreeView::MarkChanged() {
  if (native_ == nullptr || refreshing_) return;
  changed_ = true;
  PostBehaviorControlRefresh(native_);
}

HTREEITEM TreeView::NativeItem(uint32_t handle) const {
  auto found = nativeItems_.find(handle);
  return found == nativeItems_.end() ? nullptr : found->second;
}

TreeItem* TreeView::ItemOfParam(LPARAM param) const {
  auto found = recordItems_.find(static_cast<uint32_t>(static_cast<uintptr_t>(param)));
  return found == recordItems_.end() ? nullptr : Find(found->second);
}

TreeItem* TreeView::ItemOfNative(HTREEITEM item) const {
  return item != nullptr && native_ != nullptr ? ItemOfParam(ParamOf(native_, item)) : nullptr;
}

void TreeView::Refresh() {
  if (native_ == nullptr || !IsWindow(native_) || !changed_ || telling_ > 0 || refreshing_) return;
  refreshing_ = true;
  changed_ = false;
  // The first item shown stays first where it still can be.
  const auto first = reinterpret_cast<HTREEITEM>(SendMessageA(native_, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
  const TreeItem* firstItem = ItemOfNative(first);
  const uint32_t firstShown = firstItem != nullptr ? firstItem->handle : 0;
  // Levels are the rows' own indents (nothing stands before the hidden root's children), and
  // the buttons are the rows' own: the control's press opens nothing.
  const DWORD style = ((static_cast<DWORD>(GetWindowLongA(native_, GWL_STYLE)) & 0xFFFF0000u) | (style_ & 0xFFFFu)) &
                      ~static_cast<DWORD>(TVS_LINESATROOT | TVS_HASBUTTONS);
  SetWindowLongA(native_, GWL_STYLE, static_cast<LONG>(style));
  // The hidden root and the spacer come back with their records; every item follows under
  // the root with a record of its own.
  ReleaseRecords();
  TreeViewResetRoot(native_);
  const HTREEITEM rootItem = TreeViewGetRootItem(native_);
  const auto dummyItem = static_cast<HTREEITEM>(GetPropA(native_, "ITEM::DUMMY"));
  auto keep = [&](HTREEITEM made, const TreeItem* item) {
    if (made == nullptr || item == nullptr) return;
    if (TreeItemRecordRef record = TreeViewGetItemRecord(made, native_)) recordItems_[record->id] = item->handle;
    nativeItems_[item->handle] = made;
  };
  keep(rootItem, root_);
  keep(dummyItem, spacer_);
  int tallest = 0;
  std::function<void(const TreeItem*, HTREEITEM, bool)> add = [&](const TreeItem* parent, HTREEITEM under, bool shown) {
    for (const TreeItem* c : parent->children) {
      if (c->spacer) continue;
      auto record = std::make_shared<TreeItemRecord>();
      record->custom = c->custom;
      record->description = c->description;
      record->imageIndex = c->imageIndex;
      record->hasButton = c->button;
      record->hasImage = c->image;
      record->indented = c->indent;
      record->header = c->header;
      record->parent = c->parentFlag;
      record->child = c->child;
      record->fullLine = c->fullLine;
      record->childrenMode = c->childrenMode;
      record->integralHeight = c->height > 0 ? c->height : kRowHeight;
      std::string text = platform::WideToAnsi(c->text);
      HTREEITEM made = InsertTreeItem(text.c_str(), native_, under, TVI_LAST, record);
      if (made == nullptr) continue;
      recordItems_[record->id] = c->handle;
      nativeItems_[c->handle] = made;
      if (shown) tallest = std::max(tallest, record->integralHeight);
      // The control opens and folds nothing by itself: every opening asks the tree first.
      TVITEMEXA set{};
      set.mask = TVIF_STATE | TVIF_HANDLE;
      set.hItem = made;
      set.state = c->state & kExpandStates & ~static_cast<UINT>(TVIS_EXPANDEDONCE);
      set.stateMask = kExpandStates;
      SendMessageA(native_, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&set));
      add(c, made, shown && (c->state & kTreeStateExpanded) != 0);
    }
  };
  add(root_, rootItem, true);
  // The spacer is twice the tallest row shown, so the last row can be scrolled clear.
  if (dummyItem != nullptr && tallest > 0) {
    TVITEMEXA set{};
    set.mask = TVIF_INTEGRAL | TVIF_HANDLE;
    set.hItem = dummyItem;
    set.iIntegral = 2 * tallest;
    SendMessageA(native_, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&set));
  }
  if (selected_ != nullptr) {
    if (HTREEITEM caret = NativeItem(selected_->handle))
      SendMessageA(native_, TVM_SELECTITEM, TVGN_CARET | TVSI_NOSINGLEEXPAND, reinterpret_cast<LPARAM>(caret));
  }
  if (HTREEITEM top = NativeItem(firstShown)) SendMessageA(native_, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(top));
  ApplyControlSettings();
  InvalidateRect(native_, nullptr, FALSE);
  refreshing_ = false;
}

void TreeView::ApplyControlSettings() {
  // Script's colours are 0xAARRGGBB; the control keeps red and blue the other way round.
  auto colorRef = [](uint32_t argb) { return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFF) | ((argb & 0xFF) << 16); };
  SendMessageA(native_, TVM_SETINDENT, static_cast<WPARAM>(indent_), 0);
  SendMessageA(native_, TVM_SETSCROLLTIME, static_cast<WPARAM>(scrollTime_), 0);
  SendMessageA(native_, TVM_SETLINECOLOR, 0, static_cast<LPARAM>(colorRef(lineColor_)));
  SendMessageA(native_, TVM_SETINSERTMARKCOLOR, 0, static_cast<LPARAM>(colorRef(insertMarkColor_)));
  SendMessageA(native_, TVM_SETINSERTMARK, insertMarkAfter_ ? TRUE : FALSE,
               reinterpret_cast<LPARAM>(insertMark_ != 0 ? NativeItem(insertMark_) : nullptr));
  for (const auto& entry : items_) {
    const TreeItem* item = entry.second.get();
    HTREEITEM shown = NativeItem(item->handle);
    if (shown == nullptr || item->root || item->spacer) continue;
    TVITEMEXA set{};
    set.mask = TVIF_SELECTEDIMAGE | TVIF_HANDLE;
    set.hItem = shown;
    set.iSelectedImage = item->selectedImageIndex;
    SendMessageA(native_, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&set));
  }
}

LRESULT TreeView::OnNotify(NMHDR* header, bool* handled) {
  *handled = true;
  if (header->hwndFrom != native_ || native_ == nullptr) {
    *handled = false;
    return 0;
  }
  if (header->code == NM_CUSTOMDRAW) return CustomDraw(reinterpret_cast<NMTVCUSTOMDRAW*>(header));
  if (header->code == TVN_GETDISPINFOA) {
    // Whether an item shows a button: its children, or what script said of them.
    auto* info = reinterpret_cast<NMTVDISPINFOA*>(header);
    const TreeItem* item = ItemOfParam(info->item.lParam);
    if (info->item.mask & TVIF_CHILDREN) info->item.cChildren = item != nullptr && HasChildren(item) ? 1 : 0;
    return 0;
  }
  if (refreshing_) return 0;  // the refresh's own changes tell the page nothing
  struct Telling {
    int& depth;
    explicit Telling(int& d) : depth(d) { ++depth; }
    ~Telling() { --depth; }
  } telling(telling_);
  auto itemOf = [&](LPARAM param) { return ItemOfParam(param); };
  switch (header->code) {
    case TVN_ITEMEXPANDINGA: {
      // The user opens or folds an item: the tree's routine asks and tells the page; the
      // control shows the outcome at its refresh.
      const auto* t = reinterpret_cast<const NMTREEVIEWA*>(header);
      if (TreeItem* item = itemOf(t->itemNew.lParam)) {
        NotifyExpand(item, (t->action & 0x3) == TVE_COLLAPSE ? kTreeCollapse : kTreeExpand);
        MarkChanged();
      }
      return 1;
    }
    case TVN_SELCHANGINGA: {
      const auto* t = reinterpret_cast<const NMTREEVIEWA*>(header);
      TreeItem* item = itemOf(t->itemNew.lParam);
      if (item == nullptr) return 1;
      const char* cause = t->action == TVC_BYMOUSE ? "bymouse" : t->action == TVC_BYKEYBOARD ? "bykeyboard" : "undefined";
      const bool moved = Select(item, cause);
      MarkChanged();
      return moved ? 0 : 1;
    }
    case TVN_SINGLEEXPAND: {
      const auto* t = reinterpret_cast<const NMTREEVIEWA*>(header);
      VYRJSArray list;
      for (LPARAM param : {t->itemNew.lParam, t->itemOld.lParam}) {
        if (const TreeItem* item = itemOf(param)) {
          JSArrayInsertUInt(&list, item->handle, kJSArrayAppend);
          JSArrayAddString(&list, item->custom.c_str());
        }
      }
      VARIANT data, answer;
      VariantInit(&data);
      VariantInit(&answer);
      JSArrayToVariant(&list, &data);
      owner_->FireEvent("onitemsingleexpanding", ElementBehavior::FireMode::kNow, &data, &answer);
      LRESULT out = TVNRET_DEFAULT;
      if (answer.vt == VT_BSTR) {
        const std::string words = platform::ToLowerAscii(platform::html::VariantText(answer));
        if (words.find("skipnew") != std::string::npos) out |= TVNRET_SKIPNEW;
        if (words.find("skipold") != std::string::npos) out |= TVNRET_SKIPOLD;
      }
      VariantClear(&data);
      VariantClear(&answer);
      return out;
    }
    case TVN_KEYDOWN: {
      // The key reaches the element as its own keydown event.
      platform::ComPtr<IDispatch> element;
      platform::html::Document* document = nullptr;
      platform::html::DomNode* node = nullptr;
      if (owner_->Element(&element) && platform::html::ElementObjectNode(element.Get(), &document, &node)) {
        VYRJSArray list;
        JSArrayAddInt(&list, reinterpret_cast<const NMTVKEYDOWN*>(header)->wVKey);
        FireHTMLElementEventArgs(document, node, "onkeydown", "VYREventData", &list, nullptr);
      }
      *handled = false;
      return 0;
    }
    case TVN_GETINFOTIPA: {
      auto* tip = reinterpret_cast<NMTVGETINFOTIPA*>(header);
      const TreeItem* item = itemOf(tip->lParam);
      if (item != nullptr && tip->pszText != nullptr && tip->cchTextMax > 0) {
        const std::string text = platform::WideToAnsi(item->text).substr(0, 1023);
        const size_t n = std::min(text.size(), static_cast<size_t>(tip->cchTextMax - 1));
        text.copy(tip->pszText, n);
        tip->pszText[n] = '\0';
      }
      return 0;
    }
    case TVN_BEGINLABELEDITA: {
      const auto* info = reinterpret_cast<const NMTVDISPINFOA*>(header);
      const TreeItem* item = itemOf(info->item.lParam);
      if (item == nullptr) return 1;
      VYRJSArray list;
      JSArrayInsertUInt(&list, item->handle, kJSArrayAppend);
      JSArrayAddString(&list, item->custom.c_str());
      return AskBeforeLabelEdit(owner_, &list, reinterpret_cast<HWND>(SendMessageA(native_, TVM_GETEDITCONTROL, 0, 0)));
    }
    case TVN_ENDLABELEDITA: {
      const auto* info = reinterpret_cast<const NMTVDISPINFOA*>(header);
      const TreeItem* item = itemOf(info->item.lParam);
      if (item == nullptr) return 0;
      const uint32_t handle = item->handle;
      VYRJSArray list;
      JSArrayInsertUInt(&list, handle, kJSArrayAppend);
      JSArrayAddString(&list, item->custom.c_str());
      const bool keep = AskAfterLabelEdit(owner_, &list, info->item.pszText);
      TreeItem* now = Find(handle);  // the page may have deleted it
      if (keep && now != nullptr) now->text = platform::AnsiToWide(info->item.pszText);
      return keep ? 1 : 0;
    }
    case TVN_DELETEITEMA:
      return 0;
    default:
      *handled = false;
      return 0;
  }
}

LRESULT TreeView::CustomDraw(NMTVCUSTOMDRAW* draw) {
  // Held back painting draws nothing; otherwise every row is drawn here.
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
    FollowScrollBar();
    return GetPropA(native_, "PAINT:DISABLED") != nullptr ? CDRF_SKIPDEFAULT : CDRF_NOTIFYITEMDRAW;
  }
  if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
  const TreeItem* item = ItemOfParam(draw->nmcd.lItemlParam);
  if (item == nullptr || TreeItemRecordOf(draw->nmcd.lItemlParam) == nullptr) return CDRF_DODEFAULT;
  RECT client{};
  GetClientRect(native_, &client);
  if (draw->nmcd.rc.top >= client.bottom) return CDRF_SKIPDEFAULT;
  if (!colorsRead_) {
    ReadListTreeStyleProperties(&colors_, *owner_);
    colorsRead_ = true;
  }
  DrawRow(item, reinterpret_cast<HTREEITEM>(draw->nmcd.dwItemSpec), draw->nmcd.hdc, draw->nmcd.rc);
  return CDRF_SKIPDEFAULT;
}

void TreeView::DrawRow(const TreeItem* item, HTREEITEM shown, HDC dc, const RECT& line) {
  const SkinColorPair* colors = colors_.colors;
  if (colors[kListTreeBack].hasFirst) gdi::FillRectColor(dc, line, ListTreeFirstColor(colors[kListTreeBack], 0));
  if (item->root || item->spacer) return;
  TreeItemRecordRef record = TreeViewGetItemRecord(shown, native_);
  if (!record) return;
  // Where script asked for an insert mark, a two-pixel line above or below this row.
  const auto drawInsertMark = [&]() {
    if (insertMark_ == 0 || insertMark_ != item->handle) return;
    const LONG y = insertMarkAfter_ ? line.bottom - 2 : line.top;
    gdi::FillRectColor(dc, RECT{line.left + kTreeIndent, y, line.right, y + 2}, insertMarkColor_);
  };
  if (item->drawnAsImage) {
    // The row is the cell of its image index, at the row's start; no button, fill or text.
    if (item->imageStrip && item->imageWidth > 0 && item->imageHeight > 0 && item->imageIndex >= 0) {
      ImageDrawRequest request;
      request.sourceX = item->imageIndex * item->imageWidth;
      request.sourceWidth = item->imageWidth;
      request.bitmap = item->imageStrip;
      request.dc = dc;
      const LONG left = line.left + kTreeIndent * TreeViewGetItemDepth(native_, shown);
      SKINDrawImage(RECT{left, line.top, left + item->imageWidth, line.top + item->imageHeight}, item->imageHeight,
                    request);
    }
    drawInsertMark();
    return;
  }
  // The rows give the container's scroll bar two pixels of room while it shows.
  SCROLLBARINFO bar{};
  bar.cbSize = sizeof bar;
  const bool scrollBarShown = GetScrollBarInfo(native_, OBJID_VSCROLL, &bar) && !(bar.rgstate[0] & STATE_SYSTEM_INVISIBLE);
  RECT row = line;
  if (scrollBarShown) row.right -= 2;
  if (item->header) row.bottom -= 2;
  const TreeItemParts parts =
      TreeItemPartRects(row, TreeViewGetItemDepth(native_, shown), item->button, item->image, false);
  // The section whose header is marked while one of its rows holds the selection.
  const auto caret = reinterpret_cast<HTREEITEM>(SendMessageA(native_, TVM_GETNEXTITEM, TVGN_CARET, 0));
  const TreeItemRecordRef section = caret != nullptr ? TreeViewFindHeaderAncestor(caret, native_) : nullptr;
  const bool selected = (item->state & kTreeStateSelected) != 0;
  const bool marked = selected || (section && section == record);
  // A selected row shows the highlight with white text while the element gives it no colour.
  constexpr uint32_t kHighlight = 0xFF3399FF;
  bool highlighted = false;
  auto fill = [&](ListTreeColor which, RECT area, bool isSelected) {
    if (area.right <= area.left || area.bottom <= area.top) return;
    if (colors[which].hasFirst) {
      gdi::FillRectColor(dc, area, ListTreeFirstColor(colors[which], 0));
    } else if (isSelected) {
      gdi::FillRectColor(dc, area, kHighlight);
      highlighted = true;
    }
  };
  const RECT past{line.left + kTreeIndent, line.top, line.right, line.bottom};
  if (item->header) {
    const RECT band{line.left, line.bottom - 2, line.right, line.bottom};
    if (marked) {
      fill(kListTreeHeaderSelected, band, true);
      fill(kListTreeHeaderSelected, line, true);
    } else {
      fill(kListTreeHeader, band, false);
      fill(kListTreeHeader, RECT{line.left, line.top, line.left + (line.right - line.left) / 2, line.bottom - 2}, false);
    }
  } else if (item->parentFlag) {
    const bool open = (item->state & kTreeStateExpanded) != 0;
    const bool childSelected = open && !item->children.empty() && (item->children.front()->state & kTreeStateSelected);
    if (marked || childSelected) fill(kListTreeParentSelected, past, true);
    else if (open) fill(kListTreeParent, past, false);
  } else if (item->child) {
    const bool withParent = selected || (item->parent != nullptr && (item->parent->state & kTreeStateSelected));
    fill(withParent ? kListTreeChildSelected : kListTreeChild, RECT{past.left, past.top, past.right, past.bottom - 2},
         selected);
  } else {
    fill(marked ? kListTreeItemSelected : kListTreeItem, line, marked);
  }
  const uint32_t fore = highlighted ? 0xFFFFFFFFu : ListTreeFirstColor(colors[kListTreeFore], 0xFF000000u);
  if (parts.hasButton && HasChildren(item) && !DrawButtonFromSkin(owner_->Skin(), dc, parts.button, (item->state & kTreeStateExpanded) != 0)) {
    // Without a strip in the element's skin: a 9-pixel box with a minus, and a plus while folded.
    const int cx = (parts.button.left + parts.button.right) / 2, cy = (parts.button.top + parts.button.bottom) / 2;
    const RECT box{cx - 4, cy - 4, cx + 5, cy + 5};
    for (const RECT& edge : {RECT{box.left, box.top, box.right, box.top + 1}, RECT{box.left, box.bottom - 1, box.right, box.bottom},
                             RECT{box.left, box.top, box.left + 1, box.bottom}, RECT{box.right - 1, box.top, box.right, box.bottom},
                             RECT{cx - 2, cy, cx + 3, cy + 1}})
      gdi::FillRectColor(dc, edge, fore);
    if ((item->state & kTreeStateExpanded) == 0) gdi::FillRectColor(dc, RECT{cx, cy - 2, cx + 1, cy + 3}, fore);
  }
  if (parts.hasImage && item->imageStrip && item->imageWidth > 0 && item->imageHeight > 0 && item->imageIndex >= 0) {
    // The cell of the item's image index, centred in the image part.
    const int left = parts.image.left + (parts.image.right - parts.image.left - item->imageWidth) / 2;
    const int top = parts.image.top + (parts.image.bottom - parts.image.top - item->imageHeight) / 2;
    ImageDrawRequest request;
    request.sourceX = item->imageIndex * item->imageWidth;
    request.sourceWidth = item->imageWidth;
    request.bitmap = item->imageStrip;
    request.dc = dc;
    SKINDrawImage(RECT{left, top, left + item->imageWidth, top + item->imageHeight}, item->imageHeight, request);
  }
  // The text through the container's text renderer, in the system font and the element's
  // colour; the layout is kept with the item while its text, colour and place stay.
  RECT cell = parts.text;
  if (scrollBarShown) cell.right -= 2;
  if (item->layoutText != item->text || item->layoutColor != fore) {
    item->textLayout.reset();
    item->layoutText = item->text;
    item->layoutColor = fore;
  }
  TextDrawContext context;
  context.dc = dc;
  DrawTextWithFont(&item->textLayout, context, item->text, &cell, GetSystemFontFace(), GetSystemFontSize(), fore,
                   TEXTOUT_VCENTER | TEXTOUT_TRIM_ELLIPSIS);
  drawInsertMark();
}

HRESULT TreeView::NativeMember(DISPID id, DISPPARAMS* params, VARIANT* result, bool* handled) {
  *handled = true;
  switch (id) {
    case kBeginItemLabelEdit: {
      TreeItem* item = ItemArg(MemberArg(params, 0));
      if (item == nullptr || item->root || item->spacer) return Answer(Result(owner_, false), result);
      Refresh();
      HTREEITEM shown = NativeItem(item->handle);
      SetFocus(native_);
      HWND edit = shown != nullptr
                      ? reinterpret_cast<HWND>(SendMessageA(native_, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(shown)))
                      : nullptr;
      return Answer(Result(owner_, edit != nullptr), result);
    }
    case kEndItemLabelEdit: {
      const VARIANT* cancel = MemberArg(params, 1);
      const bool ended = SendMessageA(native_, TVM_ENDEDITLABELNOW, cancel != nullptr && VariantToBool(*cancel) ? 1 : 0, 0) != 0;
      SetFocus(native_);
      return Answer(Result(owner_, ended), result);
    }
    case kEnsureItemIsVisible:
    case kSetItemFirstVisible: {
      // Every folded ancestor opens, as the control does, without asking the page; the item is
      // then brought into view, or made the first item shown.
      TreeItem* item = ItemArg(MemberArg(params, 0));
      if (item == nullptr || item->root || item->spacer) return Answer(Result(owner_, false), result);
      for (TreeItem* p = item->parent; p != nullptr && !p->root; p = p->parent) Expand(p, kTreeExpand);
      changed_ = true;
      Refresh();
      const HTREEITEM shown = NativeItem(item->handle);
      const bool done =
          shown != nullptr &&
          (id == kEnsureItemIsVisible
               ? SendMessageA(native_, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(shown))
               : SendMessageA(native_, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(shown))) != 0;
      return Answer(Result(owner_, done), result);
    }
    case kScrollToLastChild: {
      // Scrolls until the item's children are shown down to the last one (an item that is
      // folded or has none fails).
      TreeItem* item = ItemArg(MemberArg(params, 0));
      Refresh();
      std::vector<TreeItem*> children;
      if (item != nullptr) {
        for (TreeItem* c : item->children)
          if (!c->spacer) children.push_back(c);
      }
      if (item == nullptr || children.empty() || (!item->root && !(item->state & kTreeStateExpanded))) {
        return Answer(Result(owner_, false), result);
      }
      const HTREEITEM last = NativeItem(children.back()->handle);
      const bool done = last != nullptr && SendMessageA(native_, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(last)) != 0;
      return Answer(Result(owner_, done), result);
    }
    case kGetScrollRange:
    case kGetScrollPosition:
    case kSetScrollPosition: {
      // Lines: the items shown with their folds, the first one shown as the position.
      Refresh();
      const std::vector<HTREEITEM> shown = ShownItems(native_);
      const auto first = reinterpret_cast<HTREEITEM>(SendMessageA(native_, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
      const int position = std::max(ShownIndex(shown, first), 0);
      if (id == kSetScrollPosition) {
        const int wanted = std::clamp(MemberArgInt(params, 0), 0, std::max(static_cast<int>(shown.size()) - 1, 0));
        if (wanted == 0) {
          // The top: the hidden root is the first line again.
          SendMessageA(native_, WM_VSCROLL, SB_TOP, 0);
        } else if (!shown.empty()) {
          SendMessageA(native_, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(shown[static_cast<size_t>(wanted)]));
        }
        CVYRDispatchEx* made = Result(owner_, position != 0);
        if (made != nullptr && position != 0) VYRReturnAddInt(made, u"OldPosition", position);
        return Answer(made, result);
      }
      if (id == kGetScrollRange) {
        CVYRDispatchEx* made = Result(owner_, true);
        if (made != nullptr) {
          VYRReturnAddInt(made, u"Min", 0);
          VYRReturnAddInt(made, u"Max", std::max(static_cast<int>(shown.size()) - 1, 0));
        }
        return Answer(made, result);
      }
      if (id == kGetScrollPosition) {
        CVYRDispatchEx* made = Result(owner_, true);
        if (made != nullptr) VYRReturnAddInt(made, u"Position", position);
        return Answer(made, result);
      }
      return S_OK;
    }
    case kHitTest: {
      Refresh();
      TVHITTESTINFO hit{};
      hit.pt = POINT{MemberArgInt(params, 0), MemberArgInt(params, 1)};
      SendMessageA(native_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
      const TreeItem* item = ItemOfNative(hit.hItem);
      if (item != nullptr && (item->root || item->spacer)) item = nullptr;
      CVYRDispatchEx* made = Result(owner_, item != nullptr);
      if (made != nullptr && item != nullptr) VYRReturnAddUInt(made, u"Item", item->handle);
      return Answer(made, result);
    }
    default:
      *handled = false;
      return S_OK;
  }
}

namespace {

// The behaviour of a tree's control, held for the call; null for a control without one.
ElementBehavior* HeldBehaviorOf(HWND tree) {
  const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetPropA(tree, "CVYRBEHAVIOR")));
  ElementBehavior* behavior = id != 0 ? ElementBehavior::FromId(id) : nullptr;
  if (behavior == nullptr || behavior->Tree() == nullptr || behavior->Tree()->Native() != tree) return nullptr;
  behavior->AddRef();
  return behavior;
}

}  // namespace

void FireTreeItemEventToPage(HWND tree, const char* event, HTREEITEM item, const std::string& custom, bool withItem) {
  ElementBehavior* behavior = event != nullptr ? HeldBehaviorOf(tree) : nullptr;
  if (behavior == nullptr) return;
  if (!withItem) {
    VARIANT none;
    VariantInit(&none);
    behavior->FireEvent(event, ElementBehavior::FireMode::kLater, &none);
  } else if (const TreeItem* known = behavior->Tree()->ItemOfNative(item)) {
    VYRJSArray list;
    JSArrayInsertUInt(&list, known->handle, kJSArrayAppend);
    JSArrayAddString(&list, custom.c_str());
    VARIANT data;
    VariantInit(&data);
    JSArrayToVariant(&list, &data);
    behavior->FireEvent(event, ElementBehavior::FireMode::kLater, &data);
    VariantClear(&data);
  }
  behavior->Release();
}

LRESULT ToggleTreeItemThroughPage(HWND tree, HTREEITEM item) {
  ElementBehavior* behavior = HeldBehaviorOf(tree);
  if (behavior == nullptr) return 0;
  TreeView* view = behavior->Tree();
  const int done = view->NotifyExpand(view->ItemOfNative(item), kTreeToggle);
  if (done != 0) view->MarkChanged();
  behavior->Release();
  return done;
}

}  // namespace vyr::ui
