// The "VYRTreeView" tree in its native control: refreshing the control from the tree's items,
// the control's notifications (expanding, selecting, single expansion, label edits, keys,
// tips) routed through the tree's own routines, and the members that need the control's
// geometry: label editing, scrolling, the first item shown, hit tests.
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
#include "ui/image/draw.h"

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

// The items the control shows from top to bottom (expanded ones open).
std::vector<HTREEITEM> ShownItems(HWND tree) {
  std::vector<HTREEITEM> shown;
  auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  while (item != nullptr) {
    shown.push_back(item);
    item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(item)));
  }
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

// The control's own procedure, and where its last button release or double click happened
// (the pointer may have moved on by the time the control tells its parent).
constexpr const char* kSavedProcProperty = "TREEVIEW::SAVEDPROC";
constexpr const char* kClickAtProperty = "TREEVIEW::CLICKAT";

LRESULT TreeClickProc(HWND tree, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto saved = reinterpret_cast<WNDPROC>(GetPropA(tree, kSavedProcProperty));
  if (message == WM_LBUTTONUP || message == WM_LBUTTONDBLCLK || message == WM_RBUTTONUP) {
    const uint64_t at = (uint64_t{1} << 32) | static_cast<uint32_t>(lParam);
    SetPropA(tree, kClickAtProperty, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(at)));
  } else if (message == WM_NCDESTROY) {
    RemovePropA(tree, kClickAtProperty);
    RemovePropA(tree, kSavedProcProperty);
  }
  return saved != nullptr ? CallWindowProcA(saved, tree, message, wParam, lParam)
                          : DefWindowProcA(tree, message, wParam, lParam);
}

// The parameter of the item the last click was on (0 over none) and the part it was on.
LPARAM ParamUnderClick(HWND tree, UINT* flags) {
  TVHITTESTINFO hit{};
  if (HANDLE at = GetPropA(tree, kClickAtProperty); at != nullptr) {
    const auto packed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at));
    hit.pt = POINT{static_cast<int16_t>(packed & 0xFFFF), static_cast<int16_t>(packed >> 16)};
  } else {
    GetCursorPos(&hit.pt);
    ScreenToClient(tree, &hit.pt);
  }
  SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  *flags = hit.flags;
  return hit.hItem != nullptr ? ParamOf(tree, hit.hItem) : 0;
}

// Tells the page of an item with [its handle, its custom text].
void FireItemEvent(ElementBehavior* owner, const char* event, const TreeItem* item) {
  VYRJSArray list;
  JSArrayInsertUInt(&list, item->handle, kJSArrayAppend);
  JSArrayAddString(&list, item->custom.c_str());
  VARIANT data;
  VariantInit(&data);
  JSArrayToVariant(&list, &data);
  owner->FireEvent(event, ElementBehavior::FireMode::kLater, &data);
  VariantClear(&data);
}

}  // namespace

void TreeView::CreateNative(HWND documentWindow) {
  if (native_ != nullptr || documentWindow == nullptr || !IsWindow(documentWindow)) return;
  native_ = CreateBehaviorControl(documentWindow, WC_TREEVIEWA, kTreeWindowBits | style_, owner_->Id());
  if (native_ == nullptr) return;
  SetPropA(native_, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
  const LONG_PTR saved = SetWindowLongPtrA(native_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TreeClickProc));
  SetPropA(native_, kSavedProcProperty, reinterpret_cast<HANDLE>(saved));
  SendMessageA(native_, TVM_SETITEMHEIGHT, kRowHeight, 0);
  changed_ = true;
  Refresh();
}

