// Delivery of calls into script: the call record, the direct attempt on the calling thread,
// posting to the container's thread with a pumped wait, coalescing, and the posted message's
// handler. Posted calls are named by 32-bit ids in a registry, never by addresses; a call that
// is dropped or whose container leaves is answered and its waiter released.
#include "script/deliver.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "core/runtime/logging.h"
#include "core/runtime/variants.h"
#include "platform/kernel.h"
#include "platform/safearray.h"
#include "platform/text.h"
#include "script/dispatch_ex.h"
#include "script/member_table.h"
#include "script/page_caller.h"

struct VYRII {
  uint32_t id = 0;
  int32_t serial = 0;
  int retryCount = 0;
  HWND targetWindow = nullptr;
  uint32_t targetContainer = 0;  // registry id of the container the call was made for
  // A call for one page runs only while that page is shown and is the application's own
  // (page 0: whichever of the application's pages is shown, never a remote one).
  bool pageBound = false;
  uint32_t page = 0;
  DWORD targetThread = 0;
  HWND replyWindow = nullptr;
  DWORD replyThread = 0;
  std::string callName;
  std::string callbackName;
  uint32_t sourceContainer = 0;
  // The argument: as is for a caller on the target thread, else as a script value whose
  // objects travel through the Global Interface Table.
  bool hasArgument = false;
  VARIANT argument{};
  ScriptValue* argumentValue = nullptr;
  VARIANT result{};
  ScriptValue* resultValue = nullptr;
  HANDLE done = nullptr;
  DWORD flags = 0;
  DWORD delay = 0;          // milliseconds before a delayed call runs
  std::string timerName;    // a later delayed call of the same name replaces this one
  UINT_PTR timerId = 0;
  bool scheduled = false;
  std::atomic<bool> superseded{false};
  std::atomic<int> resultCode{VYRERROR_NOTFOUND};
  std::atomic<int> running{0};
  std::atomic<int> finished{0};
  std::atomic<bool> answered{false};  // the waiter's answer was handed over

  VYRII() {
    VariantInit(&argument);
    VariantInit(&result);
  }
  ~VYRII() {
    VariantClear(&argument);
    ScriptValueFree(argumentValue);
    ScriptValueFree(resultValue);
    RevokeCookieTexts(callbackName, callName, flags);
    VariantClear(&result);
    if (done) CloseHandle(done);
  }
};

namespace {

using CallRef = std::shared_ptr<VYRII>;

std::atomic<int32_t> gSerial{0};
// A posted message runs its call, or (`schedule`) arms the call's delay timer on the target's
// thread.
struct PostedEntry {
  CallRef call;
  bool schedule = false;
};
std::mutex gPostedLock;
std::map<uint32_t, PostedEntry> gPosted;
uint32_t gNextCallId = 1;
std::mutex gPendingLock;
std::map<std::string, CallRef> gPending;
// Delayed calls waiting for their window timer, and the latest call of each timer name.
std::mutex gDelayLock;
std::map<UINT_PTR, CallRef> gDelayed;
std::map<std::string, CallRef> gNamedDelays;
std::atomic<UINT_PTR> gNextTimerId{0x5000};
// Calls that wait a moment because their document was still loading: window timer -> posted
// call id, guarded by gPostedLock. The call stays listed in gPosted meanwhile, so closing its
// window still answers its waiter.
std::map<UINT_PTR, uint32_t> gRetryTimers;
constexpr UINT kRetryDelayMs = 10;

std::string Trim(const char* text) {
  if (!text) return std::string();
  std::string s(text);
  size_t start = s.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  size_t end = s.find_last_not_of(" \t");
  return s.substr(start, end - start + 1);
}

// Answers the waiter of a call that will not run.
void ReleaseWaiter(const CallRef& call, int code) {
  call->resultCode = code;
  call->finished = 1;
  if (call->done) SetEvent(call->done);
}

// On the target's thread after a run: a waiting caller receives the answer once, as a script
// value so that objects cross to its thread; the VARIANT itself never leaves this thread.
void AnswerCall(const CallRef& call, int code) {
  if (call->done && !call->answered.exchange(true)) {
    call->resultValue = ScriptValueCreate(call->result);
    VariantClear(&call->result);
  }
  ReleaseWaiter(call, code);
}

// Lists a call under a fresh id; 0 when its container has left (it already released its
// calls: a call listed now would wait on a window that may go away with the message still in
// its queue).
uint32_t ListCall(const CallRef& call, bool schedule) {
  std::lock_guard<std::mutex> guard(gPostedLock);
  if (!VYRScriptContainerFromId(call->targetContainer)) return 0;
  uint32_t id;
  do {
    id = gNextCallId++;
  } while (id == 0 || gPosted.count(id));
  call->id = id;
  gPosted[id] = PostedEntry{call, schedule};
  return id;
}

bool PostCall(const CallRef& call, bool schedule = false) {
  uint32_t id = ListCall(call, schedule);
  if (id == 0) return false;
  if (PostMessageA(call->targetWindow, VYRInvokeInterfaceMessage(), 0, static_cast<LPARAM>(id))) {
    return true;
  }
  std::lock_guard<std::mutex> guard(gPostedLock);
  // Closing the window may have answered the call between its listing and the post: then it
  // counts as delivered, and its waiter reads that answer.
  return gPosted.erase(id) == 0;
}

// The retry timer of a call whose document was loading: posts the call again, or answers its
// waiter when the window no longer takes messages.
void RetryTimerProc(HWND window, UINT, UINT_PTR timer, DWORD) {
  KillTimer(window, timer);
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> guard(gPostedLock);
    auto t = gRetryTimers.find(timer);
    if (t == gRetryTimers.end()) return;
    id = t->second;
    gRetryTimers.erase(t);
    if (!gPosted.count(id)) return;  // answered while it waited
  }
  if (PostMessageA(window, VYRInvokeInterfaceMessage(), 0, static_cast<LPARAM>(id))) return;
  CallRef call;
  {
    std::lock_guard<std::mutex> guard(gPostedLock);
    auto it = gPosted.find(id);
    if (it == gPosted.end()) return;
    call = it->second.call;
    gPosted.erase(it);
  }
  ReleaseWaiter(call, VYRERROR_NOTFOUND);
}

