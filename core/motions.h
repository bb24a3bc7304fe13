// Motions: frame animations drawn from one strip image, shown by a splash window or an element
// behavior, advanced by a window timer at a given number of frames per second. A motion is a
// reference-counted "+VYRMOTION" record; every entry checks the record before touching it, and
// a timer whose motion is gone does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/runtime/records.h"
#include "platform/types.h"
#include "platform/user/user.h"

inline constexpr char kMotionTag[] = "+VYRMOTION";

struct VYRMOTION {
  TaggedObject header;  // "+VYRMOTION", serial 0
  int32_t references;   // changed only on the thread that shows the motion
  HWND window;          // the splash window showing it, or null
  UINT_PTR frameTimer;  // the thread timer, 0 when not running
  int32_t frameWidth, frameHeight;
  int32_t specifiedWidth, specifiedHeight;
  // The strip image (a bitmap of the skin layer) and its size in pixels, set by the loader.
  std::shared_ptr<void> image;
  int32_t imageWidth, imageHeight;
  double framesPerSecond;
  int32_t frameCount;
  int32_t frameInterval;  // ms
  int32_t currentFrame;
  DWORD lastFrameTick;
  int32_t playCount;
  int32_t stopFrame;  // shown after stopping; negative keeps the current frame
  bool stopOnLastFrame;
  bool playing;
  bool inversePlay;
  bool vertical;
};

// Flags of an image description.
constexpr DWORD VYRIMAGESPEC_CENTER = 0x1;

// Parses "path[, options]": the path (url() and quotes removed, macros expanded, resolved),
// up to four leading numbers of the options, the centre flag and, with the word "motion", a
// new motion (one reference) with its flags and its four numbers (frame width and height,
// frames per second, first frame). Gives 1; `motion` is null when none was asked for.
int VYRParseImageSpec(std::string* path, const char* spec, int32_t numbers[4], DWORD* flags, VYRMOTION** motion);

VYRMOTION* VYRMotionNew();
bool VYRMotionIsValid(const VYRMOTION* motion);
// One step of the frame rule: backwards with inverse play, wrapping at both ends.
void VYRMotionAdvanceFrame(VYRMOTION* motion);

// Splash motions.
int VYRMotionStartTimer(VYRMOTION* motion);
int VYRMotionAttachSplash(VYRMOTION* motion);
int VYRMotionDetachSplash(VYRMOTION* motion);
// The splash window's frame timer procedure.
void VYRMotionSplashStep(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);
// Detaches and drops a reference; the last one stops the timer and frees the record.
int VYRMotionRelease(VYRMOTION* motion);

// Motions of element behaviors: the behavior's own step (the painting layer's) runs on the
// frame timer with the behavior as data; stopping repaints the behavior.
struct VYRBehaviorMotion {
  void* behavior = nullptr;
  VYRMOTION* motion = nullptr;
  TIMERPROC step = nullptr;
  void (*repaint)(void* behavior) = nullptr;
};
void VYRBehaviorMotionCreate(VYRBehaviorMotion* holder, void* behavior, TIMERPROC step,
                             void (*repaint)(void* behavior));
int VYRBehaviorMotionRelease(VYRBehaviorMotion* holder);
int VYRMotionPlay(VYRBehaviorMotion* holder);
int VYRMotionRestartTimer(VYRBehaviorMotion* holder);
int VYRMotionStop(VYRBehaviorMotion* holder);
