#include "ui/window/child_modal_sizer.h"

#include <mutex>
#include <utility>

namespace vyr::ui {
namespace {

std::mutex g_lock;
ChildModalSizer g_sizer;

}  // namespace

void SetChildModalSizer(ChildModalSizer sizer) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_sizer = std::move(sizer);
}

int SizeChildModalContents(HWND window) {
  ChildModalSizer sizer;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    sizer = g_sizer;
  }
  // Called without the lock held: the sizer moves windows, which report their own moves.
  return sizer && IsWindow(window) ? sizer(window) : 0;
}

}  // namespace vyr::ui
