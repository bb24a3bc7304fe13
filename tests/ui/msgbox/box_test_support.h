// What the message box tests share: a box's controls by id, their pixels and places, and the
// hook that answers a box from its own thread before its loop runs.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "ui/msgbox/message_box.h"
#include "ui/window/window_record.h"

namespace vyr::ui::box_test {

// The first child of the box with this control id; null when none.
inline HWND Child(HWND box, int id) {
  struct S {
    int id;
    HWND found;
  } s{id, nullptr};
  EnumChildWindows(
      box,
      [](HWND child, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<S*>(p);
        if (GetWindowLongA(child, GWL_ID) == s->id && s->found == nullptr) s->found = child;
        return s->found == nullptr;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// A pixel of the window's surface; 0xDEADBEEF outside it.
inline uint32_t Pixel(HWND window, int x, int y) {
  int w = 0, h = 0;
  uint32_t* pixels = GetWindowSurface(window, &w, &h);
  if (!pixels || x < 0 || y < 0 || x >= w || y >= h) return 0xDEADBEEF;
  return pixels[y * w + x];
}

inline RECT WindowRectOf(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}

// A click on the button (its press and release).
inline void Press(HWND button) {
  PostMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

inline VYRMESSAGEBOX* RecordOfBox(HWND box) {
  return static_cast<VYRMESSAGEBOX*>(GetTopBaseWindow(box)->messageBox);
}

// Runs each box's input from the hook, on the box's own thread, before its loop.
class Input {
 public:
  explicit Input(std::function<void(HWND)> answer) {
    SetMessageBoxShownHook([this, answer](HWND box) {
      shown.push_back(box);
      answer(box);
    });
  }
  ~Input() { SetMessageBoxShownHook(nullptr); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  std::vector<HWND> shown;
};

}  // namespace vyr::ui::box_test