// On the target window's thread: tries the call again after a short pause instead of spinning
// through the queue while the document loads.
bool RetryCallLater(const CallRef& call) {
  uint32_t id = ListCall(call, false);
  if (id == 0) return false;
  UINT_PTR timer = gNextTimerId++;
  std::lock_guard<std::mutex> guard(gPostedLock);
  if (!SetTimer(call->targetWindow, timer, kRetryDelayMs, RetryTimerProc)) {
    gPosted.erase(id);
    return false;
  }
  gRetryTimers[timer] = id;
  return true;
}

// Waits for the call's event while dispatching this thread's messages, so that a UI thread
// that waits can still serve calls made to it.
void PumpingWait(HANDLE event) {
  for (;;) {
    DWORD rc = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
    if (rc == WAIT_OBJECT_0) return;
    if (rc == WAIT_FAILED) {
      WaitForSingleObject(event, INFINITE);
      return;
    }
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        WaitForSingleObject(event, INFINITE);
        return;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

int RunPostedScriptCall(const CallRef& call) {
  if ((call->flags & VYRDF_NO_REENTRY) && call->running) return 0;
  call->running = 1;
  int code;
  VYRContainerRef source;
  if (call->sourceContainer) source = VYRScriptContainerFromId(call->sourceContainer);
  if (call->pageBound && !VYRIsPageShown(VYRScriptContainerFromId(call->targetContainer), call->page)) {
    // Checked again on the target's thread just before the call runs there: a navigation on
    // that thread cannot slip in between.
    VYRCCLogMessage("*** VYRDeliverAPC: [PAGE NOT SHOWN] - Page: %08X, Interface: \"%s\"", call->page,
                    call->callName.c_str());
    code = VYRERROR_NOTALLOWED;
  } else if (call->sourceContainer && !source) {
    code = VYRERROR_GENERALFAILURE;
  } else {
    if (GetCurrentThreadId() != call->targetThread && !call->callName.empty() &&
        !isdigit(static_cast<unsigned char>(call->callName[0]))) {
      // Reach the document from this thread through the Global Interface Table.
      if (VYRContainerRef target = VYRScriptContainerFromWindow(call->targetWindow)) {
        if (IUnknown* script = GITGetInterface(target->scriptCookie)) {
          DWORD cookie = GITRegisterInterface(script);
          script->Release();
          if (cookie) {
            char prefix[16];
            snprintf(prefix, sizeof prefix, "%u:", static_cast<unsigned>(cookie));
            call->callName = prefix + call->callName;
            call->flags &= ~VYRDF_KEEP_CALL_COOKIE;
          }
        }
      }
    }
    VARIANT argument;
    VariantInit(&argument);
    if (call->hasArgument) {
      if (call->flags & VYRDF_ARGUMENT_AS_IS) {
        VariantCopy(&argument, &call->argument);
      } else {
        ScriptValueGetVariant(call->argumentValue, &argument);
      }
    }
    VariantClear(&call->result);
    code = InvokeScriptFunction(call->replyWindow, call->targetWindow, call->callName,
                                call->callbackName, call->hasArgument ? &argument : nullptr,
                                &call->result, call->flags | VYRDF_ARGUMENT_AS_IS, nullptr,
                                source);
    VariantClear(&argument);
  }
  call->running = 0;
  call->finished = 1;
  return code;
}

void DelayTimerProc(HWND window, UINT, UINT_PTR timerId, DWORD) {
  CallRef call;
  bool again = false;
  {
    std::lock_guard<std::mutex> guard(gDelayLock);
    auto it = gDelayed.find(timerId);
    if (it == gDelayed.end()) {
      KillTimer(window, timerId);
      return;
    }
    call = it->second;
    // An interval call stays armed until it is replaced or killed.
    again = (call->flags & VYRDF_INTERVAL) && !call->superseded;
    if (!again) {
      KillTimer(window, timerId);
      gDelayed.erase(it);
      auto named = gNamedDelays.find(call->timerName);
      if (named != gNamedDelays.end() && named->second == call) gNamedDelays.erase(named);
    }
  }
  if (call->superseded) {
    ReleaseWaiter(call, VYRERROR_NOERROR);
    return;
  }
  AnswerCall(call, RunPostedScriptCall(call));
}

// On the target window's thread: starts the delay timer of a delayed call.
void ScheduleDelayedCall(HWND window, const CallRef& call) {
  call->scheduled = true;
  std::lock_guard<std::mutex> guard(gDelayLock);
  auto listed = gDelayed.find(call->timerId);
  if (listed == gDelayed.end() || listed->second != call) return;  // cancelled meanwhile
  if (call->superseded || !SetTimer(window, call->timerId, call->delay, DelayTimerProc)) {
    // Replaced or killed before its timer was armed: it will never run.
    gDelayed.erase(listed);
    auto named = gNamedDelays.find(call->timerName);
    if (named != gNamedDelays.end() && named->second == call) gNamedDelays.erase(named);
    ReleaseWaiter(call, VYRERROR_NOERROR);
  }
}

// Lists a delayed call under a fresh timer id (into `result` as VT_UI4), replacing an earlier
// call of the same timer name, and posts it so that its timer is armed on the target's thread.
bool QueueDelayed(VARIANT* result, const CallRef& call) {
  {
    std::lock_guard<std::mutex> guard(gDelayLock);
    // Queued again while still waiting: the earlier wait is dropped (its timer finds nothing
    // and stops), so the record runs once, after the new delay.
    auto earlier = gDelayed.find(call->timerId);
    if (earlier != gDelayed.end() && earlier->second == call) gDelayed.erase(earlier);
    call->timerId = gNextTimerId++;
    call->superseded = false;  // queued again: a new request
    if (!call->timerName.empty()) {
      auto it = gNamedDelays.find(call->timerName);
      if (it != gNamedDelays.end() && it->second && it->second != call) {
        it->second->superseded = true;
      }
      gNamedDelays[call->timerName] = call;
    }
    // Listed at once, so that it can be killed or cancelled before its timer is armed.
    gDelayed[call->timerId] = call;
  }
  if (result) VariantFromULong(result, static_cast<ULONG>(call->timerId));
  if (PostCall(call, true)) return true;
  std::lock_guard<std::mutex> guard(gDelayLock);
  gDelayed.erase(call->timerId);
  auto named = gNamedDelays.find(call->timerName);
  if (named != gNamedDelays.end() && named->second == call) gNamedDelays.erase(named);
  return false;
}

CallRef BuildCall(const VYRContainerRef& container, const std::string& name,
                  const std::string& callback, const VYRContainerRef& source,
                  const VARIANT* argument, DWORD flags, HWND replyWindow, DWORD delay,
                  const char* timerName) {
  auto call = std::make_shared<VYRII>();
  call->serial = ++gSerial;
  call->targetWindow = container->window;
  call->targetContainer = container->id;
  call->targetThread = GetWindowThreadProcessId(container->window, nullptr);
  call->replyWindow = replyWindow ? replyWindow : container->window;
  call->replyThread = GetWindowThreadProcessId(call->replyWindow, nullptr);
  call->callName = name;
  call->callbackName = callback;
  call->sourceContainer = source ? source->id : 0;
  call->flags = flags;
  call->delay = delay;
  call->timerName = timerName ? timerName : "";
  if (argument) {
    call->hasArgument = true;
    if (call->targetThread == GetCurrentThreadId()) {
      call->flags |= VYRDF_ARGUMENT_AS_IS;
      VariantCopy(&call->argument, const_cast<VARIANT*>(argument));
    } else {
      call->flags &= ~VYRDF_ARGUMENT_AS_IS;
      call->argumentValue = ScriptValueCreate(*argument);
    }
  }
  return call;
}

}  // namespace

UINT VYRInvokeInterfaceMessage() {
  static const UINT message = RegisterWindowMessageA("CMSG_VYRINVOKEINTERFACE");
  return message;
}

int ParseCallModePrefix(std::string* name) {
  if (!name || name->empty()) return 0;
  auto starts = [&](const char* prefix) { return platform::StartsWithNoCase(*name, prefix); };
  if (starts("async:")) {
    name->erase(0, 6);
    return 2;
  }
  if (starts("sync:")) {
    name->erase(0, 5);
    return 1;
  }
  return 0;
}

void RevokeCookieTexts(const std::string& callbackName, const std::string& callName, DWORD flags) {
  auto revoke = [](const std::string& text) {
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) return;
    DWORD cookie = static_cast<DWORD>(strtoul(text.c_str(), nullptr, 10));
    if (cookie) GITRevokeInterface(cookie);
  };
  if (!(flags & VYRDF_KEEP_CALL_COOKIE)) revoke(callName);
  if (!(flags & VYRDF_KEEP_CALLBACK_COOKIE)) revoke(callbackName);
}

