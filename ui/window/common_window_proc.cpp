// The common window procedure. Events are queued to the container's thread (the procedure
// never waits) except the focus and double-click events, whose answers it reads. Everything
// after the first steps needs the window record of the window's top-level ancestor.
#include "ui/window/common_window_proc.h"

#include <mutex>

#include "core/globals.h"
#include "core/main_window.h"
#include "core/runtime/system_helpers.h"
#include "core/window_classes.h"
#include "platform/gdi/gdi.h"
#include "platform/user/app_bar.h"
#include "platform/user/beep.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/input.h"
#include "platform/user/monitor.h"
#include "platform/user/window_frame.h"
#include "ui/image/draw.h"
#include "ui/skin/paint.h"
#include "ui/window/app_bar.h"
#include "ui/window/child_modal_sizer.h"
#include "ui/window/cursors.h"
#include "ui/window/edit_keys.h"
#include "ui/window/followers.h"
#include "ui/window/skin_buttons.h"
#include "ui/window/skin_frame.h"
#include "ui/window/skinned_paint.h"
#include "ui/window/window_brushes.h"
#include "ui/window/text_hover.h"
#include "ui/window/tracking_tooltips.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"
#include "ui/window/window_extents.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

constexpr UINT kNoPosition = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
constexpr COLORREF kSystemWindowColour = 0x00FFFFFF;  // the system's window background: white

UINT TimerMessage() {
  static const UINT id = RegisterWindowMessageA("CMSG_VYRTIMER");
  return id;
}
UINT ShowPopupMenuMessage() {
  static const UINT id = RegisterWindowMessageA("CMSG_SHOWPOPUPMENU");
  return id;
}

int16_t Low(LPARAM value) { return static_cast<int16_t>(value & 0xFFFF); }
int16_t High(LPARAM value) { return static_cast<int16_t>((value >> 16) & 0xFFFF); }

bool IsTopLevel(HWND window) { return (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) == 0; }

bool IsSkinned(const BaseWindowHandle& record) { return record->skin.IsValid() && record->skin->definitions != nullptr; }

// What the procedure leaves to the system: a dialog's own manager (answer 0) or DefWindowProc.
LRESULT Default(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return IsDialogWindow(window) ? 0 : DefWindowProcA(window, message, wParam, lParam);
}

// An answer a dialog's manager must also find as the dialog's message result.
LRESULT DialogAnswer(HWND window, LRESULT answer) {
  if (IsDialogWindow(window)) SetWindowLongPtrA(window, DWLP_MSGRESULT, answer);
  return answer;
}

// The background below the skin's frame: the client area of the frame layer filled with the
// skin's background colour; an unskinned window gets the system's window colour.
LRESULT EraseBackground(HWND window, const BaseWindowHandle& record, WPARAM wParam, LPARAM lParam) {
  RECT clip{};
  HDC dc = GetPaintMessageDC(WM_ERASEBKGND, window, &clip, wParam, lParam, nullptr);
  if (dc == nullptr) return DialogAnswer(window, 1);
  if (!IsSkinned(record)) {
    HBRUSH brush = CreateSolidBrush(kSystemWindowColour);
    FillRect(dc, &clip, brush);
    DeleteObject(brush);
  } else {
    VYRBASESKIN* skin = record->skin.get();
    RECT area{};
    GetWindowRect(window, &area);
    ScreenRectToWindowRect(&area, window);  // x, y, width, height
    area = RECT{area.left, area.top, area.left + area.right, area.top + area.bottom};
    uint32_t colour = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
      const int frame = SkinFrameLayer(skin);
      if (frame >= 0) {
        const SkinRect& inset = skin->layers[frame].client.area;
        ApplyRectInsetsEx(&area, RECT{inset.left, inset.top, inset.right, inset.bottom}, false);
      }
      colour = SKINGetColorAreaColor(0, skin, skin->paintFlags);
    }
    RECT fill{};
    if (IntersectRect(&fill, &area, &clip)) {
      HBRUSH brush = CreateColorBrush(dc, colour);
      FillRect(dc, &fill, brush);
      DeleteObject(brush);
    }
  }
  ReleasePaintMessageDC(WM_ERASEBKGND, &dc, window);
  return DialogAnswer(window, 1);
}

