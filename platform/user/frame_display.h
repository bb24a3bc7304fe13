// What the cursor and frame files ask of the display, when one is in use: the presenter
// installs these when it connects and takes them away when it stops. Unset, they do nothing.
#pragma once

#include <atomic>

#include "platform/user/user.h"

namespace platform::user {

struct FrameDisplayHooks {
  // Shows the glyph of the X cursor font over the presented windows.
  std::atomic<void (*)(int glyph)> showCursor{nullptr};
  // Asks the window manager for the user's attention to the window, or stops asking.
  std::atomic<void (*)(HWND hwnd, bool on)> demandAttention{nullptr};
  // The window's big or small icon was set: the desktop's picture of it is made again.
  std::atomic<void (*)(HWND hwnd)> iconChanged{nullptr};
};
FrameDisplayHooks& FrameDisplay();

}  // namespace platform::user
