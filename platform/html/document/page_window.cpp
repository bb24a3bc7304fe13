// The page in its window. Input is handed to the page at once; the page is painted again only
// when its tree, its scroll position or the window's size changed since the last paint.
#include "platform/html/document/page_window.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/html/layout/page_layout.h"
#include "platform/user/input.h"
#include "platform/user/tooltip_tools.h"

namespace platform::html {

namespace {

struct Painted {
  std::string html;
  uint64_t version = 0;
  int scrollLeft = -1;
  int scrollTop = -1;
  int width = -1;
  int height = -1;
  char16_t highSurrogate = 0;
  bool refreshPosted = false;
  // The window holds the pointer for an element of the page, and the left button is down (the
  // window holds the pointer for the press until its release).
  bool capturedForPage = false;
  bool buttonHeld = false;
  // The tip that shows the title of what the pointer rests on, and that title.
  HWND tip = nullptr;
  std::string title;
};

// Per window; only the window's own thread touches its entry, the lock guards the map.
std::mutex& PaintedLock() {
  static std::mutex m;
  return m;
}
std::map<HWND, Painted>& PaintedPages() {
  static auto* pages = new std::map<HWND, Painted>();
  return *pages;
}

// Ranges of the keyboard and mouse messages, and the mouse's hover and leave.
constexpr UINT kKeyFirst = 0x0100, kKeyLast = 0x0109;
// The Windows keys, the mode's meta key.
constexpr int kVirtualKeyLeftWindows = 0x5B;
constexpr int kVirtualKeyRightWindows = 0x5C;
constexpr UINT kMouseFirst = 0x0200, kMouseLast = 0x020E;
constexpr UINT kMouseTrackFirst = 0x02A1, kMouseTrackLast = 0x02A3;

// More of the user's input waiting for the window: the page is painted once after all of it
// rather than once for each message.
bool InputWaiting(HWND hwnd) {
  MSG m;
  return PeekMessageA(&m, hwnd, kKeyFirst, kKeyLast, PM_NOREMOVE) ||
         PeekMessageA(&m, hwnd, kMouseFirst, kMouseLast, PM_NOREMOVE) ||
         PeekMessageA(&m, hwnd, kMouseTrackFirst, kMouseTrackLast, PM_NOREMOVE);
}

UINT PageRefreshMessage() {
  static const UINT message = RegisterWindowMessageA("CMSG_VYRPAGEREFRESH");
  return message;
}

// A bar's arrow button held down goes on by itself after a pause, then a line at each turn of
// its timer, as the system's own scroll bars do. The timer's id is a registered message's number,
// which nothing else of the window uses as its own.
constexpr UINT kArrowFirstRepeatMs = 400;
constexpr UINT kArrowRepeatMs = 50;
UINT_PTR ArrowRepeatTimer() {
  static const UINT id = RegisterWindowMessageA("CMSG_VYRPAGEARROWREPEAT");
  return id;
}

void PostRefresh(HWND hwnd) {
  std::lock_guard<std::mutex> lock(PaintedLock());
  Painted& p = PaintedPages()[hwnd];
  if (!p.refreshPosted) p.refreshPosted = PostMessageA(hwnd, PageRefreshMessage(), 0, 0) != FALSE;
}

int SignedLow(LPARAM v) { return static_cast<int16_t>(LOWORD(v)); }
int SignedHigh(LPARAM v) { return static_cast<int16_t>(HIWORD(v)); }

// The view's corner on the screen, for script; a child window counts from its parents.
void TellScreenPlace(Document* doc, HWND hwnd) {
  POINT origin{0, 0};
  if (ClientToScreen(hwnd, &origin)) doc->SetScreenPlace(origin.x, origin.y);
}

void Paint(Document* doc, HWND hwnd) {
  TellScreenPlace(doc, hwnd);
  int width = 0, height = 0;
  // Without a display the page is laid out and drawn only when something reads its pixels: a
  // page that ends before then never loads the fonts.
  uint32_t* pixels = platform::user::DeferSurfacePaint(hwnd, &width, &height)
                         ? nullptr
                         : GetWindowSurface(hwnd, &width, &height);
  if (width != doc->ViewWidth() || height != doc->ViewHeight()) doc->SetViewSize(width, height);
  if (pixels != nullptr) doc->Render(pixels, width, height, width * 4);
  std::lock_guard<std::mutex> lock(PaintedLock());
  Painted& p = PaintedPages()[hwnd];
  p.html = doc->LayoutHtml();
  p.version = doc->TreeVersion();
  p.scrollLeft = doc->ScrollLeft();
  p.scrollTop = doc->ScrollTop();
  p.width = width;
  p.height = height;
}

// While an element of the page holds the pointer, so does the window, so that the pointer's
// moves and releases outside it still reach the element (whenever script took or gave up the
// pointer: in a handler, a timer). The window lets go of the pointer it held for the page once
// the page lets go, unless a press still holds it (its release lets go then).
void KeepPointerCapture(Document* doc, HWND hwnd) {
  const bool wanted = doc->HoldsPointer();
  bool release = false;
  bool take = false;
  {
    std::lock_guard<std::mutex> lock(PaintedLock());
    Painted& p = PaintedPages()[hwnd];
    if (wanted) {
      take = GetCapture() != hwnd;
      p.capturedForPage = true;
    } else if (p.capturedForPage) {
      p.capturedForPage = false;
      release = GetCapture() == hwnd && !p.buttonHeld;
    }
  }
  // Called without the lock: the change of capture is a message to the window.
  if (take) SetCapture(hwnd);
  if (release) ReleaseCapture();
}

// A press holds the pointer until its release, so that a drag goes on outside the window.
void HoldForPress(HWND hwnd) {
  {
    std::lock_guard<std::mutex> lock(PaintedLock());
    PaintedPages()[hwnd].buttonHeld = true;
  }
  SetCapture(hwnd);
}

}  // namespace

void RefreshPageWindow(Document* doc, HWND hwnd) {
  if (doc == nullptr || !IsWindow(hwnd)) return;
  KeepPointerCapture(doc, hwnd);
  // What the page's changes did to its boxes is told first: the elements' handlers and
  // behaviors (controls that follow their element) act on it before the page is painted.
  const bool reported = doc->ReportLayoutChanges();
  bool changed = true;
  {
    std::lock_guard<std::mutex> lock(PaintedLock());
    auto it = PaintedPages().find(hwnd);
    if (it != PaintedPages().end()) {
      RECT client{};
      GetClientRect(hwnd, &client);
      // The tree is looked at only when something changed it since the paint.
      changed = it->second.scrollLeft != doc->ScrollLeft() || it->second.scrollTop != doc->ScrollTop() ||
                it->second.width != client.right || it->second.height != client.bottom ||
                (it->second.version != doc->TreeVersion() && it->second.html != doc->LayoutHtml());
      if (!changed) it->second.version = doc->TreeVersion();
    }
  }
  // The pointer's styles and scrolled elements change the picture without changing the tree.
  if (doc->TakeLookChange()) changed = true;
  if (changed) {
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
  }
  // The handlers changed the page again: that is told after the messages waiting now.
  if (reported && IsWindow(hwnd) && doc->LayoutChangesPending()) PostRefresh(hwnd);
}

// The title of what the pointer is over shows in a tip once the pointer rests there, as browsers
// show it. The tip watches the window's mouse input; a new title ends the tip or rest of the
// old one, and the rest starts over from this move.
void FollowTitle(Document* doc, HWND hwnd, WPARAM wParam, LPARAM lParam) {
  const std::string title = doc->PointerTitle();
  HWND tip = nullptr;
  {
    std::lock_guard<std::mutex> lock(PaintedLock());
    Painted& p = PaintedPages()[hwnd];
    if (p.title == title) return;
    p.title = title;
    tip = p.tip;
  }
  if (tip != nullptr) {
    SendMessageA(tip, TTM_POP, 0, 0);
  } else {
    if (title.empty()) return;
    platform::user::RegisterCommonControlClasses();
    tip = CreateWindowExA(0, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0, hwnd, nullptr,
                          nullptr, nullptr);
    if (tip == nullptr) return;
    TOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = hwnd;
    tool.uId = reinterpret_cast<UINT_PTR>(hwnd);
    tool.lpszText = LPSTR_TEXTCALLBACKA;
    SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    constexpr LPARAM kWidestTip = 400;  // a long title wraps
    SendMessageA(tip, TTM_SETMAXTIPWIDTH, 0, kWidestTip);
    std::lock_guard<std::mutex> lock(PaintedLock());
    PaintedPages()[hwnd].tip = tip;
  }
  if (title.empty()) return;
  MSG move{};
  move.hwnd = hwnd;
  move.message = WM_MOUSEMOVE;
  move.wParam = wParam;
  move.lParam = lParam;
  SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&move));
}

