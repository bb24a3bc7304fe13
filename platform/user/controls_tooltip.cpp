// The "tooltips_class32" control as the container uses it. Tracking tips: the owner adds a
// tool, gives the tip its text, title and colours, says where (TTM_TRACKPOSITION) and shows or
// hides it (TTM_TRACKACTIVATE, TTM_POP). Tools the tip watches (TTF_SUBCLASS): the mouse input
// of the tool's window reaches the tip first (as TTM_RELAYEVENT); the tip shows below the
// pointer once it rested on the tool for the initial delay, with the text the tool's owner
// gives then for a callback tool, and goes when the pointer leaves the tool, a button is
// pressed, TTM_POP comes or the pop delay ends. The tip sizes itself to its content inside its
// maximum width and stays on the screen. Texts are copied and bounded; tools are matched by
// window and id.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/time.h"
#include "platform/user/controls.h"
#include "platform/user/tooltip_tools.h"
#include "platform/user/controls_internal.h"
#include "platform/user/cursor.h"
#include "platform/user/input.h"
#include "platform/user/monitor.h"
#include "platform/user/nonclient.h"
#include "platform/user/user_internal.h"

namespace platform::user {
namespace {

// Margins around the content, as the system's tips keep them.
constexpr int kMarginX = 4, kMarginY = 2;
// The system's delays: the pointer rests this long before a tip shows, and a shown tip goes
// after ten times as long.
constexpr UINT kDefaultInitialDelay = 500;
constexpr UINT kDefaultPopDelay = 10 * kDefaultInitialDelay;
// A tip shows this far below the pointer, clear of the arrow.
constexpr int kBelowPointer = 20;
// Timers of a watching tip: the rest before it shows, and the look while it shows whether the
// pointer is still on its tool.
constexpr UINT_PTR kShowTimer = 1, kStillOverTimer = 2;
constexpr UINT kStillOverInterval = 100;

struct Tool {
  HWND hwnd;
  UINT_PTR id;
  UINT flags;
  std::string text;
  bool callback = false;  // the owner gives the text when the tip shows
  LPARAM lParam = 0;
  RECT rect{};
};

struct Tip {
  std::vector<Tool> tools;
  std::string title;
  int icon = 0;
  COLORREF background = 0x00E1FFFF;
  COLORREF foreground = 0;
  int maxWidth = -1;
  POINT track{0, 0};
  int active = -1;  // the tool shown
  bool balloon = false;
  // Tools it watches: the delays, the tool the pointer rests on, and a tip shown by resting
  // (its text when the owner gave it, and when it showed).
  UINT initialDelay = kDefaultInitialDelay;
  UINT popDelay = kDefaultPopDelay;
  int resting = -1;
  bool rested = false;
  std::string restedText;
  DWORD shownAt = 0;
};

std::mutex g_lock;
std::map<HWND, std::shared_ptr<Tip>>& Tips() {
  static auto* tips = new std::map<HWND, std::shared_ptr<Tip>>;
  return *tips;
}
TooltipMeasure g_measure;
TooltipPainter g_painter;
// The windows of watched tools, with the tip that watches each; guarded by g_lock.
std::map<HWND, HWND>& Watched() {
  static auto* watched = new std::map<HWND, HWND>;
  return *watched;
}

// The window whose input a tool's tip watches: the tool itself when its id is a window.
HWND ToolWindow(const Tool& tool) {
  return (tool.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(tool.id) : tool.hwnd;
}

std::shared_ptr<Tip> TipOf(HWND hwnd) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Tips().find(hwnd);
  return it == Tips().end() ? nullptr : it->second;
}

std::string Bounded(const char* text, size_t limit) {
  if (text == nullptr) return std::string();
  size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return std::string(text, n);
}

int FindTool(const Tip& tip, const TOOLINFOA* info) {
  if (info == nullptr) return -1;
  for (size_t i = 0; i < tip.tools.size(); ++i) {
    if (tip.tools[i].hwnd == info->hwnd && tip.tools[i].id == info->uId) return static_cast<int>(i);
  }
  return -1;
}

TooltipContent ContentOf(const Tip& tip, int tool) {
  TooltipContent c;
  c.title = tip.title;
  c.icon = tip.icon;
  c.background = tip.background;
  c.foreground = tip.foreground;
  c.balloon = tip.balloon;
  if (tool >= 0 && tool < static_cast<int>(tip.tools.size())) {
    c.text = tip.tools[tool].callback ? tip.restedText : tip.tools[tool].text;
  }
  return c;
}

POINT Measure(const TooltipContent& content, int maxWidth) {
  TooltipMeasure measure;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    measure = g_measure;
  }
  if (measure) return measure(content, maxWidth);
  // A fixed cell per character and line.
  int widest = 0, lines = 0;
  auto count = [&](const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      widest = std::max(widest, static_cast<int>(end - start) * 7);
      ++lines;
      start = end + 1;
    }
  };
  if (!content.title.empty()) count(content.title);
  count(content.text);
  if (maxWidth > 0 && widest > maxWidth) {
    lines += (widest - 1) / maxWidth;
    widest = maxWidth;
  }
  return POINT{widest, lines * 16};
}

