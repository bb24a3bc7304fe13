// Window classes and windows: creation and destruction with their messages, longs, properties,
// text, relations, enumeration, placement, focus and the per-window ARGB surface. A window is
// destroyed only by its own thread; a handle of a destroyed window is never valid again.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/error.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/user/input.h"
#include "platform/user/user_internal.h"
#include "platform/user/nonclient.h"
#include "platform/user/window_frame.h"

namespace platform::user {
namespace {

// The one table of windows and classes for the process, reached through D() while Lock() is held.
// `windows` owns the Window objects, and `order` lists the ids of local windows alone. A proxy for
// another process's window is in `windows` but not in `order`, so code that walks `order` does not
// meet proxies, while code that walks `windows` or looks up a handle has to test remotePid.
struct Desktop {
  // The pointers are shared: a window holds the same WindowClass object as this map, which is how
  // a change through SetClassLongA reaches all windows of the class.
  std::map<std::string, std::shared_ptr<WindowClass>> classes;  // upper-cased names
  std::map<DWORD, std::unique_ptr<Window>> windows;
  // One sequence serves all levels: siblings are picked out of it by parent and style. A new
  // window goes to the back, and SetWindowPos moves it when it is raised.
  std::vector<DWORD> order;
  // Ids start at 65536 and only count up, also for proxies. An erased id is not handed out again
  // before the 32-bit counter wraps, which keeps an old handle from naming a new window.
  DWORD nextId = 0x00010000;
  ATOM nextAtom = 0xC000;
  HWND foreground = nullptr;
  bool applicationActive = false;  // one of this process's windows has the display's focus
};

// The object is allocated on first use and not freed, so it outlives static destruction and stays
// usable for threads still running while the process exits.
Desktop& D() {
  static auto* desktop = new Desktop();
  return *desktop;
}

// Surfaces are bounded so that a hostile size cannot exhaust memory.
constexpr int kMaxSurfaceSide = 8192;

// The far edge of a window at `pos` with `size` pixels (none when negative), held to the
// coordinate range: positions and sizes come from scripts.
LONG FarEdge(LONG pos, LONG size) {
  // The sum is made in 64 bits because it can pass the 32-bit range: pos 2147483000 with size 1000
  // gives 2147484000, which is held to 2147483647. A negative size counts as 0, so the edge equals
  // `pos`; no lower bound is needed since nothing is ever subtracted.
  const int64_t edge = static_cast<int64_t>(pos) + std::max<LONG>(size, 0);
  return static_cast<LONG>(std::min<int64_t>(edge, INT32_MAX));
}

// A new size blanks the surface. Its pixels are made when first asked for (GetWindowSurface):
// windows that are placed several times before they paint, or never paint at all, then never
// fill megabytes of blank pixels.
void ResizeSurfaceLocked(Window& w) {
  // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
  // capacity. SurfaceLocked later sees the wrong pixel count and fills a new blank surface.
  std::vector<uint32_t>().swap(w.surface);
}

// FindWindowLocked plus the last error, so Lock() must be held. It also finds proxies and windows
// that are being destroyed; callers that must not act on those test remotePid or `destroying`
// themselves.
Window* OwnWindow(HWND hwnd) {
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// Direct children only, in `order` sequence, so the last one is the topmost. Both the parent link
// and WS_CHILD must match. The result holds handles rather than pointers, so it can be kept after
// the lock is released, but each handle must then be looked up again.
std::vector<HWND> ChildrenLocked(HWND parent) {
  std::vector<HWND> out;
  for (DWORD id : D().order) {
    Window* w = FindWindowLocked(IdToHandle(id));
    if (w != nullptr && w->parent == parent && (w->style & WS_CHILD)) out.push_back(IdToHandle(id));
  }
  return out;
}

// The counterpart of ChildrenLocked for top-level windows: those that name `owner` as their owner
// and lack WS_CHILD. DestroyWindow uses it to take them down first.
std::vector<HWND> OwnedLocked(HWND owner) {
  std::vector<HWND> out;
  for (DWORD id : D().order) {
    Window* w = FindWindowLocked(IdToHandle(id));
    if (w != nullptr && w->owner == owner && !(w->style & WS_CHILD)) out.push_back(IdToHandle(id));
  }
  return out;
}

// Takes down one window and everything below it: WM_DESTROY goes from parent to child,
// WM_NCDESTROY from child to parent, and only then is the record erased. The caller must have set
// `destroying` already. Messages are sent without Lock(), because the window procedures call back
// into functions that take this non-recursive mutex.
void SendDestroyMessages(HWND hwnd) {
  SendMessageA(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(Lock());
    // The children are listed after WM_DESTROY, so ones the handler destroyed or created are
    // accounted for.
    children = ChildrenLocked(hwnd);
  }
  for (HWND c : children) {
    {
      std::lock_guard<std::mutex> lock(Lock());
      Window* w = FindWindowLocked(c);
      // The handler of an earlier sibling may have destroyed this child, or its destruction may be
      // under way further up the stack. Either way it must not get a second set of destroy
      // messages.
      if (w == nullptr || w->destroying) continue;
      w->destroying = true;
    }
    SendDestroyMessages(c);
  }
  // The record is still in the map here, so the handle works for the last time inside this
  // message: the procedure can still read its properties and window longs.
  SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr) return;
  // The window's timers and queued messages go with it.
  if (auto q = QueueOfThread(w->threadId)) {
    auto& t = q->timers;
    t.erase(std::remove_if(t.begin(), t.end(), [&](const TimerEntry& e) { return e.hwnd == hwnd; }),
            t.end());
    auto& p = q->posted;
    p.erase(std::remove_if(p.begin(), p.end(), [&](const QueuedMessage& m) { return m.msg.hwnd == hwnd; }),
            p.end());
    if (q->focus == hwnd) q->focus = nullptr;
    if (q->active == hwnd) q->active = nullptr;
  }
  if (D().foreground == hwnd) D().foreground = nullptr;
  auto& order = D().order;
  order.erase(std::remove(order.begin(), order.end(), w->id), order.end());
  // This frees the Window, so `w` dangles from here on. It has to come last, after the queue, the
  // foreground and `order` have dropped the window.
  D().windows.erase(w->id);
}

// Null matches any text, while an empty string matches only windows without text. The comparison
// minds case, unlike the one for class names.
bool TextMatches(const char* want, const std::string& have) {
  return want == nullptr || have == want;
}

bool ClassMatches(const char* want, const Window& w) {
  if (want == nullptr) return true;
  // By Windows convention a value up to 0xFFFF in a name parameter is an atom and not an address.
  // It must be kept away from the string comparison below, which would read from it.
  if (reinterpret_cast<uintptr_t>(want) <= 0xFFFF) {
    return w.cls && w.cls->wc.lpszClassName == nullptr &&
           reinterpret_cast<uintptr_t>(want) == 0;
  }
  return w.cls && platform::EqualsNoCase(w.cls->name, want);
}

}  // namespace

// Every use of a handle goes through here. The pointer is good only while Lock() is held: once it
// is released another thread, or a message handler, can erase the window. Code that sends a
// message therefore looks the window up again afterwards.
Window* FindWindowLocked(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  auto it = D().windows.find(HandleToId(hwnd));
  return it == D().windows.end() ? nullptr : it->second.get();
}

// A live reference into the shared state, so the caller must keep Lock() for as long as it uses
// it.
std::vector<DWORD>& WindowOrderLocked() { return D().order; }

void DropWindowsOfThreadLocked(DWORD threadId) {
  // A thread that ends takes its windows with it; nobody is left to run their procedures.
  auto& windows = D().windows;
  // The loop goes on from the iterator that erase returns, since the erased one is no longer
  // valid. `id` is copied out beforehand because `order` and the foreground still have to be
  // cleared by it. No destroy messages are sent, and proxies are passed over.
  for (auto it = windows.begin(); it != windows.end();) {
    if (it->second->remotePid == 0 && it->second->threadId == threadId) {
      DWORD id = it->first;
      auto& order = D().order;
      order.erase(std::remove(order.begin(), order.end(), id), order.end());
      if (D().foreground == IdToHandle(id)) D().foreground = nullptr;
      it = windows.erase(it);
    } else {
      ++it;
    }
  }
}

// FindWindowExA tests the `find` hook for null before it calls it, so searches stay within this
// process as long as no hook is set.
RemoteHooks& Remote() {
  static RemoteHooks hooks;
  return hooks;
}

// Gives a window of another process a handle in this one. There is one proxy for each pair of pid
// and windowId: a second call returns the same handle and only refreshes the title, not the class
// name.
HWND RemoteWindowHandle(DWORD pid, DWORD windowId, const std::string& className,
                        const std::string& title) {
  std::lock_guard<std::mutex> lock(Lock());
  for (auto& [id, w] : D().windows) {
    if (w->remotePid == pid && w->remoteId == windowId) {
      w->text = title;
      return IdToHandle(id);
    }
  }
  auto w = std::make_unique<Window>();
  w->id = D().nextId++;
  w->remotePid = pid;
  w->remoteId = windowId;
  w->text = title;
  // A private class object that is not put in `classes`. It exists so that GetClassNameA and the
  // class comparison find a name, and it does not count as a use of a registered class of the same
  // name.
  w->cls = std::make_shared<WindowClass>();
  w->cls->name = className;
  // The handle is taken before the record moves into the map, because `w` is empty after that.
  HWND h = IdToHandle(w->id);
  // Proxies are not part of this process's window order: enumeration shows local windows.
  D().windows[w->id] = std::move(w);
  return h;
}

}  // namespace platform::user

