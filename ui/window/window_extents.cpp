#include "ui/window/window_extents.h"

#include <mutex>

namespace vyr::ui {
namespace {

void Put(const SkinIntPair& pair, POINT* field) {
  if (pair.first != -1) field->x = pair.first;
  if (pair.second != -1) field->y = pair.second;
}

// The largest size a window may be given: the largest surface the window layer makes.
constexpr LONG kMaxTrack = 8192;

}  // namespace

int SetSkinExtents(VYRBASESKIN* skin, const WindowExtents& e) {
  if (skin == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  skin->extentsMaxSize = SkinIntPair{e.values[0], e.values[1]};
  skin->extentsMaxPosition = SkinIntPair{e.values[2], e.values[3]};
  skin->extentsMaxTracking = SkinIntPair{e.values[4], e.values[5]};
  skin->extentsMinTracking = SkinIntPair{e.values[6], e.values[7]};
  return 1;
}

int AnswerMinMaxInfo(VYRBASESKIN* skin, MINMAXINFO* info) {
  if (skin == nullptr || info == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  // The system's values (the screen's work area for the maximised place) stay where the skin
  // sets nothing.
  Put(skin->extentsMaxSize, &info->ptMaxSize);
  Put(skin->extentsMaxPosition, &info->ptMaxPosition);
  Put(skin->extentsMaxTracking, &info->ptMaxTrackSize);
  if (info->ptMaxTrackSize.x > kMaxTrack) info->ptMaxTrackSize.x = kMaxTrack;
  if (info->ptMaxTrackSize.y > kMaxTrack) info->ptMaxTrackSize.y = kMaxTrack;
  // The least size: the skin's, else its first layer's picture (a frame is never cut).
  if (skin->layerCount > 0) {
    const SkinImage& image = skin->layers[0].image;
    const BitmapHandle& bitmap = image.bitmap;
    info->ptMinTrackSize = POINT{bitmap ? bitmap->width : image.width, bitmap ? bitmap->height : image.height};
  }
  Put(skin->extentsMinTracking, &info->ptMinTrackSize);
  return 1;
}

void KeepWithinWindowExtents(HWND window, WINDOWPOS* pos) {
  if (pos == nullptr || (pos->flags & SWP_NOSIZE)) return;
  MINMAXINFO info{};
  if (platform::user::QueryMinMaxInfo(window, &info)) platform::user::ClampToTrackSize(window, info, &pos->cx, &pos->cy);
}

}  // namespace vyr::ui
