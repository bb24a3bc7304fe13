/*
 * Registers the "STATIC" window class once, with a procedure that answers WM_PAINT by an empty
 * BeginPaint/EndPaint pair, which validates the window so that the message does not repeat, and
 * leaves the rest to DefWindowProcA.
 */
#include "platform/window/static_control.h"

#include <mutex>

#include "platform/gdi/gdi.h"

namespace platform::window {
namespace {

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

void RegisterStaticControlClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = StaticProc;
    wc.lpszClassName = "STATIC";
    RegisterClassA(&wc);
  });
}

}  // namespace platform::window
