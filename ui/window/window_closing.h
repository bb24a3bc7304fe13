// Close requests of container windows: a request is posted as "CMSG_CLOSEWINDOW", the window
// may refuse it (window flag 0x40 or state flag B 0x20), script is asked through the closing
// events, and a window that closes hands its close arguments to every waiter before its alive
// event is signalled. Script delivery comes from the hosting layer through a sink.
#pragma once

#include <functional>

#include "platform/user/user.h"
#include "ui/window/window_record.h"

namespace vyr::ui {

// The control id of a container window's browser host child, where its script events go.
constexpr int kBrowserHostControlId = 2000;
constexpr int kActionCancel = 8194;
constexpr int kActionContinue = 8193;
constexpr int kActionNoHandler = 104;

// Delivers a closing event ("VYROnClosingWindow", "VYROnClosingChildWindow") with its one
// boolean argument at a host child, with the delivery flags (0x200: wait and read the answer
// as an action code; 1: queued, nobody waits); the page sees the closing window's container
// first. Answers the action code (104 without a page).
using ClosingEventSink = std::function<int(HWND hostChild, const char* event, bool closeFlag, DWORD deliveryFlags,
                                           HWND closingWindow)>;
// Copies the close arguments of the window's container into `out`; false when none are set.
using CloseArgumentsSource = std::function<bool(HWND window, VARIANT* out)>;
void SetClosingEventSink(ClosingEventSink sink);
void SetCloseArgumentsSource(CloseArgumentsSource source);

UINT CloseWindowMessage();  // "CMSG_CLOSEWINDOW"

// Gives a top-level window its record (name, window flags, skin) and its alive event, once;
// an ancestor's record is reused.
BaseWindowHandle CreateWindowAliveEvent(HWND window, const SkinHandle& skin, const char* name, uint32_t flags);
// Signals the alive event (on WM_DESTROY).
void SignalWindowAlive(HWND window);

// 0 for a null window, or (with the check flag) a window that refuses close requests.
int PostCloseRequest(int checkFlag, HWND window, WPARAM wParam);
int ClearCloseRequest(HWND window);
// Marks the window asked to close and destroys it on its own thread (posting the destroy
// request from another); 0 when it may not be closed or is null.
int CloseContainerWindow(HWND window);
// The handling of "CMSG_CLOSEWINDOW": 1 when the window is being closed, 0 when it stays.
int FireClosingWindowEvents(HWND window, uint32_t closeFlag);

// A waiter's VARIANT receives the close arguments; remove it again if the wait is given up.
bool AddCloseWaiter(const BaseWindowHandle& record, VARIANT* out);
void RemoveCloseWaiter(const BaseWindowHandle& record, VARIANT* out);

}  // namespace vyr::ui

namespace vyr::ui {

// One slice of the exit wait: the default waits up to 10 ms for messages and dispatches them.
using ExitWaitSlice = std::function<void()>;
void SetExitWaitSlice(ExitWaitSlice slice);
// The exit step: every container window in the window-record list is closed without asking
// script (state flag B 0x40, window flag 0x40 cleared); waits until the list is empty or
// 2,000 ms passed on the tick count (wrap-around safe). Windows that did not close stay. 1.
int CloseAllContainerWindows();
constexpr uint32_t kExitCloseWaitMs = 2000;

}  // namespace vyr::ui
