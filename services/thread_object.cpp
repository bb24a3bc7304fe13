// "VYRThread" (see thread_object.h). Every object of one thread shares one state: the one the
// creating page made, and those the thread's own page gets as its container's "ThreadObject".
// Values that cross threads (the creation value, the exit argument) are kept as ScriptValues,
// so objects among them are fetched back by the thread that uses them.
#include "services/thread_object.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/logging.h"
#include "core/runtime/strings.h"
#include "core/runtime/variants.h"
#include "core/waits.h"
#include "host/container.h"
#include "platform/kernel.h"
#include "platform/time.h"
#include "platform/variant.h"
#include "script/arguments.h"
#include "script/member_table.h"
#include "script/namespace.h"
#include "script/script_container.h"
#include "script/values.h"
#include "services/container_object.h"

namespace {

using vyr::host::BrowserContainer;

constexpr int kNamespaceOrder = 23;
constexpr uint32_t kMemberFlags = 13;
// A wait looks at its container again after this long at most (the calling thread's messages
// keep flowing meanwhile).
constexpr DWORD kWaitSliceMs = 10;

// Where a suspended thread's message loop is parked: it leaves when the count is back at zero
// or the gate opens for good (the container is asked to close, or every object has gone).
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  int32_t suspendCount = 0;
  bool open = false;
};

struct ThreadState {
  std::mutex lock;
  HWND window = nullptr;
  uint32_t containerId = 0;
  std::string page;
  int32_t number = 0;  // kept for the page that gave it; no member reads it
  ScriptValue creationValue{};
  ScriptValue exitArgument{};
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  ThreadState() {
    creationValue.Init();
    exitArgument.Init();
  }
  ~ThreadState();
  void SetExitArgument(const VARIANT* value) {
    std::lock_guard<std::mutex> guard(lock);
    exitArgument.Clear();
    if (value) exitArgument.Assign(*value);
  }
};

struct Payload {
  std::shared_ptr<ThreadState> state;
};

std::mutex gRegistryLock;
std::map<uint32_t, std::weak_ptr<ThreadState>>& Registry() {
  static std::map<uint32_t, std::weak_ptr<ThreadState>> registry;
  return registry;
}

void OpenGate(Gate* gate) {
  {
    std::lock_guard<std::mutex> guard(gate->lock);
    gate->open = true;
    gate->suspendCount = 0;
  }
  gate->changed.notify_all();
}

ThreadState::~ThreadState() {
  {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    auto it = Registry().find(containerId);
    if (it != Registry().end() && it->second.expired()) Registry().erase(it);
  }
  // Nobody could resume a parked thread any more.
  OpenGate(gate.get());
  creationValue.Clear();
  exitArgument.Clear();
}

UINT ArgCount(const DISPPARAMS* params) { return params ? params->cArgs - params->cNamedArgs : 0; }
// Argument `index` in script order.
const VARIANT& Arg(const DISPPARAMS* params, UINT index) { return params->rgvarg[params->cArgs - 1 - index]; }

ThreadState* StateOf(CVYRDispatchEx* object) {
  auto* payload = object && object->methodHandler == VYRThreadInvoke ? static_cast<Payload*>(object->payload) : nullptr;
  return payload ? payload->state.get() : nullptr;
}

void RegisterMembers(CVYRDispatchEx* object) {
  struct Member {
    DISPID id;
    const char16_t* name;
    uint32_t kind;
  };
  static const Member kMembers[] = {
      {VYRTHREAD_START, u"Start", VYRMEMBER_VALUE},       {VYRTHREAD_ID, u"Id", VYRMEMBER_VALUE},
      {VYRTHREAD_EXITARGUMENT, u"ExitArgument", VYRMEMBER_VALUE}, {VYRTHREAD_WAIT, u"Wait", VYRMEMBER_METHOD},
      {VYRTHREAD_EXIT, u"Exit", VYRMEMBER_METHOD},         {VYRTHREAD_TERMINATE, u"Terminate", VYRMEMBER_METHOD},
      {VYRTHREAD_SUSPEND, u"Suspend", VYRMEMBER_METHOD},   {VYRTHREAD_RESUME, u"Resume", VYRMEMBER_METHOD},
  };
  for (const Member& m : kMembers) VYRRegisterMember(object, m.id, m.name, m.kind, kMemberFlags);
}

// A new object on an existing state (one reference), or null.
CVYRDispatchEx* MakeObject(const std::u16string& name, HWND owner, std::shared_ptr<ThreadState> state) {
  CVYRDispatchEx* made =
      CVYRDispatchEx::Create(name.c_str(), owner, VYRFindMemberAdapter, VYRThreadInvoke, DEXF_NAMED | DEXF_STATUS);
  if (!made) return nullptr;
  if (auto* payload = static_cast<Payload*>(made->payload)) payload->state = std::move(state);
  return made;
}

