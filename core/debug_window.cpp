// The debug output window. Lines arrive as WM_USER messages carrying a heap text that the
// window frees; the window keeps the last text of each row (headless drawing), so what a user
// would read can be checked.
#include "core/debug_window.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "core/globals.h"
#include "core/log.h"
#include "core/main_window.h"
#include "core/runtime/strings.h"
#include "core/runtime/system_helpers.h"
#include "core/system_integration.h"
#include "core/startup.h"
#include "core/window_classes.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/user/process_status.h"

namespace {

// Shows status lines in a popup window and keeps them readable for checks. PostDebugWindowLine
// formats a line on the heap and posts it, DebugProc takes ownership and stores it by row, and
// VYRCCDebugWindowRow reads it back, so a posted line becomes readable only after the window's
// messages are dispatched. VYRCCRefreshDebugStatus produces the standard rows from the startup
// time, which has to be set first for the uptime to mean anything. One mutex guards both the
// per-window state and that time.
constexpr const char* kDebugClass = "VYRCC Debug Output";

struct DebugState {
  // Row number to the text, without its marker, and whether it is bold.
  std::map<int, std::pair<std::string, bool>> rows;
  // Negative, as Windows font heights are when they give the character height: -12 is reported as
  // 12, and '+' makes it -13.
  int fontHeight = -12;
};

// Not recursive, so it must not be held while calling anything that can re-enter DebugProc.
std::mutex g_lock;
std::map<HWND, DebugState> g_windows;
SYSTEMTIME g_startup{};
bool g_startupSet = false;

LRESULT DebugProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      std::lock_guard<std::mutex> lock(g_lock);
      // Assigning a fresh state also clears whatever an earlier window with the same handle value
      // left behind.
      g_windows[hwnd] = DebugState{};
      return 0;
    }
    case WM_CHAR: {
      std::lock_guard<std::mutex> lock(g_lock);
      auto it = g_windows.find(hwnd);
      if (it != g_windows.end()) {
        if (wParam == '+') it->second.fontHeight -= 1;
        if (wParam == '-') it->second.fontHeight += 1;
      }
      return 0;
    }
    case WM_USER: {
      // Takes ownership before anything else, so the text is freed on every way out, even when the
      // window has no state. A WM_USER sent here must therefore carry a std::string made with new,
      // or null.
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
      if (!text) return 0;
      // The row is the low word; the column in the high word is not used for storing, so lines for
      // different columns of one row replace each other.
      int row = LOWORD(wParam);
      // A leading '!' marks a bold line and is stripped: "!Ready" is stored as "Ready" with the
      // flag set.
      bool bold = !text->empty() && (*text)[0] == '!';
      std::lock_guard<std::mutex> lock(g_lock);
      auto it = g_windows.find(hwnd);
      if (it != g_windows.end()) it->second.rows[row] = {bold ? text->substr(1) : *text, bold};
      return 0;
    }
    case WM_NCDESTROY: {
      // Lines still queued for this window own their texts; nobody else would free them.
      MSG pending;
      while (PeekMessageA(&pending, hwnd, WM_USER, WM_USER, PM_REMOVE)) {
        delete reinterpret_cast<std::string*>(pending.lParam);
      }
      // Locked only after the queue is drained, because PeekMessageA can deliver sent messages to
      // DebugProc, which would wait for this same mutex. Leaving the case releases it before the
      // common procedure runs.
      std::lock_guard<std::mutex> lock(g_lock);
      g_windows.erase(hwnd);
      break;
    }
    default:
      break;
  }
  return VYRCCCommonWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

void VYRCCSetStartupTime(const SYSTEMTIME& time) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_startup = time;
  g_startupSet = true;
}

HWND VYRCCShowDebugWindow(HWND parent) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DebugProc;
  wc.lpszClassName = kDebugClass;
  // The result is ignored because registering fails harmlessly once the class exists, as on the
  // second opening.
  RegisterClassExA(&wc);
  // The headless desktop's work area is 1024 x 768.
  const int workWidth = 1024, workBottom = 768;
  // Gives a window at 50, 468 that is 924 wide and 200 high.
  HWND w = CreateWindowExA(0, kDebugClass, "Debug Output", WS_POPUP, 50, workBottom - 300, workWidth - 100, 200,
                           parent, nullptr, nullptr, nullptr);
  if (w == nullptr) return nullptr;
  SetWindowTextA(w, "Base");
  ShowWindow(w, SW_SHOW);
  return w;
}

void VYRCCToggleDebugWindow(HWND parent) {
  // A reference to the global handle, so the assignments below update what VYRCCRefreshDebugStatus
  // sees. A handle whose window is already gone counts as closed, and a new window is opened.
  HWND& window = VYRGlobals().debugWindow;
  if (window != nullptr && IsWindow(window)) {
    SendMessageA(window, WM_CLOSE, 0, 0);
    window = nullptr;
    return;
  }
  window = VYRCCShowDebugWindow(parent);
}

