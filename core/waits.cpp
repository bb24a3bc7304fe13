// The loops and the pumping waits. A WM_QUIT met inside a nested loop or a wait is posted
// again, so every enclosing loop ends too. Elapsed times are 32-bit tick differences, correct
// across the wrap of the tick count.
#include "core/waits.h"

#include <algorithm>
#include <atomic>

#include "core/globals.h"
#include "core/runtime/logging.h"
#include "platform/error.h"
#include "platform/kernel.h"
#include "platform/time.h"

namespace {
std::atomic<VYRPreTranslateFn> g_preTranslate{nullptr};

bool HandleUsable(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD saved = GetLastError();
  bool ok = platform::WaitableFromHandle(h) != nullptr;
  SetLastError(saved);
  return ok;
}
}  // namespace

void VYRSetPreTranslateFilter(VYRPreTranslateFn filter) { g_preTranslate = filter; }
bool VYRPreTranslateFilterInstalled() { return g_preTranslate != nullptr; }

BOOL PreTranslateContainerMessage(HWND filter, MSG* msg) {
  VYRPreTranslateFn fn = g_preTranslate.load();
  return fn != nullptr ? fn(filter, msg) : TRUE;
}

BOOL GetMessageExt(BOOL result) {
  if (result == -1) {
    VYRCCLogMessage("*** CRITICAL: GetMessageExt: returned -1");
    return 0;
  }
  return result;
}

void PumpOneMessage(MSG* msg, HWND filter) {
  if (PreTranslateContainerMessage(filter, msg)) {
    TranslateMessage(msg);
    DispatchMessageA(msg);
  }
}

// Takes the next message for a loop; false when the loop must end: on a failed read, or on
// WM_QUIT, which is posted again so that the enclosing loop ends too.
static bool NextLoopMessage(MSG* msg) {
  BOOL r = GetMessageA(msg, nullptr, 0, 0);
  if (r == -1) {
    VYRCCLogMessage("*** CRITICAL: GetMessageExt: returned -1");
    return false;
  }
  if (r == 0) {
    PostQuitMessage(static_cast<int>(msg->wParam));
    return false;
  }
  return true;
}

int RunMessageLoop(HWND window, VYRWindowList* list) {
  if (list == nullptr && window != nullptr) {
    SetPropA(window, "POSTQUITONDESTROY", reinterpret_cast<HANDLE>(1));
  }
  HWND filter = window;
  bool quitPosted = false;
  MSG msg{};
  for (;;) {
    if (!NextLoopMessage(&msg)) return 1;
    if (list != nullptr) {
      std::lock_guard<std::recursive_mutex> lock(list->lock);
      if (!list->windows.empty()) filter = list->windows.front();
    }
    PumpOneMessage(&msg, filter);
    if (list != nullptr && !quitPosted) {
      std::lock_guard<std::recursive_mutex> lock(list->lock);
      if (list->windows.empty()) {
        PostQuitMessage(0);
        quitPosted = true;
      }
    }
  }
}

int RunModalMessageLoop(HWND window) {
  MSG msg{};
  for (;;) {
    if (!NextLoopMessage(&msg)) return 1;
    PumpOneMessage(&msg, window);
    if (!IsWindow(window)) return 1;
  }
}

int DrainPendingMessages(HWND filter) {
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return 0;
    }
    PumpOneMessage(&msg, filter);
  }
  return 1;
}

void SleepWithMessages(DWORD milliseconds) {
  DWORD start = GetTickCount();
  for (;;) {
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= milliseconds) return;
    DWORD r = MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds - elapsed, QS_ALLINPUT,
                                          MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0) {
      if (!DrainPendingMessages(nullptr)) return;
    } else if (r != WAIT_TIMEOUT) {
      return;
    }
  }
}

// The handle a wait's variable holds now: the exit sequence closes registered waits' handles and
// marks their variables from its own thread, under the list's lock.
static HANDLE WaitedHandle(HANDLE* handle) {
  std::lock_guard<std::recursive_mutex> lock(VYRGlobals().waitedHandlesLock);
  return *handle;
}

int MsgWaitForHandle(HANDLE* handle, DWORD timeoutMs, HWND filter, DWORD flags) {
  if (handle != nullptr) {
    HANDLE h = WaitedHandle(handle);
    if (HandleUsable(h) && MsgWaitForMultipleObjectsEx(1, &h, 0, 0, 0) == WAIT_OBJECT_0) return 1;
  }
  DWORD start = GetTickCount();
  while (handle != nullptr) {
    HANDLE h = WaitedHandle(handle);
    if (!HandleUsable(h)) break;
    bool input = (flags & VYRWAIT_ANYINPUT) != 0;
    DWORD r = MsgWaitForMultipleObjectsEx(1, &h, 10, input ? QS_ALLINPUT : 0,
                                          input ? MWMO_INPUTAVAILABLE : 0);
    if (!(flags & VYRWAIT_DURINGEXIT) &&
        VYRGlobals().applicationState.load() >= VYRCC_STATE_CLOSING_HANDLES) {
      break;
    }
    if (r == WAIT_OBJECT_0) return 1;
    if (r == WAIT_OBJECT_0 + 1) {
      if (!DrainPendingMessages(filter)) break;
      r = WAIT_TIMEOUT;
    }
    if (r == WAIT_TIMEOUT) {
      if (timeoutMs != INFINITE && static_cast<DWORD>(GetTickCount() - start) >= timeoutMs) {
        SetLastError(WAIT_TIMEOUT_CODE);
        return 0;
      }
      continue;
    }
    if (r == WAIT_ABANDONED_0) break;
    // A handle closed under the wait ends it like the exit sequence does.
    if (!HandleUsable(WaitedHandle(handle))) break;
    SetLastError(r);
    return 0;
  }
  SetLastError(ERROR_WAIT_NO_CHILDREN);
  return 0;
}

int WaitForHandleExt(DWORD flags, HANDLE* handle, DWORD timeoutMs, HWND filter) {
  if (handle == nullptr || !HandleUsable(*handle)) {
    SetLastError(ERROR_WAIT_NO_CHILDREN);
    return 0;
  }
  VYRCCGlobals& g = VYRGlobals();
  if (!(flags & VYRWAIT_NOREGISTER)) {
    std::lock_guard<std::recursive_mutex> lock(g.waitedHandlesLock);
    g.waitedHandles.push_back(handle);
  }
  int r = MsgWaitForHandle(handle, timeoutMs, filter, flags);
  DWORD error = GetLastError();
  if (!(flags & VYRWAIT_NOREGISTER)) {
    std::lock_guard<std::recursive_mutex> lock(g.waitedHandlesLock);
    auto& v = g.waitedHandles;
    auto it = std::find(v.begin(), v.end(), handle);
    if (it != v.end()) v.erase(it);
  }
  SetLastError(error);
  return r;
}

int WaitForHandleExtCOM(DWORD flags, HANDLE* handle, DWORD timeoutMs, HWND filter) {
  return WaitForHandleExt(flags | VYRWAIT_COM, handle, timeoutMs, filter);
}