using namespace platform::user;

// Stores a copy of the description under the upper-cased name, so "Button" and "BUTTON" are one
// class and the second registration fails. Each kind of extra storage is limited to 40 bytes; 41
// or a negative size is refused before anything is allocated.
ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr ||
      wc->lpszClassName[0] == 0 || wc->cbClsExtra < 0 || wc->cbWndExtra < 0 ||
      wc->cbClsExtra > 40 || wc->cbWndExtra > 40) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(Lock());
  std::string key = platform::ToUpperAscii(wc->lpszClassName);
  if (D().classes.count(key) != 0) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto cls = std::make_shared<WindowClass>();
  cls->name = wc->lpszClassName;
  cls->wc = *wc;
  cls->wc.lpszClassName = nullptr;  // the copy above owns the name
  cls->wc.lpszMenuName = nullptr;
  // The class's extra bytes start as zeros, and GetClassLongA and SetClassLongA address them by
  // byte offset.
  cls->extra.assign(static_cast<size_t>(wc->cbClsExtra), 0);
  D().classes[key] = cls;
  return D().nextAtom++;
}

// Widens the older structure and leaves the checks to RegisterClassExA. The menu name is not
// carried over, since the stored copy has it cleared anyway.
ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (wc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof(ex);
  ex.style = wc->style;
  ex.lpfnWndProc = wc->lpfnWndProc;
  ex.cbClsExtra = wc->cbClsExtra;
  ex.cbWndExtra = wc->cbWndExtra;
  ex.hInstance = wc->hInstance;
  ex.hIcon = wc->hIcon;
  ex.hCursor = wc->hCursor;
  ex.hbrBackground = wc->hbrBackground;
  ex.lpszClassName = wc->lpszClassName;
  return RegisterClassExA(&ex);
}

// The instance is ignored: classes are known by name alone within the process. A window that is
// still being destroyed counts as a use until its record is erased, so unregistering from inside
// its last messages is refused.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  if (className == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(Lock());
  auto it = D().classes.find(platform::ToUpperAscii(className));
  if (it == D().classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  for (auto& [id, w] : D().windows) {
    if (w->cls == it->second && w->remotePid == 0) {
      SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
      return FALSE;
    }
  }
  D().classes.erase(it);
  return TRUE;
}

