// Notifications, the painter hook and the item list that list boxes and combo boxes share.
#include <algorithm>
#include <mutex>

#include "platform/text.h"
#include "platform/user/controls_internal.h"

namespace platform::user {

namespace {
// Guards the painter that Painter() returns. Both SetControlPainter and PaintWithPainter hold it
// while they touch that object.
std::mutex g_painterLock;
// The painter is allocated on first use and not destroyed, so a control that paints while the
// program's static objects are being torn down still finds a live object.
ControlPainter& Painter() {
  static auto* painter = new ControlPainter;
  return *painter;
}
}  // namespace

void SetControlPainter(ControlPainter painter) {
  std::lock_guard<std::mutex> guard(g_painterLock);
  Painter() = std::move(painter);
}

namespace controls {

// A non-null to takes the place of the parent as receiver. The call is a send, so the receiver has
// finished handling the command when this returns; the control's id is cut to its low 16 bits to
// fit beside the code.
void NotifyCommand(HWND control, WORD code, HWND to) {
  HWND target = to != nullptr ? to : GetParent(control);
  if (target == nullptr) return;
  SendMessageA(target, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetWindowLongA(control, GWL_ID)), code),
               reinterpret_cast<LPARAM>(control));
}

// record is the NMHDR at the head of a larger notification structure, so the parent can read the
// fields behind it and also write to them. The parent's answer is returned, and with no parent it
// is 0, which callers that ask permission read as consent.
LRESULT NotifyParent(HWND control, UINT code, NMHDR* record) {
  record->hwndFrom = control;
  record->idFrom = static_cast<UINT_PTR>(static_cast<UINT>(GetWindowLongA(control, GWL_ID)));
  record->code = code;
  HWND parent = GetParent(control);
  if (parent == nullptr) return 0;
  return SendMessageA(parent, WM_NOTIFY, record->idFrom, reinterpret_cast<LPARAM>(record));
}

bool PaintWithPainter(HWND control, ControlKind kind) {
  ControlPainter painter;
  {
    std::lock_guard<std::mutex> guard(g_painterLock);
    // The painter is copied under the lock and called after it is released. A painter that itself
    // called SetControlPainter would otherwise block on a mutex its own thread holds.
    painter = Painter();
  }
  return painter && painter(control, kind);
}

UINT VerticalExtentMessage() {
  // Registering the same string gives the same message id for the whole session, so the id is
  // looked up once and kept.
  static const UINT id = RegisterWindowMessageA("platform.user.VERTICALEXTENT");
  return id;
}

// Works out where a scroll bar along the right edge of the client area would lie, in screen
// coordinates, and where its thumb would be, from the extent alone.
void FillScrollBarInfo(HWND hwnd, const VerticalExtent& extent, SCROLLBARINFO* info) {
  RECT client{};
  GetClientRect(hwnd, &client);
  POINT origin{client.right - kScrollBarWidth, 0};
  ClientToScreen(hwnd, &origin);
  info->rcScrollBar = RECT{origin.x, origin.y, origin.x + kScrollBarWidth, origin.y + client.bottom};
  info->dxyLineButton = kScrollBarWidth;
  const int page = client.bottom;
  // Content that fits needs no bar. Returning here also guarantees that total is above zero and
  // range is at least 1 in the divisions below.
  if (extent.total <= page || page <= 0) {
    info->rgstate[0] = STATE_SYSTEM_INVISIBLE;
    return;
  }
  const int track = std::max(client.bottom - 2 * kScrollBarWidth, 0);
  // The thumb takes the same share of the track as the page takes of the content, at least 8
  // pixels but no longer than the track. If kScrollBarWidth were 16, a client height of 232 with a
  // total of 928 would give a track of 200 and a thumb of 200 * 232 / 928 = 50.
  const int thumb = std::min(track, std::max(8, static_cast<int>(static_cast<int64_t>(track) * page / extent.total)));
  const int range = extent.total - page;
  // The thumb's free travel is track minus thumb, scaled by the position within range. Continuing
  // those numbers, position 348 of range 696 gives 150 * 348 / 696 = 75, so the thumb runs from 91
  // to 141. The 64-bit product keeps large extents from overflowing.
  const int at = static_cast<int>(static_cast<int64_t>(track - thumb) * std::clamp(extent.position, 0, range) / range);
  info->xyThumbTop = kScrollBarWidth + at;
  info->xyThumbBottom = info->xyThumbTop + thumb;
}