// The throttle, when given, is the caller's tick of the last accepted line; a line within 100 ms
// of it is dropped, not delayed.
void PostDebugWindowLine(int column, DWORD* throttle, HWND window, int row, const char* format, ...) {
  if (window == nullptr || !IsWindow(window) || format == nullptr) return;
  if (throttle != nullptr) {
    DWORD now = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 20 gives 36,
    // so the line is dropped.
    if (static_cast<DWORD>(now - *throttle) < 100) return;
    *throttle = now;
  }
  char buf[1024];
  va_list args;
  va_start(args, format);
  // Longer lines are cut to 1023 characters.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  auto* text = new std::string(buf);
  // Column 1 and row 10 pack to 0x0001000A.
  WPARAM where = (static_cast<WPARAM>(column & 0xFFFF) << 16) | static_cast<WPARAM>(row & 0xFFFF);
  // A successful post hands the text to the window; otherwise it still belongs here and must be
  // freed.
  if (!PostMessageA(window, WM_USER, where, reinterpret_cast<LPARAM>(text))) delete text;
}

void VYRCCRefreshDebugStatus() {
  VYRCCGlobals& g = VYRGlobals();
  HWND w = g.debugWindow;
  if (g.signedExecutable || w == nullptr || !IsWindow(w)) return;
  SYSTEMTIME start{}, now{};
  {
    std::lock_guard<std::mutex> lock(g_lock);
    start = g_startup;
  }
  // Local time, so the startup time has to be local too, or the difference is off by the time
  // zone.
  GetLocalTime(&now);
  FILETIME a{}, b{};
  SystemTimeToFileTime(&start, &a);
  SystemTimeToFileTime(&now, &b);
  // File times count 100 ns units, so 25,000,000 units make 2 seconds. The comparison keeps a
  // clock set back before the start from wrapping the unsigned difference; it gives 0.
  uint64_t up = platform::FileTimeToU64(b) > platform::FileTimeToU64(a)
                    ? (platform::FileTimeToU64(b) - platform::FileTimeToU64(a)) / 10000000ull
                    : 0;
  char duration[64] = {0};
  if (!FormatDuration(static_cast<uint32_t>(up), duration, sizeof duration)) duration[0] = 0;
  char line[512];
  std::snprintf(line, sizeof line, "!%s - [STARTED] %02d/%02d/%04d - %02d:%02d:%02d - %s running...\r\n", "RELEASE",
                start.wDay, start.wMonth, start.wYear, start.wHour, start.wMinute, start.wSecond, duration);
  PostDebugWindowLine(0, nullptr, w, 0, "%s", line);
  const std::string location = platform::ToLowerAscii(VYRCCProcessPaths().executablePath);
  // The path goes in as an argument, not as part of the format, so a percent sign in it is printed
  // as it stands.
  PostDebugWindowLine(0, nullptr, w, 10, "!%s", ("VYRCC Location: \"" + location + "\"").c_str());
  PostDebugWindowLine(0, nullptr, w, 20, "!%s", VYRCCVersionBanner().c_str());
  // Row 30: what the process holds in memory, and what recycling allows it.
  PROCESS_MEMORY_COUNTERS counters{};
  // The binding check comes first so that the function is called only when it is bound. If either
  // fails, row 30 keeps its earlier text.
  if (IsRuntimeFunctionBound("PSAPI.DLL", "GetProcessMemoryInfo") &&
      GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    const RecycleSettings& recycle = ProcessRecycleSettings();
    // The last limit wins when positive, otherwise the configured one. A negative setting becomes
    // 0, since the cast to unsigned below would turn it into a huge size.
    int64_t limit = recycle.lastLimit > 0 ? recycle.lastLimit : std::max<int64_t>(recycle.limitBytes, 0);
    PostDebugWindowLine(0, nullptr, w, 30,
                        "VYRCC Heap Allocated: Process Working Set: %s, Process Virtual Memory: %s - Recycle: %s "
                        "every %dms",
                        FormatByteSize(counters.WorkingSetSize).c_str(), FormatByteSize(counters.PagefileUsage).c_str(),
                        FormatByteSize(static_cast<uint64_t>(limit)).c_str(), static_cast<int>(VYRCCRecycleInterval()));
  }
}

// False when the window has no state or the row was never written, and the outputs are then left
// as they were. Either output may be null.
bool VYRCCDebugWindowRow(HWND window, int row, std::string* text, bool* bold) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_windows.find(window);
  if (it == g_windows.end()) return false;
  auto r = it->second.rows.find(row);
  if (r == it->second.rows.end()) return false;
  if (text != nullptr) *text = r->second.first;
  if (bold != nullptr) *bold = r->second.second;
  return true;
}

// Reports the height with its sign reversed, or 0 for an unknown window.
int VYRCCDebugWindowFontHeight(HWND window) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_windows.find(window);
  return it == g_windows.end() ? 0 : -it->second.fontHeight;
}
