// BeginPaint and EndPaint over the window layer's pending repaints: the DC draws into the
// window surface, clipped to the invalid area, which is validated.
#include "platform/error.h"
#include "platform/gdi/gdi_internal.h"

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (paint == nullptr || hwnd == nullptr || !IsWindow(hwnd)) return nullptr;
  *paint = PAINTSTRUCT{};
  RECT update{0, 0, 0, 0};
  if (!GetUpdateRect(hwnd, &update, FALSE)) GetClientRect(hwnd, &update);
  HDC dc = GetDC(hwnd);
  if (dc == nullptr) return nullptr;
  IntersectClipRect(dc, update.left, update.top, update.right, update.bottom);
  // The background goes first when the repaint asked for it; a window that does not erase it
  // leaves that to its paint (fErase).
  BOOL erase = FALSE;
  if (platform::user::UpdateWantsErase(hwnd)) erase = SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
  ValidateRect(hwnd, nullptr);
  paint->hdc = dc;
  paint->rcPaint = update;
  paint->fErase = erase;
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (paint == nullptr) return FALSE;
  return ReleaseDC(hwnd, paint->hdc) ? TRUE : FALSE;
}

HDC GetWindowDC(HWND hwnd) { return GetDC(hwnd); }

HDC GetDCEx(HWND hwnd, HRGN region, DWORD flags) {
  HDC dc = GetDC(hwnd);
  if (dc == nullptr || (flags & DCX_INTERSECTRGN) == 0) return dc;
  if (region == nullptr || ExtSelectClipRgn(dc, region, RGN_AND) == RGN_ERROR) {
    ReleaseDC(hwnd, dc);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return dc;
}
