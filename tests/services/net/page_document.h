// A page document for the network object tests: like the package tests' document, but its
// window runs the script calls that other threads post to it (ready states, handlers).
#pragma once

#include "script/deliver.h"
#include "script_test_util.h"

namespace vyr::services::net_test {

inline LRESULT PageWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (VYRHandleInvokeInterfaceMessage(hwnd, msg, wParam, lParam)) return 0;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

inline HWND MakePageWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PageWindowProc;
    wc.lpszClassName = "VYRNetTestPage";
    RegisterClassA(&wc);
    registered = true;
  }
  return CreateWindowExA(0, "VYRNetTestPage", "page", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// The package tests' document over a window that runs posted script calls.
class PageDocument : public vyr::package::script_test::Document {
 public:
  PageDocument() : Document(MakePageWindow()) {}
};

}  // namespace vyr::services::net_test
