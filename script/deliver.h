// Calls into a container's script from any thread: VYRDeliverAPC and its event forms, the
// call record that carries one call to the container's thread, coalescing, and the resolution
// and invocation of the call against the document. A call first runs on the calling thread;
// when the engine refuses it there (E_ACCESSDENIED) it is posted and the caller waits while
// pumping its own messages. Every posted call that is dropped still releases its waiter. A call
// that carries one of our native objects runs only while the target shows one of the
// application's own pages: never in a page that came from the network.
#pragma once

#include <memory>
#include <string>

#include "core/script_events.h"  // VYRACTION_CONTINUE, VYRACTION_CANCEL
#include "platform/dispatch.h"
#include "platform/user/user.h"
#include "script/script_container.h"
#include "script/values.h"

// Script action codes and delivery results.
constexpr int VYRERROR_NOERROR = 0;
constexpr int VYRERROR_GENERALFAILURE = 2;
constexpr int VYRERROR_FORBIDDEN = 102;
constexpr int VYRERROR_NOTFOUND = 104;
constexpr int VYRERROR_NOTPREPARED = 309;
constexpr int VYRERROR_UNEXPECTED = 311;
constexpr int VYRERROR_NOTACCEPTABLE = 501;
constexpr int VYRERROR_NOTALLOWED = 504;

// Delivery flags.
constexpr DWORD VYRDF_COALESCE = 0x1;
constexpr DWORD VYRDF_ARGUMENT_AS_IS = 0x2;
constexpr DWORD VYRDF_INTERVAL = 0x8;  // a delayed call runs again at every delay
constexpr DWORD VYRDF_DELAY_POST_NOW = 0x20;
constexpr DWORD VYRDF_EXPAND_ARRAY = 0x40;
constexpr DWORD VYRDF_REGISTER_PENDING = 0x80;
constexpr DWORD VYRDF_NO_CALLER = 0x100;
constexpr DWORD VYRDF_ACTION_ANSWER = 0x200;
constexpr DWORD VYRDF_KEEP_CALL_COOKIE = 0x400;
constexpr DWORD VYRDF_KEEP_CALLBACK_COOKIE = 0x800;
constexpr DWORD VYRDF_NO_REENTRY = 0x1000;
constexpr DWORD VYRDF_REPLY_THROUGH_DELIVERY = 0x2000;
constexpr DWORD VYRDF_RESOLVE_ONLY = 0x40000000;

// A posted call whose document never becomes ready is dropped after this many re-posts.
constexpr int kMaxInvokeReposts = 10000;

int VYRDeliverAPC(HWND target, const char* callName, const char* callbackName,
                  const VYRContainerRef& source, VARIANT* argument, VARIANT* result, DWORD flags,
                  HWND replyWindow = nullptr, DWORD delay = 0, const char* timerName = nullptr);
int VYRFireScriptEvent(HWND target, const char* callName, VYRJSArray* args, VARIANT* result,
                       DWORD flags, HWND replyWindow = nullptr, DWORD delay = 0,
                       const char* timerName = nullptr, const VYRContainerRef& source = nullptr);
// An event for one page of the target's container: delivered only while that page is shown
// and is the application's own (page 0: any of the application's pages, never a remote one),
// checked again on the target's thread just before it runs; VYRERROR_NOTALLOWED when not.
int VYRFireScriptEventToPage(HWND target, uint32_t page, const char* callName, VYRJSArray* args, VARIANT* result,
                             DWORD flags);
int VYRFireScriptEventNoArgs(HWND target, const char* callName, DWORD flags,
                             const VYRContainerRef& source = nullptr);
int VYRFireScriptEventWithString(HWND target, const char* callName, const char* text, DWORD flags,
                                 const VYRContainerRef& source = nullptr);
int VYRFireScriptEventWithUInt(HWND target, const char* callName, uint32_t value, DWORD flags,
                               const VYRContainerRef& source = nullptr);
int VYRFireScriptEventWithBool(HWND target, const char* callName, int flag, DWORD flags,
                               const VYRContainerRef& source = nullptr);

// ---- queued calls ----
// The call record that carries one call to a container's thread.
struct VYRII;
using VYRInvocationRef = std::shared_ptr<VYRII>;
// A call record prepared as VYRDeliverAPC prepares it (the argument is consumed); null when the
// target has no container with an attached browser, or during shut-down.
VYRInvocationRef VYRCreateInvocation(HWND target, const char* callName, const char* callbackName,
                                     const VYRContainerRef& source, VARIANT* argument,
                                     DWORD flags, HWND replyWindow = nullptr, DWORD delay = 0,
                                     const char* timerName = nullptr);
// Posts the call to its target window, at once without a delay or with VYRDF_DELAY_POST_NOW
// (then cleared); with a delay it also arms a timer on the target's thread, replacing a pending
// call of the same timer name, and `result` (when given) receives the timer id as VT_UI4.
// Always 0; a null record does nothing.
int VYRQueueInvoke(VARIANT* result, const VYRInvocationRef& invocation);
// The delivery result of a queued call once it ran (0 while queued).
int VYRInvocationResultCode(const VYRInvocationRef& invocation);
// Stops a delayed or interval call by its timer id; false when no such call is pending.
bool VYRKillDelayedInvoke(UINT_PTR timerId);
// Gives a pending delayed or interval call a new delay, re-armed on its target's thread;
// false when no such call is pending.
bool VYRSetDelayedInvokeInterval(UINT_PTR timerId, DWORD delayMs);
// The interval of a delayed call that is still to run; false for one that ran or was killed.
bool VYRDelayedInvokeInterval(UINT_PTR timerId, DWORD* delayMs);

// 2 after removing "async:", 1 after removing "sync:" (any letter case), else 0.
int ParseCallModePrefix(std::string* name);
void RevokeCookieTexts(const std::string& callbackName, const std::string& callName, DWORD flags);

// The registered message that carries a posted call (lParam: the call's id).
UINT VYRInvokeInterfaceMessage();
// The container window procedure's half: true when `message` was a posted call (handled).
bool VYRHandleInvokeInterfaceMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Releases every posted call aimed at a window that goes away (answered VYRACTION_CANCEL).
void VYRCancelPostedCalls(HWND window);
size_t VYRPostedCallCount();

// The pending-call list of coalesced calls ("name:serial" keys).
size_t VYRPendingCallCount();
// Removes a key and runs the call stored under it on the calling thread; 104 when none.
int VYRRunPendingCall(const std::string& key);
void VYRRemovePendingCall(const std::string& key);
// Drops every key of a container that leaves, with the calls stored under them.
void VYRForgetPendingCalls(uint32_t containerId);
// Freezes a call name for a container ("name:%08X" key): asynchronous calls of that name are
// held (the latest only) instead of delivered. A frozen key stays one entry.
void VYRFreezePendingCall(const std::string& key);
// Ends the freeze of a key and hands back the call held under it (null when none). A held call
// that asked to freeze its name leaves the key frozen again, with nothing held.
VYRInvocationRef VYRUnfreezePendingCall(const std::string& key);

// ---- resolution and invocation against a document ----
int InvokeScriptFunction(HWND replyWindow, HWND targetWindow, const std::string& callName,
                         const std::string& callbackName, const VARIANT* argument,
                         VARIANT* result, DWORD flags, HRESULT* hrOut,
                         const VYRContainerRef& source);
int ResolveScriptCallTarget(const std::string& callName, const VYRContainerRef& target,
                            const VARIANT* argument, DWORD flags, VARIANT* result,
                            HRESULT* hrOut, int32_t serial, const VYRContainerRef& source);
