// The subclass procedure's answers to the controls' own messages. Tree views get the
// container's own keys: Home and End go to the first and last real items (the hidden root and
// the spacer item are never the caret), the arrows pass items that may not be selected and
// stop at the ends, the wheel scrolls a line per whole notch and keeps the rest for the next
// turn. A key the page cancelled never reaches the control.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/user/input.h"
#include "ui/controls/native_list_tree.h"
#include "ui/controls/tree_keys.h"
#include "platform/gdi/gdi.h"
#include "ui/skin/paint.h"
#include "ui/window/child_controls.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/cursors.h"
#include "ui/window/edit_keys.h"
#include "ui/window/window_brushes.h"
#include "ui/window/window_events.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

// Decides, message by message, whether a subclassed control's own procedure still has to run.
// HandleChildControlMessage reads the window class, then either returns false, which leaves the
// message to the saved procedure, or fills *result and returns true, having called that procedure
// itself where its effect is needed. Focus, mouse and key messages branch off into Focus, Mouse
// and Keyboard, and keys for trees go on to TreeViewKeyMessage. State that outlives one message
// sits in window properties, such as the tree's root item or the leftover wheel delta. The
// selectable test, menu runner, clipboard probe and column sink are process-wide hooks, each
// optional.
constexpr LRESULT kHitTransparent = -1;
constexpr LRESULT kNoActivateAndEat = 4;
constexpr UINT WM_CANCELMODE_ = 0x001F;
constexpr UINT WM_NCPAINT_ = 0x0085;
constexpr UINT WM_ERASEBKGND_ = 0x0014;

// Null means that no test is installed, and TreeViewKeyMessage then treats every caret item as
// selectable.
TreeItemSelectableTest g_selectable = nullptr;
bool (*g_clipboardProbe)() = nullptr;
// The sink is allocated once and never destroyed, so a message that arrives during process exit
// still finds a live object. MenuRunner works the same way.
HeaderColumnClickSink& ColumnClickSink() {
  static auto* sink = new HeaderColumnClickSink;
  return *sink;
}
EditContextMenuRunner& MenuRunner() {
  static auto* runner = new EditContextMenuRunner;
  return *runner;
}

// Offers the edit commands and sends the chosen one back to the edit control: a menu entry's id is
// itself the message to send. A runner answer of 0 means nothing was chosen, and without a runner
// no menu appears.
LRESULT EditContextMenu(HWND edit, LPARAM lParam) {
  DWORD start = 0, end = 0;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const bool canUndo = SendMessageA(edit, kEditCanUndo, 0, 0) != 0;
  const std::vector<EditMenuItem> items =
      EditContextMenuItems(canUndo, start != end, g_clipboardProbe != nullptr && g_clipboardProbe());
  // Working on a copy lets the installed runner be replaced while the menu is still open.
  EditContextMenuRunner runner = MenuRunner();
  if (!runner) return 0;
  // The halves are cast to signed 16 bits because screen coordinates go negative left of or above
  // the primary monitor: 0xFFF6 must become -10, not 65526. An lParam of -1 means the menu was
  // asked for from the keyboard and carries no position, so the pointer's position is used.
  POINT at{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
  if (lParam == -1) GetCursorPos(&at);
  if (const UINT chosen = runner(edit, items, at)) SendMessageA(edit, chosen, 0, 0);
  return 0;
}

// The buffer starts zeroed, so a failed call yields an empty name that matches none of the classes
// tested here.
std::string ClassOf(HWND window) {
  char name[128] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}
bool Is(const std::string& cls, const char* name) { return platform::EqualsNoCase(cls, name); }
bool IsTree(const std::string& cls) { return Is(cls, "TREEVIEW") || Is(cls, "SYSTREEVIEW32"); }
bool IsParentClass(HWND window, const char* name) {
  HWND parent = GetParent(window);
  return parent != nullptr && Is(ClassOf(parent), name);
}

HTREEITEM TreeNext(HWND tree, UINT code, HTREEITEM from) {
  return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(from)));
}

