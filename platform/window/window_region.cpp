#include "platform/window/window_region.h"

#include <vector>

#include "platform/error.h"

namespace {

constexpr int kNoRegion = 0;  // ERROR

}  // namespace

int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw) {
  if (hwnd == nullptr || !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::vector<RECT> shape;
  if (region != nullptr) {
    RECT box{};
    if (GetRgnBox(region, &box) == RGN_ERROR) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    shape = gdi::RegionRects(region);
    // A region with nothing in it hides the whole window; an empty shape list would mean no
    // region at all, so it is kept as one empty rectangle.
    if (shape.empty()) shape.push_back(RECT{0, 0, 0, 0});
  }
  if (!platform::user::SetWindowShape(hwnd, shape)) return 0;
  // The system owns the region now; the window keeps only its rectangles.
  if (region != nullptr) DeleteObject(region);
  if (redraw) InvalidateRect(hwnd, nullptr, TRUE);
  return 1;
}

int GetWindowRgn(HWND hwnd, HRGN region) {
  std::vector<RECT> shape;
  if (!platform::user::GetWindowShape(hwnd, &shape)) return kNoRegion;
  RECT box{};
  if (region == nullptr || GetRgnBox(region, &box) == RGN_ERROR) {
    SetLastError(ERROR_INVALID_HANDLE);
    return kNoRegion;
  }
  if (shape.empty()) return kNoRegion;
  SetRectRgn(region, 0, 0, 0, 0);
  int result = NULLREGION;
  for (const RECT& r : shape) {
    if (r.right <= r.left || r.bottom <= r.top) continue;
    HRGN part = CreateRectRgnIndirect(&r);
    result = CombineRgn(region, region, part, RGN_OR);
    DeleteObject(part);
  }
  return result;
}