BOOL GetClassInfoExA(HINSTANCE, LPCSTR className, WNDCLASSEXA* out) {
  if (className == nullptr || out == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(Lock());
  auto it = D().classes.find(platform::ToUpperAscii(className));
  if (it == D().classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *out = it->second->wc;
  // The stored copy has a null name, so the caller gets back its own pointer. It stays valid only
  // as long as the caller's string does.
  out->lpszClassName = className;
  return TRUE;
}

int GetClassNameA(HWND hwnd, LPSTR buffer, int size) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  if (w == nullptr || buffer == nullptr || size <= 0) return 0;
  std::string name = w->cls ? w->cls->name : "";
  // One byte is kept for the terminator: "Button" with a size of 4 gives min(6, 3) = 3, so the
  // buffer holds "But" and 3 is returned.
  int n = std::min<int>(static_cast<int>(name.size()), size - 1);
  std::memcpy(buffer, name.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

DWORD GetClassLongA(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  if (w == nullptr || !w->cls) return 0;
  if (index == GCL_STYLE) return w->cls->wc.style;
  // A non-negative index is a byte offset to a 4-byte value: with 8 extra bytes, offset 4 is the
  // last that fits, and 5 fails. The sign is tested first because -4 as a size_t plus 4 would wrap
  // to 0 and pass. memcpy is used since the offset need not be aligned.
  if (index >= 0 && static_cast<size_t>(index) + 4 <= w->cls->extra.size()) {
    DWORD v;
    std::memcpy(&v, w->cls->extra.data() + index, 4);
    return v;
  }
  SetLastError(1413);  // ERROR_INVALID_INDEX
  return 0;
}

// Returns the previous value, and also 0 on failure, so a 0 alone does not tell the two apart. The
// limits on the index are those of GetClassLongA.
DWORD SetClassLongA(HWND hwnd, int index, LONG value) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  if (w == nullptr || !w->cls) return 0;
  DWORD old = 0;
  if (index == GCL_STYLE) {
    // The class style is shared by every window of the class.
    old = w->cls->wc.style;
    w->cls->wc.style = static_cast<UINT>(value);
    return old;
  }
  if (index >= 0 && static_cast<size_t>(index) + 4 <= w->cls->extra.size()) {
    std::memcpy(&old, w->cls->extra.data() + index, 4);
    std::memcpy(w->cls->extra.data() + index, &value, 4);
    return old;
  }
  SetLastError(1413);
  return 0;
}

// Works in two stages. Under Lock() the record is built and entered in the tables; then, unlocked,
// the window gets WM_NCCREATE, WM_NCCALCSIZE and WM_CREATE, and is shown if asked. The record has
// to be in place first, because the messages and whatever the handlers call find the window by its
// handle.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  CurrentQueue(true);
  HWND hwnd = nullptr;
  CREATESTRUCTA cs{};
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (className == nullptr) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    auto it = D().classes.find(platform::ToUpperAscii(className));
    if (it == D().classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // HWND_MESSAGE is a marker and not a window, so it is let past the lookup and then turned into
    // null. A message-only window is thus an ordinary top-level window without an owner here.
    if (parent != nullptr && parent != HWND_MESSAGE && FindWindowLocked(parent) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (parent == HWND_MESSAGE) parent = nullptr;
    auto w = std::make_unique<Window>();
    w->id = D().nextId++;
    w->cls = it->second;
    w->proc = it->second->wc.lpfnWndProc;
    w->threadId = GetCurrentThreadId();
    // Visibility lives in `visible`, not in the style bits. The window starts hidden, and
    // ShowWindow at the end makes it visible with the proper messages; GetWindowLongPtrA puts the
    // bit back for callers.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->instance = instance;
    // WS_CHILD decides what two parameters mean. For a child, `parent` is its parent and `menu`
    // carries its control id; for any other window `parent` is its owner.
    if (style & WS_CHILD) {
      w->parent = parent;
      w->controlId = reinterpret_cast<LONG_PTR>(menu);
    } else {
      w->owner = parent;
    }
    // The default marker in x covers y too: x = CW_USEDEFAULT with y = 50 gives 0, 0. Width
    // governs height in the same way. It must be replaced before the rectangle is built, since the
    // marker is itself a huge negative number.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) width = height = 0;
    w->rect = RECT{x, y, FarEdge(x, width), FarEdge(y, height)};
    ResizeSurfaceLocked(*w);
    w->text = windowName != nullptr ? windowName : "";
    w->extra.assign(static_cast<size_t>(it->second->wc.cbWndExtra), 0);
    hwnd = IdToHandle(w->id);
    D().order.push_back(w->id);
    D().windows[w->id] = std::move(w);
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.x = x;
    cs.y = y;
    cs.cx = width;
    cs.cy = height;
    // The handlers see the style as it was asked for, WS_VISIBLE included, though the record does
    // not have that bit.
    cs.style = static_cast<LONG>(style);
    cs.lpszName = windowName;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
  }
  // The structure is on this stack and its name pointers are the caller's, so a handler that needs
  // them after the message must copy them.
  auto lp = reinterpret_cast<LPARAM>(&cs);
  bool created = SendMessageA(hwnd, WM_NCCREATE, 0, lp) != 0;
  if (created) {
    // The window works out its client area before it is made, as on every later size change.
    RECT client{x, y, FarEdge(x, width), FarEdge(y, height)};
    SendMessageA(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
  }
  // Creation is refused by 0 from WM_NCCREATE or by exactly -1 from WM_CREATE, which is not sent
  // after the first refusal. The window is already in the tables by then, so it goes through
  // DestroyWindow and still gets its destroy messages. The error is set afterwards so that those
  // handlers cannot overwrite it.
  if (!created || SendMessageA(hwnd, WM_CREATE, 0, lp) == -1) {
    DestroyWindow(hwnd);
    SetLastError(1400);
    return nullptr;
  }
  // A handler may have destroyed its own window during creation without reporting a refusal; the
  // dead handle must not reach the caller.
  if (!IsWindow(hwnd)) return nullptr;
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

// Marks the window, tells the display, destroys the owned windows and then runs
// SendDestroyMessages. Proxies are refused, and so are windows of other threads.
BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = OwnWindow(hwnd);
    if (w == nullptr || w->remotePid != 0) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A handler that calls DestroyWindow on its own window during WM_DESTROY lands here. Without
    // this test the messages would be sent again, without end.
    if (w->destroying) return TRUE;
    w->destroying = true;
    w->visible = false;
    // The owned windows are listed while the lock is held and destroyed later without it. One that
    // has gone meanwhile, or that belongs to another thread, fails in its own call, and the result
    // is not looked at.
    owned = OwnedLocked(hwnd);
  }
  PresenterNotify(hwnd, PresenterChange::kDestroyed);
  // Owned windows go first, as the system does.
  for (HWND o : owned) DestroyWindow(o);
  SendDestroyMessages(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  return FindWindowLocked(hwnd) != nullptr;
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT:
      // An area left invalid would keep producing WM_PAINT, so a window that does not paint for
      // itself has to have it marked as done.
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_NCACTIVATE:
      return TRUE;
    case WM_CANCELMODE:
      // Only a capture held by this window is ended; another window's capture is left alone.
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
    case WM_NCCALCSIZE:  // no frame of this layer's own: the client area is the whole window
    case WM_NCPAINT:
    case WM_ERASEBKGND:  // the class brush is the drawing layer's; nothing is erased here
      return 0;
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> lock(Lock());
      Window* w = OwnWindow(hwnd);
      if (w == nullptr) return FALSE;
      // The text is copied, so the sender's buffer need not outlive the message. The display is
      // not told here; SetWindowTextA does that once the message has been accepted.
      w->text = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
      return TRUE;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> lock(Lock());
      Window* w = OwnWindow(hwnd);
      return w == nullptr ? 0 : static_cast<LRESULT>(w->text.size());
    }
    case WM_GETTEXT: {
      std::lock_guard<std::mutex> lock(Lock());
      Window* w = OwnWindow(hwnd);
      auto* buffer = reinterpret_cast<char*>(lParam);
      if (w == nullptr || buffer == nullptr || wParam == 0) return 0;
      // wParam is the buffer's size with the terminator: "Hello" with 4 gives min(5, 3) = 3 and
      // leaves "Hel". Zero is ruled out above, because 0 - 1 would wrap to a huge count.
      size_t n = std::min<size_t>(w->text.size(), wParam - 1);
      std::memcpy(buffer, w->text.data(), n);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    default: {
      // Presses on the frame and the system commands; then the hit test, the cursor, the size
      // limits and the icons.
      bool handled = false;
      LRESULT r = platform::user::DefaultNonClientAnswer(hwnd, msg, wParam, lParam, &handled);
      return handled ? r : platform::user::DefaultFrameAnswer(hwnd, msg, wParam, lParam);
    }
  }
}

// Calls the procedure directly on the current thread, with no queue and no lock. It is how a
// replaced procedure passes messages on to the one that SetWindowLongPtrA returned.
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc != nullptr ? proc(hwnd, msg, wParam, lParam) : 0;
}

// Negative indexes name fixed fields, and others are byte offsets into the window's extra storage.
// A 0 can be a real value as well as a failure.
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  if (w == nullptr) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    // The visible and disabled states are kept in fields of their own, so their style bits are
    // added here from `visible` and `enabled`.
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0) |
                                                 (w->enabled ? 0 : WS_DISABLED));
    case GWL_EXSTYLE: return w->exStyle;
    case GWLP_USERDATA: return w->userData;
    case GWLP_ID: return w->controlId;
    default: break;
  }
  // A full LONG_PTR is read where it fits, otherwise 4 bytes. With 12 extra bytes and an 8-byte
  // LONG_PTR, offset 4 reads 8 bytes (4 + 8 = 12), while offset 8 would end at 16 and falls to the
  // 4-byte read below, which is sign-extended.
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    LONG_PTR v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  if (index >= 0 && static_cast<size_t>(index) + 4 <= w->extra.size()) {
    LONG v;
    std::memcpy(&v, w->extra.data() + index, 4);
    return v;
  }
  SetLastError(1413);
  return 0;
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  // The owner is handled apart from the other fields because the display has to be told of it, and
  // that is done after Lock() is released. All the other cases return from under the lock.
  if (index == GWLP_HWNDPARENT) {
    LONG_PTR old = 0;
    bool topLevel = false;
    {
      std::lock_guard<std::mutex> lock(Lock());
      Window* w = OwnWindow(hwnd);
      if (w == nullptr) return 0;
      old = reinterpret_cast<LONG_PTR>(w->owner);
      w->owner = reinterpret_cast<HWND>(value);
      topLevel = (w->style & WS_CHILD) == 0;
    }
    // The display keeps an owned window above its owner, also when the owner comes later.
    if (topLevel && old != value) PresenterNotify(hwnd, PresenterChange::kOwner);
    return old;
  }
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  if (w == nullptr) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      // From the next lookup on, messages go to the new procedure. The old pointer is returned so
      // that the new procedure can call it through CallWindowProcA.
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWL_STYLE:
      old = w->style;
      // The two state bits are taken out of the stored style and turned into `visible` and
      // `enabled`. This sends no messages and does not notify the display, unlike ShowWindow and
      // EnableWindow.
      w->style = static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_DISABLED);
      w->visible = (static_cast<DWORD>(value) & WS_VISIBLE) != 0;
      w->enabled = (static_cast<DWORD>(value) & WS_DISABLED) == 0;
      return old;
    case GWL_EXSTYLE:
      old = w->exStyle;
      w->exStyle = static_cast<DWORD>(value);
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    case GWLP_ID:
      old = w->controlId;
      w->controlId = value;
      return old;
    default:
      break;
  }
  // The width is chosen by the same rule as in GetWindowLongPtrA, so a value written at an offset
  // is read back from the same bytes. The two must be changed together.
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
  }
  if (index >= 0 && static_cast<size_t>(index) + 4 <= w->extra.size()) {
    LONG o, v = static_cast<LONG>(value);
    std::memcpy(&o, w->extra.data() + index, 4);
    std::memcpy(w->extra.data() + index, &v, 4);
    return o;
  }
  SetLastError(1413);
  return 0;
}