// The items the caret may move over, in visible order: below the hidden root, before the
// spacer; every visible item of a plain tree.
std::vector<HTREEITEM> CaretItems(HWND tree) {
  // Both properties are absent on a plain tree. The walk then starts at the tree's first root item
  // and, with no spacer to stop at, runs to the end.
  auto root = static_cast<HTREEITEM>(GetPropA(tree, kTreeRootProperty));
  auto dummy = static_cast<HTREEITEM>(GetPropA(tree, kTreeDummyProperty));
  std::vector<HTREEITEM> items;
  HTREEITEM at = root != nullptr ? TreeNext(tree, TVGN_NEXTVISIBLE, root) : TreeNext(tree, TVGN_ROOT, nullptr);
  // The guard bounds the walk at a million items, so a tree that changes or loops under it cannot
  // hang the thread. Children of collapsed items do not appear, since TVGN_NEXTVISIBLE steps over
  // them.
  for (size_t guard = 0; at != nullptr && at != dummy && guard < 1000000; ++guard) {
    items.push_back(at);
    at = TreeNext(tree, TVGN_NEXTVISIBLE, at);
  }
  return items;
}

void SelectCaret(HWND tree, HTREEITEM item) {
  if (item != nullptr) SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
}

// 1 below the client area, -1 above it, 0 inside.
int VerticalPosition(HWND tree, HTREEITEM item) {
  // TVM_GETITEMRECT reads the item handle from the first bytes of the same rectangle it then
  // fills. It fails for an item under a collapsed parent, and the answer 0 then keeps
  // ScrollCaretIntoView from scrolling after something that has no place on screen.
  RECT r{};
  *reinterpret_cast<HTREEITEM*>(&r) = item;
  if (!SendMessageA(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r))) return 0;
  RECT client{};
  GetClientRect(tree, &client);
  // A partly hidden item counts as outside: in a client area 100 high, an item from 90 to 106
  // gives 1 and is scrolled up into full view.
  if (r.bottom > client.bottom || r.top > client.bottom) return 1;
  if (r.top < client.top || r.bottom < client.top) return -1;
  return 0;
}

// Scrolls one line at a time and measures again after each step, because the distance in lines is
// not known beforehand. The loop ends when the item is fully inside or when a step leaves the
// first visible item unchanged.
void ScrollCaretIntoView(HWND tree, HTREEITEM item) {
  for (int guard = 0; guard < 100000; ++guard) {
    const int where = VerticalPosition(tree, item);
    if (where == 0) return;
    HTREEITEM first = TreeNext(tree, TVGN_FIRSTVISIBLE, nullptr);
    // This is sent to the window rather than to the saved procedure, so it passes through the
    // WM_VSCROLL branch below, which also repaints the container's bar.
    SendMessageA(tree, WM_VSCROLL, where < 0 ? SB_LINEUP : SB_LINEDOWN, 0);
    if (TreeNext(tree, TVGN_FIRSTVISIBLE, nullptr) == first) return;  // it scrolls no further
  }
}

// A header with a skin of its own is drawn by the skin: its items in their hover and pressed
// states at the pointer.
bool PaintSkinnedHeader(HWND header) {
  // Returning false before BeginPaint leaves the update region untouched, so the header's own
  // procedure can still paint it.
  SkinHandle skin = GetWindowSkin(header);
  if (!skin.IsValid() || skin->definitions == nullptr) return false;
  std::vector<SkinHeaderItem> items;
  const int count = static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    SkinHeaderItem item;
    char text[260] = {};
    HDITEMA get{};
    get.mask = HDI_TEXT;
    get.pszText = text;
    get.cchTextMax = sizeof text;
    // An item without a rectangle is left out. The text buffer is zeroed for each item, so a
    // failed text query gives an empty caption rather than the previous item's.
    if (!SendMessageA(header, HDM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item.rect))) continue;
    SendMessageA(header, HDM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&get));
    item.text = text;
    items.push_back(item);
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  // The item rectangles are in client coordinates, so the pointer has to be converted before the
  // two can be compared.
  ScreenToClient(header, &cursor);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(header, &ps);
  if (dc == nullptr) return false;
  RECT client{};
  GetClientRect(header, &client);
  SKINPaintHeader(skin.get(), dc, client, items, cursor, (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0,
                  !IsWindowEnabled(header));
  EndPaint(header, &ps);
  return true;
}

// Repaints the container's bar, which is a sibling of the window and not its child, and is found
// by control id among the parent's children.
void InvalidateSimulatedScrollBar(HWND window) {
  HWND parent = GetParentNoDesktop(window);
  if (parent == nullptr) return;
  for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
    if (GetWindowLongA(c, GWL_ID) == kSimulatedScrollBarId) InvalidateRect(c, nullptr, FALSE);
}

