// The "EDIT" control: one line of text with a selection, typed characters replacing the
// selection, EN_CHANGE to the parent, and password fields whose text WM_GETTEXT gives only to
// a thread holding a read guard; WM_PASTE takes the clipboard's text.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/user/clipboard.h"
#include "platform/user/controls.h"
#include "platform/user/controls_internal.h"
#include "platform/user/edit_painting.h"
#include "platform/user/input.h"

namespace platform::user {
namespace {

// Offsets into the window text, equal when there is only a caret. Setting the text from outside
// does not adjust them, so the handlers clamp them to the current length before editing with them.
struct EditState {
  DWORD selStart = 0;
  DWORD selEnd = 0;
};

constexpr const char* kStateProperty = "EDIT::STATE";
constexpr UINT kPasteMessage = 0x0302;  // WM_PASTE

// Holds one entry for each open PasswordReadGuard of this thread, so the same field may appear
// more than once.
thread_local std::vector<HWND> t_openGuards;
// Atomic because SetEditPainter may run on another thread than the one painting.
std::atomic<EditPainter> g_painter{nullptr};

EditState* StateOf(HWND hwnd) { return static_cast<EditState*>(GetPropA(hwnd, kStateProperty)); }

// The buffer has one extra character for the terminator, and the string is then cut to the count
// really copied.
std::string TextOf(HWND hwnd) {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(hwnd)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

void Notify(HWND hwnd, WORD code) {
  if (HWND parent = GetParent(hwnd))
    SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetWindowLongA(hwnd, GWL_ID)), code),
                 reinterpret_cast<LPARAM>(hwnd));
}