namespace {

// Whether a call's argument holds one of our native objects, alone or in its list (nested
// lists a few levels deep); such a call never goes to a page from the network.
bool CarriesNativeObject(const VARIANT& value, int depth = 0) {
  if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
    IUnknown* object = value.vt == VT_DISPATCH ? static_cast<IUnknown*>(value.pdispVal) : value.punkVal;
    CVYRDispatchEx* native = object != nullptr ? QueryVYRDispatchEx(object) : nullptr;
    if (native == nullptr) return false;
    native->Release();
    return true;
  }
  if (value.vt != (VT_ARRAY | VT_VARIANT) || value.parray == nullptr || depth >= 4) return false;
  LONG low = 0, high = -1;
  if (FAILED(SafeArrayGetLBound(value.parray, 1, &low)) || FAILED(SafeArrayGetUBound(value.parray, 1, &high))) {
    return false;
  }
  for (LONG i = low; i <= high; ++i) {
    VARIANT element;
    VariantInit(&element);
    bool found = false;
    if (SUCCEEDED(SafeArrayGetElement(value.parray, &i, &element))) found = CarriesNativeObject(element, depth + 1);
    VariantClear(&element);
    if (found) return true;
  }
  return false;
}

int DeliverAPC(HWND target, const char* callName, const char* callbackName, const VYRContainerRef& source,
               VARIANT* argument, VARIANT* result, DWORD flags, HWND replyWindow, DWORD delay,
               const char* timerName, bool pageBound, uint32_t page) {
  std::string name = Trim(callName);
  std::string callback = Trim(callbackName);
  auto consume = [&] {
    if (argument) VariantClear(argument);
  };
  if (result) VariantInit(result);
  if (VYRIsScriptShutdown()) {
    RevokeCookieTexts(callback, name, flags);
    consume();
    VYRCCLogMessage(
        "*** VYRDeliverAPC: [INVALID TO INVOKE] - HWND: %08X, Interface: \"%s\", Callback: \"%s\"",
        static_cast<unsigned>(HandleToId(target)), name.c_str(), callback.c_str());
    return VYRACTION_CANCEL;
  }
  VYRContainerRef container = VYRScriptContainerFromWindow(target);
  if (!container || !container->browserAttached) {
    if (source) {
      VYRCCLogMessage(
          "*** VYRDeliverAPC: [INVALID TARGET IBC] - Target IBC: %08X, From IBC: %08X, HWND: "
          "%08X, Interface: \"%s\", Callback: \"%s\"",
          container ? container->id : 0u, source->id, static_cast<unsigned>(HandleToId(target)),
          name.c_str(), callback.c_str());
    } else {
      VYRCCLogMessage(
          "*** VYRDeliverAPC: [INVALID TARGET IBC] - Target IBC: %08X, From IBC: Unespecified, "
          "HWND: %08X, Interface: \"%s\", Callback: \"%s\"",
          container ? container->id : 0u, static_cast<unsigned>(HandleToId(target)),
          name.c_str(), callback.c_str());
    }
    RevokeCookieTexts(callback, name, flags);
    consume();
    return VYRERROR_NOTFOUND;
  }

  CallRef call = BuildCall(container, name, callback, source, argument, flags, replyWindow,
                           delay, timerName);
  // Native objects go only to the application's own pages, whichever call carries them.
  call->pageBound = pageBound || (argument != nullptr && CarriesNativeObject(*argument));
  call->page = page;
  consume();

  int code = VYRERROR_NOTFOUND;
  if (flags & VYRDF_COALESCE) {
    call->flags = (call->flags & ~VYRDF_COALESCE) | VYRDF_REPLY_THROUGH_DELIVERY;
    char serial[16];
    snprintf(serial, sizeof serial, ":%08X", container->id);
    std::string key = name + serial;
    bool post = false;
    {
      std::lock_guard<std::mutex> guard(gPendingLock);
      auto it = gPending.find(key);
      if (it != gPending.end()) {
        it->second = call;  // the latest call replaces the stored one
      } else {
        if (flags & VYRDF_REGISTER_PENDING) gPending[key] = nullptr;
        post = true;
      }
    }
    if (post) {
      VARIANT timer;
      VYRQueueInvoke(&timer, call);
      if (result) *result = timer;
    }
    return VYRERROR_NOERROR;
  }

  code = RunPostedScriptCall(call);
  if (code == VYRERROR_FORBIDDEN) {
    call->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    call->flags &= ~VYRDF_DELAY_POST_NOW;
    if (call->done && (call->delay > 0 ? QueueDelayed(nullptr, call) : PostCall(call))) {
      PumpingWait(call->done);
      // The record's VARIANT belongs to the target's thread (an interval call may run again).
      code = call->resultCode;
      if (result && call->resultValue) ScriptValueGetVariant(call->resultValue, result);
      return code;
    }
    return VYRERROR_NOTFOUND;
  }
  if (result) VariantCopy(result, &call->result);
  return code;
}

}  // namespace