// Keeps the low 32 bits. Where pointers are 64 bits wide, a procedure or a pointer in the user
// data has to be read with the Ptr form.
LONG GetWindowLongA(HWND hwnd, int index) {
  return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, value));
}

BOOL SetPropA(HWND hwnd, LPCSTR name, HANDLE data) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  if (w == nullptr || name == nullptr) return FALSE;
  // Names ignore case, and setting one again replaces its value. Only the handle itself is held:
  // what it refers to is not released here when the property is replaced or the window is erased.
  w->props[platform::ToUpperAscii(name)] = data;
  return TRUE;
}

HANDLE GetPropA(HWND hwnd, LPCSTR name) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr || name == nullptr) return nullptr;
  auto it = w->props.find(platform::ToUpperAscii(name));
  return it == w->props.end() ? nullptr : it->second;
}

// Gives the handle back to the caller, for whom this is the last chance to get it from the window.
// Null means that there was no such property, or that null was stored.
HANDLE RemovePropA(HWND hwnd, LPCSTR name) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = FindWindowLocked(hwnd);
  if (w == nullptr || name == nullptr) return nullptr;
  auto it = w->props.find(platform::ToUpperAscii(name));
  if (it == w->props.end()) return nullptr;
  HANDLE h = it->second;
  w->props.erase(it);
  return h;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  // Goes through the message so that a window procedure can refuse or change the text; a null text
  // is sent as an empty string. The display hears of the title only if the answer was not 0.
  BOOL done = SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) != 0;
  if (done) PresenterNotify(hwnd, PresenterChange::kTitle);
  return done;
}

// Reads the stored text directly and sends no WM_GETTEXT, so it does not wait for the window's
// thread, and a procedure that makes up its own answer to that message is not asked. A bad handle
// still leaves an empty string in the buffer.
int GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  if (w == nullptr) {
    buffer[0] = 0;
    return 0;
  }
  int n = std::min<int>(static_cast<int>(w->text.size()), size - 1);
  std::memcpy(buffer, w->text.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

int GetWindowTextLengthA(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  return w == nullptr ? 0 : static_cast<int>(w->text.size());
}

HWND platform::user::FindLocalWindow(HWND parent, HWND childAfter, LPCSTR className,
                                     LPCSTR windowName) {
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (parent == HWND_MESSAGE) parent = nullptr;
    // With `childAfter` given, candidates are passed over up to and including that window, so
    // repeating the call with the last result walks through all matches. If `childAfter` is not on
    // this level, nothing is ever passed and the search ends with null.
    bool passed = childAfter == nullptr;
    for (DWORD id : D().order) {
      Window* w = FindWindowLocked(IdToHandle(id));
      if (w == nullptr || w->destroying) continue;
      // Without a parent only top-level windows are compared; with one, only its direct children.
      bool levelMatches = parent == nullptr ? !(w->style & WS_CHILD)
                                            : (w->parent == parent && (w->style & WS_CHILD));
      if (!levelMatches) continue;
      if (!passed) {
        passed = IdToHandle(id) == childAfter;
        continue;
      }
      if (ClassMatches(className, *w) && TextMatches(windowName, w->text)) return IdToHandle(id);
    }
  }
  return nullptr;
}

HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName) {
  if (parent == HWND_MESSAGE) parent = nullptr;
  // Local windows win, and FindLocalWindow has released Lock() when it returns. The hook is called
  // without the lock too, since one that takes it, as RemoteWindowHandle does, would otherwise
  // hang. It is asked only on a fresh top-level search, because it cannot continue after a given
  // window.
  if (HWND local = FindLocalWindow(parent, childAfter, className, windowName)) return local;
  // Top-level windows of the user's other processes are found by class and title too.
  if (parent == nullptr && childAfter == nullptr && Remote().find != nullptr &&
      (className == nullptr || reinterpret_cast<uintptr_t>(className) > 0xFFFF)) {
    return Remote().find(className, windowName);
  }
  return nullptr;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
  return FindWindowExA(nullptr, nullptr, className, windowName);
}

namespace {
// Runs the callback over a list gathered earlier, without the lock, so it may create, destroy or
// reorder windows. A window made meanwhile is not visited, and one that has gone is skipped. FALSE
// means that the callback stopped the walk or that there was none.
BOOL EnumList(const std::vector<HWND>& list, WNDENUMPROC proc, LPARAM lParam) {
  if (proc == nullptr) return FALSE;
  for (HWND h : list) {
    if (!IsWindow(h)) continue;
    if (!proc(h, lParam)) return FALSE;
  }
  return TRUE;
}
}  // namespace

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  std::vector<HWND> list;
  {
    std::lock_guard<std::mutex> lock(Lock());
    for (DWORD id : D().order) {
      Window* w = FindWindowLocked(IdToHandle(id));
      if (w != nullptr && !(w->style & WS_CHILD)) list.push_back(IdToHandle(id));
    }
  }
  return EnumList(list, proc, lParam);
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (parent == nullptr) return EnumWindows(proc, lParam);
  std::vector<HWND> list;
  {
    std::lock_guard<std::mutex> lock(Lock());
    // Every descendant, depth first, as the system enumerates them.
    std::vector<HWND> stack = ChildrenLocked(parent);
    // The stack gives back its last entry first, so siblings are pushed in reverse. With two
    // children of which the first has one child of its own, the list comes out as first child,
    // grandchild, second child.
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
      HWND h = stack.back();
      stack.pop_back();
      list.push_back(h);
      auto kids = ChildrenLocked(h);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
  }
  return EnumList(list, proc, lParam);
}

BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam) {
  std::vector<HWND> list;
  {
    std::lock_guard<std::mutex> lock(Lock());
    for (DWORD id : D().order) {
      Window* w = FindWindowLocked(IdToHandle(id));
      if (w != nullptr && w->threadId == threadId && !(w->style & WS_CHILD)) {
        list.push_back(IdToHandle(id));
      }
    }
  }
  return EnumList(list, proc, lParam);
}

HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  if (w == nullptr) return nullptr;
  return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND SetParent(HWND child, HWND newParent) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(child);
  if (w == nullptr) return nullptr;
  if (newParent != nullptr && FindWindowLocked(newParent) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A window under itself would make every walk up its parents endless.
  for (HWND up = newParent; up != nullptr;) {
    if (up == child) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The climb follows parents only as long as each window is itself a child, and ends at a
    // top-level window. It checks before anything is changed, so a refused call leaves the window
    // where it was.
    Window* above = FindWindowLocked(up);
    up = above != nullptr && (above->style & WS_CHILD) != 0 ? above->parent : nullptr;
  }
  HWND old = w->parent;
  w->parent = newParent;
  // ChildrenLocked and the upward walks need both the link and WS_CHILD, so a window given a
  // parent must get the bit or it would not be found beneath it.
  if (newParent != nullptr) w->style |= WS_CHILD;
  return old;
}

