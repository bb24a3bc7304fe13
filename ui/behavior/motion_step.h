// The frame step of an element behaviour's film strip, run by its frame timer: repaint, move
// one frame (backwards with inverse play), and at the end either stop (stop at last frame)
// or wrap. Records without frames, or without a frame rate, never step.
#pragma once

#include "core/motions.h"

// One timer tick at `now` (tick count). 1 when the frame moved, 0 when the tick came early
// or the motion cannot play.
int VYRMotionTimerStep(VYRBehaviorMotion* holder, DWORD now);
// The milliseconds between frames for a frame rate (truncated); 0 for a rate of 0 or less.
int32_t VYRMotionInterval(double framesPerSecond);