// The focus steps: a refused window answers at once; edit controls select their whole text
// (an edit part of a combo box through the combo box).
bool Focus(HWND window, const std::string& cls, WNDPROC saved, UINT message, WPARAM wParam, LPARAM lParam,
           LRESULT* result) {
  // The refusal applies to gaining focus only; WM_KILLFOCUS and WM_ENABLE always go on, so a
  // window that has stopped taking input can still lose the focus properly.
  if (message == WM_SETFOCUS && !CanWindowTakeInput(window)) {
    *result = 0;
    return true;
  }
  InvalidateRect(window, nullptr, FALSE);
  if (Is(cls, "EDIT") && IsParentClass(window, "COMBOBOX")) {
    *result = CallWindowProcA(saved, window, message, wParam, lParam);
    // The selection is posted so that it comes after whatever the focus change itself does.
    // CB_SETEDITSEL takes the start in the low word and the end in the high word: 0xFFFF0000 is
    // start 0 and end -1, the whole text, while -1 has start -1 and removes the selection.
    if (message != WM_ENABLE)
      PostMessageA(GetParent(window), CB_SETEDITSEL, 0, message == WM_SETFOCUS ? static_cast<LPARAM>(0xFFFF0000u) : -1);
    return true;
  }
  if (Is(cls, "EDIT") && message != WM_ENABLE) {
    // Posted for the same reason, since the control only handles the focus message after this
    // returns false.
    PostMessageA(window, EM_SETSEL, 0, -1);
    if (GetPropA(window, "MENUEDITBOX")) InvalidateRect(GetParent(window), nullptr, FALSE);
  }
  return false;
}

