// Close requests, the closing events and the hand-over of the close arguments.
#include "ui/window/window_closing.h"

#include <mutex>
#include <vector>

#include "platform/kernel.h"
#include "platform/time.h"
#include "ui/window/exclusive_windows.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

std::mutex g_lock;
ClosingEventSink g_sink;
CloseArgumentsSource g_arguments;

// EnumChildWindows visits nested children as well as direct ones, so a host child deeper in the
// tree is found too. Returning FALSE ends the walk at the first match.
HWND HostChild(HWND window) {
  if (!IsWindow(window)) return nullptr;
  struct Find {
    HWND found;
  } find{nullptr};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM param) -> BOOL {
        if (GetWindowLongA(child, GWL_ID) != kBrowserHostControlId) return TRUE;
        reinterpret_cast<Find*>(param)->found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.found;
}

int Deliver(HWND window, const char* event, bool closeFlag, DWORD flags, HWND closing) {
  ClosingEventSink sink;
  {
    // The lock covers the copy alone. The mutex is not recursive, so a sink that installed another
    // sink while it was held would block itself.
    std::lock_guard<std::mutex> guard(g_lock);
    sink = g_sink;
  }
  return sink ? sink(HostChild(window), event, closeFlag, flags, closing) : kActionNoHandler;
}

}  // namespace

void SetClosingEventSink(ClosingEventSink sink) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_sink = std::move(sink);
}

void SetCloseArgumentsSource(CloseArgumentsSource source) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_arguments = std::move(source);
}

UINT CloseWindowMessage() {
  static const UINT id = RegisterWindowMessageA("CMSG_CLOSEWINDOW");
  return id;
}

// When a valid record is found, the skin, name and flags passed in are ignored, and the event goes
// on that record's window, which need not be `window`.
BaseWindowHandle CreateWindowAliveEvent(HWND window, const SkinHandle& skin, const char* name, uint32_t flags) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record)) {
    record = BaseWindowHandle(new VYRBASEWINDOW);
    record->window = window;
    record->name = name ? name : "";
    record->windowFlags = flags;
    if (skin.IsValid()) {
      record->skin = skin;
    } else {
      // The window's own skin paints this window: a state-set change reshapes it.
      record->skin = SkinHandle(new VYRBASESKIN);
      record->skin->window = window;
    }
  }
  if (HANDLE old = GetPropA(record->window, kAliveEventProperty)) CloseHandle(old);
  // Manual reset, not signalled: once set it stays set, so a wait that begins after the signal
  // passes at once as well.
  SetPropA(record->window, kAliveEventProperty, CreateEventA(nullptr, TRUE, FALSE, nullptr));
  AttachBaseWindow(window, record);
  return record;
}

void SignalWindowAlive(HWND window) {
  if (HANDLE alive = IsWindow(window) ? GetPropA(window, kAliveEventProperty) : nullptr) SetEvent(alive);
}

int PostCloseRequest(int checkFlag, HWND window, WPARAM wParam) {
  if (!window) return 0;
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (checkFlag && IsBaseWindowHandleValid(record) && (record->stateB & WSB_REFUSE_CLOSE)) return 0;
  // The check flag travels in lParam. The 1 returned below means the request passed the checks,
  // not that the window will close: the closing events can still cancel it.
  PostMessageA(window, CloseWindowMessage(), wParam, static_cast<LPARAM>(checkFlag));
  return 1;
}

int ClearCloseRequest(HWND window) {
  if (!window) return 0;
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (IsBaseWindowHandleValid(record)) {
    record->stateB &= ~WSB_CLOSING_EVENTS;
    record->stateA &= ~WSA_CLOSE_ASKED;
  }
  return 1;
}

int CloseContainerWindow(HWND window) {
  if (!window) return 0;
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (IsBaseWindowHandleValid(record)) {
    if (record->windowFlags & WF_DENYCLOSE) return 0;
    // A modal child goes first (a modal window gives its opener back when it is destroyed).
    if (IsWindow(record->modalChild)) PostMessageA(record->modalChild, CloseWindowMessage(), 0, 0);
    record->stateA &= ~WSA_OPEN;
    record->stateA |= WSA_CLOSE_ASKED;
  }
  DestroyWindowAnyThread(window, false);
  return 1;
}

