// Subclassing of child controls and the frame of their subclass procedure: the registered
// messages of the container first, then the controls' own messages, then the procedure the
// control had before.
#include <mutex>
#include <string>
#include <vector>

#include "core/window_classes.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/user/input.h"
#include "ui/skin/paint.h"
#include "ui/window/child_controls.h"
#include "ui/window/child_modal_sizer.h"
#include "ui/window/text_hover.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

// Takes child controls over and runs the window procedure they then share.
// SubclassChildControlProc adjusts a control's styles by class and installs
// ChildControlWindowProc, which looks up the control's record through a window property on each
// message. The property also marks a control as already taken, and it lasts until WM_NCDESTROY.
// Registered messages go through HandleChildRegisteredMessage, which handles the container's own
// ones and offers the rest to the installed handlers. The handler list and the notification sink
// share one lock and are copied under it, then called with it released.
std::mutex g_hooksLock;
std::vector<ChildMessageHandler>& Handlers() {
  static auto* handlers = new std::vector<ChildMessageHandler>;
  return *handlers;
}
NotificationAreaSink& Sink() {
  static auto* sink = new NotificationAreaSink;
  return *sink;
}

std::string ClassOf(HWND window) {
  char name[128] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}
bool Is(const std::string& cls, const char* name) { return platform::EqualsNoCase(cls, name); }

// The system gives the same number for the same name in the whole session, but only at run time,
// so these messages are compared one after another and cannot be switch cases.
UINT Registered(const char* name) { return RegisterWindowMessageA(name); }

constexpr UINT kSwpFrame = 0x27;  // SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE
constexpr DWORD kClassRedraw = 0x3;  // CS_VREDRAW | CS_HREDRAW

// The container's own scroll bar (control 3000 beside the window) takes the place of the
// window's vertical bar: shown along the parent's right edge while the window's bar would be
// visible, hidden otherwise; the window itself always fills its parent.
void AdjustSimulatedScrollBar(HWND window, bool force) {
  HWND parent = GetParentNoDesktop(window);
  HWND bar = nullptr;
  // Without a parent the loop does not start, bar stays null and nothing is moved.
  for (HWND c = parent != nullptr ? GetWindow(parent, GW_CHILD) : nullptr; c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
    if (GetWindowLongA(c, GWL_ID) == kSimulatedScrollBarId) bar = c;
  if (bar == nullptr) return;
  // These are sums of SWP flags: 0x83 hides and 0x43 shows without moving or sizing, 0x604 moves
  // and sizes, 0x606 only sizes. The last two contain SWP_NOSENDCHANGING, so WM_WINDOWPOSCHANGING
  // is not sent and its handler cannot alter the values.
  constexpr UINT kHide = 0x83, kShow = 0x43, kPlace = 0x604, kSize = 0x606;
  if (!IsWindowVisible(parent) && !force) {
    SetWindowPosExt(kHide, bar, nullptr, 0, 0, 0, 0);
    return;
  }
  // One pixel is added to the stored width: with 16 stored and a parent 300 wide, the bar is 17
  // wide and starts at 283. It lies over the window's right edge, since the window keeps the full
  // 300.
  const int width = static_cast<int>(reinterpret_cast<intptr_t>(GetPropA(window, "SCROLLBAR:WIDTH"))) + 1;
  RECT full{};
  GetWindowRect(parent, &full);
  const int fullWidth = full.right - full.left, fullHeight = full.bottom - full.top;
  SCROLLBARINFO info{};
  info.cbSize = sizeof info;
  // rgstate[0] describes the scroll bar as a whole. A failed query counts as no bar.
  const bool visible = GetScrollBarInfo(window, OBJID_VSCROLL, &info) && !(info.rgstate[0] & STATE_SYSTEM_INVISIBLE);
  if (!visible) {
    SetWindowPosExt(kSize, window, nullptr, 0, 0, fullWidth, fullHeight);
    SetWindowPosExt(kHide, bar, nullptr, 0, 0, 0, 0);
    return;
  }
  SetPropA(bar, "SCROLLBAR:VISIBLE", reinterpret_cast<HANDLE>(1));
  SetWindowPosExt(kPlace, bar, nullptr, fullWidth - width, 0, width, fullHeight);
  SetWindowPosExt(kShow, bar, nullptr, 0, 0, 0, 0);
  SetWindowPosExt(kSize, window, nullptr, 0, 0, fullWidth, fullHeight);
}

}  // namespace