// The window's size for a content size.
POINT Bubble(const POINT& content) { return POINT{content.x + 2 * kMarginX + 2, content.y + 2 * kMarginY + 2}; }

void ShowActive(HWND hwnd, const std::shared_ptr<Tip>& tip) {
  TooltipContent content;
  int maxWidth;
  POINT at;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    content = ContentOf(*tip, tip->active);
    maxWidth = tip->maxWidth;
    at = tip->track;
  }
  const POINT size = Bubble(Measure(content, maxWidth));
  // Kept on the monitor of the place asked for.
  RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoA(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &monitor)) screen = monitor.rcMonitor;
  int x = std::max<int>(screen.left, std::min<int>(at.x, screen.right - size.x));
  int y = std::max<int>(screen.top, std::min<int>(at.y, screen.bottom - size.y));
  SetWindowPos(hwnd, HWND_TOPMOST, x, y, size.x, size.y, SWP_NOACTIVATE);
  ShowWindow(hwnd, SW_SHOWNA);
  InvalidateRect(hwnd, nullptr, FALSE);
  UpdateWindow(hwnd);
}

// Whether the pointer is on the watched tool now.
bool PointerOnTool(const Tool& tool) {
  POINT at{};
  GetCursorPos(&at);
  HWND under = WindowFromPoint(at);
  HWND window = ToolWindow(tool);
  if (under != window) return false;
  if (tool.flags & TTF_IDISHWND) return true;
  ScreenToClient(window, &at);
  return controls::Inside(tool.rect, at);
}

// A tip shown by resting goes; so does the rest in progress.
void EndRest(HWND hwnd, const std::shared_ptr<Tip>& tip) {
  KillTimer(hwnd, kShowTimer);
  KillTimer(hwnd, kStillOverTimer);
  bool hide = false;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    tip->resting = -1;
    if (tip->rested) {
      tip->rested = false;
      tip->restedText.clear();
      tip->active = -1;
      hide = true;
    }
  }
  if (hide) ShowWindow(hwnd, SW_HIDE);
}

// The pointer rested on the tool long enough: its text (asked of the owner for a callback
// tool) shows below the pointer; an empty text shows nothing.
void ShowRested(HWND hwnd, const std::shared_ptr<Tip>& tip) {
  KillTimer(hwnd, kShowTimer);
  Tool tool{};
  int index = -1;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    index = tip->resting;
    tip->resting = -1;
    if (index < 0 || index >= static_cast<int>(tip->tools.size())) return;
    tool = tip->tools[index];
  }
  if (!PointerOnTool(tool)) return;
  std::string text = tool.text;
  if (tool.callback) {
    NMTTDISPINFOA info{};
    info.hdr.hwndFrom = hwnd;
    info.hdr.idFrom = tool.id;
    info.hdr.code = TTN_GETDISPINFOA;
    info.uFlags = tool.flags;
    info.lParam = tool.lParam;
    SendMessageA(tool.hwnd, WM_NOTIFY, static_cast<WPARAM>(tool.id), reinterpret_cast<LPARAM>(&info));
    // The owner's pointer is read at once: the text is copied before anything else runs.
    const char* given = info.lpszText != nullptr && info.lpszText != LPSTR_TEXTCALLBACKA ? info.lpszText : info.szText;
    text = info.lpszText != nullptr && info.lpszText != LPSTR_TEXTCALLBACKA
               ? Bounded(given, kTooltipTextLimit)
               : Bounded(info.szText, std::min(sizeof info.szText, kTooltipTextLimit));
  }
  if (text.empty() || !IsWindow(hwnd)) return;
  POINT at{};
  GetCursorPos(&at);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (index >= static_cast<int>(tip->tools.size())) return;
    tip->rested = true;
    tip->restedText = tool.callback ? text : std::string();
    tip->active = index;
    tip->track = POINT{at.x, at.y + kBelowPointer};
    tip->shownAt = GetTickCount();
  }
  ShowActive(hwnd, tip);
  SetTimer(hwnd, kStillOverTimer, kStillOverInterval, nullptr);
}