// The application window hears when the user comes to the application or leaves it.
void ApplicationActivation(HWND window, const BaseWindowHandle& record, WPARAM wParam) {
  if (wParam != 0) {
    VYRGlobals().applicationActive = true;
    RaiseWindowEvent(window, "VYROnVYRCCActivate", {});
  } else {
    VYRGlobals().applicationActive = false;
    RaiseWindowEvent(window, "VYROnVYRCCDeactivate", {});
    size_t containers = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(VYRGlobals().windowListLock);
      containers = VYRGlobals().windowList.size();
    }
    RecycleProcessMemory(static_cast<int32_t>(containers));
  }
  // The user is here (or gone): a window asking for attention stops flashing.
  if (record->attentionCounter > 0) {
    record->attentionCounter = 0;
    FlashWindow(window, FALSE);
  }
}

// Before a change shows or hides the window: stop activation where asked, keep protected
// and anchored windows in place, and tell the page before it becomes visible or hidden.
void FilterPositionChange(HWND window, const BaseWindowHandle& record, WINDOWPOS* pos) {
  if (pos == nullptr) return;
  if (GetPropA(window, "NOACTIVATE")) pos->flags |= SWP_NOACTIVATE;
  HWND host = FindBrowserHostChild(window);
  if (GetPropA(window, "VYRPROTECTED") || (host != nullptr && GetPropA(host, "VYRPROTECTED"))) {
    pos->flags = (pos->flags & ~SWP_SHOWWINDOW) | kNoPosition;
  }
  if (record->zOrderAnchor != nullptr && IsWindow(record->zOrderAnchor)) {
    pos->flags &= ~SWP_NOZORDER;
    pos->hwndInsertAfter = record->zOrderAnchor;
  }
  if (record->window != window) return;
  SyncFollowerWindows(pos, kFollowHide | kFollowMove | kFollowVisibility | kFollowAsync, record);
  const bool visible = IsWindowVisible(window) != FALSE;
  if ((pos->flags & SWP_SHOWWINDOW) && !visible) {
    HideTrackingTooltips(window, 0x8);
    RaiseWindowEvent(window, "VYROnBeforeWindowVisible", {true});
  }
  if ((pos->flags & SWP_HIDEWINDOW) && visible) {
    HideTrackingTooltips(window, 0x8);
    RaiseWindowEvent(window, "VYROnBeforeWindowVisible", {false});
  }
  if (GetPropA(window, "TOPMOST")) pos->hwndInsertAfter = HWND_TOPMOST;
}

void AfterPositionChange(HWND window, const BaseWindowHandle& record, const WINDOWPOS* pos) {
  if (pos == nullptr || record->window != window) return;
  SyncFollowerWindows(pos, kFollowShow | kFollowRestack | kFollowVisibility | kFollowAsync, record);
  const bool visible = IsWindowVisible(window) != FALSE;
  if ((pos->flags & SWP_SHOWWINDOW) && visible) RaiseWindowEvent(window, "VYROnAfterWindowVisible", {true});
  if ((pos->flags & SWP_HIDEWINDOW) && !visible) RaiseWindowEvent(window, "VYROnAfterWindowVisible", {false});
}

void TellShellAboutBar(HWND window, DWORD message) {
  if (GetPropA(window, kAppBarProperty) == nullptr) return;
  APPBARDATA data{};
  data.cbSize = APPBARDATA_SIZE;
  data.hWnd = window;
  SHAppBarMessage(message, &data);
}