bool Mouse(HWND window, const std::string& cls, WNDPROC saved, UINT message, WPARAM wParam, LPARAM lParam,
           LRESULT* result) {
  // Moves and wheel turns skip the input check, so a window that refuses clicks still gets hover
  // and scrolling.
  const bool button = message != WM_MOUSEMOVE && message != WM_MOUSEWHEEL;
  if (button && !CheckUserInput(window)) {
    *result = 0;
    return true;
  }
  // A container tree (with its hidden root item) answers the mouse on its items itself.
  if (IsTree(cls) && message != WM_MOUSEWHEEL && GetPropA(window, kTreeRootProperty) != nullptr) {
    // The tree's own procedure would normally take the focus on a press, but the message goes to
    // FireTreeItemMouseEvent instead, so the focus is set here.
    if (message == WM_LBUTTONDOWN && GetFocus() != window) SetFocus(window);
    *result = FireTreeItemMouseEvent(message, window, saved, wParam, lParam);
    return true;
  }
  switch (message) {
    case WM_MOUSEWHEEL: {
      if (!IsTree(cls)) return false;
      // The unused part of a turn is stored as a signed number inside the property's handle value.
      // When nothing is left the property is removed, and a missing property reads back as 0.
      auto pending = static_cast<int32_t>(reinterpret_cast<intptr_t>(GetPropA(window, kWheelDeltaProperty)));
      // The delta is the signed high word of wParam: 0xFF88 is -120, one notch towards the user.
      const WheelLines lines = AccumulateWheelDelta(&pending, static_cast<int16_t>((wParam >> 16) & 0xFFFF));
      if (pending != 0) SetPropA(window, kWheelDeltaProperty, reinterpret_cast<HANDLE>(static_cast<intptr_t>(pending)));
      else RemovePropA(window, kWheelDeltaProperty);
      // With Shift held the rows go sideways instead.
      const bool sideways = (wParam & MK_SHIFT) != 0;
      // Each line is posted as a scroll message of its own, so it later runs through the
      // WM_HSCROLL and WM_VSCROLL branch like a scroll from any other source.
      for (int32_t i = 0; i < lines.count; ++i) {
        if (sideways) PostMessageA(window, WM_HSCROLL, lines.lineUp ? SB_LINELEFT : SB_LINERIGHT, 0);
        else PostMessageA(window, WM_VSCROLL, lines.lineUp ? SB_LINEUP : SB_LINEDOWN, 0);
      }
      *result = 0;
      return true;
    }
    case WM_MOUSEMOVE:
      // A held button of a window that never activates looks pressed only under the pointer.
      if (Is(cls, "BUTTON")) NoActivateButtonMouse(window, 0);
      return false;
    case WM_LBUTTONDOWN:
      // Browser windows are left to manage their own focus.
      if (GetFocus() != window && !Is(cls, "Internet Explorer_Server")) SetFocus(window);
      if (Is(cls, "SYSHEADER32")) {
        HDHITTESTINFO hit{};
        hit.pt = POINT{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
        // 0xC combines HHT_ONDIVIDER and HHT_ONDIVOPEN, so a press that starts a column resize
        // does not count as pressing the column. The repaint lets the skin draw the pressed state.
        if (SendMessageA(window, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)) >= 0 && !(hit.flags & 0xC))
          InvalidateRect(window, nullptr, FALSE);
      }
      return false;
    case WM_LBUTTONUP: {
      // The header's procedure runs first, so any column drag or resize is finished before the hit
      // test asks which column lies under the pointer.
      if (Is(cls, "SYSHEADER32")) {
        *result = CallWindowProcA(saved, window, message, wParam, lParam);
        HDHITTESTINFO hit{};
        hit.pt = POINT{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
        const int column = static_cast<int>(SendMessageA(window, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        HWND parent = GetParent(window);
        const bool inList = parent != nullptr && GetControlKindByClass(parent) == 1;
        // A click needs a real column: 0xD rules out HHT_NOWHERE and both divider flags, 0xF00 the
        // four flags for points outside the header. A header whose parent has control kind 1 is
        // not reported here.
        if (column >= 0 && !(hit.flags & 0xD) && !(hit.flags & 0xF00) && !inList && ColumnClickSink())
          ColumnClickSink()(window, column);
        return true;
      }
      if (!Is(cls, "BUTTON")) return false;
      RECT client{};
      GetClientRect(window, &client);
      const POINT at{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
      // A release outside the button is no click, so the checked state stays as it is and the
      // control ends the press by itself. Right and bottom are exclusive: in a button 80 wide, x
      // 79 is inside and 80 is not.
      if (at.x < client.left || at.x >= client.right || at.y < client.top || at.y >= client.bottom) return false;
      // A button of a window that never activates acts here as its click.
      if (!NoActivateButtonMouse(window, 3)) {
        // The flip comes before the control's procedure, which tells the parent of the click, so
        // the state has already changed when the parent hears of it.
        SetCheckedState(window, GetPropA(window, "checked") == nullptr);
        InvalidateRect(window, nullptr, FALSE);
      }
      *result = CallWindowProcA(saved, window, message, wParam, lParam);
      return true;
    }
    default:
      return false;
  }
}

bool Keyboard(HWND window, const std::string& cls, WNDPROC saved, UINT message, WPARAM wParam, LPARAM lParam,
              LRESULT* result) {
  if (IsTree(cls)) {
    *result = TreeViewKeyMessage(window, saved, message, wParam, lParam);
    return true;
  }
  // The key layer must set this to true for the key to reach the control; otherwise its own answer
  // becomes the result.
  bool passOn = false;
  const LRESULT handled = HandleEditKeyMessage(window, saved, message, wParam, lParam, 0, &passOn);
  // A key the page cancelled or the key layer used up stays away from the control.
  *result = passOn ? CallWindowProcA(saved, window, message, wParam, lParam) : handled;
  return true;
}

}  // namespace

void SetTreeItemSelectableTest(TreeItemSelectableTest test) { g_selectable = test; }

// Builds the menu in its fixed order; entries with id 0 are not commands. With only a selection
// the list is Copiar, Recortar, an id 0 entry, Limpar and a closing id 0 entry. The closing entry
// is always added, so the list is never empty.
std::vector<EditMenuItem> EditContextMenuItems(bool canUndo, bool hasSelection, bool clipboardHasText) {
  std::vector<EditMenuItem> items;
  if (canUndo) items.insert(items.end(), {{"Desfazer", kEditUndo}, {"", 0}});
  if (hasSelection) items.insert(items.end(), {{"Copiar", kEditCopy}, {"Recortar", kEditCut}, {"", 0}});
  if (clipboardHasText) items.push_back({"Colar", kEditPaste});
  if (hasSelection) items.push_back({"Limpar", kEditClear});
  items.push_back({"", 0});
  return items;
}

void SetEditContextMenuRunner(EditContextMenuRunner runner) { MenuRunner() = std::move(runner); }

// Without a probe the clipboard counts as holding no text, and the paste entry is left out.
void SetClipboardTextProbe(bool (*probe)()) { g_clipboardProbe = probe; }
bool ClipboardTextProbeInstalled() { return g_clipboardProbe != nullptr; }

void SetHeaderColumnClickSink(HeaderColumnClickSink sink) { ColumnClickSink() = std::move(sink); }

// Runs the page's key handling, reports the key to the parent, then moves the caret itself. Key
// releases and characters end after the first step with 0, so the tree's built-in search by typed
// letters never starts.
LRESULT TreeViewKeyMessage(HWND tree, WNDPROC saved, UINT message, WPARAM wParam, LPARAM lParam) {
  const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
  // Drawing is off while the page's handlers run, so changes they make to the tree do not show one
  // by one.
  if (down) SendMessageA(tree, WM_SETREDRAW, FALSE, 0);
  bool passOn = false;
  HandleEditKeyMessage(tree, saved, message, wParam, lParam, 0, &passOn);
  SendMessageA(tree, WM_SETREDRAW, TRUE, 0);
  if (!down || !passOn) return 0;
  // The control never sees the key, so the page hears of it as the control would tell it.
  if (HWND parent = GetParent(tree)) {
    NMTVKEYDOWN key{};
    key.hdr.hwndFrom = tree;
    key.hdr.idFrom = static_cast<UINT_PTR>(GetWindowLongA(tree, GWL_ID));
    key.hdr.code = TVN_KEYDOWN;
    key.wVKey = static_cast<WORD>(wParam);
    SendMessageA(parent, WM_NOTIFY, key.hdr.idFrom, reinterpret_cast<LPARAM>(&key));
    // The parent's handler may have destroyed the tree, and everything below needs it alive.
    if (!IsWindow(tree)) return 0;
  }

  const std::vector<HTREEITEM> items = CaretItems(tree);
  // Runs parallel to items: the same index means the same item in both, which pick relies on.
  std::vector<bool> selectable(items.size(), true);
  if (g_selectable != nullptr)
    for (size_t i = 0; i < items.size(); ++i) selectable[i] = g_selectable(tree, items[i]);
  HTREEITEM caret = TreeNext(tree, TVGN_CARET, nullptr);
  // Stays -1 when there is no caret or it rests on something outside the list, such as the hidden
  // root.
  int32_t at = -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == caret) at = static_cast<int32_t>(i);
  // A start of -1 means from outside the list: direction 1 finds the first selectable item and -1
  // the last. With items 0 to 3 and item 0 not selectable, Home gives 1 and End gives 3. Null
  // means there is nothing further that way, and the caret then stays put.
  auto pick = [&](int32_t from, int direction) {
    const int32_t next = NextSelectableItem(selectable, from, direction);
    return next >= 0 ? items[static_cast<size_t>(next)] : nullptr;
  };

  HTREEITEM target = nullptr;
  switch (wParam) {
    case VK_HOME: target = pick(-1, 1); break;
    case VK_END: target = pick(-1, -1); break;
    // Without a usable caret, Up enters the list from the bottom and Down from the top.
    case VK_UP: target = caret == nullptr || at < 0 ? pick(-1, -1) : pick(at, -1); break;
    case VK_DOWN: target = caret == nullptr || at < 0 ? pick(-1, 1) : pick(at, 1); break;
    case 0x6B:  // VK_ADD
    case VK_RIGHT:
      // Right and Left only expand and collapse; unlike in a standard tree view, they do not move
      // the caret to a child or to the parent.
      if (caret != nullptr) SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(caret));
      return 0;
    case 0x6D:  // VK_SUBTRACT
    case VK_LEFT:
      if (caret != nullptr) SendMessageA(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(caret));
      return 0;
    case VK_PRIOR:
    case VK_NEXT: {
      // How far a page reaches depends on the control's height and scroll position, so the control
      // makes this move itself, and the result is checked against the caret from before.
      CallWindowProcA(saved, tree, message, wParam, lParam);
      const int direction = wParam == VK_PRIOR ? -1 : 1;
      HTREEITEM now = TreeNext(tree, TVGN_CARET, nullptr);
      const auto found = std::find(items.begin(), items.end(), now);
      const int32_t index = found == items.end() ? -1 : static_cast<int32_t>(found - items.begin());
      if (now == caret) {
        // Page Up has direction -1, so this becomes pick(-1, 1), the first selectable item; Page
        // Down gets the last.
        target = pick(-1, -direction);  // nothing moved: to the first or last item
      } else if (index < 0 || !selectable[static_cast<size_t>(index)]) {
        // The page ended on the hidden root, the spacer or an item that may not hold the caret.
        target = index >= 0 ? pick(index, direction) : nullptr;
        if (target == nullptr && index >= 0) target = pick(index, -direction);
        if (target == nullptr) target = pick(-1, -direction);
        if (target == nullptr) SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(caret));
      }
      break;
    }
    default: break;
  }
  if (target != nullptr && target != caret) SelectCaret(tree, target);
  // The caret is read again because the page keys may have moved it without setting a target.
  HTREEITEM now = TreeNext(tree, TVGN_CARET, nullptr);
  if (now != nullptr) ScrollCaretIntoView(tree, now);
  return 0;
}