// The mouse input of a watched tool's window, before the window has it.
void Relay(HWND hwnd, const std::shared_ptr<Tip>& tip, const MSG& input) {
  int index = -1;
  bool shown = false;
  UINT delay = 0;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (size_t i = 0; i < tip->tools.size(); ++i) {
      const Tool& t = tip->tools[i];
      if ((t.flags & TTF_SUBCLASS) && ToolWindow(t) == input.hwnd) index = static_cast<int>(i);
    }
    if (index < 0) return;
    shown = tip->rested;
    delay = tip->initialDelay;
  }
  switch (input.message) {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE: {
      if (shown) return;  // the look while it shows decides when it goes
      std::lock_guard<std::mutex> guard(g_lock);
      if (tip->resting == index) return;  // already resting there
      tip->resting = index;
      SetTimer(hwnd, kShowTimer, delay, nullptr);
      return;
    }
    default:
      // A press, or the pointer gone: the tip goes until the pointer rests again.
      EndRest(hwnd, tip);
      return;
  }
}

LRESULT TooltipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    auto tip = std::make_shared<Tip>();
    tip->balloon = (static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)) & TTS_BALLOON) != 0;
    // A tip never takes activation: the display keeps it out of the window manager's care.
    constexpr LONG kExNoActivate = 0x08000000;  // WS_EX_NOACTIVATE
    SetWindowLongA(hwnd, GWL_EXSTYLE, GetWindowLongA(hwnd, GWL_EXSTYLE) | kExNoActivate);
    std::lock_guard<std::mutex> guard(g_lock);
    Tips()[hwnd] = tip;
    return 0;
  }
  if (msg == WM_NCDESTROY) {
    std::lock_guard<std::mutex> guard(g_lock);
    Tips().erase(hwnd);
    for (auto it = Watched().begin(); it != Watched().end();) it = it->second == hwnd ? Watched().erase(it) : std::next(it);
    return 0;
  }
  std::shared_ptr<Tip> tip = TipOf(hwnd);
  if (tip == nullptr) return DefWindowProcA(hwnd, msg, wParam, lParam);
  auto* info = reinterpret_cast<TOOLINFOA*>(lParam);
  switch (msg) {
    case TTM_ADDTOOLA: {
      if (info == nullptr) return FALSE;
      std::lock_guard<std::mutex> guard(g_lock);
      if (FindTool(*tip, info) >= 0) return FALSE;
      Tool tool{info->hwnd, info->uId, info->uFlags, std::string()};
      tool.callback = info->lpszText == LPSTR_TEXTCALLBACKA;
      if (!tool.callback) tool.text = Bounded(info->lpszText, kTooltipTextLimit);
      tool.lParam = info->lParam;
      tool.rect = info->rect;
      tip->tools.push_back(tool);
      if (tool.flags & TTF_SUBCLASS) Watched()[ToolWindow(tool)] = hwnd;
      return TRUE;
    }
    case TTM_DELTOOLA: {
      std::lock_guard<std::mutex> guard(g_lock);
      const int i = FindTool(*tip, info);
      if (i < 0) return 0;
      auto watched = Watched().find(ToolWindow(tip->tools[i]));
      if (watched != Watched().end() && watched->second == hwnd) Watched().erase(watched);
      if (tip->resting == i) tip->resting = -1;
      else if (tip->resting > i) --tip->resting;
      tip->tools.erase(tip->tools.begin() + i);
      if (tip->active == i) tip->active = -1;
      else if (tip->active > i) --tip->active;
      if (tip->active < 0) ShowWindow(hwnd, SW_HIDE);
      return 0;
    }
    case TTM_GETTOOLCOUNT: {
      std::lock_guard<std::mutex> guard(g_lock);
      return static_cast<LRESULT>(tip->tools.size());
    }
    case TTM_UPDATETIPTEXTA: {
      bool shown = false;
      {
        std::lock_guard<std::mutex> guard(g_lock);
        const int i = FindTool(*tip, info);
        if (i < 0) return 0;
        tip->tools[i].callback = info->lpszText == LPSTR_TEXTCALLBACKA;
        tip->tools[i].text = tip->tools[i].callback ? std::string() : Bounded(info->lpszText, kTooltipTextLimit);
        shown = tip->active == i;
      }
      if (shown && IsWindowVisible(hwnd)) ShowActive(hwnd, tip);
      return 0;
    }
    case TTM_SETTITLEA: {
      std::lock_guard<std::mutex> guard(g_lock);
      tip->icon = wParam <= 3 ? static_cast<int>(wParam) : 0;
      tip->title = Bounded(reinterpret_cast<const char*>(lParam), kTooltipTitleLimit);
      return TRUE;
    }
    case TTM_SETMAXTIPWIDTH: {
      std::lock_guard<std::mutex> guard(g_lock);
      const int old = tip->maxWidth;
      tip->maxWidth = static_cast<int>(lParam);
      return old;
    }
    case TTM_GETMAXTIPWIDTH: {
      std::lock_guard<std::mutex> guard(g_lock);
      return tip->maxWidth;
    }
    case TTM_SETTIPBKCOLOR:
    case TTM_SETTIPTEXTCOLOR: {
      std::lock_guard<std::mutex> guard(g_lock);
      (msg == TTM_SETTIPBKCOLOR ? tip->background : tip->foreground) = static_cast<COLORREF>(wParam) & 0xFFFFFF;
      return 0;
    }
    case TTM_GETTIPBKCOLOR:
    case TTM_GETTIPTEXTCOLOR: {
      std::lock_guard<std::mutex> guard(g_lock);
      return msg == TTM_GETTIPBKCOLOR ? tip->background : tip->foreground;
    }
    case TTM_TRACKPOSITION: {
      bool shown;
      {
        std::lock_guard<std::mutex> guard(g_lock);
        tip->track = POINT{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
        shown = tip->active >= 0;
      }
      if (shown && IsWindowVisible(hwnd)) ShowActive(hwnd, tip);
      return 0;
    }
    case TTM_TRACKACTIVATE: {
      {
        std::lock_guard<std::mutex> guard(g_lock);
        const int i = FindTool(*tip, info);
        if (wParam && i < 0) return 0;
        tip->active = wParam ? i : -1;
      }
      if (wParam) ShowActive(hwnd, tip);
      else ShowWindow(hwnd, SW_HIDE);
      return 0;
    }
    case TTM_POP:
      EndRest(hwnd, tip);
      ShowWindow(hwnd, SW_HIDE);
      return 0;
    case TTM_SETDELAYTIME: {
      const int given = static_cast<int16_t>(lParam & 0xFFFF);
      std::lock_guard<std::mutex> guard(g_lock);
      const UINT ms = given < 0 ? kDefaultInitialDelay : static_cast<UINT>(given);
      if (wParam == TTDT_INITIAL) tip->initialDelay = given < 0 ? kDefaultInitialDelay : ms;
      if (wParam == TTDT_AUTOPOP) tip->popDelay = given < 0 ? kDefaultPopDelay : ms;
      if (wParam == TTDT_AUTOMATIC) {
        tip->initialDelay = ms;
        tip->popDelay = 10 * ms;
      }
      return 0;
    }
    case TTM_RELAYEVENT:
      if (const MSG* input = reinterpret_cast<const MSG*>(lParam)) Relay(hwnd, tip, *input);
      return 0;
    case WM_MOUSEMOVE: {
      // The pointer came onto a tip shown by resting: it goes at once, so that what lies under it
      // takes the next press (a tracked tip stays: its clicks are its owner's).
      bool rested = false;
      {
        std::lock_guard<std::mutex> guard(g_lock);
        rested = tip->rested;
      }
      if (rested) EndRest(hwnd, tip);
      return 0;
    }
    case WM_TIMER: {
      if (wParam == kShowTimer) {
        ShowRested(hwnd, tip);
        return 0;
      }
      if (wParam != kStillOverTimer) return 0;
      bool keep = false;
      Tool tool{};
      {
        std::lock_guard<std::mutex> guard(g_lock);
        keep = tip->rested && tip->active >= 0 && tip->active < static_cast<int>(tip->tools.size()) &&
               GetTickCount() - tip->shownAt < tip->popDelay;
        if (keep) tool = tip->tools[tip->active];
      }
      keep = keep && PointerOnTool(tool);
      if (!keep) EndRest(hwnd, tip);
      return 0;
    }
    case TTM_GETBUBBLESIZE: {
      TooltipContent content;
      int maxWidth;
      {
        std::lock_guard<std::mutex> guard(g_lock);
        const int i = FindTool(*tip, info);
        if (i < 0) return 0;
        content = ContentOf(*tip, i);
        maxWidth = tip->maxWidth;
      }
      const POINT size = Bubble(Measure(content, maxWidth));
      return MAKELONG(static_cast<WORD>(size.x), static_cast<WORD>(size.y));
    }
    case TTM_ADJUSTRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (r == nullptr) return 0;
      // TRUE: a text rectangle becomes the window's; FALSE the other way.
      const int sign = wParam ? 1 : -1;
      r->left -= sign * (kMarginX + 1);
      r->right += sign * (kMarginX + 1);
      r->top -= sign * (kMarginY + 1);
      r->bottom += sign * (kMarginY + 1);
      return TRUE;
    }
    case WM_PAINT: {
      TooltipPainter painter;
      TooltipContent content;
      {
        std::lock_guard<std::mutex> guard(g_lock);
        painter = g_painter;
        content = ContentOf(*tip, tip->active);
      }
      if (painter) painter(hwnd, content);
      ValidateRect(hwnd, nullptr);
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

void RelayToolMouseInput(const MSG& input) {
  if (!((input.message >= WM_MOUSEMOVE && input.message <= WM_MBUTTONDBLCLK) ||
        (input.message >= WM_NCMOUSEMOVE && input.message <= WM_NCMBUTTONDBLCLK) || input.message == WM_MOUSELEAVE)) {
    return;
  }
  HWND tip = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Watched().find(input.hwnd);
    if (it == Watched().end()) return;
    tip = it->second;
  }
  SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&input));
}

