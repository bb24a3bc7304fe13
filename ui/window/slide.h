// Windows that slide: a window moves and resizes to a target rectangle in steps over a short
// time, normally as a snapshot inside a blank popup while the real window stays hidden until
// the popup has arrived. Four ready-made moves slide windows out of the screen or bring a
// notification window into the bottom-right corner with a small overshoot.
#pragma once

#include <functional>

#include "platform/user/user.h"

namespace vyr::ui {

// Slide flags.
constexpr UINT kSlideLayOutFirst = 0x1;      // lay the window out at its target size off screen first
constexpr UINT kSlideSlower = 0x4;           // the computed duration times 1.5
constexpr UINT kSlideExactDuration = 0x8;    // exactly the given duration
constexpr UINT kSlideTopmost = 0x10;         // "TOPMOST" on the window and the popup
constexpr UINT kSlideDirect = 0x20;          // move the window itself: no popup, no snapshot
constexpr UINT kSlidePumpMessages = 0x80;    // let pending messages run between steps
constexpr UINT kSlideNoOptimize = 0x80000000;  // the popup always shows the snapshot's top-left

// How long a slide from S to T takes (ms): the change of width, kept between 175 and 400 ms,
// times 1.5 when slower, never above the cap (0: 1000); exactly the cap with kSlideExactDuration.
DWORD SlideDuration(DWORD capMs, UINT flags, const RECT& from, const RECT& to);

// What runs between two steps; the default sleeps 10 ms. Tests step a manual clock instead.
using SlideStepWait = std::function<void()>;
void SetSlideStepWait(SlideStepWait wait);

// Moves `moving` from `from` to `to` (screen rectangles) step by step after `insertAfter`;
// the window of `record` gets its skin's region again whenever the size changes. Ends at `to`.
int AnimateWindowMove(HWND moving, HWND record, HWND insertAfter, DWORD capMs, UINT flags, const RECT& from,
                      const RECT& to);
// Slides the window to `to`, through a snapshot popup unless kSlideDirect; the window is shown
// at `to` at the end.
int ShowSlideWindow(HWND window, const RECT& to, HWND insertAfter, DWORD capMs, UINT flags);

int SlideWindowOutDown(HWND window, UINT flags);
int SlideWindowOutRight(HWND window, UINT flags);
int SlideWindowInFromBottom(HWND window, UINT flags);
int SlideWindowInFromRight(HWND window, UINT flags);

}  // namespace vyr::ui