// Cases that return have dealt with the message fully, while those that break go on to
// DefWindowProcA, which also keeps the window text. The state is null before WM_CREATE, so the
// cases that use it check it first.
LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (LRESULT font = 0; controls::ControlFontMessage(hwnd, msg, wParam, lParam, &font)) return font;
  EditState* state = StateOf(hwnd);
  const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  switch (msg) {
    case WM_CREATE:
      SetPropA(hwnd, kStateProperty, new EditState);
      return 0;
    case WM_GETTEXT:
      // Only a read made by the guard's own thread counts: a text asked for from another
      // thread arrives as a send while the guard may be open here.
      if ((style & ES_PASSWORD) &&
          (InSendMessage() || std::find(t_openGuards.begin(), t_openGuards.end(), hwnd) == t_openGuards.end())) {
        // The buffer is emptied as well as 0 returned, so a caller that ignores the count does not
        // read what was there before.
        if (wParam > 0 && lParam) reinterpret_cast<char*>(lParam)[0] = '\0';
        return 0;
      }
      break;
    case EM_GETSEL:
      if (!state) return 0;
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = state->selStart;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = state->selEnd;
      // The return value has only 16 bits for each end; the two optional pointers receive the full
      // values.
      return MAKELPARAM(static_cast<int>(state->selStart), static_cast<int>(state->selEnd));
    case EM_SETSEL: {
      if (!state) return 0;
      const DWORD length = static_cast<DWORD>(GetWindowTextLengthA(hwnd));
      const auto start = static_cast<long>(wParam), end = static_cast<long>(lParam);
      if (start < 0) {  // -1 takes the selection away
        // A negative start leaves just a caret, placed after the last character.
        state->selStart = state->selEnd = length;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
      }
      state->selStart = std::min<DWORD>(static_cast<DWORD>(start), length);
      // A negative end means the end of the text, so 0 and -1 select everything.
      state->selEnd = end < 0 ? length : std::min<DWORD>(static_cast<DWORD>(end), length);
      // Keeps selStart at or below selEnd, which the editing code relies on when it computes end -
      // start: 4 and 1 are stored as 1 and 4.
      if (state->selEnd < state->selStart) std::swap(state->selStart, state->selEnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case WM_CHAR: {
      if (!state || (style & ES_READONLY)) return 0;
      std::string text = TextOf(hwnd);
      const size_t start = std::min<size_t>(state->selStart, text.size());
      const size_t end = std::min<size_t>(state->selEnd, text.size());
      if (wParam == 8) {  // backspace
        // With only a caret the character before it goes, so a caret at 3 in "abcd" gives "abd"
        // and a caret at 2. With a selection just the selected text goes.
        if (start == end && start > 0)
          text.erase(start - 1, 1), state->selStart = state->selEnd = static_cast<DWORD>(start - 1);
        else
          text.erase(start, end - start), state->selEnd = state->selStart;
      } else if (wParam >= 0x20 && wParam < 0x100) {
        // The typed character takes the place of the selection: X typed over 1 to 3 of "abcd"
        // gives "aXd" with the caret at 2. An empty selection makes it a plain insertion.
        text.replace(start, end - start, 1, static_cast<char>(wParam));
        state->selStart = state->selEnd = static_cast<DWORD>(start + 1);
      } else {
        // Other control characters, such as Enter and Tab, change nothing and send no EN_CHANGE.
        return 0;
      }
      // The text is stored before the parent hears of it, so a parent that reads the field while
      // handling EN_CHANGE gets the new text.
      SetWindowTextA(hwnd, text.c_str());
      Notify(hwnd, EN_CHANGE);
      return 0;
    }
    case WM_LBUTTONDOWN:
      // A click puts the keys into the field, with the caret after its text.
      if (GetFocus() != hwnd) {
        SetFocus(hwnd);
        if (state) state->selStart = state->selEnd = static_cast<DWORD>(GetWindowTextLengthA(hwnd));
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case WM_KEYDOWN: {
      if (!state) break;
      const DWORD length = static_cast<DWORD>(GetWindowTextLengthA(hwnd));
      DWORD caret = std::min(state->selEnd, length);
      switch (wParam) {
        // With a selection, Left and Right collapse it to its own left or right end without moving
        // further: 2 to 5 becomes 2 or 5. Without one they move the caret by one character,
        // stopping at the ends.
        case VK_LEFT: caret = state->selStart != state->selEnd ? state->selStart : (caret > 0 ? caret - 1 : 0); break;
        case VK_RIGHT: caret = state->selStart != state->selEnd ? state->selEnd : std::min(caret + 1, length); break;
        case VK_HOME: caret = 0; break;
        case VK_END: caret = length; break;
        case VK_DELETE: {
          if (style & ES_READONLY) return 0;
          std::string text = TextOf(hwnd);
          const size_t start = std::min<size_t>(state->selStart, text.size());
          const size_t end = std::min<size_t>(state->selEnd, text.size());
          // With only a caret the character after it goes and the caret stays. At the end of the
          // text the other branch erases a length of zero.
          if (start == end && start < text.size()) text.erase(start, 1);
          else text.erase(start, end - start);
          state->selStart = state->selEnd = static_cast<DWORD>(start);
          SetWindowTextA(hwnd, text.c_str());
          Notify(hwnd, EN_CHANGE);
          return 0;
        }
        default:
          return DefWindowProcA(hwnd, msg, wParam, lParam);
      }
      // The movement keys always leave a caret, not a selection.
      state->selStart = state->selEnd = caret;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case kPasteMessage: {
      std::string pasted;
      if (!state || (style & ES_READONLY) || !ReadClipboardText(&pasted)) return 0;
      // One line: the text up to its first line break, in the window's code page.
      pasted = Utf8ToAnsi(pasted.substr(0, pasted.find_first_of("\r\n")));
      std::string text = TextOf(hwnd);
      const size_t start = std::min<size_t>(state->selStart, text.size());
      const size_t end = std::min<size_t>(std::max(state->selEnd, state->selStart), text.size());
      // Pasting "XY" over 1 to 3 of "abcd" gives "aXYd" with the caret at 3. The caret advances by
      // the length after conversion to the code page, as offsets count characters of the window
      // text.
      text.replace(start, end - start, pasted);
      state->selStart = state->selEnd = static_cast<DWORD>(start + pasted.size());
      SetWindowTextA(hwnd, text.c_str());
      Notify(hwnd, EN_CHANGE);
      return 0;
    }
    case WM_PAINT:
      if (EditPainter painter = g_painter.load(); painter != nullptr && painter(hwnd)) return 0;
      // Without a painter, or when it declines, the area must still be marked as painted, or
      // WM_PAINT would keep coming back.
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the painter fills the whole field
    case WM_NCDESTROY:
      // WM_NCDESTROY is the last message a window gets, so the state is freed here, and removing
      // the property keeps StateOf from returning the dead pointer.
      delete state;
      RemovePropA(hwnd, kStateProperty);
      break;
  }
  const LRESULT result = DefWindowProcA(hwnd, msg, wParam, lParam);
  // What the field shows changed: its text, its selection, or whether it has the focus (drawn
  // as its frame and caret).
  if (msg == WM_SETTEXT || msg == WM_SETFOCUS || msg == WM_KILLFOCUS || msg == WM_ENABLE) InvalidateRect(hwnd, nullptr, FALSE);
  return result;
}

}  // namespace

void SetEditPainter(EditPainter painter) { g_painter.store(painter); }

// The guard opens the field only for the thread that creates it, and must be destroyed on that
// same thread, since the list is per thread.
PasswordReadGuard::PasswordReadGuard(HWND edit) : edit_(edit) { t_openGuards.push_back(edit); }

PasswordReadGuard::~PasswordReadGuard() {
  auto it = std::find(t_openGuards.begin(), t_openGuards.end(), edit_);
  // Only one entry is removed, so when two guards on one field are nested, the end of the inner
  // one leaves the outer one in force.
  if (it != t_openGuards.end()) t_openGuards.erase(it);
}

void RegisterEditControlClass() {
  WNDCLASSA edit{};
  edit.style = CS_DBLCLKS;
  edit.lpfnWndProc = EditProc;
  edit.lpszClassName = "EDIT";
  RegisterClassA(&edit);
}

}  // namespace platform::user