// Window procedures call this first and return *result when it answers true. The font handle is
// kept as a window property, so no control needs a field for it; a zero handle removes the
// property, and WM_GETFONT then answers 0.
bool ControlFontMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  constexpr const char* kFontProperty = "CONTROL::FONT";
  if (msg == WM_SETFONT) {
    if (wParam != 0) SetPropA(hwnd, kFontProperty, reinterpret_cast<HANDLE>(wParam));
    else RemovePropA(hwnd, kFontProperty);
    if (LOWORD(lParam) != 0) InvalidateRect(hwnd, nullptr, TRUE);
    *result = 0;
    return true;
  }
  if (msg == WM_GETFONT) {
    *result = reinterpret_cast<LRESULT>(GetPropA(hwnd, kFontProperty));
    return true;
  }
  return false;
}

// size counts the terminator, so at most size - 1 characters are copied: "Hello" into a buffer of
// 4 becomes "Hel" and 3 is returned. A null buffer or a size of zero or less writes nothing.
int CopyText(const std::string& text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  const int n = std::min<int>(static_cast<int>(text.size()), size - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = '\0';
  return n;
}

// Stops at the terminator or at limit, whichever comes first, so it does not read past limit
// characters. Null gives an empty string.
std::string BoundedText(const char* text, size_t limit) {
  if (text == nullptr) return std::string();
  size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return std::string(text, n);
}

// An index that is negative or past the end means append, unless the list is sorted and the index
// negative, when the text's order decides. An explicit index is kept even in a sorted list.
int ListModel::Insert(const std::string& text, ULONG_PTR data, int index) {
  int at = index < 0 || index > static_cast<int>(items.size()) ? static_cast<int>(items.size()) : index;
  if (sorted && index < 0) {
    // Stepping over equal texts as well puts a new duplicate after the older ones: adding "b" to
    // "a", "B", "c" gives index 2.
    at = 0;
    while (at < static_cast<int>(items.size()) && platform::CompareNoCase(items[at].text, text) <= 0) ++at;
  }
  ListItem item;
  item.text = text;
  item.data = data;
  item.height = itemHeight;
  items.insert(items.begin() + at, std::move(item));
  // The selection stays with its item, not its number: with item 2 selected, an insertion at 0
  // makes it 3. No selection (-1) is left alone, as at is never negative.
  if (selected >= at) ++selected;
  return at;
}

bool ListModel::Remove(int index) {
  if (index < 0 || index >= static_cast<int>(items.size())) return false;
  items.erase(items.begin() + index);
  // Removing the selected item leaves nothing selected, and removing one above it moves the number
  // down, so 3 becomes 2 when item 1 goes.
  if (selected == index) selected = -1;
  else if (selected > index) --selected;
  if (top >= static_cast<int>(items.size())) top = std::max(0, static_cast<int>(items.size()) - 1);
  return true;
}

int ListModel::Find(const std::string& text, int start, bool exact) const {
  const int n = static_cast<int>(items.size());
  if (n == 0) return -1;
  // The search starts after start and wraps, so the start item is tried last: with 4 items and
  // start 1 the order is 2, 3, 0, 1. A start of -1 begins at item 0.
  const int from = start < 0 || start >= n ? 0 : start + 1;
  for (int k = 0; k < n; ++k) {
    const int i = (from + k) % n;
    const std::string& t = items[i].text;
    if (exact ? platform::EqualsNoCase(t, text)
              : (t.size() >= text.size() && platform::EqualsNoCase(std::string_view(t).substr(0, text.size()), text)))
      return i;
  }
  return -1;
}

// Coordinates are relative to the top item, so items scrolled off above get negative ones: with
// heights of 16 and top 3, item 1 starts at -32 and item 5 at 32.
RECT ListModel::ItemRect(int index, int width) const {
  int y = 0;
  if (index >= top) {
    for (int i = top; i < index; ++i) y += variable ? items[i].height : itemHeight;
  } else {
    for (int i = index; i < top; ++i) y -= variable ? items[i].height : itemHeight;
  }
  const int h = variable && index >= 0 && index < static_cast<int>(items.size()) ? items[index].height : itemHeight;
  return RECT{0, y, width, y + h};
}

// Gives the nearest item even for a point that misses, and reports the miss through outside. Above
// the client area that is the top item, below the last item the last one, and for an empty list 0.
int ListModel::ItemFromPoint(POINT at, int width, int height, bool* outside) const {
  const int n = static_cast<int>(items.size());
  *outside = at.x < 0 || at.x >= width || at.y < 0 || at.y >= height;
  if (n == 0) {
    *outside = true;
    return 0;
  }
  int y = 0;
  for (int i = top; i < n; ++i) {
    const int h = variable ? items[i].height : itemHeight;
    if (at.y < y + h) {
      if (at.y < 0) return top;
      return i;
    }
    y += h;
  }
  *outside = true;
  return n - 1;
}

// Counts only items that fit entirely, so height 50 with items of 16 gives 3. The result is at
// least 1, even when the first item is taller than the window.
int ListModel::VisibleCount(int height) const {
  int y = 0, count = 0;
  for (int i = top; i < static_cast<int>(items.size()); ++i) {
    y += variable ? items[i].height : itemHeight;
    if (y > height) break;
    ++count;
  }
  return std::max(count, 1);
}

// Scrolls no further than needed. With items of 16, a height of 48 and top 0, asking for item 5
// moves top to 3, so that 3, 4 and 5 show.
void ListModel::EnsureVisible(int index, int height) {
  if (index < 0 || index >= static_cast<int>(items.size())) return;
  if (index < top) {
    top = index;
    return;
  }
  while (top < index && index >= top + VisibleCount(height)) ++top;
}

namespace {

int ClientWidth(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return r.right - r.left;
}
int ClientHeight(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return r.bottom - r.top;
}

// Asks the owner for one item's height, which matters only when heights vary. The request is
// filled with the default height beforehand, so an owner that does not answer leaves the default
// in place.
void Measure(ListModel& model, HWND hwnd, HWND owner, UINT type, int index) {
  if (!model.variable || owner == nullptr) return;
  MEASUREITEMSTRUCT m{};
  m.CtlType = type;
  m.CtlID = static_cast<UINT>(GetWindowLongA(hwnd, GWL_ID));
  m.itemID = static_cast<UINT>(index);
  m.itemWidth = static_cast<UINT>(ClientWidth(hwnd));
  m.itemHeight = static_cast<UINT>(model.itemHeight);
  m.itemData = model.items[index].data;
  SendMessageA(owner, WM_MEASUREITEM, m.CtlID, reinterpret_cast<LPARAM>(&m));
  model.items[index].height = static_cast<int>(std::clamp<UINT>(m.itemHeight, 1, 255));
}

}  // namespace

// Answers the LB_ messages on behalf of the control that owns the model. For a message it does not
// know it sets handled to false, and the caller must then deal with it itself.
LRESULT ListModelMessage(ListModel& model, HWND hwnd, HWND measureOwner, UINT measureType, UINT msg,
                         WPARAM wParam, LPARAM lParam, bool* handled) {
  *handled = true;
  const int count = static_cast<int>(model.items.size());
  // The signed cast turns a wParam of -1 back into index -1, which several messages use for "none"
  // or "from the start".
  const int index = static_cast<int>(static_cast<intptr_t>(wParam));
  auto redraw = [&] { InvalidateRect(hwnd, nullptr, FALSE); };
  switch (msg) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      const std::string text = BoundedText(reinterpret_cast<const char*>(lParam));
      const int at = model.Insert(text, 0, msg == LB_ADDSTRING ? -1 : index);
      Measure(model, hwnd, measureOwner, measureType, at);
      redraw();
      return at;
    }
    case LB_DELETESTRING:
      if (!model.Remove(index)) return LB_ERR;
      redraw();
      return static_cast<LRESULT>(model.items.size());
    case LB_RESETCONTENT:
      model.items.clear();
      model.selected = -1;
      model.top = 0;
      redraw();
      return 0;
    case LB_SETCURSEL:
      // Index -1 passes this test and clears the selection, and EnsureVisible ignores it. Its
      // return value of -1 equals LB_ERR, although the request was carried out.
      if (index < -1 || index >= count) {
        model.selected = -1;
        redraw();
        return LB_ERR;
      }
      model.selected = index;
      model.EnsureVisible(index, ClientHeight(hwnd));
      redraw();
      return index;
    case LB_GETCURSEL:
      return model.selected;
    case LB_GETTEXT:
      if (index < 0 || index >= count) return LB_ERR;
      // The message carries no buffer size, so the caller must provide room for the length from
      // LB_GETTEXTLEN plus one for the terminator.
      return CopyText(model.items[index].text, reinterpret_cast<char*>(lParam),
                      static_cast<int>(model.items[index].text.size()) + 1);
    case LB_GETTEXTLEN:
      if (index < 0 || index >= count) return LB_ERR;
      return static_cast<LRESULT>(model.items[index].text.size());
    case LB_GETCOUNT:
      return count;
    case LB_SELECTSTRING: {
      const int found = model.Find(BoundedText(reinterpret_cast<const char*>(lParam)), index, false);
      if (found < 0) return LB_ERR;
      model.selected = found;
      model.EnsureVisible(found, ClientHeight(hwnd));
      redraw();
      return found;
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      return model.Find(BoundedText(reinterpret_cast<const char*>(lParam)), index, msg == LB_FINDSTRINGEXACT);
    case LB_GETTOPINDEX:
      return model.top;
    case LB_SETTOPINDEX:
      if (index < 0 || (index >= count && count > 0)) return LB_ERR;
      model.top = index;
      redraw();
      return 0;
    case LB_GETITEMRECT: {
      if (index < 0 || index >= count || lParam == 0) return LB_ERR;
      *reinterpret_cast<RECT*>(lParam) = model.ItemRect(index, ClientWidth(hwnd));
      return 1;
    }
    case LB_GETITEMDATA:
      if (index < 0 || index >= count) return LB_ERR;
      return static_cast<LRESULT>(model.items[index].data);
    case LB_SETITEMDATA:
      if (index < 0 || index >= count) return LB_ERR;
      model.items[index].data = static_cast<ULONG_PTR>(lParam);
      return 1;
    case LB_SETITEMHEIGHT: {
      const int h = static_cast<int>(lParam & 0xFFFF);
      if (h <= 0 || h > 255) return LB_ERR;
      // With varying heights wParam picks the item; otherwise one height serves the whole list and
      // wParam is not looked at.
      if (model.variable) {
        if (index < 0 || index >= count) return LB_ERR;
        model.items[index].height = h;
      } else {
        model.itemHeight = h;
      }
      redraw();
      return 0;
    }
    case LB_GETITEMHEIGHT:
      if (model.variable && index >= 0 && index < count) return model.items[index].height;
      return model.itemHeight;
    case LB_ITEMFROMPOINT: {
      bool outside = false;
      RECT client{};
      GetClientRect(hwnd, &client);
      const int at = model.ItemFromPoint(PointOf(lParam), client.right, client.bottom, &outside);
      // The low word holds the index and bit 16 says the point missed, so a miss nearest to item 4
      // returns 0x10004.
      return static_cast<LRESULT>(static_cast<DWORD>(at & 0xFFFF) | (outside ? 0x10000u : 0u));
    }
    default:
      *handled = false;
      return 0;
  }
}

}  // namespace controls
}  // namespace platform::user

BOOL GetScrollBarInfo(HWND hwnd, LONG idObject, SCROLLBARINFO* info) {
  if (info == nullptr || idObject != OBJID_VSCROLL || !IsWindow(hwnd)) return FALSE;
  // The caller's cbSize is saved across the reset, which clears every other field so that no old
  // values show through.
  const DWORD size = info->cbSize;
  *info = SCROLLBARINFO{};
  info->cbSize = size;
  platform::user::controls::VerticalExtent extent;
  // The control itself fills in the extent and answers non-zero. A window that does not know the
  // message answers 0, and its bar is then reported as invisible, which still counts as success.
  if (!SendMessageA(hwnd, platform::user::controls::VerticalExtentMessage(), 0, reinterpret_cast<LPARAM>(&extent))) {
    info->rgstate[0] = STATE_SYSTEM_INVISIBLE;
    return TRUE;
  }
  platform::user::controls::FillScrollBarInfo(hwnd, extent, info);
  return TRUE;
}