IDispatch* ThreadObjectOf(uint32_t containerId) {
  std::shared_ptr<ThreadState> state;
  {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    auto it = Registry().find(containerId);
    if (it != Registry().end()) state = it->second.lock();
  }
  if (!state) return nullptr;
  CVYRDispatchEx* made = MakeObject(u"VYRThread", state->window, state);
  if (made) VYRReturnSetStatus(made, BrowserContainer::Exists(state->window) ? 1 : 0, 1, 0xFFFFFFFFu, 0);
  return made;
}

// A result object whose status is the both-non-zero reading of `ok`.
void AnswerStatus(CVYRDispatchEx* object, bool ok, VARIANT* result) {
  if (!result) return;
  CVYRDispatchEx* answer = VYRCreateReturnObject(object->owner, ok ? 1 : 0, 1, 0xFFFFFFFFu, 0);
  if (!answer) return;
  VariantFromDispatch(result, answer);
  answer->Release();
}

// A result object for a suspend count: ErrorCode the previous count, Success when it is known.
void AnswerCount(CVYRDispatchEx* object, int32_t previous, VARIANT* result) {
  if (!result) return;
  CVYRDispatchEx* answer = VYRCreateReturnObject(object->owner, 1, 1, 0xFFFFFFFFu, 0);
  if (!answer) return;
  answer->success = previous != -1 ? 1 : 0;
  answer->errorCode = static_cast<uint32_t>(previous);
  VariantFromDispatch(result, answer);
  answer->Release();
}

// Asks the thread's container to close on its own thread, after the message it handles now.
bool PostClose(ThreadState* state) {
  OpenGate(state->gate.get());
  return BrowserContainer::PostToThread(state->window, [](BrowserContainer& c) { c.Destroy(); });
}

HRESULT Construct(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ArgCount(params);
  if (count != 2 && count != 3) return DISP_E_BADPARAMCOUNT;
  if (!result) return E_POINTER;
  auto state = std::make_shared<ThreadState>();
  std::string page = vyr::script::VariantToExpandedPath(Arg(params, 0), false);
  state->page = TrimString(page.data());
  if (count == 3) state->creationValue.Assign(Arg(params, 1));
  state->number = VariantToInteger(Arg(params, count - 1));

  vyr::host::ContainerRequest request;
  request.windowFlags = VYRTHREAD_WINDOW_FLAGS;
  const vyr::host::ContainerRequestResult made = vyr::host::VYRRequestNewContainer(request);
  state->window = made.window;
  if (made.window) {
    if (VYRContainerRef container = VYRScriptContainerFromWindow(made.window)) state->containerId = container->id;
  }
  if (state->containerId != 0) {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    Registry()[state->containerId] = state;
  } else {
    VYRCCLogMessage("VYRThread: [FAILED] the thread's container could not be made");
  }
  const bool valid = state->containerId != 0;
  CVYRDispatchEx* thread = MakeObject(object->name, object->owner, state);
  if (!thread) return VariantSetNull(result), S_OK;
  VYRReturnSetStatus(thread, valid ? 1 : 0, 1, 0xFFFFFFFFu, 0);
  VariantFromDispatch(result, thread);
  thread->Release();
  return S_OK;
}

HRESULT Wait(CVYRDispatchEx* object, ThreadState* state, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ArgCount(params);
  if (count > 1) return DISP_E_BADPARAMCOUNT;
  const int32_t timeout = count == 1 ? VariantToInteger(Arg(params, 0)) : -1;
  bool ended = !BrowserContainer::Exists(state->window);
  if (!ended && state->containerId != 0 && timeout != 0) {
    // Nothing signals this handle: each slice pumps the calling thread's messages and then
    // looks whether the container has gone.
    HANDLE slice = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const uint64_t start = GetTickCount64();
    while (!ended) {
      DWORD step = kWaitSliceMs;
      if (timeout > 0) {
        const uint64_t spent = GetTickCount64() - start;
        if (spent >= static_cast<uint64_t>(timeout)) break;
        step = static_cast<DWORD>(std::min<uint64_t>(step, static_cast<uint64_t>(timeout) - spent));
      }
      WaitForHandleExt(0, &slice, step, nullptr);
      ended = !BrowserContainer::Exists(state->window);
    }
    CloseHandle(slice);
  }
  ended = ended && state->containerId != 0;
  if (!result) return S_OK;
  CVYRDispatchEx* answer = VYRCreateReturnObject(object->owner, ended ? 1 : 0, 1, 0xFFFFFFFFu, 0);
  if (!answer) return S_OK;
  VARIANT exit;
  VariantInit(&exit);
  if (ended) {
    std::lock_guard<std::mutex> guard(state->lock);
    state->exitArgument.CopyTo(&exit);
  }
  VYRReturnAddVariant(answer, u"ExitArguments", &exit);
  VariantClear(&exit);
  VariantFromDispatch(result, answer);
  answer->Release();
  return S_OK;
}

