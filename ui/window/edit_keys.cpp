/*
 * Runs the keyboard rules for top-level windows and subclassed child controls. KeyboardControlProc
 * picks the key and paste messages out of a control's traffic and gives them to
 * HandleEditKeyMessage, whose `passOn` then decides whether the control's saved procedure still
 * runs. Default buttons, named tab neighbours and the menu edit box's text mark are read from
 * window properties, so nothing is kept here between messages. Escape takes two messages: its key
 * down is swallowed and its character calls HandleEscapeKey.
 */
#include "ui/window/edit_keys.h"

#include <cstring>
#include <vector>

#include "platform/text.h"
#include "platform/user/input.h"
#include "ui/window/window_events.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

constexpr int VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4,
              VK_RMENU = 0xA5, VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D, VK_CAPITAL = 0x14,
              VK_NUMLOCK = 0x90, VK_SCROLL = 0x91;
constexpr int kActionCancelCode = 8194;
constexpr UINT kEmSetSel = 0x00B1;

// The high bit alone means the key is down now; the low bit can stem from an earlier press.
bool Down(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

// The buffer starts zeroed, so a failed call compares as an empty name.
bool ClassIs(HWND window, const char* name) {
  char cls[64] = {};
  GetClassNameA(window, cls, sizeof cls);
  return platform::EqualsNoCase(cls, name);
}

HWND ControlById(HWND parent, int id) {
  for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (GetWindowLongA(c, GWL_ID) == id) return c;
  }
  return nullptr;
}

// The next (or previous) tab stop among the siblings of `from`, wrapping around.
HWND NextTabStop(HWND from, bool previous) {
  HWND parent = GetParentNoDesktop(from);
  if (parent == nullptr) return nullptr;
  // `from` is collected even when it is no tab stop itself, since next and previous are counted
  // from its place.
  std::vector<HWND> stops;
  for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    const DWORD style = static_cast<DWORD>(GetWindowLongA(c, GWL_STYLE));
    // The control's own visibility counts, as a hidden dialog still has its order.
    if (c == from || ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED))) stops.push_back(c);
  }
  if (stops.size() < 2) return nullptr;
  size_t i = 0;
  while (i < stops.size() && stops[i] != from) ++i;
  if (i == stops.size()) return stops.front();
  // Adding the size first keeps the unsigned index from wrapping below zero: with 3 stops and i =
  // 0, previous gives (0 + 3 - 1) % 3 = 2, the last stop.
  return previous ? stops[(i + stops.size() - 1) % stops.size()] : stops[(i + 1) % stops.size()];
}

void SetFocusSelectAll(HWND window) {
  SetFocus(window);
  if (ClassIs(window, "EDIT")) SendMessageA(window, kEmSetSel, 0, static_cast<LPARAM>(-1));
}

// Bit 30 of lParam is set when the key was already down, so the third argument is true for an
// auto-repeat.
std::vector<WindowEventArg> KeyArguments(WPARAM key, LPARAM lParam) {
  return {static_cast<int32_t>(key), static_cast<int32_t>(GetModifierKeyMask()), ((lParam >> 30) & 1) != 0};
}

// The page's answer to a key event; windows without a page say nothing (continue).
bool Cancelled(HWND window, const char* event, WPARAM key, LPARAM lParam) {
  return RaiseWindowEvent(window, event, KeyArguments(key, lParam), kEventActionAnswer) == kActionCancelCode;
}

}  // namespace

// Lock keys count while pressed, not while switched on: left Shift with Caps Lock held down gives
// 0x1 | 0x200 = 0x201.
uint32_t GetModifierKeyMask() {
  static const struct {
    int key;
    uint32_t bit;
  } kKeys[] = {{VK_LSHIFT, 0x1},     {VK_RSHIFT, 0x2},      {VK_LCONTROL, 0x4},  {VK_RCONTROL, 0x8},
               {VK_LMENU, 0x10},     {VK_RMENU, 0x20},      {VK_LWIN, 0x40},     {VK_RWIN, 0x80},
               {VK_NUMLOCK, 0x100},  {VK_CAPITAL, 0x200},   {VK_SCROLL, 0x400},  {VK_LBUTTON, 0x1000},
               {VK_RBUTTON, 0x2000}, {VK_MBUTTON, 0x4000},  {VK_CANCEL, 0x8000}, {VK_APPS, 0x10000}};
  uint32_t mask = 0;
  for (const auto& k : kKeys) mask |= Down(k.key) ? k.bit : 0;
  return mask;
}

// 0 also comes back when there is no top-level window or valid record, and then nothing was
// closed.
int HandleEscapeKey(HWND window) {
  HWND top = GetTopLevelAncestor(window);
  if (top == nullptr) return 0;
  if (ClassIs(top, "COMBOBOX")) return 1;
  BaseWindowHandle record = GetTopBaseWindow(top);
  if (!IsBaseWindowHandleValid(record)) return 0;
  if (FindBrowserHostChild(record->window) != nullptr) return 1;  // the page decides
  if (record->windowFlags & (WF_MINIMIZE | WF_MAXIMIZE)) FireMinimizeWindowEvents(top, true);
  else FireCloseWindowEvent(top);
  return 0;
}