// A sized window takes the shape of its skin at its new size: the skin's region made for the
// old size is dropped first.
void FitShapeToSkin(HWND window, const BaseWindowHandle& record) {
  SkinHandle skin = GetWindowSkin(window);
  if (!skin.IsValid() && record->window == window) skin = record->skin;
  if (skin.IsValid()) {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    skin->resources.windowRegion = GDIObjectHandle();
  }
  ApplyWindowRegion(window, skin);
}

// The last steps of a window with a record, in their fixed order.
void TearDown(HWND window, const BaseWindowHandle& record) {
  if (record->window != window) return;
  ReleaseWindowGdiObjects(window);
  // The icons a script gave the window.
  for (WPARAM which : {ICON_BIG, ICON_SMALL}) {
    if (auto icon = reinterpret_cast<HICON>(SendMessageA(window, WM_SETICON, which, 0))) DestroyIcon(icon);
  }
  RemoveWindowParam(window);
  RemoveWindowRecord(record.get());
}

LRESULT UserSizeMove(HWND window, const BaseWindowHandle& record, UINT message, LPARAM lParam) {
  const RECT* r = reinterpret_cast<const RECT*>(lParam);
  if (message == WM_SIZING) {
    if (r == nullptr) return 1;
    if (record->sizing == 0) {
      RaiseWindowEvent(window, "VYROnEnterUserWindowSizing", {r->right, r->bottom});
      record->sizing = 1;
    } else {
      RaiseWindowEvent(window, "VYROnWindowResizing", {r->left, r->top, r->right, r->bottom, std::string("12345")});
    }
    return 1;
  }
  if (message == WM_MOVING) {
    if (r != nullptr) {
      if (record->moving == 0) {
        RaiseWindowEvent(window, "VYROnEnterUserWindowMoving", {r->left, r->top});
        record->moving = 1;
      } else {
        RaiseWindowEvent(window, "VYROnWindowMoving", {r->left, r->top, r->right, r->bottom});
      }
    }
    return DefWindowProcA(window, message, 0, lParam);
  }
  // WM_EXITSIZEMOVE
  RECT now{};
  GetWindowRect(window, &now);
  if (record->moving) {
    RaiseWindowEvent(window, "VYROnLeaveUserWindowMoving", {now.left, now.top});
    record->moving = 0;
  }
  if (record->sizing) {
    RaiseWindowEvent(window, "VYROnLeaveUserWindowSizing", {now.right - now.left, now.bottom - now.top});
    record->sizing = 0;
  }
  return 0;
}

// A skinned window dragged by a part of its own that no layer covers moves as if by its
// caption, once the pointer left the press's small square with the button held.
void DragByClientArea(HWND window, const BaseWindowHandle& record, WPARAM wParam, LPARAM lParam) {
  VYRBASESKIN* skin = record->skin.get();
  if (record->window != window || skin == nullptr || skin->definitions == nullptr) return;
  if (skin->hoverLayer >= 0) {
    ResetDragStart(&record->dragStart.x, &record->dragStart.y);
    return;
  }
  if (record->dragStart.x < 0 || !(wParam & MK_LBUTTON)) return;
  POINT start = record->dragStart;
  ClientToScreen(window, &start);
  if (SkinBorderHitTest(start.x, window, start.y) != HTNOWHERE) return;
  int x = start.x, y = start.y;
  (void)lParam;
  if (!IsDragThresholdExceeded(&y, &x)) return;
  ResetDragStart(&record->dragStart.x, &record->dragStart.y);
  if (!(record->windowFlags & WF_DONTMOVE)) MoveWindowByCaptionDrag(window);
}

