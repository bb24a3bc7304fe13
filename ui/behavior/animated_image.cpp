// Film strips of animated image behaviors over the shared motion record and its frame step.
#include "ui/behavior/animated_image.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "core/macros.h"
#include "core/runtime/strings.h"
#include "core/timers.h"
#include "package/vfs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "services/net/download_cache.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/motion_step.h"
#include "ui/behavior/painters.h"

namespace vyr::ui {
namespace {

bool IsRemoteImagePath(const std::string& path) {
  return path.rfind("//", 0) == 0 || platform::StartsWithNoCase(path, "http:") ||
         platform::StartsWithNoCase(path, "https:") || platform::StartsWithNoCase(path, "www.");
}

// Strips that arrived, by behavior id, until the behavior's thread takes them.
std::mutex g_arrivedLock;
// Allocated once and never deleted, so a download callback that runs during program exit still
// finds a live map. Callers hold g_arrivedLock for as long as they use the returned reference.
std::map<uint32_t, std::string>& Arrived() {
  static auto* arrived = new std::map<uint32_t, std::string>;
  return *arrived;
}

UINT RedrawBehaviorMessage() {
  static const UINT message = RegisterWindowMessageA("CMSG_REDRAWBEHAVIOR");
  return message;
}

}  // namespace

AnimatedImage::AnimatedImage(ElementBehavior* owner) : owner_(owner) {
  // The timer's data is the behavior's id, looked up again at every step.
  VYRBehaviorMotionCreate(&holder_, reinterpret_cast<void*>(static_cast<uintptr_t>(owner->Id())), &Step, &Repaint);
}

AnimatedImage::~AnimatedImage() { VYRBehaviorMotionRelease(&holder_); }

// A remote strip goes through here twice. The first call starts the download and leaves the image
// empty; DownloadArrived then fills localFile_ and calls again, and because the address now equals
// remoteUrl_, that pass loads the cached file instead of downloading anew.
void AnimatedImage::Load() {
  VYRMOTION* m = holder_.motion;
  if (!VYRMotionIsValid(m)) return;
  std::string text;
  bool fromAttribute = false;
  std::string path;
  if (owner_->TextProperty(u"VYRMotionImagePath", &text, &fromAttribute)) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    // Quotes are removed both around the whole value and inside the CSS wrapper, so url('a.png')
    // comes down to a.png.
    path = UnquoteString(StripCSSUrl(UnquoteString(TrimString(buffer.data()))));
    path = ExpandMacros(path, 2);
    package::VYRResolvePath(&path, nullptr);
  }
  if (IsRemoteImagePath(path)) {
    // Shown empty until the strip is in the cache; one download per address.
    if (path != remoteUrl_) {
      remoteUrl_ = path;
      localFile_.clear();
      // The callback captures copies of the id and window, not this or owner_, because the
      // behavior may be gone by the time the download ends.
      const uint32_t id = owner_->Id();
      const HWND window = owner_->ContainerWindow();
      StartDownloadToCache(
          path,
          [id, window](const std::string& localFile) {
            {
              std::lock_guard<std::mutex> guard(g_arrivedLock);
              Arrived()[id] = localFile;
            }
            // The behavior belongs to its window's thread: the strip is taken there.
            if (!PostMessageA(window, RedrawBehaviorMessage(), 0, static_cast<LPARAM>(id))) {
              std::lock_guard<std::mutex> guard(g_arrivedLock);
              // With no message on its way, nothing would come to collect the entry, so it is
              // taken out again.
              Arrived().erase(id);
            }
          },
          window);
    }
    path = localFile_.empty() ? std::string() : platform::LinuxToWindowsPath(localFile_);
  }
  image_ = path.empty() ? BitmapHandle() : SKINLoadImage(path, 0, nullptr);
  text = "V";
  owner_->TextProperty(u"VYRMotionOrientation", &text, &fromAttribute);
  // Only the first letter counts, in either case; anything other than H plays vertically.
  horizontal_ = platform::EqualsNoCase(text.substr(0, 1), "H");
  m->inversePlay = owner_->BoolProperty(u"VYRMotionInversePlay", false);
  m->currentFrame = owner_->IntProperty(u"VYRMotionFrame", 0);
  m->framesPerSecond = 0;
  if (owner_->TextProperty(u"VYRMotionFramesPerSecond", &text, &fromAttribute)) {
    m->framesPerSecond = std::strtod(text.c_str(), nullptr);
  }
  m->frameInterval = VYRMotionInterval(m->framesPerSecond);
  m->stopFrame = owner_->IntProperty(u"OnStopGoToFrame", -1);
  m->stopOnLastFrame = owner_->BoolProperty(u"AutoStopAtLastFrame", false);
  offsetX_ = owner_->IntProperty(u"OffsetX", 0);
  offsetY_ = owner_->IntProperty(u"OffsetY", 0);
  m->frameWidth = m->frameHeight = 0;
  if (owner_->TextProperty(u"VYRMotionFrameSize", &text, &fromAttribute)) {
    char* end = nullptr;
    m->frameWidth = static_cast<int32_t>(std::strtol(text.c_str(), &end, 10));
    // "64,48" gives width 64 and height 48. Parsing stops at the first non-digit, so "64" alone
    // leaves the height 0, and a vertical strip then has no frames.
    if (end != nullptr && *end == ',') m->frameHeight = static_cast<int32_t>(std::strtol(end + 1, nullptr, 10));
  }
  m->imageWidth = image_ ? image_->width : 0;
  m->imageHeight = image_ ? image_->height : 0;
  // Frames that fit the strip; none for a frame size of 0.
  m->frameCount = 0;
  // Integer division drops a partial frame at the end: a strip 650 wide with frames of 64 has 10
  // frames. Only the size along the strip's direction matters for the count.
  if (horizontal_ && m->frameWidth > 0) m->frameCount = m->imageWidth / m->frameWidth;
  if (!horizontal_ && m->frameHeight > 0) m->frameCount = m->imageHeight / m->frameHeight;
  if (m->currentFrame < 0 || m->currentFrame >= m->frameCount) m->currentFrame = 0;
}