// Has the signature of an EnumChildWindows callback, so SubclassChildWindows can pass it directly,
// and SubclassChildControl calls it for a single window.
BOOL SubclassChildControlProc(HWND window, LPARAM) {
  DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  if (!(style & WS_CHILD)) return FALSE;
  // A control that already has a record is left as it is, so passing over the same children again
  // changes nothing.
  if (GetPropA(window, kWindowParamProperty) != nullptr) return TRUE;
  const std::string cls = ClassOf(window);
  if (Is(cls, "STATIC")) {
    // Icons, bitmaps and frames keep drawing themselves; other statics become owner-drawn.
    // SS_OWNERDRAW is 0xD, so bit 0x2 has to be cleared first: SS_RIGHT (2) would otherwise give
    // 0xF, a different type. SS_NOTIFY makes the static report clicks to its parent.
    const DWORD type = style & 0xFF;
    if (type != SS_ICON && type != 0x07 && type != 0x08 && type != 0x09 && type != SS_BITMAP && type != SS_ETCHEDFRAME)
      style = (style & ~0x2u) | SS_OWNERDRAW | SS_NOTIFY;
  } else if (Is(cls, "SYSTABCONTROL32")) {
    if (GetWindowLongA(window, GWL_ID) != kContainerTabControlId) return FALSE;
    style &= ~TCS_MULTILINE;
  } else if (Is(cls, "BUTTON")) {
    style |= BS_OWNERDRAW;
  } else if (Is(cls, "EDIT")) {
    // The erase handling reads this property to paint the background from the skin or the parent.
    SetPropA(window, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
    // The mark on the combo box is what the EM_SETSEL handling looks for to recognise an embedded
    // edit.
    HWND parent = GetParent(window);
    if (parent != nullptr && Is(ClassOf(parent), "COMBOBOX")) SetPropA(parent, "EMBEDEDIT", window);
  }
  style |= WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(style));
  // Class styles belong to the window class, so this reaches every window of that class in the
  // process. Without the two bits a resize no longer invalidates the whole control.
  SetClassLongA(window, GCL_STYLE, static_cast<LONG>(GetClassLongA(window, GCL_STYLE) & ~kClassRedraw));
  SubclassWithWindowParam(window, &ChildControlWindowProc);
  // Windows caches frame data, so the new style bits only take full effect after a
  // SWP_FRAMECHANGED call.
  SetWindowPos(window, nullptr, 0, 0, 0, 0, kSwpFrame);
  return TRUE;
}

int SubclassChildControl(HWND window) { return SubclassChildControlProc(window, 0); }

void SubclassChildWindows(HWND window) { EnumChildWindows(window, &SubclassChildControlProc, 0); }

int SKINAttachChildWindow(HWND window, SkinHandle skin) {
  // Subclassing has to come first: a control that already has a record is taken as done, so
  // creating the record before this would leave the control with its old procedure.
  SubclassChildControlProc(window, 0);
  VYRWINDOWPARAM* param = GetOrCreateWindowParam(window);
  if (param != nullptr) {
    param->skin = skin;
    if (IsBaseWindowHandleValid(param->window)) param->window->skin = skin;
  }
  if (skin.IsValid()) SKINLoadImages(skin.get());
  SetClassLongA(window, GCL_STYLE, static_cast<LONG>(GetClassLongA(window, GCL_STYLE) & ~kClassRedraw));
  // Both properties make the paint handling pass the skin by, so they are cleared to let the new
  // skin show.
  RemovePropA(window, "PAINTING::NO");
  RemovePropA(window, kPaintingDefaultProperty);
  return 1;
}

// Handlers are asked in the order they were added, and the first one that answers true ends the
// search.
void AddChildMessageHandler(ChildMessageHandler handler) {
  std::lock_guard<std::mutex> guard(g_hooksLock);
  Handlers().push_back(std::move(handler));
}

void ClearChildMessageHandlers() {
  std::lock_guard<std::mutex> guard(g_hooksLock);
  Handlers().clear();
}

void SetNotificationAreaSink(NotificationAreaSink sink) {
  std::lock_guard<std::mutex> guard(g_hooksLock);
  Sink() = std::move(sink);
}

