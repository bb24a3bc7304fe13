// Parent, owner and top-level ancestor look-ups.
#include "ui/window/window_utilities.h"

namespace vyr::ui {

HWND GetParentNoDesktop(HWND window) {
  if (!IsWindow(window)) return nullptr;
  if (!(GetWindowLongA(window, GWL_STYLE) & WS_CHILD)) return nullptr;
  return GetParent(window);
}

HWND GetOwnerNoDesktop(HWND window) {
  if (!IsWindow(window)) return nullptr;
  if (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) return nullptr;
  return GetWindow(window, GW_OWNER);
}

HWND GetTopLevelAncestor(HWND window) {
  if (!IsWindow(window)) return nullptr;
  HWND current = window;
  while (GetWindowLongA(current, GWL_STYLE) & WS_CHILD) {
    HWND parent = GetParent(current);
    if (!parent) break;
    current = parent;
  }
  return current;
}

}  // namespace vyr::ui