// The opener is told first and its answer is dropped; then the window's own page is asked, and
// 8194 alone keeps the window. An answer of 104 (no page) therefore goes on to close it.
// Cancelling clears the marks, so a later request starts afresh. During the exit step
// WSB_EXIT_CLOSING skips both events.
int FireClosingWindowEvents(HWND window, uint32_t closeFlag) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record) || (record->windowFlags & WF_DENYCLOSE)) {
    ClearCloseRequest(window);
    return 0;
  }
  record->stateB |= WSB_CLOSING_EVENTS;
  if (!(record->stateB & WSB_EXIT_CLOSING)) {
    if (IsWindow(record->opener)) Deliver(record->opener, "VYROnClosingChildWindow", closeFlag != 0, 0x1, window);
    if (Deliver(window, "VYROnClosingWindow", closeFlag != 0, 0x200, window) == kActionCancel) {
      ClearCloseRequest(window);
      return 0;
    }
  }
  CloseArgumentsSource arguments;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    arguments = g_arguments;
  }
  {
    // Waiters are served before the window is destroyed. VariantInit leaves an empty value when no
    // arguments are set, and it frees nothing the VARIANT held before. The source runs under this
    // lock, so it must not add or remove a waiter of the same record.
    std::lock_guard<std::mutex> guard(record->waitersLock);
    for (VARIANT* waiter : record->closeWaiters) {
      VariantInit(waiter);
      if (arguments) arguments(window, waiter);
    }
    record->closeWaiters.clear();
  }
  if (!record->exclusiveKey.empty()) RemoveExclusiveWindow(record->exclusiveKey, record->window);
  CloseContainerWindow(window);
  return 1;
}

// The raw pointer is kept, so the caller's VARIANT must stay alive until it is filled or removed.
bool AddCloseWaiter(const BaseWindowHandle& record, VARIANT* out) {
  if (!IsBaseWindowHandleValid(record) || !out) return false;
  std::lock_guard<std::mutex> guard(record->waitersLock);
  record->closeWaiters.push_back(out);
  return true;
}

void RemoveCloseWaiter(const BaseWindowHandle& record, VARIANT* out) {
  if (!IsBaseWindowHandleValid(record)) return;
  std::lock_guard<std::mutex> guard(record->waitersLock);
  // Taking the same lock as the filling loop means that, after this returns, a waiter that gave up
  // is no longer written to.
  std::erase(record->closeWaiters, out);
}

}  // namespace vyr::ui

namespace vyr::ui {
namespace {

ExitWaitSlice g_slice;

void DefaultSlice() {
  // The last window's going ends the wait at once; messages for this thread are served meanwhile.
  HANDLE empty = WindowRecordsEmptyEvent();
  MsgWaitForMultipleObjects(1, &empty, FALSE, 10, QS_ALLINPUT);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // PeekMessage has taken WM_QUIT off the queue, so it is posted again for the outer message
      // loop. Without the break this loop would fetch it again and never end.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace

void SetExitWaitSlice(ExitWaitSlice slice) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_slice = std::move(slice);
}

int CloseAllContainerWindows() {
  // A copy of the handles, taken under the list's lock; no size arithmetic of our own.
  std::vector<BaseWindowHandle> records = WindowRecordsSnapshot();
  for (const BaseWindowHandle& record : records) {
    if (!IsBaseWindowHandleValid(record) || !IsWindow(record->window)) continue;
    // Both flags change before the message is posted: the first makes the handler skip the script
    // events, and a WF_DENYCLOSE left set would make it refuse.
    record->stateB |= WSB_EXIT_CLOSING;
    record->windowFlags &= ~WF_DENYCLOSE;
    PostMessageA(record->window, CloseWindowMessage(), 0, 0);
  }
  records.clear();
  ExitWaitSlice slice;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    slice = g_slice ? g_slice : ExitWaitSlice(DefaultSlice);
  }
  // Unsigned subtraction survives the counter's wrap: a start of 0xFFFFFF00 and a count of 0x100
  // give 0x200, or 512 ms.
  const DWORD start = GetTickCount();
  while (!WindowRecordsSnapshot().empty() && GetTickCount() - start < kExitCloseWaitMs) slice();
  return 1;
}

}  // namespace vyr::ui
