// The display's monitors and their work areas: each monitor is a rectangle of the virtual
// screen (the X screen's RandR monitors), and its work area is the part of it that desktop
// bars and docks leave to windows (the desktop's _NET_WORKAREA). Without a display the desktop
// is one 1024 x 768 monitor whose work area is all of it. Monitor handles are small numbers
// that name a monitor by its place in the display's list, primary first.
#pragma once

#include <vector>

#include "platform/types.h"
#include "platform/user/user.h"

struct HMONITOR__;
using HMONITOR = HMONITOR__*;

// GetSystemMetrics of the virtual screen: the smallest rectangle holding every monitor, and the
// monitor count.
constexpr int SM_XVIRTUALSCREEN = 76;
constexpr int SM_YVIRTUALSCREEN = 77;
constexpr int SM_CXVIRTUALSCREEN = 78;
constexpr int SM_CYVIRTUALSCREEN = 79;
constexpr int SM_CMONITORS = 80;

constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
  DWORD cbSize;  // 40
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};

HMONITOR MonitorFromPoint(POINT point, DWORD flags);
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
// The monitor holding the largest part of the window's rectangle; a null window asks for
// the primary monitor with MONITOR_DEFAULTTOPRIMARY (null otherwise).
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
// cbSize must be at least 40; FALSE for a handle no monitor has now.
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);

namespace platform::user {

struct DisplayMonitor {
  RECT area;
  RECT work;
  bool primary;
};
// The monitors as the display has them now, primary first; never empty.
std::vector<DisplayMonitor> DisplayMonitors();
// The smallest rectangle holding every monitor.
RECT VirtualScreenRect();
// The display's monitors (RandR) with their work areas (_NET_WORKAREA), primary first; false
// (and nothing set) without a display.
bool PresenterMonitors(std::vector<DisplayMonitor>* monitors);

}  // namespace platform::user
