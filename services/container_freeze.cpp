// The frozen painting of a page window ("FreezeUI" and "UnfreezeUI" of the container object):
// the picture the window shows is copied into a bitmap, kept as the window property
// "PAINTING::FROZEN", and the window's painting shows only that bitmap while the page changes
// behind it. The window is subclassed while frozen; a procedure that another subclass put on
// top of ours is never torn out, ours then only passes messages on. Runs on the window's thread.
#include <map>
#include <mutex>

#include "core/browser_features.h"
#include "platform/gdi/gdi.h"
#include "platform/user/user.h"
#include "services/container_object.h"

namespace {

struct FrozenWindow {
  WNDPROC saved = nullptr;  // the procedure ours passes messages to
  HBITMAP picture = nullptr;  // null once thawed
  int width = 0, height = 0;
};

std::mutex gLock;
std::map<HWND, FrozenWindow>& Frozen() {
  static std::map<HWND, FrozenWindow> frozen;
  return frozen;
}

LRESULT FrozenProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Copies what the window shows now (its whole surface) into a new bitmap.
HBITMAP CapturePicture(HWND window, int* width, int* height) {
  RECT client{};
  if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) return nullptr;
  HDC screen = GetWindowDC(window);
  if (!screen) return nullptr;
  HBITMAP picture = CreateCompatibleBitmap(screen, client.right, client.bottom);
  HDC memory = picture ? CreateCompatibleDC(screen) : nullptr;
  if (memory) {
    HGDIOBJ old = SelectObject(memory, picture);
    BitBlt(memory, 0, 0, client.right, client.bottom, screen, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
  } else if (picture) {
    DeleteObject(picture);
    picture = nullptr;
  }
  ReleaseDC(window, screen);
  *width = client.right;
  *height = client.bottom;
  return picture;
}

// Paints the frozen picture into the invalid part of the window; false when it is not frozen.
bool PaintFrozen(HWND window) {
  HBITMAP picture;
  int width, height;
  {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = Frozen().find(window);
    if (it == Frozen().end() || !it->second.picture) return false;
    picture = it->second.picture;
    width = it->second.width;
    height = it->second.height;
  }
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window, &paint);
  if (dc) {
    HDC memory = CreateCompatibleDC(dc);
    if (memory) {
      HGDIOBJ old = SelectObject(memory, picture);
      BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
      SelectObject(memory, old);
      DeleteDC(memory);
    }
  }
  EndPaint(window, &paint);
  return true;
}

LRESULT FrozenProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC saved = nullptr;
  {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = Frozen().find(window);
    if (it != Frozen().end()) saved = it->second.saved;
  }
  if (message == WM_PAINT && PaintFrozen(window)) return 0;
  if (message == WM_ERASEBKGND && GetPropA(window, kFrozenPaintingProperty)) return 1;
  if (message == WM_NCDESTROY) {
    HBITMAP picture = nullptr;
    {
      std::lock_guard<std::mutex> guard(gLock);
      auto it = Frozen().find(window);
      if (it != Frozen().end()) {
        picture = it->second.picture;
        Frozen().erase(it);
      }
    }
    if (picture) {
      RemovePropA(window, kFrozenPaintingProperty);
      DeleteObject(picture);
    }
  }
  return saved ? CallWindowProcA(saved, window, message, wParam, lParam) : DefWindowProcA(window, message, wParam, lParam);
}

// The browser's embedding window, hidden while frozen (windows of this host have none).
void ShowEmbedding(HWND window, bool show) {
  if (HWND embedding = FindShellEmbeddingWindow(window)) {
    SetWindowPos(embedding, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

}  // namespace

bool VYRFreezeWindowPainting(HWND window) {
  if (!IsWindow(window)) return false;
  int width = 0, height = 0;
  HBITMAP picture = CapturePicture(window, &width, &height);
  if (!picture) return false;
  HBITMAP replaced = nullptr;
  bool subclass = false;
  {
    std::lock_guard<std::mutex> guard(gLock);
    auto [it, added] = Frozen().try_emplace(window);
    replaced = it->second.picture;  // frozen again: the newer picture
    it->second.picture = picture;
    it->second.width = width;
    it->second.height = height;
    subclass = added;
  }
  if (replaced) DeleteObject(replaced);
  if (subclass) {
    WNDPROC saved = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC));
    {
      std::lock_guard<std::mutex> guard(gLock);
      Frozen()[window].saved = saved;
    }
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FrozenProcedure));
  }
  SetPropA(window, kFrozenPaintingProperty, picture);
  ShowEmbedding(window, false);
  return true;
}

bool VYRUnfreezeWindowPainting(HWND window) {
  if (!IsWindow(window)) return false;
  HBITMAP picture = nullptr;
  WNDPROC saved = nullptr;
  bool unhook = false;
  {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = Frozen().find(window);
    if (it == Frozen().end()) return true;
    picture = it->second.picture;
    it->second.picture = nullptr;
    saved = it->second.saved;
    // Ours is taken out only while it is still the window's procedure.
    unhook = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC)) == &FrozenProcedure;
    if (unhook) Frozen().erase(it);
  }
  if (unhook) SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(saved));
  if (picture) {
    RemovePropA(window, kFrozenPaintingProperty);
    DeleteObject(picture);
  }
  ShowEmbedding(window, true);
  // The page is shown again as it now stands.
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
  return true;
}
