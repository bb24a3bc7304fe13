// The script events of container windows and of their browser host child, raised on the
// window's container from the window procedures. The page's delivery comes from above through
// a sink, so the window layer never links the script runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/user.h"

namespace vyr::ui {

// One argument of a window event: a number, a boolean or a text.
using WindowEventArg = std::variant<int32_t, bool, std::string>;

// Delivery flags of window events.
constexpr DWORD kEventQueued = 0x1;         // queued to the container's thread; nobody waits
constexpr DWORD kEventActionAnswer = 0x200;  // the caller waits and reads an action code
constexpr int kEventActionCancel = 8194;

// Raises one window event with its arguments at a browser host child with the given delivery
// flags (1: queued to the container's thread, a pending call of the same event only has its
// arguments replaced, nobody waits). Answers the page's action code (104 without a page).
using WindowEventSink = std::function<int(HWND hostChild, const char* event, const std::vector<WindowEventArg>& args,
                                          DWORD deliveryFlags)>;
void SetWindowEventSink(WindowEventSink sink);

// Raises an event whose one argument is the page element under the cursor, at the container
// whose page the window shows, and answers the page's action code. The page lookup comes from
// above, like the event delivery.
using CursorElementEventSink = std::function<int(HWND window, const char* event, DWORD deliveryFlags)>;
void SetCursorElementEventSink(CursorElementEventSink sink);
// 104 unless the cursor is over the window, the window shows a page and an element of that
// page (followed into its frames) lies under the cursor.
int FireElementEventAtCursor(HWND window, const char* event, DWORD deliveryFlags = kEventActionAnswer);

// Whether the page a browser host child shows has completed loading (false without a page);
// the container layer installs the answer. Without it every page counts as complete.
using DocumentCompleteQuery = bool (*)(HWND hostChild);
void SetDocumentCompleteQuery(DocumentCompleteQuery query);
bool IsHostDocumentComplete(HWND hostChild);

// The skin state sets a container's page named for its window's normal and maximised looks
// ("" when it named none), asked by the container's browser host child; the container layer
// installs the answer. Without it, or without a page, both are "".
using StateSetNameQuery = bool (*)(HWND hostChild, std::string* normal, std::string* maximized);
void SetStateSetNameQuery(StateSetNameQuery query);
void GetContainerStateSetNames(HWND hostChild, std::string* normal, std::string* maximized);

// A notification (WM_NOTIFY) that reached a container window from a control an element
// behavior placed there: the behavior layer answers it and sets `handled`.
using BehaviorNotifySink = LRESULT (*)(HWND window, NMHDR* header, bool* handled);
void SetBehaviorNotifySink(BehaviorNotifySink sink);
LRESULT BehaviorOnNotify(HWND window, NMHDR* header, bool* handled);

// The browser host child (control id 2000) of a container window; null when it has none.
HWND FindBrowserHostChild(HWND window);

// Raises `event` on the container of the window's top-level record (at its browser host
// child). 104 when the window has no record, no host child or nobody listens.
int RaiseWindowEvent(HWND window, const char* event, const std::vector<WindowEventArg>& args,
                     DWORD deliveryFlags = kEventQueued);

// From a container window's procedure: WM_MOVE raises "VYROnWindowMoved" (x, y as signed
// 16-bit values) and WM_SIZE "VYROnWindowSized" (width, height as unsigned 16-bit values and
// the size type), at the window's browser host child. Only the window that carries the
// record raises them, and only while it has a host child. True when an event was raised.
bool FireWindowMoveSizeEvents(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// From the browser host child's procedure: WM_MOVE raises "VYROnContainerMoved" (x, y signed,
// wParam) and WM_SIZE "VYROnContainerSized" (width, height unsigned, size type), at that
// child, when its top-level window carries a record. True when an event was raised.
bool FireContainerMoveSizeEvents(HWND hostChild, UINT message, WPARAM wParam, LPARAM lParam);

// What the user asks of a window through its frame, its skin buttons or its system menu; the
// page may refuse each with 8194 before it happens ("fire" false: no events at all).
// Minimising needs window flag 0x10 and maximising 0x20; application bars stay as they are.
void FireMinimizeWindowEvents(HWND window, bool fire);
// Restores a minimised or maximised window, else maximises it.
void FireRestoreMaximizeWindowEvents(HWND window, bool fire);
// Restores a minimised or maximised window, else minimises it.
void ToggleMinimizeWindow(HWND window);
// "VYROnCloseWindow": 8193 or no handler (104) asks the window to close; refused windows
// (window flag 0x40) hear nothing.
void FireCloseWindowEvent(HWND window);
void FireShowWindowMenuEvent(HWND window);
// 1 when the user's input may reach the window: its input is enabled and no
// "VYRDISABLEUSERINPUT" is on it or its top-level window, or the page of an application
// container lets it through: "VYROnUserInputEnabled", raised with the element under the
// cursor, answered 8193.
int CheckUserInput(HWND window);

}  // namespace vyr::ui