int VYRDeliverAPC(HWND target, const char* callName, const char* callbackName,
                  const VYRContainerRef& source, VARIANT* argument, VARIANT* result, DWORD flags,
                  HWND replyWindow, DWORD delay, const char* timerName) {
  return DeliverAPC(target, callName, callbackName, source, argument, result, flags, replyWindow, delay, timerName,
                    false, 0);
}

VYRInvocationRef VYRCreateInvocation(HWND target, const char* callName, const char* callbackName,
                                     const VYRContainerRef& source, VARIANT* argument,
                                     DWORD flags, HWND replyWindow, DWORD delay,
                                     const char* timerName) {
  VYRContainerRef container = VYRScriptContainerFromWindow(target);
  VYRInvocationRef call;
  if (container && container->browserAttached && !VYRIsScriptShutdown()) {
    call = BuildCall(container, Trim(callName), Trim(callbackName), source, argument, flags,
                     replyWindow, delay, timerName);
    call->pageBound = argument != nullptr && CarriesNativeObject(*argument);
  }
  if (argument) VariantClear(argument);
  return call;
}

int VYRQueueInvoke(VARIANT* result, const VYRInvocationRef& invocation) {
  if (result) VariantInit(result);
  if (!invocation) return 0;
  invocation->resultCode = VYRERROR_NOERROR;
  bool now = invocation->delay == 0 || (invocation->flags & VYRDF_DELAY_POST_NOW);
  invocation->flags &= ~VYRDF_DELAY_POST_NOW;
  // A call that cannot reach its window (gone, or its container left) is answered as not run.
  bool queued = true;
  if (now) queued = PostCall(invocation, false);
  if (invocation->delay > 0 && !QueueDelayed(result, invocation)) {
    queued = false;
    if (result) VariantInit(result);
  }
  if (!queued) ReleaseWaiter(invocation, VYRERROR_NOTFOUND);
  return 0;
}