// Translates a notification icon's mouse message into the page's event and button names, which are
// static strings. On false both outputs keep their old values.
bool NotificationAreaEvent(UINT mouseMessage, const char** event, const char** button) {
  struct Row {
    UINT message;
    const char* button;
    const char* event;
  } static const kRows[] = {
      {WM_MOUSEMOVE, "undefined", "VYROnNAMouseMove"}, {WM_LBUTTONDBLCLK, "any", "VYROnNADoubleClick"},
      {WM_LBUTTONDOWN, "left", "VYROnNAMouseDown"},    {WM_LBUTTONUP, "left", "VYROnNAMouseUp"},
      {WM_RBUTTONDOWN, "right", "VYROnNAMouseDown"},   {WM_RBUTTONUP, "right", "VYROnNAMouseUp"},
      {WM_CONTEXTMENU, "undefined", "VYROnNAContextMenu"}, {0x400, "undefined", "VYROnNAContextMenu"},
      {0x401, "undefined", "VYROnNAContextMenu"},
  };
  for (const Row& row : kRows) {
    // Only the low word is the message, since newer icon versions carry the icon id in the high
    // word: 0x00050204 is matched as 0x204, WM_RBUTTONDOWN.
    if (row.message == (mouseMessage & 0xFFFF)) {
      *event = row.event;
      *button = row.button;
      return true;
    }
  }
  return false;
}

bool HandleChildRegisteredMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // Registered messages lie from 0xC000 to 0xFFFF, so ordinary messages leave here before any name
  // is looked up.
  if (message < 0xC000) return false;
  *result = 0;
  if (message == Registered("CMSG_VYRTIMER")) {
    *result = VYRCCCommonWindowProc(window, message, wParam, lParam);
    return true;
  }
  if (message == Registered("CMSG_DESTROYWND")) {
    if (window == nullptr || !IsWindow(window)) return true;
    // DestroyWindow works only on the thread that created the window. From another thread the
    // message is posted, and it comes back through here on the right one.
    if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) PostMessageA(window, message, 0, 0);
    else DestroyWindow(window);
    return true;
  }
  if (message == Registered("CMSG_REDRAWWINDOW")) {
    InvalidateRect(window, nullptr, FALSE);
    return true;
  }
  if (message == Registered("CMSG_WINDOWADJUSTRELATEDSCROLL")) {
    AdjustSimulatedScrollBar(window, wParam != 0);
    return true;
  }
  if (message == Registered("CMSG_NOTIFICATIONAREA")) {
    const char* event = nullptr;
    const char* button = nullptr;
    if (!NotificationAreaEvent(static_cast<UINT>(lParam), &event, &button)) return true;
    POINT cursor{};
    GetCursorPos(&cursor);
    // The copy lets the sink install another sink without deadlock, as the mutex is not recursive.
    // The handler list below is copied for the same reason, and so that its loop does not run over
    // a changing vector.
    NotificationAreaSink sink;
    {
      std::lock_guard<std::mutex> guard(g_hooksLock);
      sink = Sink();
    }
    if (sink) sink(window, static_cast<UINT>(wParam), event, button, cursor);
    return true;
  }
  std::vector<ChildMessageHandler> handlers;
  {
    std::lock_guard<std::mutex> guard(g_hooksLock);
    handlers = Handlers();
  }
  for (const ChildMessageHandler& handler : handlers)
    if (handler && handler(window, message, wParam, lParam, result)) return true;
  return false;
}

LRESULT ChildControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* param = static_cast<VYRWINDOWPARAM*>(GetPropA(window, kWindowParamProperty));
  if (param == nullptr) return 0;
  // Kept in a local because the record may be gone by the time it is used: WM_NCDESTROY removes
  // it, and a handler may destroy the window.
  WNDPROC saved = param->savedProcedure != nullptr ? param->savedProcedure : &DefWindowProcA;
  // This is the last message a window gets, so the record and the text-out manager are released
  // here and nothing else is run for it.
  if (message == WM_NCDESTROY) {
    // The control gets its own procedure back before it hears the message.
    RemoveWindowParam(window);
    ReleaseTextOutManager(window);
    return CallWindowProcA(saved, window, message, wParam, lParam);
  }
  LRESULT result = 0;
  if (HandleChildRegisteredMessage(window, message, wParam, lParam, &result)) return result;
  // A child-modal message box inside the control follows it.
  if (message == WM_MOVE || message == WM_SIZE) SizeChildModalContents(window);
  if (HandleChildControlMessage(window, saved, message, wParam, lParam, &result)) return result;
  return CallWindowProcA(saved, window, message, wParam, lParam);
}

}  // namespace vyr::ui