void PostPageRefresh(HWND hwnd) {
  if (IsWindow(hwnd)) PostRefresh(hwnd);
}

bool PageWindowMessage(Document* doc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                       LRESULT* result) {
  if (doc == nullptr) return false;
  if (result != nullptr) *result = 0;
  if (message == PageRefreshMessage()) {
    {
      std::lock_guard<std::mutex> lock(PaintedLock());
      PaintedPages()[hwnd].refreshPosted = false;
    }
    RefreshPageWindow(doc, hwnd);
    return true;
  }
  int x = SignedLow(lParam), y = SignedHigh(lParam);
  // The modifier keys held with this input: a mouse message says which of Shift and Control
  // are down; the others (and every key's) come from the keyboard state its messages left.
  const bool mouse = (message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL) || message == WM_MOUSEHWHEEL;
  if (mouse || message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR) {
    InputModifiers modifiers;
    modifiers.ctrl = mouse ? (wParam & MK_CONTROL) != 0 : GetKeyState(VK_CONTROL) < 0;
    modifiers.shift = mouse ? (wParam & MK_SHIFT) != 0 : GetKeyState(VK_SHIFT) < 0;
    modifiers.alt = GetKeyState(VK_MENU) < 0;
    modifiers.meta = GetKeyState(kVirtualKeyLeftWindows) < 0 || GetKeyState(kVirtualKeyRightWindows) < 0;
    doc->SetInputModifiers(modifiers);
  }
  switch (message) {
    case WM_PAINT:
      Paint(doc, hwnd);
      ValidateRect(hwnd, nullptr);
      return true;
    case WM_SIZE: {
      bool resized = doc->ViewWidth() != LOWORD(lParam) || doc->ViewHeight() != HIWORD(lParam);
      doc->SetViewSize(LOWORD(lParam), HIWORD(lParam));
      TellScreenPlace(doc, hwnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      if (resized) {
        doc->FireWindowEvent("onresize");
        // The boxes the new size moved are told once the sizing is over.
        PostRefresh(hwnd);
      }
      return true;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      // The other window is where the keyboard went, or where it came from: a control shown
      // inside the page keeps it within the page's window.
      HWND other = reinterpret_cast<HWND>(wParam);
      doc->WindowFocus(message == WM_SETFOCUS, other != nullptr && IsChild(hwnd, other));
      RefreshPageWindow(doc, hwnd);
      return false;
    }
    case WM_MOVE:
    case WM_WINDOWPOSCHANGED:
      // Others may want these too: the page only takes note.
      TellScreenPlace(doc, hwnd);
      return false;
    case WM_MOUSEMOVE: {
      TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd, 0};
      TrackMouseEvent(&track);
      doc->PointerMove(x, y);
      FollowTitle(doc, hwnd, wParam, lParam);
      break;
    }
    case WM_MOUSELEAVE:
      doc->PointerLeave();
      FollowTitle(doc, hwnd, wParam, lParam);
      break;
    case WM_NOTIFY: {
      // The tip asks for the title it is about to show; it copies the text at once.
      auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
      if (info == nullptr || info->hdr.code != TTN_GETDISPINFOA) return false;
      std::lock_guard<std::mutex> lock(PaintedLock());
      Painted& p = PaintedPages()[hwnd];
      if (p.tip == nullptr || info->hdr.hwndFrom != p.tip) return false;
      info->lpszText = p.title.data();
      return true;
    }
    case WM_LBUTTONDOWN:
      HoldForPress(hwnd);
      if (GetFocus() != hwnd) SetFocus(hwnd);
      doc->PointerDown(x, y);
      if (doc->ArrowHeld()) SetTimer(hwnd, ArrowRepeatTimer(), kArrowFirstRepeatMs, nullptr);
      break;
    case WM_LBUTTONDBLCLK:
      // The second press of a double click comes as this message instead of a press.
      HoldForPress(hwnd);
      doc->PointerDown(x, y);
      doc->PointerDoubleClick(x, y);
      if (doc->ArrowHeld()) SetTimer(hwnd, ArrowRepeatTimer(), kArrowFirstRepeatMs, nullptr);
      break;
    case WM_LBUTTONUP: {
      KillTimer(hwnd, ArrowRepeatTimer());
      // The press's hold ends before the page hears the release (its handler may open a
      // dialog that needs the pointer), unless an element of the page holds the pointer.
      auto releasePress = [&] {
        std::unique_lock<std::mutex> lock(PaintedLock());
        Painted& p = PaintedPages()[hwnd];
        p.buttonHeld = false;
        if (GetCapture() != hwnd || doc->HoldsPointer()) return;
        p.capturedForPage = false;
        lock.unlock();
        ReleaseCapture();
      };
      releasePress();
      doc->PointerUp(x, y);
      releasePress();
      break;
    }
    case WM_CAPTURECHANGED:
      // Another window took the pointer: the element of the page that held it lost it.
      if (reinterpret_cast<HWND>(lParam) != hwnd && doc->HoldsPointer()) {
        {
          std::lock_guard<std::mutex> lock(PaintedLock());
          PaintedPages()[hwnd].capturedForPage = false;
        }
        doc->ReleaseHeldPointer();
        RefreshPageWindow(doc, hwnd);
      }
      return false;
    case WM_TIMER:
      if (wParam != ArrowRepeatTimer()) return false;
      // A release the window never heard (a dialog the page opened took it) ends the repeat too.
      if ((GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0 && doc->RepeatHeldArrow()) {
        SetTimer(hwnd, ArrowRepeatTimer(), kArrowRepeatMs, nullptr);
      } else {
        KillTimer(hwnd, ArrowRepeatTimer());
      }
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      doc->PointerDown(x, y, message == WM_RBUTTONDOWN || message == WM_RBUTTONDBLCLK ? kMouseRight : kMouseMiddle);
      break;
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      doc->PointerUp(x, y, message == WM_RBUTTONUP ? kMouseRight : kMouseMiddle);
      break;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      // The wheel's message tells where the pointer is on the screen, not in the window.
      POINT at{x, y};
      ScreenToClient(hwnd, &at);
      const int delta = static_cast<int16_t>(HIWORD(wParam));
      // Turned to the right it moves the content the way the wheel turned up moves it down.
      if (message == WM_MOUSEWHEEL) doc->Wheel(at.x, at.y, delta);
      else doc->Wheel(at.x, at.y, -delta, true);
      break;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      // Ctrl and Alt together are the key that types a layout's third characters (the euro
      // sign, the at sign): no shortcut of a field.
      const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
      doc->KeyDown(static_cast<int>(wParam), (GetKeyState(VK_SHIFT) & 0x8000) != 0,
                   (GetKeyState(VK_CONTROL) & 0x8000) != 0 && !alt);
      break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
      doc->KeyUp(static_cast<int>(wParam));
      break;
    case WM_CHAR: {
      char16_t unit = static_cast<char16_t>(wParam);
      char16_t high = 0;
      {
        std::lock_guard<std::mutex> lock(PaintedLock());
        Painted& p = PaintedPages()[hwnd];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          p.highSurrogate = unit;  // the character comes in two messages
          return true;
        }
        high = p.highSurrogate;
        p.highSurrogate = 0;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (high == 0) return true;  // half a character is no character
        doc->KeyChar(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00));
      } else {
        doc->KeyChar(unit);
      }
      break;
    }
    case WM_DESTROY: {
      HWND tip = nullptr;
      {
        std::lock_guard<std::mutex> lock(PaintedLock());
        tip = PaintedPages()[hwnd].tip;
        PaintedPages().erase(hwnd);
      }
      if (tip != nullptr && IsWindow(tip)) DestroyWindow(tip);
      return false;
    }
    default:
      return false;
  }
  // The page hears the system keys (Alt with a key, F10) too; the window's own handling of them
  // (its menu, Alt+F4) still follows.
  const bool handled = message != WM_SYSKEYDOWN && message != WM_SYSKEYUP;
  if (InputWaiting(hwnd)) {
    PostRefresh(hwnd);
    std::lock_guard<std::mutex> lock(PaintedLock());
    if (PaintedPages()[hwnd].refreshPosted) return handled;
  }
  RefreshPageWindow(doc, hwnd);
  return handled;
}

}  // namespace platform::html
