// The "VYROnWBNewWindow" event object that the browser's new-window request hands to script,
// and the request itself: the object is delivered with the script event of the same name and
// the browser's thread waits, still dispatching its messages, until script puts "Result".
// A page that has no handler, a window that goes away or a shut-down never leaves it waiting.
#pragma once

#include "script/dispatch_ex.h"
#include "script/script_container.h"

// A new event object for one request (one reference owned by the caller), or null. `owner` is
// the window of the container whose browser asks; `container` is kept until the object goes.
CVYRDispatchEx* VYRCreateNewWindowEventObject(HWND owner, const VYRContainerRef& container);
// True once script has put "Result"; `result` (when given) receives a copy of the value.
bool NewWindowEventAnswered(CVYRDispatchEx* event, VARIANT* result);
// Waits for "Result" while dispatching this thread's messages. Gives up (false, `result`
// empty) when `window` is given and no longer exists, or when the script runtime shuts down.
bool NewWindowEventWait(CVYRDispatchEx* event, HWND window, VARIANT* result);

// The new-window request of a container's browser: makes the event object and raises
// "VYROnWBNewWindow" [event object, newContainer, tab, userInitiated] at `eventWindow`, then
// waits for the answer. Returns true when script answered the boolean true (the new container
// takes the page); `result`, when given, receives whatever script put into "Result". A page
// without a handler, or one that refuses the call, answers false at once.
bool VYROnWBNewWindow(HWND eventWindow, const VYRContainerRef& container,
                      IDispatch* newContainer, bool tab, bool userInitiated,
                      VARIANT* result = nullptr);