// A skinned window that fills the screen (maximised, an application bar, or placed over the
// whole screen) shows the state set its page named for that look ("maximized" when it named
// none), and the one named for its normal look ("default") otherwise; a window being shown
// takes the state set of its look again.
void FollowMaximizedState(HWND window, const BaseWindowHandle& record, const WINDOWPOS* pos) {
  VYRBASESKIN* skin = record->skin.get();
  if (record->window != window || skin == nullptr || skin->definitions == nullptr) return;
  HWND host = FindBrowserHostChild(window);
  if (host == nullptr) return;  // no container: nobody named a state set
  bool maximized = IsZoomed(window) || GetPropA(window, kAppBarProperty) != nullptr;
  // The work area of the window's monitor is what a maximised window fills.
  int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
    width = monitor.rcWork.right - monitor.rcWork.left;
    height = monitor.rcWork.bottom - monitor.rcWork.top;
  }
  if (skin->extentsMaxSize.first != -1) width = skin->extentsMaxSize.first;
  if (skin->extentsMaxSize.second != -1) height = skin->extentsMaxSize.second;
  RECT r{};
  GetWindowRect(window, &r);
  if ((r.left == 0 || r.top == 0) && r.right >= width && r.bottom >= height) maximized = true;
  const bool shown = pos != nullptr && (pos->flags & SWP_SHOWWINDOW) != 0;
  if ((maximized ? 1 : 0) == record->lastMaximized && !shown) return;
  record->lastMaximized = maximized ? 1 : 0;
  std::string normal, big;
  GetContainerStateSetNames(host, &normal, &big);
  const std::string& named = maximized ? big : normal;
  const char* fallback = maximized ? "maximized" : "default";
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  SKINSetStateSet(skin, named.empty() ? fallback : named);
}

// Mouse input the window may not take now is answered with the system's beep.
bool InputRefused(HWND window) {
  if (CheckUserInput(window)) return false;
  MessageBeep(MB_ICONASTERISK);
  return true;
}

}  // namespace

UINT DestroyWindowMessage() {
  static const UINT id = RegisterWindowMessageA("CMSG_DESTROYWND");
  return id;
}

UINT AdjustWindowChildrenMessage() {
  static const UINT id = RegisterWindowMessageA("CMSG_ADJUSTWINDOWCHILDREN");
  return id;
}

int CanWindowTakeInput(HWND window) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (IsBaseWindowHandleValid(record) && record->inputDisableCount > 0) return 0;
  if (!IsUserInputEnabled(window)) return 0;  // the window or its container's window refuses it
  HWND top = GetTopLevelAncestor(window);
  if (top != nullptr && GetPropA(top, "VYRDISABLEUSERINPUT")) return 0;
  return 1;
}

LRESULT CommonWindowProcEntry(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return CommonWindowProc(window, message, wParam, lParam);
}