void SetTooltipDrawing(TooltipMeasure measure, TooltipPainter painter) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_measure = std::move(measure);
  g_painter = std::move(painter);
}

bool GetTooltipContent(HWND tip, TooltipContent* out) {
  std::shared_ptr<Tip> t = TipOf(tip);
  if (t == nullptr || out == nullptr) return false;
  std::lock_guard<std::mutex> guard(g_lock);
  *out = ContentOf(*t, t->active);
  return true;
}

void RegisterTooltipControlClass() {
  WNDCLASSA tip{};
  tip.lpfnWndProc = TooltipProc;
  tip.lpszClassName = TOOLTIPS_CLASSA;
  RegisterClassA(&tip);
}

namespace controls {

void ShowItemTip(HWND control, HWND* tip, std::string& text, POINT corner) {
  TOOLINFOA tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
  tool.hwnd = control;
  tool.uId = 1;
  tool.lpszText = text.data();
  if (*tip == nullptr) {
    *tip = CreateWindowExA(0, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0, control, nullptr,
                           nullptr, nullptr);
    if (*tip == nullptr) return;
    SendMessageA(*tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  }
  SendMessageA(*tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
  ClientToScreen(control, &corner);
  SendMessageA(*tip, TTM_TRACKPOSITION, 0, MAKELPARAM(corner.x, corner.y));
  SendMessageA(*tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
}

}  // namespace controls

}  // namespace platform::user