int VYRInvocationResultCode(const VYRInvocationRef& invocation) {
  return invocation ? invocation->resultCode.load() : VYRERROR_NOTFOUND;
}

bool VYRKillDelayedInvoke(UINT_PTR timerId) {
  std::lock_guard<std::mutex> guard(gDelayLock);
  auto it = gDelayed.find(timerId);
  if (it == gDelayed.end() || it->second->superseded) return false;
  // The target's thread drops it: before arming its timer, or at the timer's next expiry.
  it->second->superseded = true;
  return true;
}

bool VYRDelayedInvokeInterval(UINT_PTR timerId, DWORD* delayMs) {
  std::lock_guard<std::mutex> guard(gDelayLock);
  auto it = gDelayed.find(timerId);
  if (it == gDelayed.end() || it->second->superseded) return false;
  if (delayMs != nullptr) *delayMs = it->second->delay;
  return true;
}

bool VYRSetDelayedInvokeInterval(UINT_PTR timerId, DWORD delayMs) {
  CallRef call;
  {
    std::lock_guard<std::mutex> guard(gDelayLock);
    auto it = gDelayed.find(timerId);
    if (it == gDelayed.end() || it->second->superseded) return false;
    call = it->second;
    call->delay = delayMs;
  }
  // Window timers belong to their window's thread: the target's thread arms it again with the
  // new delay (the same timer id replaces the running timer).
  return PostCall(call, true);
}