// The owner and first child are answered directly. For the other relations the window's level is
// listed and its place in the list found: its neighbours are the entries next to it, and going
// past either end gives null.
HWND GetWindow(HWND hwnd, UINT relation) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  if (w == nullptr) return nullptr;
  if (relation == GW_OWNER) return (w->style & WS_CHILD) ? nullptr : w->owner;
  if (relation == GW_CHILD) {
    auto kids = ChildrenLocked(hwnd);
    return kids.empty() ? nullptr : kids.front();
  }
  std::vector<HWND> siblings;
  if (w->style & WS_CHILD) {
    siblings = ChildrenLocked(w->parent);
  } else {
    for (DWORD id : D().order) {
      Window* s = FindWindowLocked(IdToHandle(id));
      if (s != nullptr && !(s->style & WS_CHILD)) siblings.push_back(IdToHandle(id));
    }
  }
  auto pos = std::find(siblings.begin(), siblings.end(), hwnd);
  switch (relation) {
    case GW_HWNDFIRST: return siblings.empty() ? nullptr : siblings.front();
    case GW_HWNDLAST: return siblings.empty() ? nullptr : siblings.back();
    case GW_HWNDNEXT: return (pos == siblings.end() || pos + 1 == siblings.end()) ? nullptr : *(pos + 1);
    case GW_HWNDPREV: return (pos == siblings.begin() || pos == siblings.end()) ? nullptr : *(pos - 1);
    default: return nullptr;
  }
}

// Climbs to the first window that is not a child or has no parent. If a parent on the way no
// longer exists, the answer is null rather than the last window reached.
HWND GetAncestorRoot(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  while (w != nullptr && (w->style & WS_CHILD) && w->parent != nullptr) {
    hwnd = w->parent;
    w = FindWindowLocked(hwnd);
  }
  return w == nullptr ? nullptr : hwnd;
}

// True at any depth, since the loop climbs the whole chain of parents. A window is not its own
// child, and an owned window is not a child of its owner.
BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  for (Window* w = FindWindowLocked(hwnd); w != nullptr && (w->style & WS_CHILD);
       w = FindWindowLocked(w->parent)) {
    if (w->parent == parent) return TRUE;
  }
  return FALSE;
}

// The point is relative to the parent, and right and bottom edges are outside: in a window 100
// wide, x = 99 hits and 100 misses. Only direct children are tested, and the parent itself is the
// answer when none is hit.
HWND ChildWindowFromPointEx(HWND parent, POINT point, UINT flags) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* p = OwnWindow(parent);
  if (p == nullptr) return nullptr;
  if (point.x < 0 || point.y < 0 || point.x >= p->rect.right - p->rect.left || point.y >= p->rect.bottom - p->rect.top)
    return nullptr;
  HWND hit = parent;
  for (HWND h : ChildrenLocked(parent)) {
    Window* c = FindWindowLocked(h);
    if ((flags & CWP_SKIPINVISIBLE) && !c->visible) continue;
    if ((flags & CWP_SKIPDISABLED) && !c->enabled) continue;
    // The loop does not stop at a hit. Children are listed from bottom to top, so the last one
    // that contains the point is the one in front.
    if (point.x >= c->rect.left && point.x < c->rect.right && point.y >= c->rect.top && point.y < c->rect.bottom) hit = h;
  }
  return hit;
}

HWND ChildWindowFromPoint(HWND parent, POINT point) { return ChildWindowFromPointEx(parent, point, CWP_ALL); }

BOOL GetWindowInfo(HWND hwnd, WINDOWINFO* info) {
  if (info == nullptr || !GetWindowRect(hwnd, &info->rcWindow)) return FALSE;
  // This layer has no frame of its own, so the client area equals the window and the border widths
  // are 0.
  info->rcClient = info->rcWindow;
  info->dwStyle = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  info->dwExStyle = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE));
  // The active window is the calling thread's, so a window that is active on another thread is
  // reported here as not active.
  info->dwWindowStatus = GetActiveWindow() == hwnd ? 1 : 0;
  info->cxWindowBorders = 0;
  info->cyWindowBorders = 0;
  info->atomWindowType = 0;
  info->wCreatorVersion = 0x0500;
  return TRUE;
}

// For a proxy the process id is the other process's and the thread is 0, because its thread is not
// known here. A thread of 0 therefore does not by itself mean a bad handle.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  if (w == nullptr) return 0;
  if (processId != nullptr) *processId = w->remotePid != 0 ? w->remotePid : GetCurrentProcessId();
  return w->remotePid != 0 ? 0 : w->threadId;
}

namespace {

// Shows or hides the window as a position change it hears before and after.
BOOL ChangeVisibility(HWND hwnd, bool now) {
  bool was = false;
  WINDOWPOS pos{};
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = OwnWindow(hwnd);
    if (w == nullptr) return FALSE;
    was = w->visible;
    pos = WINDOWPOS{hwnd, nullptr, w->rect.left, w->rect.top, w->rect.right - w->rect.left,
                    w->rect.bottom - w->rect.top,
                    SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (now ? SWP_SHOWWINDOW : SWP_HIDEWINDOW)};
  }
  // Nothing changes and no message goes out when the window already is as asked. The result is the
  // previous visibility, as ShowWindow reports it.
  if (was == now) return was ? TRUE : FALSE;
  SendMessageA(hwnd, WM_SHOWWINDOW, now ? TRUE : FALSE, 0);
  // As a position change that shows or hides: the window hears of it before and after, and
  // may take the show away (a window that must never appear).
  SendMessageA(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  // The handler took SWP_SHOWWINDOW out of the structure, so the window stays hidden and neither
  // the display nor WM_WINDOWPOSCHANGED follows. Only a show can be withdrawn this way; a hide
  // goes ahead regardless of the flags.
  if (now && !(pos.flags & SWP_SHOWWINDOW)) return FALSE;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = OwnWindow(hwnd);
    // The two messages ran foreign code without the lock, so the window may be gone by now.
    if (w == nullptr) return was ? TRUE : FALSE;
    w->visible = now;
    if (now) w->framePending = true;
  }
  // A window that comes into view is painted whole.
  if (now) InvalidateRect(hwnd, nullptr, TRUE);
  SendMessageA(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  bool minimised = false;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = OwnWindow(hwnd);
    minimised = w != nullptr && w->showState == 1;
  }
  // A minimised window shown again stays an icon; hidden, it leaves the display altogether.
  if (!minimised) PresenterNotify(hwnd, now ? PresenterChange::kShown : PresenterChange::kHidden);
  // A minimised window that is shown gets no notice from here; when it has just been minimised,
  // ShowWindow sends kIconified instead.
  if (minimised && !now) PresenterNotify(hwnd, PresenterChange::kHidden);
  return was ? TRUE : FALSE;
}

// Sends the size packed in one number, width in the low word and height in the high one: 640 by
// 480 becomes 0x01E00280. Used where the state changes without a size change, since SetWindowPos
// sends WM_SIZE only for a new size.
void SendSize(HWND hwnd, WPARAM type) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  SendMessageA(hwnd, WM_SIZE, type,
               MAKELONG(static_cast<WORD>(std::max<LONG>(r.right - r.left, 0)), static_cast<WORD>(std::max<LONG>(r.bottom - r.top, 0))));
}

}  // namespace