LRESULT HandleEditKeyMessage(HWND window, WNDPROC saved, UINT message, WPARAM wParam, LPARAM lParam, int topLevel,
                             bool* passOn) {
  bool go = false;
  LRESULT result = 0;
  // The default ending. For a child it only sets `go` and leaves the saved procedure to the
  // caller; for a top-level window it calls that procedure here, so a top-level caller must not
  // forward the message again on `passOn`. A dialog without a saved procedure answers 0, which
  // leaves the default handling to the dialog manager.
  auto tail = [&] {
    go = true;
    if (!topLevel) return LRESULT{0};
    if (saved != nullptr) return CallWindowProcA(saved, window, message, wParam, lParam);
    return ClassIs(window, "#32770") ? LRESULT{0} : DefWindowProcA(window, message, wParam, lParam);
  };
  switch (message) {
    case WM_CHAR:
    case WM_SYSCHAR:
      if (!CheckUserInput(window)) break;
      if (Cancelled(window, "VYROnCharCode", wParam, lParam)) break;
      if (wParam == 0x1B) {
        result = HandleEscapeKey(window);
        break;
      }
      if ((wParam == 0x0D && ClassIs(window, "EDIT")) || wParam == 0x09) break;
      if (GetPropA(window, "MENUEDITBOX")) {
        // The edit procedure must run first, because the text check below has to see the text
        // after this character. `go` stays false, so the child's procedure does not deliver the
        // character a second time.
        if (saved != nullptr) result = CallWindowProcA(saved, window, message, wParam, lParam);
        char one[2] = {};
        const bool hasText = GetWindowTextA(window, one, sizeof one) > 0;
        const bool marked = GetPropA(window, "MENUEDITBOXHASDATA") != nullptr;
        // The property remembers the last state, so the parent is repainted only when the box
        // turns from empty to filled or back.
        if (hasText != marked) {
          if (hasText) SetPropA(window, "MENUEDITBOXHASDATA", reinterpret_cast<HANDLE>(1));
          else RemovePropA(window, "MENUEDITBOXHASDATA");
          if (HWND parent = GetParentNoDesktop(window)) InvalidateRect(parent, nullptr, FALSE);
        }
        break;
      }
      result = tail();
      break;
    case WM_KEYDOWN: {
      if (!CheckUserInput(window)) break;
      if (Cancelled(window, "VYROnKeyDown", wParam, lParam)) break;
      if (wParam == VK_ESCAPE) {
        result = 1;
        break;
      }
      if (ClassIs(window, "BUTTON")) InvalidateRect(window, nullptr, FALSE);
      if (wParam == VK_RETURN) {
        const bool child = (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) != 0;
        HWND owner = child ? GetParentNoDesktop(window) : window;
        int id = 0;
        // A top-level window and an edit box or closed combo box use the default button named on
        // the owner; a focused button presses itself. An open combo list leaves id at 0, so Enter
        // goes on to the list.
        if (!child) id = static_cast<int>(reinterpret_cast<intptr_t>(GetPropA(window, "DEFAULTBUTTON")));
        else if (ClassIs(window, "BUTTON")) id = GetWindowLongA(window, GWL_ID);
        else if (ClassIs(window, "EDIT") || (ClassIs(window, "COMBOBOX") && SendMessageA(window, CB_GETDROPPEDSTATE, 0, 0) == 0))
          id = static_cast<int>(reinterpret_cast<intptr_t>(owner ? GetPropA(owner, "DEFAULTBUTTON") : nullptr));
        if (id != 0 && owner != nullptr && !Down(VK_SHIFT)) {
          // Posted, so the command runs after this key message has finished. The high word of
          // wParam is 0 for a small id, which reads as BN_CLICKED: id 5 arrives as 5.
          PostMessageA(owner, WM_COMMAND, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(ControlById(owner, id)));
          break;
        }
        result = tail();
        break;
      }
      [[fallthrough]];
    }
    case WM_SYSKEYDOWN:
      if (wParam == VK_TAB) {
        HWND focus = GetFocus();
        if (focus != nullptr) {
          const bool back = Down(VK_SHIFT);
          // A neighbour named by property wins over the sibling order; if that window is gone, the
          // tab stops decide.
          HWND named = static_cast<HWND>(GetPropA(focus, back ? "PREVTAB" : "NEXTTAB"));
          HWND to = IsWindow(named) ? named : NextTabStop(focus, back);
          if (to != nullptr) SetFocusSelectAll(to);
        }
      }
      result = tail();
      break;
    case WM_KEYUP:
      if (Cancelled(window, "VYROnKeyUp", wParam, lParam)) break;
      result = tail();
      break;
    case WM_PASTE:
      if (!CheckUserInput(window)) break;
      result = tail();
      break;
    default:
      result = tail();
      break;
  }
  if (passOn) *passOn = go;
  return result;
}

namespace {

LRESULT KeyboardControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* param = static_cast<VYRWINDOWPARAM*>(GetPropA(control, kWindowParamProperty));
  // Read before RemoveWindowParam below, so the final WM_NCDESTROY still reaches the control's own
  // procedure.
  WNDPROC saved = param != nullptr && param->savedProcedure != nullptr ? param->savedProcedure : &DefWindowProcA;
  if (message == WM_NCDESTROY) {
    RemoveWindowParam(control);
    return CallWindowProcA(saved, control, message, wParam, lParam);
  }
  const bool key = message == WM_CHAR || message == WM_SYSCHAR || message == WM_KEYDOWN || message == WM_SYSKEYDOWN ||
                   message == WM_KEYUP || message == WM_PASTE;
  if (!key) return CallWindowProcA(saved, control, message, wParam, lParam);
  bool passOn = false;
  const LRESULT r = HandleEditKeyMessage(control, saved, message, wParam, lParam, 0, &passOn);
  return passOn ? CallWindowProcA(saved, control, message, wParam, lParam) : r;
}

}  // namespace

bool SubclassKeyboardControl(HWND control) {
  return IsWindow(control) && SubclassWithWindowParam(control, &KeyboardControlProc) != nullptr;
}

}  // namespace vyr::ui