bool HandleChildControlMessage(HWND window, WNDPROC saved, UINT message, WPARAM wParam, LPARAM lParam,
                               LRESULT* result) {
  const std::string cls = ClassOf(window);
  switch (message) {
    case WM_NULL:
      InvalidateRect(window, nullptr, FALSE);
      return false;
    case WM_GETFONT: {
      // Controls write in the caption font of their top-level window.
      // A window not set up for a skin has no caption font: the control keeps its own.
      BaseWindowHandle top = GetTopBaseWindow(window);
      // Without this test a null font would be returned, which callers take to mean the system
      // font.
      if (!IsBaseWindowHandleValid(top) || top->captionFont == nullptr) return false;
      *result = reinterpret_cast<LRESULT>(top->captionFont);
      return true;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
      return Focus(window, cls, saved, message, wParam, lParam, result);
    case WM_SETTEXT:
      *result = CallWindowProcA(saved, window, message, wParam, lParam);
      InvalidateRect(window, nullptr, FALSE);
      return true;
    case EM_SETSEL: {
      if (!Is(cls, "EDIT")) return false;
      HWND parent = GetParent(window);
      if (parent == nullptr || GetPropA(parent, "EMBEDEDIT") == nullptr) return false;
      BaseWindowHandle record = GetTopBaseWindow(window);
      HWND top = GetTopLevelAncestor(window);
      // A combo box can select its edit's text again when it is resized. Such selections are
      // dropped while the top-level window is being sized or is hidden, so text does not turn up
      // highlighted.
      if ((IsBaseWindowHandleValid(record) && record->sizing) || (top != nullptr && !IsWindowVisible(top))) {
        *result = 0;
        return true;
      }
      return false;
    }
    case BM_SETCHECK:
      if (!Is(cls, "BUTTON")) return false;
      // Any value but BST_UNCHECKED counts as checked, the indeterminate state included.
      SetCheckedState(window, wParam != BST_UNCHECKED);
      InvalidateRect(window, nullptr, FALSE);
      return false;
    // Subclassing makes buttons owner-drawn, and such a button keeps no check state of its own, so
    // the answer comes from the window property.
    case BM_GETCHECK:
      if (!Is(cls, "BUTTON")) return false;
      *result = GetPropA(window, "checked") != nullptr ? 1 : 0;
      return true;
    case TCM_SETCURSEL:
      // The comparison must happen here, before the control applies the new selection; afterwards
      // the two would be equal.
      if (SendMessageA(window, TCM_GETCURSEL, 0, 0) != static_cast<LRESULT>(wParam)) InvalidateRect(window, nullptr, FALSE);
      return false;
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      if (pos == nullptr) return false;
      if (IsParentClass(window, "COMBOBOX")) {
        // Leaves a strip of 18 pixels free at the left of the combo box: a request for x 3, width
        // 100 and height 20 becomes 18, 82 and 21.
        pos->x = 18;
        pos->cx -= 18;
        pos->cy += 1;
      }
      // The z-order is imposed on every position change, though the system ignores this field when
      // the caller passed SWP_NOZORDER. Returning false lets the control see the edited structure.
      pos->hwndInsertAfter = GetPropA(window, "TOPMOST") ? HWND_TOP : HWND_BOTTOM;
      return false;
    }
    case 0x0084:  // WM_NCHITTEST
      // HTTRANSPARENT makes the system offer the point to the windows of the same thread
      // underneath, so the mouse goes through this window.
      if (GetPropA(window, "SCROLLBAR:SIMULATE") != nullptr) {
        *result = kHitTransparent;
        return true;
      }
      return false;
    case WM_SETCURSOR:
      // wParam names the window under the pointer, which may be a child of this one; the control
      // itself stands in when that handle is not valid.
      if (ApplyWindowCursor(IsWindow(reinterpret_cast<HWND>(wParam)) ? reinterpret_cast<HWND>(wParam) : window)) {
        *result = 1;
        return true;
      }
      return false;
    case WM_MOUSEACTIVATE:
      // The answer also discards the mouse press, so no WM_LBUTTONDOWN follows, and
      // NoActivateButtonMouse has to act on the press here.
      if (!Is(cls, "BUTTON") || !NoActivateButtonMouse(window, 1)) return false;
      *result = kNoActivateAndEat;
      return true;
    case WM_CONTEXTMENU:
      if (!Is(cls, "EDIT") && !Is(cls, "RICHEDIT20A")) return false;
      *result = EditContextMenu(window, lParam);
      return true;
    case WM_CANCELMODE_:
      ReleaseMouseCapture(window);
      return false;
    case WM_HSCROLL:
    case WM_VSCROLL:
      if (!IsTree(cls)) return false;
      SendMessageA(window, WM_SETREDRAW, FALSE, 0);
      *result = CallWindowProcA(saved, window, message, wParam, lParam);
      SendMessageA(window, WM_SETREDRAW, TRUE, 0);
      InvalidateSimulatedScrollBar(window);
      return true;
    // Posted, so the bar is placed after the current resize has finished; placing it sizes this
    // window as well.
    case WM_SIZE:
      // A tree whose own bar is replaced places the container's bar whenever its area changes.
      if (IsTree(cls) && GetPropA(window, "SCROLLBAR:NO"))
        PostMessageA(window, RegisterWindowMessageA("CMSG_WINDOWADJUSTRELATEDSCROLL"), 0, 0);
      return false;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONUP:
    case WM_MOUSEWHEEL:
      return Mouse(window, cls, saved, message, wParam, lParam, result);
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSCHAR:
    case WM_PASTE:
      return Keyboard(window, cls, saved, message, wParam, lParam, result);
    case WM_NCPAINT_:
      if (GetPropA(window, "PAINT:DISABLED")) {
        *result = 1;
        return true;
      }
      return false;
    case WM_ERASEBKGND_:
      // Answering 1 tells the system that the background is done, so it does not ask for another
      // erase when painting starts.
      if (GetPropA(window, "PAINT:DISABLED") || GetPropA(window, "SCROLLBAR:SIMULATE")) {
        *result = 1;
        return true;
      }
      // This comes before the remaining checks: while the control is painting by its default way,
      // it erases its own background.
      if (GetPropA(window, kPaintingDefaultProperty)) return false;
      if (GetPropA(window, "PAINTING::NO") || GetPropA(window, "NOPAINTBACKGROUND")) {
        *result = 1;
        return true;
      }
      if (GetPropA(window, "TRANSPARENT") && wParam != 0) {
        // The background comes from the control's skin or from its parent's behind it.
        RECT area{};
        // Only the clip box needs painting, except for child-modal message boxes, which get the
        // whole client area. A return of 0 from GetClipBox is a failure, and the client area is
        // used then too.
        if (GetPropA(window, "MESSAGEBOX::CHILDMODAL")) GetClientRect(window, &area);
        else if (GetClipBox(reinterpret_cast<HDC>(wParam), &area) == 0) GetClientRect(window, &area);
        PaintControlBackground(window, reinterpret_cast<HDC>(wParam), area);
        *result = 1;
        return true;
      }
      return false;
    case WM_PAINT:
      if (GetPropA(window, kPaintingDefaultProperty) || !IsSkinPaintedChild(window)) return false;
      if (GetPropA(window, "PAINTING::NO") || GetPropA(window, "PAINTING:DISABLED")) {
        // Without this the update region would stay dirty and the system would send WM_PAINT again
        // without end.
        ValidateRect(window, nullptr);  // the paint cycle is only completed
        *result = 1;
        return true;
      }
      if (Is(cls, "SYSHEADER32") && PaintSkinnedHeader(window)) {
        *result = 1;
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace vyr::ui