// showState is 0 for normal, 1 for minimised and 2 for maximised. The new state is recorded first,
// then the window is made visible, then placed and told, by comparing with the state before. A
// command that is none of the three kinds, such as SW_SHOW, leaves the state alone and only shows
// the window.
BOOL ShowWindow(HWND hwnd, int command) {
  if (command == SW_HIDE) return ChangeVisibility(hwnd, false);
  const bool minimise = command == SW_SHOWMINIMIZED || command == SW_MINIMIZE || command == SW_SHOWMINNOACTIVE;
  const bool maximise = command == SW_SHOWMAXIMIZED;
  const bool restore = command == SW_RESTORE || command == SW_SHOWNORMAL;
  int state = 0;
  RECT back{};
  // Under a window manager the window's place is its content's, but a place asked for is the
  // corner of the manager's frame: the place to come back to is asked as the frame's, so that
  // the content returns to where it was rather than moving by the frame's border and title.
  POINT frame{0, 0};
  if (minimise || maximise) platform::user::DisplayFrameOffset(hwnd, &frame);
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = OwnWindow(hwnd);
    if (w == nullptr) return FALSE;
    state = w->showState;
    // The place to come back to is the last one the window had in its normal state.
    if ((minimise || maximise) && state == 0) {
      w->restoreRect = w->rect;
      w->restoreRect.left -= frame.x;
      w->restoreRect.right -= frame.x;
      w->restoreRect.top -= frame.y;
      w->restoreRect.bottom -= frame.y;
    }
    back = w->restoreRect;
    // Remembers on the way into the icon whether the window was maximised. A second minimise must
    // not touch this, as the state is then already 1 and the memory would be lost.
    if (minimise && state != 1) w->restoreToMaximized = state == 2;
    if (minimise) w->showState = 1;
    if (maximise) w->showState = 2;
    if (restore) w->showState = (state == 1 && w->restoreToMaximized) ? 2 : 0;
    // The value 3 exists only in this function and marks an icon going back to maximised. A
    // maximised window that is minimised has restoreToMaximized set; SW_RESTORE then stores
    // showState 2 and turns `state` from 1 to 3. It must follow the line above, which still needs
    // the old 1.
    if (restore && state == 1 && w->restoreToMaximized) state = 3;  // back to maximised
  }
  // showState has to be stored before this call, because ChangeVisibility reads it to decide
  // whether the display should hear that the window is shown.
  const BOOL was = ChangeVisibility(hwnd, true);
  if (minimise && state != 1) {
    PresenterNotify(hwnd, PresenterChange::kIconified);
    SendSize(hwnd, SIZE_MINIMIZED);
  } else if (maximise && state != 2) {
    if (state == 1) PresenterNotify(hwnd, PresenterChange::kShown);
    // SetWindowPos sends WM_SIZE itself if the size changes, and as showState is already 2 it says
    // maximised. The size before is kept so that the message is added only when that one will not
    // come.
    RECT before{};
    GetWindowRect(hwnd, &before);
    // The screen, or the maximised place and size the window asks for.
    RECT full{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    platform::user::MaximizedPlacement(hwnd, &full);
    const int W = full.right - full.left, H = full.bottom - full.top;
    SetWindowPos(hwnd, nullptr, full.left, full.top, W, H, SWP_NOZORDER | SWP_NOACTIVATE);
    // A window that already had the screen's size still hears that it is maximised now.
    if (before.right - before.left == W && before.bottom - before.top == H) SendSize(hwnd, SIZE_MAXIMIZED);
  } else if (restore && state == 3) {
    // Minimising did not change the window's rectangle, so the maximised place is still there;
    // only the display and the window need to be told.
    PresenterNotify(hwnd, PresenterChange::kShown);
    SendSize(hwnd, SIZE_MAXIMIZED);
  } else if (restore && state != 0) {
    if (state == 1) PresenterNotify(hwnd, PresenterChange::kShown);
    RECT before{};
    GetWindowRect(hwnd, &before);
    // Only a maximised window has to be moved back. One coming from an icon still has its normal
    // rectangle and just gets the WM_SIZE below, which is also sent when the move back does not
    // change the size.
    if (state == 2) {
      SetWindowPos(hwnd, nullptr, back.left, back.top, back.right - back.left, back.bottom - back.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (state == 1 || (before.right - before.left == back.right - back.left &&
                       before.bottom - before.top == back.bottom - back.top)) {
      SendSize(hwnd, SIZE_RESTORED);
    }
  }
  return was;
}

BOOL IsIconic(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = FindWindowLocked(hwnd);
  return w != nullptr && w->showState == 1;
}

BOOL IsZoomed(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = FindWindowLocked(hwnd);
  return w != nullptr && w->showState == 2;
}

// A window counts as visible only if it and each parent up to its top-level window are visible. An
// owner plays no part, and a missing parent gives FALSE.
BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = FindWindowLocked(hwnd);
  while (w != nullptr) {
    if (!w->visible) return FALSE;
    if (!(w->style & WS_CHILD) || w->parent == nullptr) return TRUE;
    w = FindWindowLocked(w->parent);
  }
  return FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled = false;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = OwnWindow(hwnd);
    if (w == nullptr) return FALSE;
    wasDisabled = !w->enabled;
    w->enabled = enable != FALSE;
  }
  // True exactly when the state changes: disabled and now enabled, or enabled and now disabled.
  // Repeating the current state sends nothing.
  if (wasDisabled == (enable != FALSE)) {
    // A window that goes disabled ends what the mouse started in it (a capture, a drag).
    if (!enable) SendMessageA(hwnd, WM_CANCELMODE, 0, 0);
    SendMessageA(hwnd, WM_ENABLE, enable, 0);
  }
  // Tells whether the window was disabled before, not whether the call succeeded; a bad handle
  // gives FALSE as well.
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = FindWindowLocked(hwnd);
  return w != nullptr && w->enabled;
}

namespace {

// Position changes waiting for their window's thread, by id.
std::mutex g_asyncLock;
// Guarded by g_asyncLock, together with g_nextAsync. That mutex is not held at the same time as
// Lock() in this code, so the two have no order to keep. The map is not freed, for the same reason
// as the Desktop.
std::map<LPARAM, WINDOWPOS>& AsyncChanges() {
  static auto* changes = new std::map<LPARAM, WINDOWPOS>;
  return *changes;
}
LPARAM g_nextAsync = 1;

}  // namespace

namespace platform::user {

// The second half of an asynchronous SetWindowPos, meant to run on the window's thread. The entry
// is taken out before it is used, so an id works once and an unknown one does nothing. g_asyncLock
// is released before SetWindowPos sends messages, whose handlers may queue more changes.
void RunAsyncWindowPos(LPARAM id) {
  WINDOWPOS pos{};
  {
    std::lock_guard<std::mutex> guard(g_asyncLock);
    auto it = AsyncChanges().find(id);
    if (it == AsyncChanges().end()) return;
    pos = it->second;
    AsyncChanges().erase(it);
  }
  SetWindowPos(pos.hwnd, pos.hwndInsertAfter, pos.x, pos.y, pos.cx, pos.cy, pos.flags & ~SWP_ASYNCWINDOWPOS);
}

}  // namespace platform::user

