// The "VYRListView" list and its script members; rows painted over the element.
#include "ui/behavior/list_view.h"

#include <algorithm>

#include "core/runtime/scanner.h"
#include "core/runtime/strings.h"
#include "core/runtime/variants.h"
#include "platform/html/document/dom.h"
#include "platform/text.h"
#include "script/values.h"
#include "platform/user/controls.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/member_args.h"
#include "ui/behavior/element_geometry.h"
#include "ui/behavior/native_windows.h"
#include "ui/window/child_controls.h"
#include "ui/controls/list_tree_helpers.h"
#include "ui/behavior/script_sort.h"
#include "ui/values/values.h"
#include "script/objects/image_list_object.h"

namespace vyr::ui {

namespace {

// Status numbers a page sees, either as a plain number or as the first element of a returned
// array. The HRESULT stays S_OK for these outcomes; failing HRESULTs are kept for a wrong member,
// call kind or argument count.
constexpr int32_t kOk = 0, kFailed = 2, kNotFound = 104;

// One script member: its name, its dispatch number and the range of argument counts it accepts.
// GetDispID, MemberName and Invoke all work from this one record.
struct ListMember {
  const char16_t* name;
  DISPID id;
  UINT minArgs, maxArgs;
};
// A new member needs a row here as well as a case in Invoke: Invoke looks the id up in this table
// first, so a case without a row is not reached. Names match exactly, including case.
const ListMember kMembers[] = {
    {u"Initialize", ListView::kInitialize, 0, 1},
    {u"SetMode", ListView::kSetMode, 1, 1},
    {u"AddColumn", ListView::kAddColumn, 3, 3},
    {u"RemoveColumn", ListView::kRemoveColumn, 1, 1},
    {u"AddItem", ListView::kAddItem, 7, 7},
    {u"UpdateItem", ListView::kUpdateItem, 3, 4},
    {u"DeleteItem", ListView::kDeleteItem, 1, 1},
    {u"GetItemCustomParam", ListView::kGetItemCustomParam, 1, 1},
    {u"GetItems", ListView::kGetItems, 2, 2},
    {u"GetCheckedItems", ListView::kGetCheckedItems, 1, 1},
    {u"GetUncheckedItems", ListView::kGetUncheckedItems, 1, 1},
    {u"SetItemState", ListView::kSetItemState, 3, 3},
    {u"RedrawItem", ListView::kRedrawItem, 1, 1},
    {u"GetItemFromPoint", ListView::kGetItemFromPoint, 3, 3},
    {u"BeginItemLabelEdit", ListView::kBeginItemLabelEdit, 1, 1},
    {u"CancelItemLabelEdit", ListView::kCancelItemLabelEdit, 0, 1},
    {u"SortItems", ListView::kSortItems, 1, 1},
    {u"SetColor", ListView::kSetColor, 3, 3},
    {u"SetItemColor", ListView::kSetItemColor, 3, 3},
    {u"SetItemFont", ListView::kSetItemFont, 7, 7},
    {u"GetItem", ListView::kGetItem, 1, 1},
    {u"GetSubItem", ListView::kGetSubItem, 2, 2},
    {u"NavigateItems", ListView::kNavigateItems, 2, 2},
    {u"EnsureItemIsVisible", ListView::kEnsureItemIsVisible, 1, 1},
    {u"SetItemImage", ListView::kSetItemImage, 3, 3},
    {u"GetItemExpando", ListView::kGetItemExpando, 2, 2},
    {u"SetItemExpando", ListView::kSetItemExpando, 3, 3},
    {u"MarkColumn", ListView::kMarkColumn, 2, 2},
};

// An argument that is absent, null or empty becomes "", which lets callers such as kSetColor treat
// "" as "leave this value alone".
std::string ArgText(DISPPARAMS* params, UINT i) {
  const VARIANT* v = MemberArg(params, i);
  return v == nullptr || v->vt == VT_NULL || v->vt == VT_EMPTY ? std::string() : platform::html::VariantText(*v);
}
// An argument that was not passed counts as false.
bool ArgBool(DISPPARAMS* params, UINT i) {
  const VARIANT* v = MemberArg(params, i);
  return v != nullptr && VariantToBool(*v);
}

// Callers may pass no result slot; the status is then dropped and the call still succeeds. The
// slot is overwritten without being cleared, so it must not hold a value that needs releasing.
HRESULT Number(VARIANT* result, int32_t value) {
  if (result != nullptr) {
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = value;
  }
  return S_OK;
}

// The array is built by the caller on its stack and turned into the result here; without a result
// slot nothing is converted.
HRESULT Array(VARIANT* result, VYRJSArray* list) {
  if (result != nullptr) JSArrayToVariant(list, result);
  return S_OK;
}

// The lookups' "no such item" answer is a one-element array, [104], with S_OK, so a page must
// check the first element before it reads further ones.
HRESULT NotFound(VARIANT* result) {
  VYRJSArray list;
  JSArrayAddInt(&list, kNotFound);
  return Array(result, &list);
}

// Script's item state bits (cut, drop-highlighted, focused, selected) as the control's.
uint32_t ControlStates(int32_t script) {
  uint32_t out = 0;
  if (script & 0x1) out |= kListStateCut;
  if (script & 0x2) out |= kListStateDropHilited;
  if (script & 0x4) out |= kListStateFocused;
  if (script & 0x8) out |= kListStateSelected;
  return out;
}

// When the value is not a usable image list, ImageListStrip writes nothing and the item keeps the
// image and cell size it had.
void TakeImageList(ListItem* item, const VARIANT* value) {
  ImageListStrip(value, &item->image, &item->imageWidth, &item->imageHeight);
}

// Swaps the red and blue bytes of a COLORREF (0x00BBGGRR) and makes it opaque: 0x000000FF, pure
// red, becomes 0xFFFF0000.
uint32_t ArgbOfColorRef(uint32_t c) {
  return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

}  // namespace

// The owner is kept as a plain pointer and used without a null check, so it has to outlive this
// object.
ListView::ListView(ElementBehavior* owner) : owner_(owner) {}

// The items' script values are released by hand: a VARIANT is a plain struct with no destructor,
// so destroying the map alone would leak the strings and objects in it.
ListView::~ListView() {
  DestroyNative();
  for (auto& entry : items_) Forget(entry.second.get());
}

// Has to run before an item is destroyed. Clearing the map afterwards leaves no released values
// behind, so a second call does nothing.
void ListView::Forget(ListItem* item) {
  for (auto& value : item->values) VariantClear(&value.second);
  item->values.clear();
}

// Looks up by identifier, not by row; the item stays owned by items_, so the pointer is good until
// that entry is erased.
ListItem* ListView::Find(uint32_t id) const {
  auto found = items_.find(id);
  return found == items_.end() ? nullptr : found->second.get();
}

// Walks order_ from the top, so the cost grows with the row count. It gives the current row, which
// inserting, deleting and sorting change, while the identifier stays the same.
int32_t ListView::IndexOf(uint32_t id) const {
  for (size_t i = 0; i < order_.size(); ++i) {
    if (order_[i]->id == id) return static_cast<int32_t>(i);
  }
  return -1;
}

// Turns a script value into an item. It goes through a double because identifiers use the full
// unsigned 32-bit range, which a signed integer could not hold. The range is checked before the
// cast, so -1 or a text that is no number gives null; a fraction is cut off, 12.9 finding item 12.
ListItem* ListView::ItemArg(const VARIANT* value) const {
  if (value == nullptr) return nullptr;
  VARIANT n;
  VariantInit(&n);
  ListItem* out = nullptr;
  if (SUCCEEDED(VariantChangeType(&n, value, 0, VT_R8)) && n.dblVal >= 0 && n.dblVal <= 4294967295.0) {
    out = Find(static_cast<uint32_t>(n.dblVal));
  }
  VariantClear(&n);
  return out;
}

// items_ owns the item and order_ holds a plain pointer to it for the row order, so both have to
// change together. The identifier comes from a counter and does not depend on the row.
ListItem* ListView::Insert(int32_t index, const std::u16string& text) {
  auto item = std::make_unique<ListItem>();
  item->id = nextId_++;
  if (nextId_ == 0) nextId_ = 0x10000;  // ids never wrap onto 0 or the status numbers
  item->texts.push_back(text);
  ListItem* made = item.get();
  items_[made->id] = std::move(item);
  // A negative index or one past the end appends. With 3 rows, index 1 puts the item second, while
  // -1 and 7 both put it last.
  const size_t at = index < 0 || static_cast<size_t>(index) > order_.size() ? order_.size() : static_cast<size_t>(index);
  order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(at), made);
  return made;
}

// Replaces the texts after the first one. The first text is the item's own and survives the
// resize, which also drops old sub-items when the new list is shorter or empty.
void ListView::SetSubItems(ListItem* item, const std::string& texts) {
  item->texts.resize(1);
  if (texts.empty()) return;
  for (const std::string& piece : SplitSubItemTexts(texts)) item->texts.push_back(platform::html::Utf8ToUtf16(piece));
}

// On an unknown name the id is left as it was, unlike HeaderView::GetDispID, which writes
// DISPID_UNKNOWN.
HRESULT ListView::GetDispID(const std::u16string& name, DISPID* id) const {
  for (const ListMember& m : kMembers) {
    if (name == m.name) {
      *id = m.id;
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

// The reverse of GetDispID; null when no row of the table has this id.
const char16_t* ListView::MemberName(DISPID id) const {
  for (const ListMember& m : kMembers) {
    if (m.id == id) return m.name;
  }
  return nullptr;
}

// Checks the call against the table, offers it to the native control if there is one, and
// otherwise carries it out on items_, order_ and columns_. Most changes end with Invalidate, which
// leads to the rows being painted again from that state.
HRESULT ListView::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  const ListMember* member = nullptr;
  for (const ListMember& m : kMembers) {
    if (m.id == id) member = &m;
  }
  if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
  // Tested before the method flag, so a call carrying both bits is still turned down here.
  if (flags & 0x4000) return DISP_E_UNKNOWNINTERFACE;
  if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  const UINT count = params != nullptr ? params->cArgs : 0;
  // The cases below rely on this check: arguments below minArgs are known to be present, so just
  // the optional ones can be missing.
  if (count < member->minArgs || count > member->maxArgs) return DISP_E_BADPARAMCOUNT;
  // Done once here, so the cases can write into the result or copy over it without initializing it
  // again.
  if (result != nullptr) VariantInit(result);
  // The native control gets the first say. A member it does not report as handled falls through to
  // the painted list's own handling.
  if (native_ != nullptr) {
    bool handled = false;
    const HRESULT hr = NativeMember(id, params, result, &handled);
    if (handled) return hr;
  }
  // Builds the answer shared by GetItem, GetSubItem and NavigateItems: [0, row, text, state, image
  // index, identifier]. The text is cut to 511 characters. An item without the wanted sub-item
  // still counts as found and gives an empty text; a null item gives [104].
  auto itemArray = [&](const ListItem* item, size_t text) {
    if (item == nullptr) return NotFound(result);
    VYRJSArray list;
    JSArrayAddInt(&list, kOk);
    JSArrayAddInt(&list, IndexOf(item->id));
    const std::u16string value = text < item->texts.size() ? item->texts[text].substr(0, 511) : std::u16string();
    JSArrayAddWideString(&list, value.c_str());
    JSArrayAddInt(&list, static_cast<int32_t>(item->state));
    JSArrayAddInt(&list, item->imageIndex);
    JSArrayInsertUInt(&list, item->id, kJSArrayAppend);
    return Array(result, &list);
  };
  switch (id) {
    case kInitialize:
      return Number(result, kOk);
    case kBeginItemLabelEdit: {
      // The page may refuse the edit from "onbeforelabeledit" (the item's identifier).
      ListItem* item = ItemArg(MemberArg(params, 0));
      if (item == nullptr) return Number(result, kFailed);
      EnsureVisible(IndexOf(item->id));
      VARIANT data, answer;
      VariantInit(&data);
      VariantInit(&answer);
      data.vt = VT_UI4;
      data.ulVal = item->id;
      owner_->FireEvent("onbeforelabeledit", ElementBehavior::FireMode::kNow, &data, &answer);
      VARIANT_BOOL refused = answer.vt == VT_BOOL && answer.boolVal == 0;
      VariantClear(&answer);
      if (refused) return Number(result, kFailed);
      editing_ = item->id;
      return Number(result, kOk);
    }
    case kCancelItemLabelEdit:
      editing_ = 0;
      return Number(result, kOk);
    case kSetMode: {
      const int32_t view = MemberArgInt(params, 0);
      // A view outside 1 to 4 becomes 2, so mode_ stays within that range whatever the page
      // passes.
      mode_ = view >= 1 && view <= 4 ? view : 2;
      ApplyModeAndHeaderSkin();
      owner_->Invalidate();
      return Number(result, kOk);
    }
    case kAddColumn: {
      const int32_t index = MemberArgInt(params, 0);
      if (index < 0) return Number(result, kFailed);
      // An index past the end appends: with 3 columns, index 9 becomes 3.
      const size_t at = std::min(static_cast<size_t>(index), columns_.size());
      columns_.insert(columns_.begin() + static_cast<std::ptrdiff_t>(at),
                      ListColumn{platform::html::Utf8ToUtf16(ArgText(params, 1)), MemberArgInt(params, 2)});
      // The sub-items after a column put between others move one column on, as the control's do.
      for (auto& entry : items_) {
        auto& texts = entry.second->texts;
        // With texts {a, b, c} and a column put at 1, the texts become {a, "", b, c}. Items with
        // no text at that place need no filler, since Paint and itemArray treat a missing text as
        // empty.
        if (at >= 1 && at < texts.size()) texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(at), std::u16string());
      }
      owner_->Invalidate();
      return Number(result, kOk);
    }
    case kRemoveColumn: {
      const int32_t index = MemberArgInt(params, 0);
      if (index < 0 || static_cast<size_t>(index) >= columns_.size()) return Number(result, kFailed);
      columns_.erase(columns_.begin() + index);
      // The column's texts go with it, as the control drops them.
      for (auto& entry : items_) {
        auto& texts = entry.second->texts;
        // Removing column 0 takes away the first text only when another one can move into its
        // place. An item must keep at least one text, because kUpdateItem writes texts[0] without
        // checking.
        if (static_cast<size_t>(index) < texts.size() && (index > 0 || texts.size() > 1)) texts.erase(texts.begin() + index);
      }
      owner_->Invalidate();
      return Number(result, kOk);
    }
    case kAddItem: {
      ListItem* item = Insert(MemberArgInt(params, 0), platform::html::Utf8ToUtf16(ArgText(params, 1)));
      const VARIANT* options = MemberArg(params, 3);
      // Options count only when they come as a string; any other type leaves the check box
      // settings at their defaults.
      if (options != nullptr && options->vt == VT_BSTR) {
        const std::string words = ArgText(params, 3);
        item->checkBox = HasKeyword(words, "checkbox");
        item->checked = HasKeyword(words, "checked");
      }
      item->custom = ArgText(params, 4);
      TakeImageList(item, MemberArg(params, 5));
      item->imageIndex = MemberArgInt(params, 6);
      // Runs after Insert, which has already stored the first text that SetSubItems keeps.
      SetSubItems(item, ArgText(params, 2));
      owner_->Invalidate();
      VARIANT* out = result;
      // The new identifier is returned unsigned, the form in which the page hands it back to
      // ItemArg.
      if (out != nullptr) {
        out->vt = VT_UI4;
        out->ulVal = item->id;
      }
      return S_OK;
    }
    case kUpdateItem: {
      ListItem* item = ItemArg(MemberArg(params, 0));
      if (item == nullptr) return Number(result, kFailed);
      item->texts[0] = platform::html::Utf8ToUtf16(ArgText(params, 1));
      SetSubItems(item, ArgText(params, 2));
      owner_->Invalidate();
      return Number(result, kOk);
    }
    case kDeleteItem: {
      // The number -1 empties the whole list. The string "-1" does not: it goes on to ItemArg,
      // which finds no item for a negative number, so nothing is deleted. The argument can be read
      // without a null check because the table demands one.
      if (MemberArgInt(params, 0) == -1 && MemberArg(params, 0)->vt != VT_BSTR) {
        for (auto& entry : items_) Forget(entry.second.get());
        items_.clear();
        order_.clear();
      } else if (ListItem* item = ItemArg(MemberArg(params, 0))) {
        // The row pointer goes first and the owning entry last, since erasing from items_ frees
        // the item and would leave order_ pointing at freed memory.
        order_.erase(std::remove(order_.begin(), order_.end(), item), order_.end());
        Forget(item);
        items_.erase(item->id);
      }
      owner_->Invalidate();
      return Number(result, kOk);
    }
    case kGetItemCustomParam: {
      ListItem* item = ItemArg(MemberArg(params, 0));
      // An unknown item reads as an empty text, the same answer as for an item whose parameter is
      // empty.
      if (result != nullptr) platform::html::SetVariantText(result, item != nullptr ? item->custom : std::string());
      return S_OK;
    }
    case kGetItems:
    case kGetCheckedItems:
    case kGetUncheckedItems: {
      const int32_t start = MemberArgInt(params, 0);
      // With GetItems an item must have all of the asked states; 0 asks for none and so matches
      // every item. The two checked-state members leave this at 0 and sort items out by the filter
      // below.
      const uint32_t states = id == kGetItems ? ListViewNavigationFlags(static_cast<uint32_t>(MemberArgInt(params, 1))) & 0xF : 0;
      const int filter = id == kGetCheckedItems ? 1 : id == kGetUncheckedItems ? 0 : -1;
      VYRJSArray list;
      JSArrayAddInt(&list, kOk);
      // The start row itself is left out, so a page can pass the last row it has seen: start 2
      // begins at row 3, and -1 begins at row 0.
      for (size_t i = start < 0 ? 0 : static_cast<size_t>(start) + 1; i < order_.size(); ++i) {
        const ListItem* item = order_[i];
        if ((item->state & states) != states) continue;
        if (filter != -1 && item->checked != (filter == 1)) continue;
        JSArrayInsertUInt(&list, item->id, kJSArrayAppend);
      }
      return Array(result, &list);
    }
    case kSetItemState: {
      // An unknown item changes nothing and still gets the success status.
      if (ListItem* item = ItemArg(MemberArg(params, 0))) {
        const uint32_t mask = ControlStates(MemberArgInt(params, 2));
        // Only bits named in the mask change. For an item both selected and focused, state 0 with
        // mask 0x8 takes the selection away and leaves the focus.
        item->state = (item->state & ~mask) | (ControlStates(MemberArgInt(params, 1)) & mask);
        owner_->Invalidate();
      }
      return Number(result, kOk);
    }
    case kRedrawItem:
      owner_->Invalidate();
      return Number(result, kOk);
    case kGetItemFromPoint: {
      // Rows of the report view from the top of the element.
      const int32_t y = MemberArgInt(params, 1);
      const uint32_t states = ListViewNavigationFlags(static_cast<uint32_t>(MemberArgInt(params, 2))) & 0xF;
      if (y < 0 || MemberArgInt(params, 0) < 0) return NotFound(result);
      const size_t row = RowAt(y);
      // One of the asked states is enough here, while GetItems and NavigateItems want all of them.
      // RowAt can give a row past the end, so the bound is tested before order_ is read.
      if (row >= order_.size() || (states != 0 && (order_[row]->state & states) == 0)) return NotFound(result);
      VYRJSArray list;
      JSArrayAddInt(&list, kOk);
      JSArrayInsertUInt(&list, order_[row]->id, kJSArrayAppend);
      JSArrayAddInt(&list, 0x4);  // on the item's label
      return Array(result, &list);
    }
    case kSortItems: {
      // The page's function gets two item identifiers; items it deletes meanwhile drop out.
      const std::string function = ArgText(params, 0);
      // Identifiers are sorted instead of pointers because the page's function runs in the middle
      // of the sort and may free items; each identifier is looked up again afterwards.
      std::vector<uint32_t> ids;
      for (const ListItem* i : order_) ids.push_back(i->id);
      MergeSortBy<uint32_t>(&ids, [&](const uint32_t& a, const uint32_t& b) {
        VARIANT va, vb;
        VariantInit(&va);
        VariantInit(&vb);
        va.vt = vb.vt = VT_UI4;
        va.ulVal = a;
        vb.ulVal = b;
        return ScriptCompare(*owner_, function, va, vb) < 0;
      });
      std::vector<ListItem*> sorted;
      for (uint32_t id : ids) {
        if (ListItem* i = Find(id)) sorted.push_back(i);
      }
      // Items the function added during the sort are in order_ but not in ids. They go to the end
      // in their present order; without this step they would stay in items_ but have no row.
      for (ListItem* i : order_) {
        if (std::find(sorted.begin(), sorted.end(), i) == sorted.end() && Find(i->id) == i) sorted.push_back(i);
      }
      order_ = sorted;
      owner_->Invalidate();
      return Number(result, kOk);
    }
    case kSetColor: {
      // The arguments fill the slots in this order: list background, text background, text. An
      // empty argument leaves its colour as it was.
      uint32_t* slots[3] = {&backColor_, &textBackColor_, &textColor_};
      for (UINT i = 0; i < 3; ++i) {
        const std::string text = ArgText(params, i);
        if (!text.empty()) *slots[i] = ParseColorValue(text) & 0xFFFFFF;
      }
      owner_->Invalidate();
      return Number(result, kOk);
    }
    case kSetItemColor: {
      ListItem* item = ItemArg(MemberArg(params, 0));
      if (item == nullptr) return Number(result, kFailed);
      const std::string a = ArgText(params, 1), b = ArgText(params, 2);
      // The second argument is the colour Paint uses behind the row and the third the one for its
      // text. The flags record that a colour was given, so black, which is 0, can be told from
      // "not set".
      if (!a.empty()) { item->color2 = ParseColorValue(a) & 0xFFFFFF; item->hasColor2 = true; }
      if (!b.empty()) { item->color1 = ParseColorValue(b) & 0xFFFFFF; item->hasColor1 = true; }
      owner_->Invalidate();
      return Number(result, kOk);
    }
    case kSetItemFont: {
      ListItem* item = ItemArg(MemberArg(params, 0));
      if (item == nullptr) return Number(result, kFailed);
      item->fontFace = ArgText(params, 1).substr(0, 131);
      item->fontSize = MemberArgInt(params, 2);
      item->fontWeight = MemberArgInt(params, 3);
      item->italic = ArgBool(params, 4);
      item->underline = ArgBool(params, 5);
      item->strikeOut = ArgBool(params, 6);
      owner_->Invalidate();
      return Number(result, kOk);
    }
    case kGetItem:
      return itemArray(ItemArg(MemberArg(params, 0)), 0);
    case kGetSubItem: {
      const int32_t sub = MemberArgInt(params, 1);
      ListItem* item = ItemArg(MemberArg(params, 0));
      // A negative sub-item is refused before the cast, which would turn it into a huge index and
      // give an empty text instead of "not found".
      if (item == nullptr || sub < 0) return NotFound(result);
      return itemArray(item, static_cast<size_t>(sub));
    }
    case kNavigateItems: {
      const VARIANT* from = MemberArg(params, 0);
      int32_t index = MemberArgInt(params, 0);
      // A positive value is an identifier and is turned into its row. A value of 0 or below is
      // used as a position: -1 walking down starts at row 0.
      if (index > 0) {
        ListItem* item = ItemArg(from);
        if (item == nullptr) return NotFound(result);
        index = IndexOf(item->id);
      }
      const uint32_t lvni = static_cast<uint32_t>(MemberArgInt(params, 1));
      const uint32_t states = lvni & 0xF;
      int32_t step = (lvni & 0x100) ? -1 : 1;  // above walks up; below, left, right and states walk on
      // The starting row is not tested itself. From row 4, walking up tests 3, 2, 1, 0 and walking
      // down tests 5 onwards, until a row has all the asked states.
      for (int32_t i = index + step; i >= 0 && static_cast<size_t>(i) < order_.size(); i += step) {
        if ((order_[static_cast<size_t>(i)]->state & states) == states) return itemArray(order_[static_cast<size_t>(i)], 0);
      }
      return NotFound(result);
    }
    case kEnsureItemIsVisible: {
      ListItem* item = ItemArg(MemberArg(params, 0));
      if (item == nullptr) return Number(result, kFailed);
      EnsureVisible(IndexOf(item->id));
      return Number(result, kOk);
    }
    case kSetItemImage: {
      ListItem* item = ItemArg(MemberArg(params, 0));
      if (item == nullptr) return Number(result, kFailed);
      TakeImageList(item, MemberArg(params, 1));
      item->imageIndex = MemberArgInt(params, 2);
      owner_->Invalidate();
      return Number(result, kOk);
    }
    case kGetItemExpando: {
      ListItem* item = ItemArg(MemberArg(params, 0));
      if (item != nullptr) {
        // Uses find instead of the index operator, so that asking for an unknown name does not
        // create an entry for it.
        auto found = item->values.find(ArgText(params, 1));
        if (found != item->values.end()) {
          if (result != nullptr) VariantCopy(result, &found->second);
          return S_OK;
        }
      }
      return Number(result, kFailed);
    }
    case kSetItemExpando: {
      ListItem* item = ItemArg(MemberArg(params, 0));
      if (item == nullptr) return Number(result, kFailed);
      // The index operator creates an empty slot for a new name. An existing value is released
      // before it is replaced, and a failed copy leaves the name in place with an empty value.
      VARIANT& slot = item->values[ArgText(params, 1)];
      VariantClear(&slot);
      VariantInit(&slot);
      return Number(result, SUCCEEDED(VariantCopy(&slot, MemberArg(params, 2))) ? kOk : kFailed);
    }
    case kMarkColumn: {
      // Below 0 no column is marked any more; the mode stays for the next mark.
      const int32_t column = MemberArgInt(params, 0);
      if (column < 0) {
        markedColumn_ = 0;
      } else {
        // Stored one higher than the column, so that 0 can mean "none": marking column 0 stores 1.
        markedColumn_ = column + 1;
        markedMode_ = MemberArgInt(params, 1);
      }
      MarkHeader();
      return Number(result, kOk);
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// Turns a height inside the element into a row, counted from the first row shown: with top_ at 5,
// a point in the third painted row gives 7. A negative y gives order_.size(). The result may lie
// past the end, so callers compare it with order_.size() before using it.
size_t ListView::RowAt(int y) const {
  return y >= 0 ? static_cast<size_t>(top_) + static_cast<size_t>(y / kRowHeight) : order_.size();
}

// Counts whole rows within the height of the last Paint. It is at least 1, so EnsureVisible and
// the scroll limits still work when the element is lower than one row.
int ListView::VisibleRows() const { return std::max(1, shownHeight_ / kRowHeight); }

// The limit keeps the last page full: 20 rows with 6 visible allow a top row of 0 to 14. When all
// rows fit, the limit is 0. Nothing is repainted if the top row does not change.
void ListView::ScrollTo(int32_t top) {
  const int32_t last = std::max(0, static_cast<int32_t>(order_.size()) - VisibleRows());
  top = std::clamp(top, 0, last);
  if (top == top_) return;
  top_ = top;
  owner_->Invalidate();
}

void ListView::ScrollBy(int32_t rows) { ScrollTo(top_ + rows); }

// Scrolls as little as needed. With rows 0 to 5 shown, asking for row 9 moves the top to 4, so row
// 9 becomes the last one; a row above the top becomes the first one.
void ListView::EnsureVisible(int32_t index) {
  if (index < top_) ScrollTo(index);
  else if (index >= top_ + VisibleRows()) ScrollTo(index - VisibleRows() + 1);
}

// The two outputs are written only when a row is hit; otherwise they keep what the caller put
// there.
bool ListView::DragItemAt(int x, int y, int32_t* index, std::string* custom) const {
  if (x < 0 || y < 0) return false;
  const size_t row = RowAt(y);
  if (row >= order_.size()) return false;
  *index = static_cast<int32_t>(row);
  *custom = order_[row]->custom;
  return true;
}

// Handles a click on the painted rows. A check box hit changes and reports the check box alone;
// any other click sets the selection and reports the selected items.
void ListView::Click(int x, int y, bool doubleClick) {
  const size_t row = RowAt(y);
  ListItem* item = row < order_.size() ? order_[row] : nullptr;
  // The leftmost 16 pixels of a row with a check box belong to the box. A hit there returns early
  // and leaves the selection alone.
  if (item != nullptr && item->checkBox && x >= 0 && x < 16) {
    if (!doubleClick) {
      item->checked = !item->checked;
      owner_->Invalidate();
    }
    owner_->FireEvent(doubleClick ? "oncheckboxitemdblclick" : "oncheckboxitemclick", ElementBehavior::FireMode::kLater,
                      nullptr);
    return;
  }
  // A double click leaves the selection as it is. A single click selects one item at most, and a
  // click below the last row clears the selection.
  if (!doubleClick) {
    for (ListItem* i : order_) i->state &= ~(kListStateSelected | kListStateFocused);
    if (item != nullptr) item->state |= kListStateSelected | kListStateFocused;
    owner_->Invalidate();
  }
  // The event carries [0, identifiers of the selected items]. A click that hits no row therefore
  // sends [0] alone.
  VYRJSArray list;
  JSArrayAddInt(&list, kOk);
  for (const ListItem* i : order_) {
    if (i->state & kListStateSelected) JSArrayInsertUInt(&list, i->id, kJSArrayAppend);
  }
  VARIANT data;
  VariantInit(&data);
  JSArrayToVariant(&list, &data);
  owner_->FireEvent(doubleClick ? "onitemdblclick" : "onitemclick", ElementBehavior::FireMode::kLater, &data);
  VariantClear(&data);
}

// Paints the list from its state, and also records the height that scrolling and VisibleRows
// depend on.
void ListView::Paint(HDC dc, int width, int height) {
  gdi::FillRectColor(dc, RECT{0, 0, width, height}, ArgbOfColorRef(backColor_));
  SetBkMode(dc, 1);  // TRANSPARENT
  // Must come before the next line, because VisibleRows works from this height.
  shownHeight_ = height;
  // Rows may have been deleted or the element may have grown since the last scroll, so the top row
  // is brought back into range before it is used as an index.
  top_ = std::clamp(top_, 0, std::max(0, static_cast<int32_t>(order_.size()) - VisibleRows()));
  // Rows from the first one scrolled to; a scroll bar at the right shows where they are.
  const bool bar = static_cast<int32_t>(order_.size()) > VisibleRows();
  // The rows are laid out in the narrower width, so texts end before the scroll bar, which is
  // drawn from this new right edge.
  if (bar) width = std::max(0, width - kScrollBarWidth);
  const size_t first = static_cast<size_t>(top_);
  // One row more than fits is taken, so that a row cut off at the bottom is still painted. The
  // inner min keeps the unsigned subtraction from going below 0.
  const size_t rows = std::min(order_.size() - std::min(first, order_.size()), static_cast<size_t>(height / kRowHeight + 1));
  for (size_t i = 0; i < rows; ++i) {
    const ListItem* item = order_[first + i];
    const int top = static_cast<int>(i) * kRowHeight;
    RECT row{0, top, width, top + kRowHeight};
    const bool selected = (item->state & kListStateSelected) != 0;
    uint32_t back = item->hasColor2 ? 0xFF000000u | item->color2 : ArgbOfColorRef(textBackColor_);
    uint32_t fore = item->hasColor1 ? 0xFF000000u | item->color1 : ArgbOfColorRef(textColor_);
    // Selection comes after the item's own colours and overrides both of them.
    if (selected) {
      back = 0xFF3399FF;
      fore = 0xFFFFFFFF;
    }
    gdi::FillRectColor(dc, row, back);
    // The text colour is held as ARGB, while GDI wants a COLORREF, so red and blue are swapped
    // back: 0xFFFF0000 becomes 0x000000FF.
    SetTextColor(dc, ((fore >> 16) & 0xFF) | (fore & 0xFF00) | ((fore & 0xFF) << 16));
    int left = 2;
    // A list without columns is painted as if it had one as wide as the list, so the first text of
    // each item shows.
    const size_t columns = std::max<size_t>(columns_.size(), 1);
    for (size_t c = 0; c < columns && left < width; ++c) {
      const int columnWidth = columns_.empty() ? width : columns_[c].width;
      if (c < item->texts.size() && !item->texts[c].empty()) {
        // The cell ends 4 pixels before the column's share does, which keeps neighbouring texts
        // apart: at left 2 with width 100 it covers 2 to 98, and the next cell starts at 102.
        RECT cell{left, top, std::min(width, left + columnWidth - 4), top + kRowHeight};
        DrawTextW(dc, reinterpret_cast<LPCWSTR>(item->texts[c].c_str()), static_cast<int>(item->texts[c].size()), &cell,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      }
      left += columnWidth;
    }
  }
  if (bar) {
    const int count = static_cast<int>(order_.size());
    // The thumb takes the visible share of the height, but at least 8 pixels. With height 200 and
    // 10 of 40 rows visible it is 50 high; at the last top row, 30, its top is 150 * 30 / 30 =
    // 150, so it ends exactly at the bottom.
    const int thumb = std::max(8, height * VisibleRows() / count);
    const int thumbTop = (height - thumb) * top_ / std::max(1, count - VisibleRows());
    gdi::FillRectColor(dc, RECT{width, 0, width + kScrollBarWidth, height}, 0xFFF0F0F0);
    gdi::FillRectColor(dc, RECT{width + 2, thumbTop, width + kScrollBarWidth - 2, thumbTop + thumb}, 0xFFA0A0A0);
  }
}

namespace {
// Holds just one argument count, which Invoke takes as a minimum; extra arguments are accepted,
// unlike in the list's table.
struct HeaderMember {
  const char16_t* name;
  DISPID id;
  UINT args;
};
const HeaderMember kHeaderMembers[] = {
    {u"VYRInitialize", HeaderView::kVYRInitialize, 1},   {u"VYRSetMode", HeaderView::kVYRSetMode, 1},
    {u"VYRAddColumn", HeaderView::kVYRAddColumn, 4},     {u"VYRGetColumn", HeaderView::kVYRGetColumn, 1},
    {u"VYRSetSort", HeaderView::kVYRSetSort, 2},         {u"VYRSetColumnWidth", HeaderView::kVYRSetColumnWidth, 2},
    {u"VYRSetColumnText", HeaderView::kVYRSetColumnText, 2}, {u"VYRSetColumnParam", HeaderView::kVYRSetColumnParam, 2},
};
}  // namespace

// Writes DISPID_UNKNOWN for a name not in the table, so the caller does not go on with an old id.
HRESULT HeaderView::GetDispID(const std::u16string& name, DISPID* id) const {
  for (const HeaderMember& m : kHeaderMembers) {
    if (name == m.name) {
      *id = m.id;
      return S_OK;
    }
  }
  *id = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

const char16_t* HeaderView::MemberName(DISPID id) const {
  for (const HeaderMember& m : kHeaderMembers) {
    if (m.id == id) return m.name;
  }
  return nullptr;
}

// Changes columns_ first, then copies the change to the native header if there is one. columns_ is
// the record that VYRGetColumn reads and from which CreateNative fills a new window.
HRESULT HeaderView::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  const HeaderMember* member = nullptr;
  for (const HeaderMember& m : kHeaderMembers) {
    if (m.id == id) member = &m;
  }
  if (member == nullptr || (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  const UINT count = params != nullptr ? params->cArgs : 0;
  if (count < member->args) return DISP_E_BADPARAMCOUNT;
  const int32_t index = MemberArgInt(params, 0);
  // The members that read or change an existing column need this; kVYRAddColumn instead accepts
  // any index from 0 up.
  const bool known = index >= 0 && static_cast<size_t>(index) < columns_.size();
  switch (id) {
    case kVYRInitialize:
    case kVYRSetMode:
      return Number(result, kOk);
    case kVYRAddColumn: {
      if (index < 0) return Number(result, kFailed);
      const size_t at = std::min(static_cast<size_t>(index), columns_.size());
      columns_.insert(columns_.begin() + static_cast<std::ptrdiff_t>(at),
                      Column{ArgText(params, 1).substr(0, 128), MemberArgInt(params, 2), MemberArgInt(params, 3)});
      // Comes after the insertion because MirrorColumn reads the column back from columns_ by its
      // index.
      MirrorColumn(at, true);
      owner_->Invalidate();
      return Number(result, kOk);
    }
    case kVYRGetColumn: {
      VYRJSArray list;
      // A known column gives [text, width, parameter] with no status in front, and an unknown one
      // gives [2]. A page tells them apart by the array's length.
      if (!known) {
        JSArrayAddInt(&list, kFailed);
      } else {
        const Column& c = columns_[static_cast<size_t>(index)];
        JSArrayAddString(&list, c.text.c_str());
        JSArrayAddInt(&list, c.width);
        JSArrayAddInt(&list, c.parameter);
      }
      return Array(result, &list);
    }
    case kVYRSetSort: {
      const int32_t mode = MemberArgInt(params, 1);
      // Kept one higher than the column, so 0 can mean "not sorted": column 2 with a mode other
      // than 0 stores 3, and mode 0 stores 0 whatever the column.
      sorted_ = mode != 0 ? index + 1 : 0;
      sortedMode_ = mode;
      if (native_ != nullptr) {
        if (mode != 0) {
          // The window properties hold plain numbers in the handle slot, not real handles, so
          // removing them releases nothing.
          SetPropA(native_, "HEADER::SORTED", reinterpret_cast<HANDLE>(static_cast<intptr_t>(sorted_)));
          SetPropA(native_, "HEADER::SORTEDMODE", reinterpret_cast<HANDLE>(static_cast<intptr_t>(mode)));
        } else {
          RemovePropA(native_, "HEADER::SORTED");
          RemovePropA(native_, "HEADER::SORTEDMODE");
        }
        InvalidateRect(native_, nullptr, FALSE);
      }
      owner_->Invalidate();
      return Number(result, kOk);
    }
    case kVYRSetColumnWidth:
    case kVYRSetColumnText:
    case kVYRSetColumnParam: {
      if (!known) return Number(result, kFailed);
      // The three setters share this path: one field changes, then the whole column is sent to the
      // native header again.
      Column& c = columns_[static_cast<size_t>(index)];
      if (id == kVYRSetColumnWidth) c.width = MemberArgInt(params, 1);
      if (id == kVYRSetColumnText) c.text = ArgText(params, 1).substr(0, 128);
      if (id == kVYRSetColumnParam) c.parameter = MemberArgInt(params, 1);
      MirrorColumn(static_cast<size_t>(index), false);
      owner_->Invalidate();
      return Number(result, kOk);
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// Does nothing when the window already exists, so it can be called repeatedly. If the window
// cannot be made, the header goes on working from columns_ alone.
void HeaderView::CreateNative(HWND parent) {
  if (native_ != nullptr || parent == nullptr || !IsWindow(parent)) return;
  constexpr DWORD kHeaderStyle = 0x46000084;  // child, clipping, hot tracking, full drag; shown by Place
  native_ = CreateBehaviorControl(parent, WC_HEADERA, kHeaderStyle, owner_->Id());
  if (native_ == nullptr) return;
  SubclassChildControl(native_);
  // Columns added before the window existed are sent now, from first to last, so that each is
  // inserted at its own index.
  for (size_t i = 0; i < columns_.size(); ++i) MirrorColumn(i, true);
}

// Turns the native header's notifications into script events and keeps columns_ in step with
// widths changed there. Only the two tracking cases report themselves as handled, since their
// return value decides whether the change goes on.
LRESULT HeaderView::OnNotify(NMHDR* header, bool* handled) {
  *handled = false;
  if (header->hwndFrom != native_ || native_ == nullptr) return 0;
  const auto* h = reinterpret_cast<const NMHEADERA*>(header);
  const int width = h->pitem != nullptr ? h->pitem->cxy : 0;
  // The event's data is [column] or [column, width], with the column counted from 0. The last
  // output tells whether the event was fired at all, which the tracking cases need in order to
  // tell an empty answer from no event.
  auto fire = [&](const char* event, bool withWidth, ElementBehavior::FireMode mode, VARIANT* answer, bool* fired) {
    VYRJSArray list;
    JSArrayAddInt(&list, h->iItem);
    if (withWidth) JSArrayAddInt(&list, width);
    VARIANT data;
    VariantInit(&data);
    JSArrayToVariant(&list, &data);
    const bool done = owner_->FireEvent(event, mode, &data, answer);
    if (fired != nullptr) *fired = done;
    VariantClear(&data);
  };
  switch (header->code) {
    // These fire at once because the page's answer is needed before returning. To the header
    // control, 1 means stop and 0 means go on. An answer of 0x10000 also stops it, as its low word
    // is 0.
    case HDN_BEGINTRACKA:
    case HDN_TRACKA: {
      // An empty answer, or one whose low word is 0, keeps the column as it is; an event that
      // could not be fired lets it change.
      VARIANT answer;
      VariantInit(&answer);
      bool fired = false;
      fire(header->code == HDN_TRACKA ? "ontrack" : "onbegintrack", header->code == HDN_TRACKA,
           ElementBehavior::FireMode::kNow, &answer, &fired);
      const bool lets = !fired || (answer.vt != VT_EMPTY && answer.vt != VT_NULL && (VariantToInteger(answer) & 0xFFFF) != 0);
      VariantClear(&answer);
      *handled = true;
      return lets ? 0 : 1;
    }
    case HDN_ENDTRACKA:
      fire("onendtrack", true, ElementBehavior::FireMode::kLater, nullptr, nullptr);
      break;
    case HDN_ITEMDBLCLICKA:
      fire("oncolumndblclick", false, ElementBehavior::FireMode::kLater, nullptr, nullptr);
      break;
    // Widths dragged by the user are written back, so VYRGetColumn reports what is on screen. The
    // mask is checked because cxy has no meaning without HDI_WIDTH. Setting a column from
    // MirrorColumn leads here too, but this just stores the width and sends nothing back.
    case HDN_ITEMCHANGEDA:
      if (h->pitem != nullptr && (h->pitem->mask & HDI_WIDTH) && h->iItem >= 0 &&
          static_cast<size_t>(h->iItem) < columns_.size()) {
        columns_[static_cast<size_t>(h->iItem)].width = h->pitem->cxy;
      }
      break;
    default:
      break;
  }
  return 0;
}

// Copies one column to the native header, as a new item or over the existing one. Without a window
// it does nothing; CreateNative sends the columns later.
void HeaderView::MirrorColumn(size_t index, bool insert) const {
  if (native_ == nullptr || index >= columns_.size()) return;
  const Column& c = columns_[index];
  // The item structure wants a writable buffer, hence the copy. A local one is enough, because
  // SendMessage returns only after the control has taken the text.
  std::string text = c.text;
  HDITEMA item{};
  item.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT | HDI_LPARAM;
  item.cxy = c.width;
  item.pszText = text.data();
  item.cchTextMax = static_cast<int>(text.size()) + 1;
  item.fmt = 0xC000;  // an owner-drawn string column
  item.lParam = c.parameter;
  SendMessageA(native_, insert ? HDM_INSERTITEMA : HDM_SETITEMA, index, reinterpret_cast<LPARAM>(&item));
}

// Gives 0 when there is no native header or the element cannot be had; otherwise the result comes
// from PlaceBehaviorWindow.
int HeaderView::Place() {
  platform::ComPtr<IDispatch> element;
  if (native_ == nullptr || !owner_->Element(&element)) return 0;
  return PlaceBehaviorWindow(element.Get(), native_);
}

void HeaderView::DestroyNative() {
  if (native_ != nullptr) DestroyBehaviorControl(native_);
  // Clearing the handle makes the other methods skip the window and lets CreateNative build a new
  // one from columns_.
  native_ = nullptr;
}

// Takes the strip and cell size out of a script image list. The outputs are written together,
// after all checks have passed, so on false the caller's old image and sizes still belong
// together.
bool ImageListStrip(const VARIANT* value, BitmapHandle* strip, int32_t* cellWidth, int32_t* cellHeight) {
  VYRImageListRecord record;
  if (value == nullptr || value->vt != VT_DISPATCH || value->pdispVal == nullptr ||
      !VYRImageListFromDispatch(value->pdispVal, &record) || !record.image) {
    return false;
  }
  *strip = *static_cast<BitmapHandle*>(record.image.get());
  *cellWidth = record.cellWidth;
  *cellHeight = record.cellHeight;
  return true;
}

// Starts from a bare window handle: the behavior's number is stored as a window property and
// looked up with FromId. Storing a number instead of a pointer lets the lookup come back empty, in
// which case nothing is fired. The event's data is [column].
void FireHeaderColumnClick(HWND header, int column) {
  if (header == nullptr || !IsWindow(header)) return;
  const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetPropA(header, "CVYRBEHAVIOR")));
  ElementBehavior* owner = id != 0 ? ElementBehavior::FromId(id) : nullptr;
  if (owner == nullptr || owner->Header() == nullptr) return;
  VYRJSArray list;
  JSArrayAddInt(&list, column);
  VARIANT data;
  VariantInit(&data);
  JSArrayToVariant(&list, &data);
  owner->FireEvent("oncolumnclick", ElementBehavior::FireMode::kLater, &data);
  VariantClear(&data);
}

}  // namespace vyr::ui
