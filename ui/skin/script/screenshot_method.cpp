// The composed screen and the screenshot method (see screenshot_method.h).
#include "ui/skin/script/screenshot_method.h"

#include <mutex>
#include <vector>

#include "platform/user/input.h"
#include "platform/user/user.h"
#include "services/methods/input_methods.h"
#include "ui/image/image.h"
#include "ui/skin/screenshot.h"

namespace {

// What a composed DC needs for its release: the bitmap drawn on, and the object it displaced,
// which must be selected back before the bitmap can be deleted.
struct ComposedScreen {
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
};

// The bitmap each composed screen DC holds, so that releasing the DC frees it too.
std::mutex gComposedLock;
// Shared by composing and releasing; use the list with gComposedLock held.
std::vector<std::pair<HDC, ComposedScreen>>& Composed() {
  static std::vector<std::pair<HDC, ComposedScreen>> list;
  return list;
}

}  // namespace

HDC SKINComposeScreen() {
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  if (width <= 0 || height <= 0) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height makes the rows run top-down, so bits starts at the screen's top-left pixel
  // instead of its bottom row.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) {
    DeleteDC(dc);
    return nullptr;
  }
  HGDIOBJ previous = SelectObject(dc, bitmap);
  // On a display the screen is what the display shows, other programs' windows included.
  if (platform::user::PresenterActive() &&
      platform::user::PresenterReadScreen(0, 0, width, height, static_cast<uint32_t*>(bits))) {
    std::lock_guard<std::mutex> lock(gComposedLock);
    Composed().push_back({dc, {bitmap, previous}});
    return dc;
  }
  RECT all{0, 0, width, height};
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  FillRect(dc, &all, black);
  DeleteObject(black);
  // Windows are enumerated topmost first; the screen is built from the bottom up.
  std::vector<HWND> windows;
  EnumWindows(
      [](HWND h, LPARAM list) {
        // Hidden and minimised windows are left out. The callback returns TRUE so that the
        // enumeration goes on to the end.
        if (IsWindowVisible(h) && !IsIconic(h)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    RECT r{};
    if (!GetWindowRect(*it, &r) || r.right <= r.left || r.bottom <= r.top) continue;
    HDC source = GetWindowDC(*it);
    if (source == nullptr) continue;
    // A window DC has its origin at the window's outer corner, frame included, so (0, 0) there
    // lands on (r.left, r.top) of the screen.
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, source, 0, 0, SRCCOPY);
    ReleaseDC(*it, source);
  }
  std::lock_guard<std::mutex> lock(gComposedLock);
  Composed().push_back({dc, {bitmap, previous}});
  return dc;
}

// A DC that is not in the list is left alone, so a null or already released one does nothing.
// Erasing the entry is what makes a second release harmless.
void SKINReleaseComposedScreen(HDC dc) {
  std::lock_guard<std::mutex> lock(gComposedLock);
  auto& list = Composed();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->first != dc) continue;
    SelectObject(dc, it->second.previous);
    DeleteObject(it->second.bitmap);
    DeleteDC(dc);
    list.erase(it);
    return;
  }
}

int SKINSaveScreenshot(const std::string& path) {
  HBITMAP bitmap = SKINTakeScreenShot();
  if (bitmap == nullptr) return 303;
  const int saved = SaveBitmapFile(bitmap, path);
  DeleteObject(bitmap);
  // SaveBitmapFile reports success as 1, which script sees as 0.
  return saved == 1 ? 0 : 2;
}

void SKINInstallScreenshotMethod() {
  // Acquire and release are installed as a pair because the release depends on the list filled by
  // the compose step. The hook set is read before it is written so that other installers' entries
  // survive.
  SKINSetScreenSource({SKINComposeScreen, SKINReleaseComposedScreen});
  VYRCCImageHooks hooks = VYRCCGetImageHooks();
  hooks.takeScreenshot = SKINSaveScreenshot;
  VYRCCSetImageHooks(hooks);
}
