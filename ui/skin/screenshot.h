// Screenshots: the user drags a rectangle over a transparent capture window and the pixels of
// the screen under it become a bitmap; any bitmap can be written as a BMP file (ui/image).
#pragma once

#include "platform/gdi/gdi.h"

// The screen's pixels: the desktop presenter installs a source; without one nothing can be
// captured (the drag still runs and ends, giving no bitmap).
struct ScreenSource {
  HDC (*acquire)() = nullptr;
  void (*release)(HDC dc) = nullptr;
};
void SKINSetScreenSource(ScreenSource source);

// The drag of a capture, one message at a time (coordinates are screen coordinates: the
// capture window covers the screen from (0, 0)).
class ScreenCaptureDrag {
 public:
  enum class Step { Continue, Dispatch, Cancelled, Captured, Quit };
  explicit ScreenCaptureDrag(HDC screen) : screen_(screen) {}
  Step OnMessage(const MSG& msg);
  bool dragging() const { return dragging_; }
  const RECT& rect() const { return rect_; }

 private:
  void Flip();  // draws or erases the focus rectangle
  HDC screen_;
  bool dragging_ = false;
  POINT start_{0, 0};
  RECT rect_{0, 0, 0, 0};
};

// Runs the capture loop on the calling thread until a rectangle is dragged (its pixels as a
// bitmap owned by the caller), Escape is pressed outside a drag, or the thread is told to
// quit (the quit message is posted again). Null when nothing was captured.
HBITMAP SKINTakeScreenShot();