void AnimatedImage::DownloadArrived(uint32_t behaviorId) {
  std::string localFile;
  {
    // The entry is moved out and the lock released before Load runs, since Load can start another
    // download whose callback takes this same non-recursive mutex.
    std::lock_guard<std::mutex> guard(g_arrivedLock);
    auto it = Arrived().find(behaviorId);
    if (it == Arrived().end()) return;
    localFile = std::move(it->second);
    Arrived().erase(it);
  }
  ElementBehavior* behavior = ElementBehavior::FromId(behaviorId);
  if (behavior == nullptr || behavior->Animation() == nullptr) return;
  behavior->Animation()->localFile_ = localFile;
  behavior->Animation()->Load();
  behavior->Invalidate();
}

void AnimatedImage::ReloadStopFrame() {
  VYRMOTION* m = holder_.motion;
  if (!VYRMotionIsValid(m)) return;
  m->stopFrame = owner_->IntProperty(u"OnStopGoToFrame", -1);
  // The default of -1 fails this range test and leaves the current frame alone. While the strip
  // plays, only the stored value changes.
  if (!m->playing && m->stopFrame >= 0 && m->stopFrame < m->frameCount) {
    m->currentFrame = m->stopFrame;
    owner_->Invalidate();
  }
}

int AnimatedImage::Play() { return VYRMotionPlay(&holder_); }

int AnimatedImage::Stop() {
  if (!VYRMotionIsValid(holder_.motion)) return 0;
  if (holder_.motion->playCount > 0) VYRMotionStop(&holder_);
  // A stop frame past the strip is not shown.
  VYRMOTION* m = holder_.motion;
  if (m->currentFrame < 0 || m->currentFrame >= m->frameCount) m->currentFrame = 0;
  return 1;
}

void AnimatedImage::Paint(HDC dc, int width, int height) {
  const VYRMOTION* m = holder_.motion;
  // A frame count of 0 covers a missing image, a strip still downloading and a frame size of 0;
  // nothing is drawn in those cases.
  if (!VYRMotionIsValid(m) || m->frameCount <= 0) return;
  const RECT rect{0, 0, width, height};
  PaintFilmFrame(dc, rect, rect, image_, horizontal_, m->currentFrame, m->frameWidth, m->frameHeight, offsetX_, offsetY_);
}

void AnimatedImage::Step(HWND, UINT, UINT_PTR id, DWORD now) {
  const uint32_t behaviorId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(VYRGetW32TimerData(nullptr, id)));
  ElementBehavior* behavior = ElementBehavior::FromId(behaviorId);
  if (behavior == nullptr || behavior->Animation() == nullptr) return;
  VYRMotionTimerStep(&behavior->Animation()->holder_, now);
}

// The pointer argument carries the behavior's id as set in the constructor, not an address, so it
// must never be dereferenced.
void AnimatedImage::Repaint(void* behavior) {
  if (ElementBehavior* b = ElementBehavior::FromId(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(behavior)))) {
    b->Invalidate();
  }
}

}  // namespace vyr::ui
