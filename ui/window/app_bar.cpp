// Application bars. The record of a docked window is owned here (the window property only
// points to it) and is freed on undocking or with the window.
#include "ui/window/app_bar.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/user/app_bar.h"
#include "platform/user/input.h"
#include "platform/user/monitor.h"
#include "ui/window/window_events.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

constexpr UINT kFrameChanged = 0x0020;
constexpr UINT kSetPositionFlags = SWP_NOZORDER | SWP_NOACTIVATE;

// Guards the map alone, not the fields of its records. It is released before shell and window
// calls, which can send messages back into this code, and the mutex is not recursive.
std::mutex g_lock;
// Each record sits behind a unique_ptr, so its address stays the same while the map changes; the
// window property relies on that.
std::map<HWND, std::unique_ptr<VYRAPPBAR>>& Records() {
  static auto* records = new std::map<HWND, std::unique_ptr<VYRAPPBAR>>;
  return *records;
}

APPBARDATA ShellRecord(const VYRAPPBAR* bar) {
  APPBARDATA data{};
  data.cbSize = APPBARDATA_SIZE;
  data.hWnd = bar->window;
  data.uCallbackMessage = AppBarMessage();
  data.uEdge = static_cast<UINT>(bar->edge);
  return data;
}

// A changed extended style does not reach the frame by itself, so the frame is recalculated with
// position, size and z-order left alone.
void RefreshFrame(HWND window) {
  SetWindowPosExt(kFrameChanged | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE, window, nullptr, 0, 0, 0, 0);
}

// A record's zeroed rectangle counts as empty, which is how the code tells that no placement has
// happened yet.
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

UINT AppBarMessage() {
  static const UINT id = RegisterWindowMessageA("CMSG_APPBAR");
  return id;
}

UINT AppBarSetPositionMessage() {
  static const UINT id = RegisterWindowMessageA("CMSG_APPBARSETPOSITION");
  return id;
}

// Docking registers the bar and marks the window, but leaves the placement to the posted message;
// undocking removes the marks and moves the window back. A null record or a dead window is
// skipped, still with 1.
int AppBarAttach(int dock, VYRAPPBAR* bar) {
  if (bar == nullptr || !IsWindow(bar->window)) return 1;
  HWND w = bar->window;
  APPBARDATA data = ShellRecord(bar);
  SHAppBarMessage(dock ? ABM_NEW : ABM_REMOVE, &data);
  const LONG ex = GetWindowLongA(w, GWL_EXSTYLE);
  BaseWindowHandle record = GetTopBaseWindow(w);
  const bool ownRecord = IsBaseWindowHandleValid(record) && record->window == w;
  if (dock) {
    SetPropA(w, kAppBarProperty, bar);
    if (ownRecord) {
      record->windowFlags |= WF_DONTMOVE;
      // After a placement the style may already hold the tool-window bit from an earlier docking,
      // so the remembered value is kept from then on.
      if (IsEmpty(bar->saved)) bar->wasToolWindow = (ex & WS_EX_TOOLWINDOW) ? 1 : 0;
      SetWindowLongA(w, GWL_EXSTYLE, ex | WS_EX_TOOLWINDOW);  // off the task bar
      RefreshFrame(w);
    }
    PostMessageA(w, AppBarSetPositionMessage(), 0, 0);
    return 1;
  }
  RemovePropA(w, kAppBarProperty);
  // Still empty when undocked before the first placement; the window then stays where it is.
  if (!IsEmpty(bar->saved)) {
    SetWindowPosExt(SWP_NOZORDER | SWP_NOACTIVATE, w, nullptr, bar->saved.left, bar->saved.top,
                    bar->saved.right - bar->saved.left, bar->saved.bottom - bar->saved.top);
  }
  if (ownRecord) {
    record->windowFlags &= ~WF_DONTMOVE;
    if (!bar->wasToolWindow) SetWindowLongA(w, GWL_EXSTYLE, GetWindowLongA(w, GWL_EXSTYLE) & ~WS_EX_TOOLWINDOW);
    RefreshFrame(w);
  }
  return 1;
}