// Changes place, size, visibility and stacking in one pass: propose, ask for the client area,
// apply under the lock, then report. The window is looked up anew after each message, because a
// handler may destroy it. With SWP_ASYNCWINDOWPOS and another thread's window, the request is
// stored and posted instead.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  // Another thread's window changes on its own thread; the caller does not wait for it.
  if (flags & SWP_ASYNCWINDOWPOS) {
    DWORD thread = 0;
    {
      std::lock_guard<std::mutex> lock(Lock());
      Window* w = FindWindowLocked(hwnd);
      if (w == nullptr) return FALSE;
      thread = w->remotePid == 0 ? w->threadId : 0;
    }
    // A proxy has thread 0 here and, like a window of the calling thread, takes the direct path
    // below.
    if (thread != 0 && thread != GetCurrentThreadId()) {
      LPARAM id;
      {
        std::lock_guard<std::mutex> guard(g_asyncLock);
        id = g_nextAsync++;
        AsyncChanges()[id] = WINDOWPOS{hwnd, insertAfter, x, y, cx, cy, flags};
      }
      // The message carries only the id, since a whole WINDOWPOS does not fit in its parameters.
      // The entry must be stored before posting, as the other thread may run at once, and is taken
      // back if the post fails.
      if (PostMessageA(hwnd, kAsyncWindowPos, 0, id)) return TRUE;
      std::lock_guard<std::mutex> guard(g_asyncLock);
      AsyncChanges().erase(id);
      return FALSE;
    }
  }
  WINDOWPOS pos{};
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = OwnWindow(hwnd);
    if (w == nullptr) return FALSE;
    pos.hwnd = hwnd;
    pos.hwndInsertAfter = insertAfter;
    // Parts that are not to change are filled with the current values, so the handlers and the
    // steps below can work with a complete position and need not look at the flags.
    pos.x = (flags & SWP_NOMOVE) ? w->rect.left : x;
    pos.y = (flags & SWP_NOMOVE) ? w->rect.top : y;
    pos.cx = (flags & SWP_NOSIZE) ? w->rect.right - w->rect.left : cx;
    pos.cy = (flags & SWP_NOSIZE) ? w->rect.bottom - w->rect.top : cy;
    pos.flags = flags;
  }
  // The receiver may edit the proposed position before it is applied.
  if (!(flags & SWP_NOSENDCHANGING)) {
    SendMessageA(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  }
  // A new size or frame: the window says what of it is its client area.
  NCCALCSIZE_PARAMS calc{};
  bool calcSize = false;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = OwnWindow(hwnd);
    if (w == nullptr) return FALSE;
    const RECT old = w->rect;
    // Compared with `pos` as the handler left it, not with the arguments, so a size changed during
    // WM_WINDOWPOSCHANGING counts.
    calcSize = (pos.flags & SWP_FRAMECHANGED) || pos.cx != old.right - old.left || pos.cy != old.bottom - old.top;
    calc.rgrc[0] = RECT{pos.x, pos.y, FarEdge(pos.x, pos.cx), FarEdge(pos.y, pos.cy)};
    // Both the old window and the old client area are passed as the same rectangle, because the
    // client area is the whole window. The rectangles in the answer are not read back; the new one
    // is built from `pos`.
    calc.rgrc[1] = old;
    calc.rgrc[2] = old;
    calc.lppos = &pos;
  }
  if (calcSize) SendMessageA(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&calc));
  bool sized = false, moved = false, shown = false, hidden = false;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = OwnWindow(hwnd);
    if (w == nullptr) return FALSE;
    // Read again rather than reused from above, since the WM_NCCALCSIZE handler may itself have
    // moved the window.
    int oldCx = w->rect.right - w->rect.left, oldCy = w->rect.bottom - w->rect.top;
    moved = w->rect.left != pos.x || w->rect.top != pos.y;
    // These two must be worked out before `visible` is changed below, or neither would see a
    // difference.
    shown = (pos.flags & SWP_SHOWWINDOW) && !w->visible;
    hidden = (pos.flags & SWP_HIDEWINDOW) && w->visible;
    w->rect = RECT{pos.x, pos.y, FarEdge(pos.x, pos.cx), FarEdge(pos.y, pos.cy)};
    // Compares the stored result rather than the request: with a width of 0 and a requested -5,
    // FarEdge gives 0 again, so nothing is resized and the surface is kept.
    sized = oldCx != w->rect.right - w->rect.left || oldCy != w->rect.bottom - w->rect.top;
    if (sized) ResizeSurfaceLocked(*w);
    if (sized || shown || (pos.flags & SWP_FRAMECHANGED)) w->framePending = true;
    if (pos.flags & SWP_SHOWWINDOW) w->visible = true;
    if (pos.flags & SWP_HIDEWINDOW) w->visible = false;
    // HWND_TOP is the null handle, so a null insertAfter means raise unless SWP_NOZORDER is given;
    // MoveWindow and ShowWindow pass that flag for this reason. Any other insertAfter leaves the
    // local order as it is and goes only to the display below.
    if (insertAfter == HWND_TOP && !(flags & SWP_NOZORDER)) {
      auto& order = D().order;
      order.erase(std::remove(order.begin(), order.end(), w->id), order.end());
      // Top-level windows stack from the first; children are drawn and hit from the last.
      if (w->style & WS_CHILD) order.push_back(w->id);
      else order.insert(order.begin(), w->id);
    }
  }
  // A new size starts from a blank surface: all of it is to be painted.
  if (sized || shown) InvalidateRect(hwnd, nullptr, TRUE);
  SendMessageA(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (moved) {
    SendMessageA(hwnd, WM_MOVE, 0, MAKELONG(static_cast<WORD>(pos.x), static_cast<WORD>(pos.y)));
  }
  if (shown) PresenterNotify(hwnd, PresenterChange::kShown);
  if (hidden) PresenterNotify(hwnd, PresenterChange::kHidden);
  PresenterNotify(hwnd, PresenterChange::kPlaced);
  if (!(flags & SWP_NOZORDER) && (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST)) {
    PresenterNotify(hwnd, PresenterChange::kRaised);
  } else if (!(flags & SWP_NOZORDER) && insertAfter != HWND_NOTOPMOST && insertAfter != nullptr) {
    PresenterRestack(hwnd, insertAfter);
  }
  if (sized) {
    // Resizing a window that is still marked as maximised reports SIZE_MAXIMIZED, which is what
    // ShowWindow relies on after storing the state.
    SendMessageA(hwnd, WM_SIZE, IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED,
                 MAKELONG(static_cast<WORD>(std::max(pos.cx, 0)), static_cast<WORD>(std::max(pos.cy, 0))));
  }
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  if (w == nullptr || rect == nullptr) return FALSE;
  *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

// The screen place of the window's client origin; false for a window that is not there.
bool platform::user::ClientOriginLocked(HWND hwnd, POINT* origin) {
  Window* w = OwnWindow(hwnd);
  if (w == nullptr) return false;
  // The sum runs in 64 bits, as a deep chain of large positions could overflow 32. If a parent is
  // missing, the sum up to there is the answer. The call still succeeds.
  int64_t x = w->rect.left, y = w->rect.top;
  // A chain of children never loops: SetParent refuses a window under itself.
  while ((w->style & WS_CHILD) != 0 && w->parent != nullptr) {
    w = FindWindowLocked(w->parent);
    if (w == nullptr) break;
    x += w->rect.left;
    y += w->rect.top;
  }
  // Positions come from scripts: the sum is held to the coordinate range.
  *origin = POINT{static_cast<LONG>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)),
                  static_cast<LONG>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX))};
  return true;
}

// A child keeps its place relative to its parent's client area; the answer is on the screen,
// like every other window's.
BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  // A child at 10, 20 in a parent at 100, 200 is reported at 110, 220 with its own size.
  // GetClientRect gives the same size starting at 0, 0.
  POINT origin{};
  if (w == nullptr || rect == nullptr || !ClientOriginLocked(hwnd, &origin)) return FALSE;
  *rect = RECT{origin.x, origin.y, FarEdge(origin.x, w->rect.right - w->rect.left),
               FarEdge(origin.y, w->rect.bottom - w->rect.top)};
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  std::lock_guard<std::mutex> lock(Lock());
  POINT a{}, b{};
  if (from != nullptr && !ClientOriginLocked(from, &a)) return 0;
  if (to != nullptr && !ClientOriginLocked(to, &b)) return 0;
  // Null stands for the screen, whose origin is 0, 0. From a window at 100, 50 to one at 30, 20
  // the shift is 70, 30, so the point 5, 5 becomes 75, 35.
  const LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points != nullptr && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // The shift is returned with x in the low word and y in the high one, each cut to 16 bits. A 0
  // means either a bad handle or two windows with the same origin.
  return static_cast<int>(static_cast<WORD>(dx)) | (static_cast<int>(static_cast<WORD>(dy)) << 16);
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  std::lock_guard<std::mutex> lock(Lock());
  POINT origin{};
  if (point == nullptr || !ClientOriginLocked(hwnd, &origin)) return FALSE;
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  std::lock_guard<std::mutex> lock(Lock());
  POINT origin{};
  if (point == nullptr || !ClientOriginLocked(hwnd, &origin)) return FALSE;
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

