/*
 * Builds a bitmap of a window by copying its window DC into a memory DC and then painting its
 * shown descendants over it. TakeWindowSnapshot checks the size, owns the DCs and releases them on
 * every path; DrawChildren recurses with the offset gathered so far. On success the bitmap passes
 * to the caller.
 */
#include "ui/window/window_snapshot.h"

namespace vyr::ui {
namespace {

// Copies the child's pixels, then those of its own shown children, at (x, y) of the snapshot.
void DrawChildren(HWND parent, HDC target, int x, int y) {
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r{};
    // Shown children, also of a window that is itself hidden now.
    if (!(GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE) || !GetWindowRect(child, &r)) continue;
    // From screen to the parent's client coordinates, so the offsets add up level by level.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) continue;
    if (HDC source = GetDC(child)) {
      BitBlt(target, x + r.left, y + r.top, width, height, source, 0, 0, SRCCOPY);
      ReleaseDC(child, source);
    }
    DrawChildren(child, target, x + r.left, y + r.top);
  }
}

}  // namespace

HBITMAP TakeWindowSnapshot(HWND window) {
  RECT r{};
  if (!IsWindow(window) || !GetWindowRect(window, &r)) return nullptr;
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return nullptr;
  HDC own = GetWindowDC(window);
  HDC memory = CreateCompatibleDC(own);
  HBITMAP bitmap = memory != nullptr ? CreateCompatibleBitmap(own, width, height) : nullptr;
  if (bitmap == nullptr) {
    if (memory != nullptr) DeleteDC(memory);
    if (own != nullptr) ReleaseDC(window, own);
    return nullptr;
  }
  HGDIOBJ previous = SelectObject(memory, bitmap);
  if (own != nullptr) BitBlt(memory, 0, 0, width, height, own, 0, 0, SRCCOPY);
  DrawChildren(window, memory, 0, 0);
  // The bitmap is taken out of the DC before the DC goes, because GDI cannot select a bitmap into
  // two DCs at once.
  SelectObject(memory, previous);
  DeleteDC(memory);
  if (own != nullptr) ReleaseDC(window, own);
  return bitmap;
}

}  // namespace vyr::ui
