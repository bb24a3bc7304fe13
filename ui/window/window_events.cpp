/*
 * Turns what happens to a container window, and what the user asks of it, into named script
 * events, and acts on the page's answers. A call typically looks up the window's top-level record,
 * finds the browser host child and hands the event to an installed sink. Sinks held as function
 * objects share one mutex, while plain function pointers sit in atomics; each has a neutral result
 * when nothing is installed. Minimising, restoring and maximising share one order: ask the page
 * and wait, change the window, then queue the event that reports it.
 */
#include "ui/window/window_events.h"

#include <atomic>
#include <mutex>

#include "platform/user/controls.h"
#include "platform/user/tooltip_tools.h"
#include "ui/window/skin_tips.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

std::mutex g_lock;
WindowEventSink g_sink;
CursorElementEventSink g_cursorSink;

// The sink runs on a copy, after the lock is released: page code may move or size a window and so
// come back here, which would deadlock on a held mutex.
int Raise(HWND target, const char* event, const std::vector<WindowEventArg>& args, DWORD flags) {
  WindowEventSink sink;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    sink = g_sink;
  }
  return sink ? sink(target, event, args, flags) : kActionNoHandler;
}

// The arguments of WM_MOVE (signed halves, then the extra word) or WM_SIZE (unsigned halves,
// then the size type); empty for any other message.
std::vector<WindowEventArg> MoveSizeArguments(UINT message, WPARAM wParam, LPARAM lParam, bool moveWithWParam) {
  const auto low = static_cast<uint16_t>(lParam & 0xFFFF);
  const auto high = static_cast<uint16_t>((lParam >> 16) & 0xFFFF);
  if (message == WM_MOVE) {
    // The cast to a signed half keeps positions left of or above the origin: an lParam of
    // 0x0014FFF6 gives x = -10 and y = 20, where an unsigned reading would give x = 65526.
    std::vector<WindowEventArg> args{int32_t{static_cast<int16_t>(low)}, int32_t{static_cast<int16_t>(high)}};
    if (moveWithWParam) args.emplace_back(static_cast<int32_t>(wParam));
    return args;
  }
  if (message == WM_SIZE) return {int32_t{low}, int32_t{high}, static_cast<int32_t>(wParam)};
  return {};
}

}  // namespace

void SetWindowEventSink(WindowEventSink sink) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_sink = std::move(sink);
}

namespace {
std::atomic<DocumentCompleteQuery> g_documentComplete{nullptr};
std::atomic<BehaviorNotifySink> g_behaviorNotify{nullptr};
}  // namespace

void SetDocumentCompleteQuery(DocumentCompleteQuery query) { g_documentComplete.store(query); }

bool IsHostDocumentComplete(HWND hostChild) {
  // Loaded once, so the null test and the call use the same pointer even if another thread
  // replaces it in between.
  DocumentCompleteQuery query = g_documentComplete.load();
  return query == nullptr || query(hostChild);
}

void SetBehaviorNotifySink(BehaviorNotifySink sink) { g_behaviorNotify.store(sink); }

namespace {
std::atomic<StateSetNameQuery> g_stateSetNames{nullptr};
}  // namespace

void SetStateSetNameQuery(StateSetNameQuery query) { g_stateSetNames.store(query); }

void GetContainerStateSetNames(HWND hostChild, std::string* normal, std::string* maximized) {
  normal->clear();
  maximized->clear();
  StateSetNameQuery query = g_stateSetNames.load();
  // A query that fails may already have written one of the names, so both are cleared again.
  if (query != nullptr && hostChild != nullptr && !query(hostChild, normal, maximized)) {
    normal->clear();
    maximized->clear();
  }
}

LRESULT BehaviorOnNotify(HWND window, NMHDR* header, bool* handled) {
  *handled = false;
  // A tip asks for its text: the tip of the skin layer under the pointer in the window's
  // skin. The tip copies the text before anything else runs on this thread.
  if (header != nullptr && header->code == TTN_GETDISPINFOA) {
    // The tip structure only borrows the pointer, so the text must outlive this call; it lasts
    // until the next tip request on the same thread. `handled` stays false here, and the behavior
    // sink below still sees the notification.
    thread_local std::string tip;
    tip = GetSkinTooltipAtCursor(window, nullptr).value_or(std::string());
    reinterpret_cast<NMTTDISPINFOA*>(header)->lpszText = tip.data();
  }
  BehaviorNotifySink sink = g_behaviorNotify.load();
  return sink != nullptr && header != nullptr ? sink(window, header, handled) : 0;
}

void SetCursorElementEventSink(CursorElementEventSink sink) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_cursorSink = std::move(sink);
}

int FireElementEventAtCursor(HWND window, const char* event, DWORD deliveryFlags) {
  CursorElementEventSink sink;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    sink = g_cursorSink;
  }
  return sink && IsWindow(window) ? sink(window, event, deliveryFlags) : kActionNoHandler;
}

// Looks at direct children only, in z-order; a host child nested deeper is not found.
HWND FindBrowserHostChild(HWND window) {
  if (!IsWindow(window)) return nullptr;
  for (HWND c = GetWindow(window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (GetWindowLongA(c, GWL_ID) == kBrowserHostControlId) return c;
  }
  return nullptr;
}

int RaiseWindowEvent(HWND window, const char* event, const std::vector<WindowEventArg>& args, DWORD deliveryFlags) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record)) return kActionNoHandler;
  HWND host = FindBrowserHostChild(record->window);
  if (host == nullptr) return kActionNoHandler;
  return Raise(host, event, args, deliveryFlags);
}