// Focus is kept in the thread's queue. It can go to a window of another thread only if the two
// threads' inputs are attached. Null takes the focus away without giving it to another window.
HWND SetFocus(HWND hwnd) {
  auto q = CurrentQueue(true);
  HWND old = nullptr;
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (hwnd != nullptr) {
      Window* w = OwnWindow(hwnd);
      if (w == nullptr) return nullptr;
      if (!ThreadInputsAttachedLocked(w->threadId, GetCurrentThreadId())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      // A window of an attached thread: that thread sees the same focus.
      if (w->threadId != GetCurrentThreadId()) {
        if (auto other = QueueOfThread(w->threadId)) other->focus = hwnd;
      }
    }
    old = q->focus;
    // Stored before the messages go out, so a handler that asks GetFocus sees the new window. The
    // old one hears of its loss first.
    q->focus = hwnd;
  }
  if (old != hwnd) {
    if (old != nullptr) SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd != nullptr) SendMessageA(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  return old;
}

HWND GetFocus() {
  auto q = CurrentQueue(true);
  std::lock_guard<std::mutex> lock(Lock());
  // The stored handle may be that of a window destroyed since, for example in an attached thread's
  // queue, so it is checked before it is given out.
  return FindWindowLocked(q->focus) != nullptr ? q->focus : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
  auto q = CurrentQueue(true);
  HWND old = nullptr;
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (hwnd != nullptr && OwnWindow(hwnd) == nullptr) return nullptr;
    old = q->active;
    q->active = hwnd;
  }
  if (old != hwnd) {
    // The frame (or the skin's caption) shows the change first.
    if (old != nullptr) SendMessageA(old, WM_NCACTIVATE, FALSE, reinterpret_cast<LPARAM>(hwnd));
    if (old != nullptr) SendMessageA(old, WM_ACTIVATE, 0, reinterpret_cast<LPARAM>(hwnd));
    if (hwnd != nullptr) SendMessageA(hwnd, WM_NCACTIVATE, TRUE, reinterpret_cast<LPARAM>(old));
    if (hwnd != nullptr) SendMessageA(hwnd, WM_ACTIVATE, 1, reinterpret_cast<LPARAM>(old));
    if (hwnd != nullptr) PresenterNotify(hwnd, PresenterChange::kActivated);
  }
  return old;
}

HWND GetActiveWindow() {
  auto q = CurrentQueue(true);
  std::lock_guard<std::mutex> lock(Lock());
  return FindWindowLocked(q->active) != nullptr ? q->active : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = OwnWindow(hwnd);
    if (w == nullptr || w->remotePid != 0) return FALSE;
    // The foreground is one value for the whole process, while active and focus belong to each
    // thread's queue. This call does not change those two.
    D().foreground = hwnd;
  }
  SetApplicationActive(true);
  PresenterNotify(hwnd, PresenterChange::kActivated);
  return TRUE;
}

namespace platform::user {

void SetApplicationActive(bool active) {
  std::vector<HWND> tops;
  {
    std::lock_guard<std::mutex> lock(Lock());
    // Only a real change is announced, so repeated calls, such as one from each
    // SetForegroundWindow, do not send WM_ACTIVATEAPP again.
    if (D().applicationActive == active) return;
    D().applicationActive = active;
    for (DWORD id : D().order) {
      Window* w = FindWindowLocked(IdToHandle(id));
      if (w != nullptr && !(w->style & WS_CHILD) && w->remotePid == 0 && !w->destroying) tops.push_back(IdToHandle(id));
    }
  }
  // lParam: the thread on the other side, which this layer does not know for another program.
  const DWORD self = GetCurrentThreadId();
  for (HWND top : tops) {
    // Windows of this thread are told at once. For those of other threads SendNotifyMessageA does
    // not wait for an answer, so a busy thread cannot hold up the switch.
    if (GetWindowThreadProcessId(top, nullptr) == self) SendMessageA(top, WM_ACTIVATEAPP, active ? TRUE : FALSE, 0);
    else SendNotifyMessageA(top, WM_ACTIVATEAPP, active ? TRUE : FALSE, 0);
  }
}

bool ApplicationActive() {
  std::lock_guard<std::mutex> lock(Lock());
  return D().applicationActive;
}

}  // namespace platform::user

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> lock(Lock());
  return FindWindowLocked(D().foreground) != nullptr ? D().foreground : nullptr;
}

namespace {

// The surface's size follows the window's; its pixels are made on first use.
void SurfaceSizeLocked(const Window& w, int* width, int* height) {
  // With each side held to 8192 a surface has at most 67,108,864 pixels, or 256 MiB at 4 bytes
  // each. A window larger than that keeps its size, and only its surface is cut.
  if (width != nullptr) *width = std::clamp<int>(w.rect.right - w.rect.left, 0, kMaxSurfaceSide);
  if (height != nullptr) *height = std::clamp<int>(w.rect.bottom - w.rect.top, 0, kMaxSurfaceSide);
}

uint32_t* SurfaceLocked(Window& w, int* width, int* height) {
  int cx = 0, cy = 0;
  SurfaceSizeLocked(w, &cx, &cy);
  if (width != nullptr) *width = cx;
  if (height != nullptr) *height = cy;
  const size_t pixels = static_cast<size_t>(cx) * static_cast<size_t>(cy);
  // Only the number of pixels is compared, so 100 by 50 and 50 by 100 look alike here. That works
  // because ResizeSurfaceLocked empties the surface on each size change. An existing surface keeps
  // its pixels, and an empty window yields null.
  if (w.surface.size() != pixels) w.surface.assign(pixels, 0u);
  return w.surface.empty() ? nullptr : w.surface.data();
}

}  // namespace

namespace platform::user {

// Answers whether a paint can be put off because nobody would see it, and if so marks the window.
// GetWindowSurface or RepaintDeferredWindows takes the mark away later. The size is filled in even
// when the answer is false for a local window.
bool DeferSurfacePaint(HWND hwnd, int* width, int* height) {
  const bool displayed = DisplayMayShowWindows();
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  if (w == nullptr || w->remotePid != 0) return false;
  SurfaceSizeLocked(*w, width, height);
  // Asked again under the lock: a display that started meanwhile has swept the windows whose
  // paint was put off, and this one must not be put off after the sweep.
  if (displayed || PresenterActive() || w->surfaceReaders > 0) return false;
  w->paintDeferred = true;
  return true;
}

// Gives the pixels without making up a paint that was put off, so they may still be blank or old.
// GetWindowSurface is the one that paints first.
const uint32_t* WindowSurfaceAsIs(HWND hwnd, int* width, int* height) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  if (w == nullptr || w->remotePid != 0) return nullptr;
  return SurfaceLocked(*w, width, height);
}

void RepaintDeferredWindows() {
  std::vector<HWND> deferred;
  {
    std::lock_guard<std::mutex> lock(Lock());
    for (auto& [id, w] : D().windows) {
      if (!w->paintDeferred) continue;
      // The marks are cleared and the handles gathered under the lock, and the windows invalidated
      // after it is released. A window that goes in between is just a handle that is no longer
      // found.
      w->paintDeferred = false;
      deferred.push_back(IdToHandle(id));
    }
  }
  for (HWND hwnd : deferred) InvalidateRect(hwnd, nullptr, FALSE);
}

}  // namespace platform::user

uint32_t* GetWindowSurface(HWND hwnd, int* width, int* height) {
  bool paint = false;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = OwnWindow(hwnd);
    if (w == nullptr || w->remotePid != 0) return nullptr;
    if (w->paintDeferred) {
      w->paintDeferred = false;
      // While the count is above 0, DeferSurfacePaint refuses for this window. Without it the
      // WM_PAINT sent below could be put off once more and the caller would get unpainted pixels.
      ++w->surfaceReaders;
      paint = true;
    }
  }
  // The paint that was put off is made now, by the window's own thread, before anyone sees
  // the pixels.
  if (paint) {
    SendMessageA(hwnd, WM_PAINT, 0, 0);
    std::lock_guard<std::mutex> lock(Lock());
    // The paint handler may have destroyed the window, and then its count is gone with it. The
    // lock in this block is released at its end, before it is taken again below.
    if (Window* w = FindWindowLocked(hwnd)) --w->surfaceReaders;
  }
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = OwnWindow(hwnd);
  if (w == nullptr || w->remotePid != 0) return nullptr;
  // The pixels belong to the window and are used after the lock is released. A size change or the
  // end of the window frees them, so the pointer should be asked for anew rather than kept.
  return SurfaceLocked(*w, width, height);
}
