// The film strip of a "VYRAnimatedImage" behavior: the strip image and frame layout read from
// the element's "VYRMotion..." properties, the motion that plays it at its frames per second
// on a thread timer (script's "VYRPlay" and "VYRStop"), the frame shown after a stop, and the
// current frame painted over the element. The timer names the behavior by its id, so a timer
// that outlives its behavior finds nothing. A strip on a web server is fetched into the cache
// in the background and shown when it has arrived.
#pragma once

#include <cstdint>
#include <string>

#include "core/motions.h"
#include "platform/gdi/gdi.h"
#include "ui/image/image.h"

namespace vyr::ui {

class ElementBehavior;

class AnimatedImage {
 public:
  explicit AnimatedImage(ElementBehavior* owner);
  ~AnimatedImage();
  AnimatedImage(const AnimatedImage&) = delete;
  AnimatedImage& operator=(const AnimatedImage&) = delete;

  // Reads the strip's properties and loads its image.
  void Load();
  // "OnStopGoToFrame" changed: the new stop frame, shown at once when the strip is not playing.
  void ReloadStopFrame();
  // 1 when the motion exists (script's answer 0), else 0 (answer 2).
  int Play();
  int Stop();
  void Paint(HDC dc, int width, int height);
  const VYRMOTION* Motion() const { return holder_.motion; }
  // The container's window heard that a behavior's strip arrived ("CMSG_REDRAWBEHAVIOR" with
  // the behavior's id): the strip is loaded from the cache and painted.
  static void DownloadArrived(uint32_t behaviorId);

 private:
  static void Step(HWND window, UINT message, UINT_PTR id, DWORD now);
  static void Repaint(void* behavior);
  ElementBehavior* owner_;
  VYRBehaviorMotion holder_;
  BitmapHandle image_;
  std::string remoteUrl_;  // the strip's web address, once a download of it started
  std::string localFile_;  // where it arrived in the cache; empty while it downloads
  bool horizontal_ = false;
  int32_t offsetX_ = 0, offsetY_ = 0;
};

}  // namespace vyr::ui
