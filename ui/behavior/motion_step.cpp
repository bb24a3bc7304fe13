// Film-strip stepping for element behaviours. The frame stays inside the strip whatever the
// play requests do: at the end it either stops (the stop call may leave other requests
// playing, then the strip wraps) or wraps.
#include "ui/behavior/motion_step.h"

#include <cmath>

int32_t VYRMotionInterval(double framesPerSecond) {
  if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond)) return 0;
  double ms = 1000.0 / framesPerSecond;
  return ms >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(ms);
}

int VYRMotionTimerStep(VYRBehaviorMotion* holder, DWORD now) {
  if (holder == nullptr || !VYRMotionIsValid(holder->motion)) return 0;
  VYRMOTION* m = holder->motion;
  // A strip without frames, or a motion without a frame rate, has nothing to show.
  if (m->frameCount <= 0 || m->frameInterval <= 0) return 0;
  DWORD elapsed = now - m->lastFrameTick;
  if (now < m->lastFrameTick) elapsed -= 1;  // the tick counter wrapped since the last step
  if (elapsed < static_cast<DWORD>(m->frameInterval)) return 0;
  if (holder->repaint != nullptr) holder->repaint(holder->behavior);
  bool atEnd;
  if (m->inversePlay) {
    atEnd = --m->currentFrame < 0;
  } else {
    atEnd = ++m->currentFrame > m->frameCount - 1;
  }
  if (atEnd) {
    if (m->stopOnLastFrame) {
      VYRMotionStop(holder);
    }
    // Still playing (no stop asked, or other play requests outstanding), or stopped without a
    // stop frame: the frame wraps so that it always names a frame of the strip.
    if (m->currentFrame < 0 || m->currentFrame > m->frameCount - 1) {
      m->currentFrame = m->inversePlay ? m->frameCount - 1 : 0;
    }
  }
  m->lastFrameTick = now;
  return 1;
}