void TreeView::DestroyNative() {
  if (native_ != nullptr) DestroyBehaviorControl(native_);
  native_ = nullptr;
  if (images_ != nullptr) ImageList_Destroy(images_);
  images_ = nullptr;
  nativeItems_.clear();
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

void TreeView::Refresh() {
  if (native_ == nullptr || !IsWindow(native_) || !changed_ || telling_ > 0 || refreshing_) return;
  refreshing_ = true;
  changed_ = false;
  // The first item shown stays first where it still can be.
  const auto first = reinterpret_cast<HTREEITEM>(SendMessageA(native_, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
  const auto firstShown = static_cast<uint32_t>(first != nullptr ? ParamOf(native_, first) : 0);
  // The control draws the buttons of the rows, top-level ones included.
  const DWORD style = (static_cast<DWORD>(GetWindowLongA(native_, GWL_STYLE)) & 0xFFFF0000u) | (style_ & 0xFFFFu) |
                      TVS_HASBUTTONS | TVS_LINESATROOT;
  SetWindowLongA(native_, GWL_STYLE, static_cast<LONG>(style));
  // Room left of the labels for the widest image cell of the items.
  int roomWidth = 0, roomHeight = 0;
  std::function<void(const TreeItem*)> measure = [&](const TreeItem* parent) {
    for (const TreeItem* c : parent->children) {
      if (c->imageStrip && c->image && c->imageWidth > 0) {
        roomWidth = std::max(roomWidth, c->imageWidth);
        roomHeight = std::max(roomHeight, c->imageHeight);
      }
      measure(c);
    }
  };
  measure(root_);
  int oldWidth = 0, oldHeight = 0;
  if (images_ == nullptr || !ImageList_GetIconSize(images_, &oldWidth, &oldHeight) || oldWidth != roomWidth ||
      oldHeight != roomHeight) {
    HIMAGELIST made = roomWidth > 0 ? ImageList_Create(roomWidth, std::max(roomHeight, 1), ILC_COLOR32 | ILC_MASK, 1, 1)
                                    : nullptr;
    SendMessageA(native_, TVM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(made));
    if (images_ != nullptr) ImageList_Destroy(images_);
    images_ = made;
  }
  SendMessageA(native_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  nativeItems_.clear();
  std::function<void(const TreeItem*, HTREEITEM)> add = [&](const TreeItem* parent, HTREEITEM under) {
    for (const TreeItem* c : parent->children) {
      if (c->spacer) continue;
      std::string text = platform::WideToAnsi(c->text);
      TVINSERTSTRUCTA in{};
      in.hParent = under;
      in.hInsertAfter = TVI_LAST;
      in.itemex.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE | TVIF_CHILDREN | TVIF_INTEGRAL;
      in.itemex.pszText = text.data();
      in.itemex.lParam = static_cast<LPARAM>(c->handle);
      in.itemex.state = c->state;
      in.itemex.stateMask = kExpandStates;
      in.itemex.cChildren = HasChildren(c) ? 1 : 0;
      in.itemex.iIntegral = c->height > kRowHeight ? (c->height + kRowHeight - 1) / kRowHeight : 1;
      auto made = reinterpret_cast<HTREEITEM>(SendMessageA(native_, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
      if (made == nullptr) continue;
      nativeItems_[c->handle] = made;
      add(c, made);
    }
  };
  add(root_, TVI_ROOT);
  if (selected_ != nullptr) {
    if (HTREEITEM caret = NativeItem(selected_->handle))
      SendMessageA(native_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(caret));
  }
  if (HTREEITEM top = NativeItem(firstShown)) SendMessageA(native_, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(top));
  InvalidateRect(native_, nullptr, FALSE);
  refreshing_ = false;
}

LRESULT TreeView::OnNotify(NMHDR* header, bool* handled) {
  *handled = true;
  if (header->hwndFrom != native_ || native_ == nullptr) {
    *handled = false;
    return 0;
  }
  if (refreshing_) return 0;  // the refresh's own changes tell the page nothing
  struct Telling {
    int& depth;
    explicit Telling(int& d) : depth(d) { ++depth; }
    ~Telling() { --depth; }
  } telling(telling_);
  auto itemOf = [&](LPARAM param) { return param != 0 ? Find(static_cast<uint32_t>(param)) : nullptr; };
  switch (header->code) {
    case NM_CUSTOMDRAW:
      return CustomDraw(reinterpret_cast<NMTVCUSTOMDRAW*>(header));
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
    case NM_CLICK:
    case NM_DBLCLK: {
      // A click on an item's image or label tells the page which item (after the control has
      // selected it); a double click then opens or folds it through the control.
      UINT flags = 0;
      const TreeItem* item = itemOf(ParamUnderClick(native_, &flags));
      if (item == nullptr || !(flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL))) return 0;
      FireItemEvent(owner_, header->code == NM_CLICK ? "onitemclick" : "onitemdblclick", item);
      return 0;
    }
    case NM_RCLICK: {
      UINT flags = 0;
      if (const TreeItem* item = itemOf(ParamUnderClick(native_, &flags))) {
        FireItemEvent(owner_, "oncontextmenu", item);
        return 0;
      }
      VYRJSArray list;
      JSArrayAddInt(&list, 0);
      VARIANT data;
      VariantInit(&data);
      JSArrayToVariant(&list, &data);
      owner_->FireEvent("oncontextmenu", ElementBehavior::FireMode::kLater, &data);
      VariantClear(&data);
      return 0;
    }
    default:
      *handled = false;
      return 0;
  }
}

LRESULT TreeView::CustomDraw(NMTVCUSTOMDRAW* draw) {
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return images_ != nullptr ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
  const TreeItem* item = Find(static_cast<uint32_t>(draw->nmcd.lItemlParam));
  const bool withImage = item != nullptr && item->image && item->imageStrip && item->imageWidth > 0 &&
                         item->imageHeight > 0 && item->imageIndex >= 0;
  if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) return withImage ? CDRF_NOTIFYPOSTPAINT : CDRF_DODEFAULT;
  if (draw->nmcd.dwDrawStage != CDDS_ITEMPOSTPAINT || !withImage) return CDRF_DODEFAULT;
  // The cell of the item's image index, centred in the room before the label.
  RECT label{};
  *reinterpret_cast<HTREEITEM*>(&label) = reinterpret_cast<HTREEITEM>(draw->nmcd.dwItemSpec);
  if (!SendMessageA(native_, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label))) return CDRF_DODEFAULT;
  int roomWidth = 0, roomHeight = 0;
  ImageList_GetIconSize(images_, &roomWidth, &roomHeight);
  const int left = label.left - (roomWidth + 3) + (roomWidth + 3 - item->imageWidth) / 2;
  const int top = label.top + (label.bottom - label.top - item->imageHeight) / 2;
  ImageDrawRequest request;
  request.sourceX = item->imageIndex * item->imageWidth;
  request.sourceWidth = item->imageWidth;
  request.bitmap = item->imageStrip;
  request.dc = draw->nmcd.hdc;
  SKINDrawImage(RECT{left, top, left + item->imageWidth, top + item->imageHeight}, item->imageHeight, request);
  return CDRF_DODEFAULT;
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
      const int wanted = std::max(MemberArgInt(params, 0), 0);
      SendMessageA(native_, WM_VSCROLL, static_cast<WPARAM>(SB_THUMBPOSITION | (static_cast<uint32_t>(wanted & 0xFFFF) << 16)), 0);
      CVYRDispatchEx* made = Result(owner_, position != 0);
      if (made != nullptr && position != 0) VYRReturnAddInt(made, u"OldPosition", position);
      return Answer(made, result);
    }
    case kHitTest: {
      Refresh();
      TVHITTESTINFO hit{};
      hit.pt = POINT{MemberArgInt(params, 0), MemberArgInt(params, 1)};
      SendMessageA(native_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
      const TreeItem* item = hit.hItem != nullptr ? Find(static_cast<uint32_t>(ParamOf(native_, hit.hItem))) : nullptr;
      CVYRDispatchEx* made = Result(owner_, item != nullptr);
      if (made != nullptr && item != nullptr) VYRReturnAddUInt(made, u"Item", item->handle);
      return Answer(made, result);
    }
    default:
      *handled = false;
      return S_OK;
  }
}

}  // namespace vyr::ui
