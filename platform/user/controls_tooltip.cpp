// The "tooltips_class32" control as the container uses it: tracking tips. The owner adds a
// tool, gives the tip its text, title and colours, says where (TTM_TRACKPOSITION) and shows or
// hides it (TTM_TRACKACTIVATE, TTM_POP). The tip sizes itself to its content inside its
// maximum width and stays on the screen. Texts are copied and bounded; tools are matched by
// window and id.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/controls_internal.h"
#include "platform/user/input.h"
#include "platform/user/monitor.h"

namespace platform::user {
namespace {

// Margins around the content, as the system's tips keep them.
constexpr int kMarginX = 4, kMarginY = 2;

struct Tool {
  HWND hwnd;
  UINT_PTR id;
  UINT flags;
  std::string text;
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
};

std::mutex g_lock;
std::map<HWND, std::shared_ptr<Tip>>& Tips() {
  static auto* tips = new std::map<HWND, std::shared_ptr<Tip>>;
  return *tips;
}
TooltipMeasure g_measure;
TooltipPainter g_painter;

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
  if (tool >= 0 && tool < static_cast<int>(tip.tools.size())) c.text = tip.tools[tool].text;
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
      tip->tools.push_back(Tool{info->hwnd, info->uId, info->uFlags, Bounded(info->lpszText, kTooltipTextLimit)});
      return TRUE;
    }
    case TTM_DELTOOLA: {
      std::lock_guard<std::mutex> guard(g_lock);
      const int i = FindTool(*tip, info);
      if (i < 0) return 0;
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
        tip->tools[i].text = Bounded(info->lpszText, kTooltipTextLimit);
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
      ShowWindow(hwnd, SW_HIDE);
      return 0;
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
