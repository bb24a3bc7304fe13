#include "ui/window/window_events.h"

#include <mutex>

#include "ui/window/window_closing.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

std::mutex g_lock;
WindowEventSink g_sink;

constexpr DWORD kQueued = 0x1;

HWND FindHostChild(HWND window) {
  for (HWND c = GetWindow(window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (GetWindowLongA(c, GWL_ID) == kBrowserHostControlId) return c;
  }
  return nullptr;
}

void Raise(HWND target, const char* event, std::vector<int32_t> args) {
  WindowEventSink sink;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    sink = g_sink;
  }
  if (sink) sink(target, event, args, kQueued);
}

// The arguments of WM_MOVE (signed halves, then the extra word) or WM_SIZE (unsigned halves,
// then the size type); empty for any other message.
std::vector<int32_t> MoveSizeArguments(UINT message, WPARAM wParam, LPARAM lParam, bool moveWithWParam) {
  const auto low = static_cast<uint16_t>(lParam & 0xFFFF);
  const auto high = static_cast<uint16_t>((lParam >> 16) & 0xFFFF);
  if (message == WM_MOVE) {
    std::vector<int32_t> args{static_cast<int16_t>(low), static_cast<int16_t>(high)};
    if (moveWithWParam) args.push_back(static_cast<int32_t>(wParam));
    return args;
  }
  if (message == WM_SIZE) return {low, high, static_cast<int32_t>(wParam)};
  return {};
}

}  // namespace

void SetWindowEventSink(WindowEventSink sink) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_sink = std::move(sink);
}

bool FireWindowMoveSizeEvents(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_MOVE && message != WM_SIZE) return false;
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record) || record->window != window) return false;
  HWND host = FindHostChild(window);
  if (host == nullptr) return false;
  Raise(host, message == WM_MOVE ? "VYROnWindowMoved" : "VYROnWindowSized",
        MoveSizeArguments(message, wParam, lParam, false));
  return true;
}

bool FireContainerMoveSizeEvents(HWND hostChild, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_MOVE && message != WM_SIZE) return false;
  if (!IsWindow(hostChild) || GetWindowLongA(hostChild, GWL_ID) != kBrowserHostControlId) return false;
  if (!IsBaseWindowHandleValid(GetTopBaseWindow(hostChild))) return false;
  Raise(hostChild, message == WM_MOVE ? "VYROnContainerMoved" : "VYROnContainerSized",
        MoveSizeArguments(message, wParam, lParam, true));
  return true;
}

}  // namespace vyr::ui
