// Joining the input of container windows' threads (see input_attach.h).
#include "ui/window/input_attach.h"

#include "platform/kernel.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

// A null window stands for the calling thread; a handle that is no window gives 0.
DWORD ThreadOf(HWND window) {
  return window ? GetWindowThreadProcessId(window, nullptr) : GetCurrentThreadId();
}

}  // namespace

int DetachThreadInputs(HWND a, HWND b) {
  if (b == nullptr || !IsWindow(b)) return 1;
  const DWORD mine = ThreadOf(a), theirs = ThreadOf(b);
  // A thread cannot be attached to itself, so equal threads are passed over.
  if (mine != 0 && theirs != 0 && mine != theirs) AttachThreadInput(mine, theirs, FALSE);
  return 1;
}

int AttachWindowInput(HWND a, HWND b, bool attach) {
  BaseWindowHandle record = GetTopBaseWindow(a ? a : GetActiveWindow());
  if (!IsBaseWindowHandleValid(record)) return 0;
  // A record remembers one partner, so the earlier one is detached before another is joined.
  if (record->inputAttached != nullptr) {
    DetachThreadInputs(a, record->inputAttached);
    record->inputAttached = nullptr;
  }
  if (b == nullptr || !IsWindow(b)) return 1;
  const DWORD mine = ThreadOf(a), theirs = ThreadOf(b);
  // The partner is stored only after a successful attach, so a later detach matches a join that
  // happened.
  if (mine != theirs && AttachThreadInput(mine, theirs, attach ? TRUE : FALSE) && attach) {
    record->inputAttached = b;
  }
  return 1;
}

}  // namespace vyr::ui