bool FireWindowMoveSizeEvents(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_MOVE && message != WM_SIZE) return false;
  BaseWindowHandle record = GetTopBaseWindow(window);
  // A child window can be given its ancestor's record. Without the comparison, its own moves and
  // sizes would be reported as the container window's.
  if (!IsBaseWindowHandleValid(record) || record->window != window) return false;
  HWND host = FindBrowserHostChild(window);
  if (host == nullptr) return false;
  Raise(host, message == WM_MOVE ? "VYROnWindowMoved" : "VYROnWindowSized",
        MoveSizeArguments(message, wParam, lParam, false), kEventQueued);
  return true;
}

bool FireContainerMoveSizeEvents(HWND hostChild, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_MOVE && message != WM_SIZE) return false;
  if (!IsWindow(hostChild) || GetWindowLongA(hostChild, GWL_ID) != kBrowserHostControlId) return false;
  if (!IsBaseWindowHandleValid(GetTopBaseWindow(hostChild))) return false;
  Raise(hostChild, message == WM_MOVE ? "VYROnContainerMoved" : "VYROnContainerSized",
        MoveSizeArguments(message, wParam, lParam, true), kEventQueued);
  return true;
}

namespace {

constexpr int kActionContinueCode = 8193;

// Reads the record without a check, so callers must have found it valid first.
bool EventsFor(HWND window) { return FindBrowserHostChild(GetTopBaseWindow(window)->window) != nullptr; }

}  // namespace

void FireMinimizeWindowEvents(HWND window, bool fire) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record) || GetPropA(window, "VYRAPPBAR") || !(record->windowFlags & WF_MINIMIZE)) return;
  const bool events = fire && EventsFor(window);
  // Only 8194 stops the change; any other answer, 104 included, lets it go ahead.
  if (events && RaiseWindowEvent(window, "VYROnBeforeMinimizeWindow", {}, kEventActionAnswer) == kActionCancel) return;
  // SW_SHOWMINNOACTIVE keeps a window that was hidden from taking the activation when it appears
  // minimised.
  ShowWindowExt(IsWindowVisible(window) ? SW_SHOWMINIMIZED : SW_SHOWMINNOACTIVE, window);
  if (events) RaiseWindowEvent(window, "VYROnAfterMinimizeWindow", {});
}

void FireRestoreMaximizeWindowEvents(HWND window, bool fire) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record) || GetPropA(window, "VYRAPPBAR")) return;
  const bool events = fire && EventsFor(window);
  if (IsIconic(window) || IsZoomed(window)) {
    if (events && RaiseWindowEvent(window, "VYROnBeforeRestoreWindow", {}, kEventActionAnswer) == kActionCancel) return;
    ShowWindowExt(SW_RESTORE, window);
    if (events) RaiseWindowEvent(window, "VYROnAfterRestoreWindow", {});
    return;
  }
  // Tested after the restore branch, so a window that may not be maximised can still be restored.
  if (!(record->windowFlags & WF_MAXIMIZE)) return;
  if (events && RaiseWindowEvent(window, "VYROnBeforeMaximizeWindow", {}, kEventActionAnswer) == kActionCancel) return;
  ShowWindowExt(SW_SHOWMAXIMIZED, window);
  if (events) RaiseWindowEvent(window, "VYROnAfterMaximizeWindow", {});
}

void ToggleMinimizeWindow(HWND window) {
  if (IsIconic(window) || IsZoomed(window)) FireRestoreMaximizeWindowEvents(window, true);
  else FireMinimizeWindowEvents(window, true);
}

// First of two questions: the posted request later raises "VYROnClosingWindow", which can still
// cancel. This one is stricter than the minimise event, since an answer of 0 also keeps the window
// open. The check flag of 1 lets WSB_REFUSE_CLOSE stop the request.
void FireCloseWindowEvent(HWND window) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record) || (record->windowFlags & WF_DENYCLOSE)) return;
  if (EventsFor(window)) {
    const int answer = RaiseWindowEvent(window, "VYROnCloseWindow", {}, kEventActionAnswer);
    if (answer != kActionContinueCode && answer != kActionNoHandler) return;
  }
  PostCloseRequest(1, window, 0);
}

void FireShowWindowMenuEvent(HWND window) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (IsBaseWindowHandleValid(record) && EventsFor(window)) RaiseWindowEvent(window, "VYROnShowWindowMenu", {}, kEventActionAnswer);
}

// A window without a record counts as enabled. With no mark, the two counts decide: an
// inputDisableCount of 1 gives 0 and no event is raised. With a mark, the page is asked, and 8193
// gives 1 while 104 (no handler) gives 0.
int CheckUserInput(HWND window) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  const bool enabled = !IsBaseWindowHandleValid(record) || (record->inputDisableCount < 1 && record->waitCursorCount < 1);
  HWND top = GetTopLevelAncestor(window);
  const bool marked = GetPropA(window, "VYRDISABLEUSERINPUT") != nullptr ||
                      (top != nullptr && GetPropA(top, "VYRDISABLEUSERINPUT") != nullptr);
  if (enabled && !marked) return 1;
  if (!marked) return 0;
  // Switched off by the page: an application page may let it through.
  if (!IsBaseWindowHandleValid(record) || !(record->creationFlags & WB_ALLOWSVYR) || !EventsFor(window)) return 0;
  return FireElementEventAtCursor(window, "VYROnUserInputEnabled", kEventActionAnswer) == kActionContinueCode ? 1 : 0;
}

}  // namespace vyr::ui