int FireAppBarPosChangeEvent(VYRAPPBAR* bar) {
  if (bar == nullptr || !IsWindow(bar->window)) return 1;
  HWND w = bar->window;
  RECT r{};
  GetWindowRect(w, &r);
  // Filled once: a later call would store the docked rectangle, and undocking could not restore
  // the old one.
  if (IsEmpty(bar->saved)) bar->saved = r;
  // The bar docks to an edge of the monitor the window is on (the screen without one).
  RECT m{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoA(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &info)) m = info.rcMonitor;
  const bool across = bar->edge == 0 || bar->edge == 2;
  // Left and right bars use their width, the others their height. With -1 the current size is
  // measured, so placing the bar again keeps it.
  const LONG T = bar->thickness != -1 ? bar->thickness : (across ? r.right - r.left : r.bottom - r.top);
  RECT p{};
  switch (bar->edge) {
    case 0: p = RECT{m.left, m.top, m.left + T, m.bottom}; break;
    case 1: p = RECT{m.left, m.top, m.right, m.top + T}; break;
    case 2: p = RECT{m.right - T, m.top, m.right, m.bottom}; break;
    default: p = RECT{m.left, m.bottom - T, m.right, m.bottom}; break;
  }
  APPBARDATA data = ShellRecord(bar);
  data.rc = p;
  SHAppBarMessage(ABM_QUERYPOS, &data);
  p = data.rc;
  // The shell may have pushed the docked side inward, so the opposite side is set again from it. A
  // right bar of 200 on a 1920-wide monitor asks for 1720 to 1920; if the answer ends at 1880, it
  // takes 1680 to 1880.
  switch (bar->edge) {
    case 0: p.right = p.left + T; break;
    case 1: p.bottom = p.top + T; break;
    case 2: p.left = p.right - T; break;
    default: p.top = p.bottom - T; break;
  }
  // The window keeps to its strip, whatever thickness was asked for.
  SetWindowPos(w, nullptr, p.left, p.top, p.right - p.left, p.bottom - p.top, kSetPositionFlags);
  data.rc = p;
  SHAppBarMessage(ABM_SETPOS, &data);
  data.lParam = 0;
  SHAppBarMessage(ABM_SETSTATE, &data);
  SetWindowPosExt(kSetPositionFlags, w, nullptr, p.left, p.top, p.right - p.left, p.bottom - p.top);
  if (!IsWindowVisible(w)) ShowWindow(w, SW_SHOWNA);
  BaseWindowHandle record = GetTopBaseWindow(w);
  if (IsBaseWindowHandleValid(record)) {
    RefreshFrame(w);
    RaiseWindowEvent(w, "VYROnAfterAppBarPosChange", {true});
  }
  return 1;
}

LRESULT HandleAppBarNotification(HWND window, WPARAM code, LPARAM lParam) {
  APPBARDATA data{};
  data.cbSize = APPBARDATA_SIZE;
  data.hWnd = window;
  auto* bar = static_cast<VYRAPPBAR*>(GetPropA(window, kAppBarProperty));
  constexpr UINT kFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE;
  switch (code) {
    case ABN_STATECHANGE: {
      const bool onTop = (SHAppBarMessage(ABM_GETSTATE, &data) & ABS_ALWAYSONTOP) != 0;
      SetWindowPos(window, onTop ? HWND_TOPMOST : HWND_BOTTOM, 0, 0, 0, 0, kFlags);
      break;
    }
    case ABN_POSCHANGED:
      if (bar != nullptr) FireAppBarPosChangeEvent(bar);
      break;
    case ABN_FULLSCREENAPP: {
      const bool onTop = (SHAppBarMessage(ABM_GETSTATE, &data) & ABS_ALWAYSONTOP) != 0;
      // Non-zero means a full-screen application is opening: the bar drops to the bottom unless it
      // is always on top. On closing, only an always-on-top bar is raised again.
      if (lParam != 0) SetWindowPos(window, onTop ? HWND_TOPMOST : HWND_BOTTOM, 0, 0, 0, 0, kFlags);
      else if (onTop) SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, kFlags);
      break;
    }
    default:
      break;
  }
  return DefWindowProcA(window, AppBarMessage(), code, lParam);
}

bool VYRAppBarAttachWindow(HWND window, int32_t edge, int32_t thickness, bool attach) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record)) return false;
  HWND w = record->window;
  VYRAPPBAR* bar = nullptr;
  std::unique_ptr<VYRAPPBAR> leaving;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Records().find(w);
    if (!attach) {
      if (it == Records().end()) return false;
      // The record leaves the map but stays alive until AppBarAttach has removed the property
      // pointing to it.
      leaving = std::move(it->second);
      Records().erase(it);
    } else {
      // Checked before the insertion, so a bad edge leaves no blank record behind.
      if (edge < 0 || edge > 3) return false;
      if (it == Records().end()) it = Records().emplace(w, std::make_unique<VYRAPPBAR>()).first;
      bar = it->second.get();
    }
  }
  if (!attach) {
    AppBarAttach(0, leaving.get());
    return true;
  }
  // This has to run before the fields change, because ShellRecord reads the old edge from them.
  // Docking again at the same edge skips the removal.
  if (GetPropA(w, kAppBarProperty) != nullptr && bar->edge != edge) {
    // Docked at another edge: that bar goes first.
    APPBARDATA data = ShellRecord(bar);
    SHAppBarMessage(ABM_REMOVE, &data);
  }
  bar->window = w;
  bar->edge = edge;
  bar->thickness = thickness;
  AppBarAttach(1, bar);
  return true;
}

// Unlike undocking, this moves and restyles nothing, as the window is going away. A window without
// a record returns early.
void AppBarRemoveOnDestroy(HWND window) {
  std::unique_ptr<VYRAPPBAR> gone;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Records().find(window);
    if (it == Records().end()) return;
    gone = std::move(it->second);
    Records().erase(it);
  }
  APPBARDATA data = ShellRecord(gone.get());
  SHAppBarMessage(ABM_REMOVE, &data);
  RemovePropA(window, kAppBarProperty);
}

}  // namespace vyr::ui