LRESULT CommonWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Timer records are run by the container core's default processing.
  if (message == TimerMessage()) return VYRCCCommonWindowProc(window, message, wParam, lParam);

  if (message == AppBarMessage()) return HandleAppBarNotification(window, wParam, lParam);
  if (message == AppBarSetPositionMessage()) {
    if (auto* bar = static_cast<VYRAPPBAR*>(GetPropA(window, kAppBarProperty))) FireAppBarPosChangeEvent(bar);
    return 0;
  }

  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record)) return VYRCCCommonWindowProc(window, message, wParam, lParam);

  if (message == DestroyWindowMessage() || message == CloseWindowMessage()) {
    if (window != nullptr) DestroyWindowAnyThread(window, false);
    return 0;
  }
  if (message == ShowPopupMenuMessage()) return 0;

  switch (message) {
    case WM_DESTROY:
      // A window that asked for it takes the open popup menu with it (once).
      if (RemovePropA(window, "IGNOREHIDEPOPUPMENU") != nullptr) HideOpenPopupMenu();
      // A modal window gives its opener back however it goes.
      if (record->window == window && IsWindow(record->opener)) {
        BaseWindowHandle opener = GetTopBaseWindow(record->opener);
        if (IsBaseWindowHandleValid(opener) && opener->modalChild == window) SetWindowModalState(window, 0x6, opener);
      }
      UnregisterWindow(window);
      HideTrackingTooltips(window, 0xFFFFFFFFu);
      // The brush last answered to a control's colour message goes with the window.
      SetControlBackgroundBrush(window, nullptr, -1);
      SignalWindowAlive(window);
      return 0;
    case WM_MOVE:
      SizeChildModalContents(window);  // a child-modal message box inside follows the window
      FireWindowMoveSizeEvents(window, message, wParam, lParam);
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_SIZE:
      SizeChildModalContents(window);
      FireWindowMoveSizeEvents(window, message, wParam, lParam);
      if (IsTopLevel(window)) {
        FitShapeToSkin(window, record);
        // The host child follows the window's content area.
        SendMessageA(window, AdjustWindowChildrenMessage(), 0, 0);
      }
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_ACTIVATE:
      HideTrackingTooltips(window, 0x10);
      // The caption shows the new state.
      if (IsSkinned(record)) InvalidateRectIfValid(window, nullptr, FALSE);
      if ((wParam & 0xFFFF) != WA_INACTIVE) RestoreOwnerIfIconic(window);
      if ((wParam & 0xFFFF) != WA_INACTIVE && record->window == window) {
        SyncFollowerWindows(nullptr, kFollowRestackAll | kFollowAsync, record);
      }
      RaiseWindowEvent(window, (wParam & 0xFFFF) != WA_INACTIVE ? "VYROnActivateWindow" : "VYROnDeactivateWindow", {});
      if ((wParam & 0xFFFF) != WA_INACTIVE) TellShellAboutBar(window, ABM_ACTIVATE);
      return 0;
    case WM_SETFOCUS: {
      if (!CanWindowTakeInput(window)) return 0;
      const int answer = RaiseWindowEvent(window, "VYROnWindowFocus", {}, 0);
      // The page's own window takes the keyboard unless script kept it.
      HWND host = FindBrowserHostChild(record->window);
      if (answer != kEventActionCancel && host != nullptr && IsWindowVisible(host) && GetFocus() == window) {
        SetFocus(host);
      }
      HandleSkinButtonMessage(window, message, wParam);
      return 1;
    }
    case WM_KILLFOCUS:
      RaiseWindowEvent(window, "VYROnWindowBlur", {});
      HandleSkinButtonMessage(window, message, wParam);
      return 1;
    case WM_ENABLE:
      // A skin has looks for a disabled window.
      if (IsSkinned(record)) InvalidateRectIfValid(window, nullptr, FALSE);
      RaiseWindowEvent(window, wParam == 1 ? "VYROnEnableWindow" : "VYROnDisableWindow", {});
      return 1;
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcA(window, message, wParam, lParam);
      InvalidateRect(window, nullptr, FALSE);
      return r;
    }
    case WM_CLOSE:
      return PostCloseRequest(1, window, 0);
    case WM_COMMAND:
      if ((wParam & 0xFFFF) == IDCANCEL) return PostCloseRequest(1, window, 0);
      // A combo box whose selection changed or whose list closed shows it again.
      if (const WORD code = static_cast<WORD>((wParam >> 16) & 0xFFFF); (code == 1 || code == 8) && lParam != 0)
        InvalidateRect(reinterpret_cast<HWND>(lParam), nullptr, FALSE);
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_SYSCOMMAND:
      // The whole word: a caption drag's SC_MOVE with low bits set is not refused here.
      if (wParam == SC_CLOSE && (record->windowFlags & WF_DENYCLOSE)) return 1;
      if (wParam == SC_MOVE && (record->windowFlags & WF_DONTMOVE)) return 1;
      if (wParam == SC_CLOSE) return PostCloseRequest(1, window, 0);
      switch (wParam) {
        case SC_KEYMENU: case SC_MOUSEMENU: FireShowWindowMenuEvent(window); return 1;
        case SC_MINIMIZE: FireMinimizeWindowEvents(window, true); return 1;
        case SC_MAXIMIZE: FireRestoreMaximizeWindowEvents(window, true); return 1;
        case SC_RESTORE: ToggleMinimizeWindow(window); return 1;
        default: return DefWindowProcA(window, message, wParam, lParam);
      }
    case WM_WINDOWPOSCHANGING:
      FilterPositionChange(window, record, reinterpret_cast<WINDOWPOS*>(lParam));
      if (record->window == window) KeepWithinWindowExtents(window, reinterpret_cast<WINDOWPOS*>(lParam));
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_PAINT:
    case WM_PRINT_MESSAGE:
    case WM_PRINTCLIENT_MESSAGE:
      // The window's own skin draws it.
      if (record->window != window) return DefWindowProcA(window, message, wParam, lParam);
      return PaintSkinnedWindow(window, record->skin, message, wParam, lParam);
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      // A skinned window's controls take their colours from their own skins.
      if (!record->skin.IsValid() || record->skin->definitions == nullptr) return DefWindowProcA(window, message, wParam, lParam);
      return reinterpret_cast<LRESULT>(AnswerControlColor(wParam, lParam));
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(record->captionFont);
    case WM_GETMINMAXINFO:
      // The limits the window's skin sets, over the system's.
      if (record->window == window) AnswerMinMaxInfo(record->skin.get(), reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_SETCURSOR: {
      // An override or property cursor of the window under the pointer; otherwise the system
      // chooses.
      HWND under = reinterpret_cast<HWND>(wParam);
      if (ApplyWindowCursor(IsWindow(under) ? under : window)) return TRUE;
      return DefWindowProcA(window, message, wParam, lParam);
    }
    case WM_WINDOWPOSCHANGED:
      FollowMaximizedState(window, record, reinterpret_cast<const WINDOWPOS*>(lParam));
      AfterPositionChange(window, record, reinterpret_cast<const WINDOWPOS*>(lParam));
      TellShellAboutBar(window, ABM_WINDOWPOSCHANGED);
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDBLCLK:
      if (InputRefused(window)) return 0;
      HideTrackingTooltips(window, 0x80);
      if (RaiseWindowEvent(window, "VYROnWindowDblClick", {}, kEventActionAnswer) == kEventActionCancel) return 0;
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_LBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
      if (InputRefused(window)) return 0;
      HideTrackingTooltips(window, 0x80);
      if (message == WM_LBUTTONDOWN || message == WM_NCLBUTTONDOWN) HandleSkinButtonMessage(window, message, wParam, lParam);
      if (message == WM_LBUTTONDOWN) record->dragStart = POINT{Low(lParam), High(lParam)};
      else if (message == WM_RBUTTONDOWN || message == WM_NCRBUTTONDOWN) record->rightClick = POINT{Low(lParam), High(lParam)};
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP:
      if (InputRefused(window)) return 0;
      HandleSkinButtonMessage(window, message, wParam, lParam);
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_TIMER:
      HandleSkinButtonMessage(window, message, wParam);
      return Default(window, message, wParam, lParam);
    case WM_NCCALCSIZE: {
      if (!IsSkinned(record)) return Default(window, message, wParam, lParam);
      DefWindowProcA(window, message, wParam, lParam);
      // The skin draws the frame: the client area covers the whole window.
      if (auto* client = reinterpret_cast<RECT*>(lParam)) {
        const int bx = GetWindowBorderWidth(window), by = GetWindowBorderHeight(window);
        client->left -= bx;
        client->right += bx;
        client->top -= by;
        client->bottom += by;
      }
      return 0;
    }
    case WM_NCACTIVATE:
      if (GetPropA(window, "NOACTIVATE")) return 0;
      HideOpenPopupMenu();
      // The frame is the skin's (drawn with the window's paint), never the system's.
      return IsDialogWindow(window) ? Default(window, message, wParam, lParam) : 1;
    case WM_NCPAINT: {
      if (GetPropA(window, kPaintingDefaultProperty) || !IsSkinned(record)) return Default(window, message, wParam, lParam);
      // While the page loads the whole skin shows at once; afterwards the paint draws it.
      HWND host = FindBrowserHostChild(record->window);
      if (record->window == window && host != nullptr && !IsHostDocumentComplete(host)) {
        HDC dc = GetPaintMessageDC(WM_NCPAINT, window, nullptr, wParam, lParam, nullptr);
        if (dc != nullptr) {
          PaintSkinnedWindow(window, record->skin, WM_PRINT_MESSAGE, reinterpret_cast<WPARAM>(dc), 0);
          ReleasePaintMessageDC(WM_NCPAINT, &dc, window);
        }
      }
      return DialogAnswer(window, 1);
    }
    case WM_ERASEBKGND:
      if (GetPropA(window, kPaintingDefaultProperty)) return Default(window, message, wParam, lParam);
      return EraseBackground(window, record, wParam, lParam);
    case WM_ACTIVATEAPP:
      if (GetPropA(window, kApplicationWindowProperty) != nullptr && record->window == window) {
        ApplicationActivation(window, record, wParam);
      }
      return Default(window, message, wParam, lParam);
    case WM_CANCELMODE:
      // What the mouse started here ends: the capture the container took goes.
      ReleaseMouseCapture(window);
      return Default(window, message, wParam, lParam);
    case WM_NOTIFY: {
      bool handled = false;
      const LRESULT answer = BehaviorOnNotify(window, reinterpret_cast<NMHDR*>(lParam), &handled);
      return handled ? DialogAnswer(window, answer) : Default(window, message, wParam, lParam);
    }
    case WM_GETDLGCODE:
      return DialogAnswer(window, DialogCodeForControl(window));
    case WM_MOUSEMOVE:
      // A link of the window's markup text under the pointer is highlighted.
      TrackWindowTextOutHover(window, lParam);
      DragByClientArea(window, record, wParam, lParam);
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      return HandleEditKeyMessage(window, nullptr, message, wParam, lParam, 1);
    case WM_SIZING:
    case WM_MOVING:
      HideTrackingTooltips(window, 0x4);
      return UserSizeMove(window, record, message, lParam);
    case WM_EXITSIZEMOVE:
      return UserSizeMove(window, record, message, lParam);
    case WM_ENTERSIZEMOVE:
      // A menu left open would stay where the window was.
      HideOpenPopupMenu();
      return 0;
    case WM_NCHITTEST: {
      VYRBASESKIN* skin = record->skin.get();
      const bool skinned = skin != nullptr && skin->definitions != nullptr;
      auto* bar = static_cast<VYRAPPBAR*>(GetPropA(window, kAppBarProperty));
      if (!skinned) return (record->windowFlags & WF_DONTMOVE) ? HTNOWHERE : DefWindowProcA(window, message, wParam, lParam);
      // The layer under the pointer answers by its role: a caption, a sizing edge, a button.
      HandleSkinButtonMessage(window, message, wParam, lParam);
      if (const int role = SkinLayerHitTestCode(window); role >= 0) return role;
      if (skin->hoverLayer >= 0) return DefWindowProcA(window, message, wParam, lParam);
      if (bar == nullptr && (record->windowFlags & WF_DONTMOVE)) return HTNOWHERE;
      int code = SkinBorderHitTest(Low(lParam), window, High(lParam));
      if (bar != nullptr) code = AppBarSizingCode(bar->edge, code);
      return code != HTNOWHERE ? code : DefWindowProcA(window, message, wParam, lParam);
    }
    case WM_NCDESTROY:
      TearDown(window, record);
      ReleaseTextOutManager(window);
      AppBarRemoveOnDestroy(window);
      if (GetPropA(window, "POSTQUITONDESTROY")) PostQuitMessage(0);
      // The application window going while the container runs ends the container.
      if (RemovePropA(window, kApplicationWindowProperty) != nullptr &&
          VYRGlobals().applicationState.load() == VYRCC_STATE_RUNNING) {
        VYRCCExit(0);
      }
      // Timers and "POSTQUITONDESTROY" belong to the core's default processing.
      return VYRCCCommonWindowProc(window, message, wParam, lParam);
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace vyr::ui
