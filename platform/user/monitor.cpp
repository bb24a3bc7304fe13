// Monitor look-ups over the display's monitor list (see monitor.h).
#include "platform/user/monitor.h"

#include <algorithm>
#include <cstdint>

#include "platform/user/input.h"
#include "platform/user/user_internal.h"

namespace {

// Turns points, rectangles and windows into monitor handles, and handles back into monitor data. A
// handle is the list index plus one, which keeps null free to mean no monitor. Each look-up
// fetches the list anew through DisplayMonitors, so a handle names a position, not a lasting
// object. Windows are looked up as rectangles, and whatever no monitor holds is settled by the
// flags in FromRect.
HMONITOR HandleOf(size_t index) { return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(index + 1)); }

bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Squared distance from the rectangle to the monitor (0 when they touch or overlap).
int64_t Distance(const RECT& a, const RECT& m) {
  // Right edges are exclusive, hence the added one: a.right 90 against m.left 100 gives 11, the
  // step from column 89 to column 100. Widening to 64 bits first keeps the subtraction from
  // overflowing.
  const int64_t dx = a.right <= m.left ? int64_t{m.left} - a.right + 1 : a.left >= m.right ? int64_t{a.left} - m.right + 1 : 0;
  const int64_t dy = a.bottom <= m.top ? int64_t{m.top} - a.bottom + 1 : a.top >= m.bottom ? int64_t{a.top} - m.bottom + 1 : 0;
  return dx * dx + dy * dy;
}

int64_t Overlap(const RECT& a, const RECT& m) {
  const int64_t w = int64_t{std::min(a.right, m.right)} - std::max(a.left, m.left);
  const int64_t h = int64_t{std::min(a.bottom, m.bottom)} - std::max(a.top, m.top);
  // Both sides must be positive, or two negative ones would multiply into a false area.
  return w > 0 && h > 0 ? w * h : 0;
}

// The monitor the rectangle mostly lies on; when it lies on none, what the flags ask for.
HMONITOR FromRect(const RECT& rect, DWORD flags) {
  const std::vector<platform::user::DisplayMonitor> monitors = platform::user::DisplayMonitors();
  int64_t best = 0;
  size_t found = monitors.size();
  for (size_t i = 0; i < monitors.size(); ++i) {
    const int64_t o = Overlap(rect, monitors[i].area);
    // The strict comparison leaves a tie with the earlier monitor and ignores zero overlap, so
    // `found` stays at the list size when nothing matches.
    if (o > best) best = o, found = i;
  }
  if (found < monitors.size()) return HandleOf(found);
  if (flags == MONITOR_DEFAULTTOPRIMARY) return HandleOf(0);
  if (flags != MONITOR_DEFAULTTONEAREST) return nullptr;
  int64_t nearest = INT64_MAX;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const int64_t d = Distance(rect, monitors[i].area);
    if (d < nearest) nearest = d, found = i;
  }
  return HandleOf(found);
}

}  // namespace

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  const std::vector<platform::user::DisplayMonitor> monitors = platform::user::DisplayMonitors();
  for (size_t i = 0; i < monitors.size(); ++i) {
    if (Contains(monitors[i].area, point)) return HandleOf(i);
  }
  // A one-pixel rectangle stands in for the point; no monitor contains it, so the flags decide.
  return FromRect(RECT{point.x, point.y, point.x + 1, point.y + 1}, flags);
}

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (rect == nullptr) return nullptr;
  RECT r = *rect;
  // An empty rectangle counts as its top-left point.
  if (r.right <= r.left || r.bottom <= r.top) return MonitorFromPoint(POINT{r.left, r.top}, flags);
  return FromRect(r, flags);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  RECT r{};
  // Without a usable window there is no rectangle to measure from, so even
  // MONITOR_DEFAULTTONEAREST gets null.
  if (window == nullptr || !IsWindow(window) || !GetWindowRect(window, &r)) {
    return flags == MONITOR_DEFAULTTOPRIMARY ? HandleOf(0) : nullptr;
  }
  return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
  if (info == nullptr || info->cbSize < sizeof(MONITORINFO)) return FALSE;
  const uintptr_t n = reinterpret_cast<uintptr_t>(monitor);
  const std::vector<platform::user::DisplayMonitor> monitors = platform::user::DisplayMonitors();
  // With two monitors only 1 and 2 pass; a handle kept from a longer list can fail here.
  if (n == 0 || n > monitors.size()) return FALSE;
  const platform::user::DisplayMonitor& m = monitors[n - 1];
  info->rcMonitor = m.area;
  info->rcWork = m.work;
  info->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

namespace platform::user {

std::vector<DisplayMonitor> DisplayMonitors() {
  std::vector<DisplayMonitor> monitors;
  // An empty list also takes the fallback, because callers rely on a first element.
  if (PresenterMonitors(&monitors) && !monitors.empty()) return monitors;
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return {DisplayMonitor{screen, screen, true}};
}

RECT VirtualScreenRect() {
  const std::vector<DisplayMonitor> monitors = DisplayMonitors();
  // Starting from a real monitor avoids forcing the origin into the result. Areas spanning -1280
  // to 0 and 0 to 1920 give -1280 to 1920.
  RECT all = monitors.front().area;
  for (const DisplayMonitor& m : monitors) {
    all.left = std::min(all.left, m.area.left);
    all.top = std::min(all.top, m.area.top);
    all.right = std::max(all.right, m.area.right);
    all.bottom = std::max(all.bottom, m.area.bottom);
  }
  return all;
}

}  // namespace platform::user