bool VYRHandleInvokeInterfaceMessage(HWND window, UINT message, WPARAM, LPARAM lParam) {
  if (message != VYRInvokeInterfaceMessage()) return false;
  CallRef call;
  bool schedule = false;
  {
    std::lock_guard<std::mutex> guard(gPostedLock);
    auto it = gPosted.find(static_cast<uint32_t>(lParam));
    if (it == gPosted.end()) return true;  // cancelled while in the queue
    call = it->second.call;
    schedule = it->second.schedule;
    gPosted.erase(it);
  }
  if (schedule) {
    ScheduleDelayedCall(window, call);
    return true;
  }
  VYRContainerRef container = VYRScriptContainerFromWindow(window);
  if (container && container->browserAttached && !container->documentReady) {
    // The document is still loading: try again a little later, a bounded number of times.
    if (++call->retryCount <= kMaxInvokeReposts && RetryCallLater(call)) return true;
    VYRCCLogMessage("*** VYRDeliverAPC: call \"%s\" dropped after %d re-posts",
                    call->callName.c_str(), call->retryCount);
    ReleaseWaiter(call, VYRERROR_NOTFOUND);
    return true;
  }
  AnswerCall(call, RunPostedScriptCall(call));
  return true;
}

void VYRCancelPostedCalls(HWND window) {
  std::vector<CallRef> cancelled;
  {
    std::lock_guard<std::mutex> guard(gPostedLock);
    for (auto it = gPosted.begin(); it != gPosted.end();) {
      if (!window || it->second.call->targetWindow == window) {
        cancelled.push_back(it->second.call);
        it = gPosted.erase(it);
      } else {
        ++it;
      }
    }
    // Retry timers whose calls are gone find nothing when they fire; drop them now.
    for (auto it = gRetryTimers.begin(); it != gRetryTimers.end();) {
      if (!gPosted.count(it->second)) {
        if (window) KillTimer(window, it->first);
        it = gRetryTimers.erase(it);
      } else {
        ++it;
      }
    }
  }
  {
    std::lock_guard<std::mutex> guard(gDelayLock);
    for (auto it = gDelayed.begin(); it != gDelayed.end();) {
      if (!window || it->second->targetWindow == window) {
        if (window) KillTimer(window, it->first);
        cancelled.push_back(it->second);
        auto named = gNamedDelays.find(it->second->timerName);
        if (named != gNamedDelays.end() && named->second == it->second) gNamedDelays.erase(named);
        it = gDelayed.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const CallRef& call : cancelled) ReleaseWaiter(call, VYRACTION_CANCEL);
  if (!window) {
    std::lock_guard<std::mutex> guard(gPendingLock);
    gPending.clear();
  }
}

size_t VYRPostedCallCount() {
  size_t count = 0;
  {
    // A delayed call on its way to arm its timer is counted once, as delayed.
    std::lock_guard<std::mutex> guard(gPostedLock);
    for (const auto& entry : gPosted) count += entry.second.schedule ? 0 : 1;
  }
  std::lock_guard<std::mutex> guard(gDelayLock);
  return count + gDelayed.size();
}

size_t VYRPendingCallCount() {
  std::lock_guard<std::mutex> guard(gPendingLock);
  return gPending.size();
}

int VYRRunPendingCall(const std::string& key) {
  CallRef call;
  {
    std::lock_guard<std::mutex> guard(gPendingLock);
    auto it = gPending.find(key);
    if (it == gPending.end()) return VYRERROR_NOTFOUND;
    call = it->second;
    gPending.erase(it);
  }
  if (!call) return VYRERROR_NOTFOUND;
  return RunPostedScriptCall(call);
}

void VYRRemovePendingCall(const std::string& key) {
  std::lock_guard<std::mutex> guard(gPendingLock);
  gPending.erase(key);
}

void VYRForgetPendingCalls(uint32_t containerId) {
  char suffix[16];
  snprintf(suffix, sizeof suffix, ":%08X", containerId);
  size_t length = strlen(suffix);
  std::vector<CallRef> dropped;  // released outside the lock
  std::lock_guard<std::mutex> guard(gPendingLock);
  for (auto it = gPending.begin(); it != gPending.end();) {
    const std::string& key = it->first;
    if (key.size() >= length && key.compare(key.size() - length, length, suffix) == 0) {
      dropped.push_back(std::move(it->second));
      it = gPending.erase(it);
    } else {
      ++it;
    }
  }
}

void VYRFreezePendingCall(const std::string& key) {
  std::lock_guard<std::mutex> guard(gPendingLock);
  gPending.emplace(key, nullptr);
}

VYRInvocationRef VYRUnfreezePendingCall(const std::string& key) {
  std::lock_guard<std::mutex> guard(gPendingLock);
  auto it = gPending.find(key);
  if (it == gPending.end()) return nullptr;
  CallRef held = std::move(it->second);
  gPending.erase(it);
  if (held && (held->flags & VYRDF_REGISTER_PENDING)) gPending.emplace(key, nullptr);
  return held;
}

int VYRFireScriptEvent(HWND target, const char* callName, VYRJSArray* args, VARIANT* result,
                       DWORD flags, HWND replyWindow, DWORD delay, const char* timerName,
                       const VYRContainerRef& source) {
  VARIANT packed;
  VariantInit(&packed);
  if (args) JSArrayToVariant(args, &packed);
  return VYRDeliverAPC(target, callName, nullptr, source, args ? &packed : nullptr, result, flags,
                       replyWindow, delay, timerName);
}

int VYRFireScriptEventToPage(HWND target, uint32_t page, const char* callName, VYRJSArray* args, VARIANT* result,
                             DWORD flags) {
  VARIANT packed;
  VariantInit(&packed);
  if (args) JSArrayToVariant(args, &packed);
  return DeliverAPC(target, callName, nullptr, nullptr, args ? &packed : nullptr, result, flags, nullptr, 0, nullptr,
                    true, page);
}

int VYRFireScriptEventNoArgs(HWND target, const char* callName, DWORD flags,
                             const VYRContainerRef& source) {
  return VYRDeliverAPC(target, callName, nullptr, source, nullptr, nullptr, flags);
}

int VYRFireScriptEventWithString(HWND target, const char* callName, const char* text, DWORD flags,
                                 const VYRContainerRef& source) {
  VARIANT v;
  VariantFromString(&v, text);
  return VYRDeliverAPC(target, callName, nullptr, source, &v, nullptr, flags);
}

int VYRFireScriptEventWithUInt(HWND target, const char* callName, uint32_t value, DWORD flags,
                               const VYRContainerRef& source) {
  VARIANT v;
  VariantFromULong(&v, value);
  return VYRDeliverAPC(target, callName, nullptr, source, &v, nullptr, flags);
}

int VYRFireScriptEventWithBool(HWND target, const char* callName, int flag, DWORD flags,
                               const VYRContainerRef& source) {
  VARIANT v;
  VariantFromBool(&v, flag != 0);
  return VYRDeliverAPC(target, callName, nullptr, source, &v, nullptr, flags);
}
