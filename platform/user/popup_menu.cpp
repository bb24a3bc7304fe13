#include "platform/user/popup_menu.h"

#include <mutex>
#include <utility>

namespace platform::user {

namespace {

std::mutex& RunnerLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

PopupMenuRunner& Runner() {
  static auto* runner = new PopupMenuRunner;
  return *runner;
}

}  // namespace

void SetPopupMenuRunner(PopupMenuRunner runner) {
  std::lock_guard<std::mutex> guard(RunnerLock());
  Runner() = std::move(runner);
}

UINT RunPopupMenu(HWND owner, const std::vector<PopupMenuItem>& items, POINT screen) {
  PopupMenuRunner runner;
  {
    std::lock_guard<std::mutex> guard(RunnerLock());
    runner = Runner();
  }
  // The menu runs its own loop: the lock is not held while it shows.
  return runner ? runner(owner, items, screen) : 0;
}

}  // namespace platform::user
