#include "ui/window/window_events.h"

#include <mutex>

#include "ui/window/window_closing.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

std::mutex g_lock;
WindowEventSink g_sink;

int Raise(HWND target, const char* event, const std::vector<WindowEventArg>& args, DWORD flags) {
  WindowEventSink sink;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    sink = g_sink;
  }
  return sink ? sink(target, event, args, flags) : kActionNoHandler;
}

// The arguments of WM_MOVE (signed halves, then the extra word) or WM_SIZE (unsigned halves,
// then the size type); empty for any other message.
std::vector<WindowEventArg> MoveSizeArguments(UINT message, WPARAM wParam, LPARAM lParam, bool moveWithWParam) {
  const auto low = static_cast<uint16_t>(lParam & 0xFFFF);
  const auto high = static_cast<uint16_t>((lParam >> 16) & 0xFFFF);
  if (message == WM_MOVE) {
    std::vector<WindowEventArg> args{int32_t{static_cast<int16_t>(low)}, int32_t{static_cast<int16_t>(high)}};
    if (moveWithWParam) args.emplace_back(static_cast<int32_t>(wParam));
    return args;
  }
  if (message == WM_SIZE) return {int32_t{low}, int32_t{high}, static_cast<int32_t>(wParam)};
  return {};
}

}  // namespace

void SetWindowEventSink(WindowEventSink sink) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_sink = std::move(sink);
}

HWND FindBrowserHostChild(HWND window) {
  if (!IsWindow(window)) return nullptr;
  for (HWND c = GetWindow(window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (GetWindowLongA(c, GWL_ID) == kBrowserHostControlId) return c;
  }
  return nullptr;
}

int RaiseWindowEvent(HWND window, const char* event, const std::vector<WindowEventArg>& args, DWORD deliveryFlags) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record)) return kActionNoHandler;
  HWND host = FindBrowserHostChild(record->window);
  if (host == nullptr) return kActionNoHandler;
  return Raise(host, event, args, deliveryFlags);
}

bool FireWindowMoveSizeEvents(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_MOVE && message != WM_SIZE) return false;
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record) || record->window != window) return false;
  HWND host = FindBrowserHostChild(window);
  if (host == nullptr) return false;
  Raise(host, message == WM_MOVE ? "VYROnWindowMoved" : "VYROnWindowSized",
        MoveSizeArguments(message, wParam, lParam, false), kEventQueued);
  return true;
}

bool FireContainerMoveSizeEvents(HWND hostChild, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_MOVE && message != WM_SIZE) return false;
  if (!IsWindow(hostChild) || GetWindowLongA(hostChild, GWL_ID) != kBrowserHostControlId) return false;
  if (!IsBaseWindowHandleValid(GetTopBaseWindow(hostChild))) return false;
  Raise(hostChild, message == WM_MOVE ? "VYROnContainerMoved" : "VYROnContainerSized",
        MoveSizeArguments(message, wParam, lParam, true), kEventQueued);
  return true;
}

}  // namespace vyr::ui
