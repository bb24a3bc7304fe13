// The capture loop. Key presses other than Escape never reach the application while the
// capture runs; a quit request is handed back to the thread's own loop.
#include "ui/skin/screenshot.h"

#include <algorithm>
#include <mutex>

#include "core/runtime/logging.h"
#include "platform/kernel.h"
#include "platform/user/input.h"

namespace {

// Function-local statics are built on first use, so installing a source from another file's static
// initialiser still finds a constructed mutex and record.
std::mutex& SourceLock() {
  static std::mutex m;
  return m;
}
ScreenSource& Source() {
  static ScreenSource s;
  return s;
}

constexpr const char* kCaptureClass = "VYRScreenCapture";

// The capture window paints nothing: the screen stays visible through it.
LRESULT CaptureWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    // Validating clears the update region. Without it the system would keep generating WM_PAINT
    // for this window.
    ValidateRect(hwnd, nullptr);
    return 0;
  }
  if (msg == WM_ERASEBKGND) return 1;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The int16_t casts keep the sign, which matters while the mouse is captured and can leave the
// window: lParam 0x0014FFFF gives (-1, 20), not (65535, 20).
POINT PointOf(LPARAM lParam) {
  return POINT{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
}

}  // namespace

void SKINSetScreenSource(ScreenSource source) {
  std::lock_guard<std::mutex> lock(SourceLock());
  Source() = source;
}

// DrawFocusRect inverts pixels, so a second call with the same rectangle restores them. Each
// change of rect_ during a drag therefore needs a Flip before it, to erase, and one after it, to
// draw.
void ScreenCaptureDrag::Flip() {
  if (screen_ != nullptr && !IsRectEmpty(&rect_)) DrawFocusRect(screen_, &rect_);
}

ScreenCaptureDrag::Step ScreenCaptureDrag::OnMessage(const MSG& msg) {
  switch (msg.message) {
    case WM_QUIT:
      return Step::Quit;
    case WM_KEYDOWN:
      if (msg.wParam == VK_ESCAPE) {
        // Escape during a drag drops just that drag and the capture goes on; a further Escape then
        // cancels it.
        if (!dragging_) return Step::Cancelled;
        Flip();
        dragging_ = false;
        rect_ = RECT{0, 0, 0, 0};
      }
      return Step::Continue;  // other keys are dropped
    case WM_LBUTTONDOWN:
      dragging_ = true;
      start_ = PointOf(msg.lParam);
      rect_ = RECT{start_.x, start_.y, start_.x, start_.y};
      return Step::Continue;
    case WM_MOUSEMOVE:
      if (dragging_) {
        Flip();
        POINT p = PointOf(msg.lParam);
        // Sorting the corners lets the drag run in any direction: from (50, 40) to (20, 90) gives
        // left 20, top 40, right 50, bottom 90.
        rect_ = RECT{std::min(start_.x, p.x), std::min(start_.y, p.y), std::max(start_.x, p.x), std::max(start_.y, p.y)};
        Flip();
      }
      return Step::Continue;
    case WM_LBUTTONUP:
      if (!dragging_) return Step::Continue;
      // The outline is erased before Captured is returned, or its inverted pixels would be copied
      // into the bitmap. rect_ keeps its value because the loop reads it next.
      Flip();
      dragging_ = false;
      return Step::Captured;
    default:
      return Step::Dispatch;
  }
}

HBITMAP SKINTakeScreenShot() {
  ScreenSource source;
  {
    // The pair is copied under the lock, so the DC is released by the source that gave it even if
    // another is installed meanwhile.
    std::lock_guard<std::mutex> lock(SourceLock());
    source = Source();
  }
  // Acquired before the capture window exists, so a source that takes a snapshot does not contain
  // that window.
  HDC screen = source.acquire != nullptr ? source.acquire() : nullptr;
  WNDCLASSA wc{};
  wc.lpfnWndProc = CaptureWindowProc;
  wc.lpszClassName = kCaptureClass;
  RegisterClassA(&wc);  // a second registration fails harmlessly
  int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  HWND window = CreateWindowExA(0, kCaptureClass, "", 0, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
  if (window != nullptr) {
    ShowWindow(window, 1);
    SetCapture(window);
  }
  ScreenCaptureDrag drag(screen);
  HBITMAP result = nullptr;
  MSG msg;
  for (;;) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == -1) {
      VYRCCLogMessage("*** CRITICAL: GetMessageExt: returned -1");
      break;
    }
    if (got == 0) msg.message = WM_QUIT;
    TranslateMessage(&msg);
    ScreenCaptureDrag::Step step = drag.OnMessage(msg);
    if (step == ScreenCaptureDrag::Step::Quit) {
      // The loop has consumed the quit message, so it is posted again with its exit code for the
      // caller's loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (step == ScreenCaptureDrag::Step::Cancelled) break;
    if (step == ScreenCaptureDrag::Step::Dispatch) {
      DispatchMessageA(&msg);
      continue;
    }
    if (step == ScreenCaptureDrag::Step::Captured) {
      const RECT& r = drag.rect();
      int w = r.right - r.left, h = r.bottom - r.top;
      // A click without movement gives a 0 x 0 rectangle, which ends the capture with a null
      // result.
      if (w > 0 && h > 0 && screen != nullptr) {
        result = CreateCompatibleBitmap(screen, w, h);
        if (result != nullptr) {
          HDC memory = CreateCompatibleDC(screen);
          HGDIOBJ old = SelectObject(memory, result);
          BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
          SelectObject(memory, old);
          DeleteDC(memory);
        }
      }
      break;
    }
  }
  if (window != nullptr) {
    ReleaseCapture();
    DestroyWindow(window);
  }
  if (screen != nullptr && source.release != nullptr) source.release(screen);
  return result;
}