HRESULT Suspend(CVYRDispatchEx* object, ThreadState* state, VARIANT* result) {
  std::shared_ptr<Gate> gate = state->gate;
  int32_t previous = -1;
  bool park = false;
  {
    std::lock_guard<std::mutex> guard(gate->lock);
    if (!gate->open && BrowserContainer::Exists(state->window)) {
      previous = gate->suspendCount++;
      park = previous == 0;
    }
  }
  if (park) {
    // The thread parks between two messages of its loop: it holds no lock of its page there.
    const bool posted = BrowserContainer::PostToThread(state->window, [gate](BrowserContainer&) {
      std::unique_lock<std::mutex> guard(gate->lock);
      gate->changed.wait(guard, [&] { return gate->open || gate->suspendCount == 0; });
    });
    if (!posted) {
      std::lock_guard<std::mutex> guard(gate->lock);
      gate->suspendCount = 0;
      previous = -1;
    }
  }
  AnswerCount(object, previous, result);
  return S_OK;
}

HRESULT Resume(CVYRDispatchEx* object, ThreadState* state, VARIANT* result) {
  std::shared_ptr<Gate> gate = state->gate;
  int32_t previous = -1;
  {
    std::lock_guard<std::mutex> guard(gate->lock);
    if (!gate->open && BrowserContainer::Exists(state->window)) {
      previous = gate->suspendCount;
      if (gate->suspendCount > 0) --gate->suspendCount;
    }
  }
  gate->changed.notify_all();
  AnswerCount(object, previous, result);
  return S_OK;
}

}  // namespace

HRESULT VYRThreadInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  if (result) VariantInit(result);
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    if (object->flags & DEXF_STATUS) {
      object->payload = new Payload;
      RegisterMembers(object);
    }
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    delete static_cast<Payload*>(object->payload);
    object->payload = nullptr;
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) {
    if (VYRIsScriptShutdown()) return DISP_E_UNKNOWNINTERFACE;
    return Construct(object, params, result);
  }
  ThreadState* state = StateOf(object);
  if (!state) return DISP_E_MEMBERNOTFOUND;
  const UINT count = ArgCount(params);
  const bool call = (flags & DISPATCH_METHOD) != 0;
  const bool get = (flags & DISPATCH_PROPERTYGET) != 0;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  switch (dispid) {
    case VYRTHREAD_START: {
      if (!call) return DISP_E_MEMBERNOTFOUND;
      if (!state->page.empty()) {
        const std::string page = state->page;
        // Posted: the page's script runs on its own thread, never inside this call.
        BrowserContainer::PostToThread(state->window, [page](BrowserContainer& c) { c.Navigate(page); });
      }
      AnswerStatus(object, state->containerId != 0 && BrowserContainer::Exists(state->window), result);
      return S_OK;
    }
    case VYRTHREAD_ID:
      if (!get && !call) return DISP_E_MEMBERNOTFOUND;
      if (result) {
        result->vt = VT_UI4;
        result->ulVal = GetCurrentThreadId();
      }
      return S_OK;
    case VYRTHREAD_EXITARGUMENT:
      if (put) {
        if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        state->SetExitArgument(&params->rgvarg[0]);
        return S_OK;
      }
      if (!get) return DISP_E_MEMBERNOTFOUND;
      if (result) {
        std::lock_guard<std::mutex> guard(state->lock);
        state->exitArgument.CopyTo(result);
      }
      return S_OK;
    case VYRTHREAD_WAIT:
      if (!call) return DISP_E_MEMBERNOTFOUND;
      return Wait(object, state, params, result);
    case VYRTHREAD_EXIT:
    case VYRTHREAD_TERMINATE: {
      if (!call) return DISP_E_MEMBERNOTFOUND;
      // Terminate ends the thread as Exit does, by closing its container on its own thread:
      // a thread killed from outside could leave locks held and its page's objects half made.
      if (dispid == VYRTHREAD_EXIT ? count > 1 : count != 1) return DISP_E_BADPARAMCOUNT;
      state->SetExitArgument(count == 1 ? &Arg(params, 0) : nullptr);
      AnswerStatus(object, state->containerId != 0 && PostClose(state), result);
      return S_OK;
    }
    case VYRTHREAD_SUSPEND:
      if (!call) return DISP_E_MEMBERNOTFOUND;
      return Suspend(object, state, result);
    case VYRTHREAD_RESUME:
      if (!call) return DISP_E_MEMBERNOTFOUND;
      return Resume(object, state, result);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

void VYRThreadRegisterScriptClass() {
  VYRRegisterScriptClass({kNamespaceOrder, u"VYRThread", u"VYRThread", VYRFindMemberAdapter, VYRThreadInvoke});
  VYRIBCSetThreadObjectLookup(ThreadObjectOf);
}
