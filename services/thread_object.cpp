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
#include <vector>

#include "core/runtime/logging.h"
#include "core/runtime/strings.h"
#include "core/runtime/variants.h"
#include "core/waits.h"
#include "host/browser_utilities.h"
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
#include "services/vyrcc_object.h"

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
  // The interface the thread's page registered (an interface table cookie), the functions of
  // its page it registered by name, and the names of members that calls reached, by forwarded
  // id.
  DWORD interfaceCookie = 0;
  std::vector<std::u16string> pageFunctions;
  std::vector<std::u16string> forwardedNames;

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
  if (interfaceCookie) GITRevokeInterface(interfaceCookie);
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

bool Suspended(ThreadState* state) {
  std::lock_guard<std::mutex> guard(state->gate->lock);
  return state->gate->suspendCount > 0 && !state->gate->open;
}

DWORD InterfaceCookie(ThreadState* state) {
  std::lock_guard<std::mutex> guard(state->lock);
  return state->interfaceCookie;
}

// The interface table cookie of the script of the thread's page; 0 without a page.
DWORD PageScriptCookie(ThreadState* state) {
  VYRContainerRef container = VYRScriptContainerFromWindow(state->window);
  return container && container->browserAttached ? container->scriptCookie.load() : 0;
}

bool IsPageFunction(ThreadState* state, const std::u16string& name) {
  std::lock_guard<std::mutex> guard(state->lock);
  return std::find(state->pageFunctions.begin(), state->pageFunctions.end(), name) != state->pageFunctions.end();
}

// The id of `name` on the registered interface, asked on the thread that owns it.
bool InterfaceHasMember(ThreadState* state, DWORD cookie, const std::u16string& name) {
  bool known = false;
  BrowserContainer::CallOnThread(state->window, [&](BrowserContainer&) {
    IDispatch* target = GITGetDispatch(cookie);
    if (!target) return;
    std::u16string text = name;
    LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(text.data())};
    DISPID id = DISPID_UNKNOWN;
    known = SUCCEEDED(target->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
    target->Release();
  });
  return known;
}

// Runs `dispid` (or, when `name` is given, the member of that name) of the object behind
// `cookie` on the thread's own thread, the caller waiting; arguments and answer cross as
// ScriptValues, and an object in the answer comes back as a proxy whose calls cross the same way
// (the page's objects answer only on their own thread).
HRESULT InvokeOnThread(const std::shared_ptr<ThreadState>& state, DWORD cookie, const std::u16string* name,
                       DISPID dispid, WORD flags, DISPPARAMS* params, VARIANT* result);

struct CallProxy {
  std::shared_ptr<ThreadState> state;
  DWORD cookie = 0;
};

HRESULT CallProxyInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  auto* proxy = static_cast<CallProxy*>(object->payload);
  if (object->lifecycle & DEXS_CONSTRUCTING) return S_OK;
  if (object->lifecycle & DEXS_DESTROYING) {
    if (proxy && proxy->cookie) GITRevokeInterface(proxy->cookie);
    delete proxy;
    object->payload = nullptr;
    return S_OK;
  }
  if (!proxy) return DISP_E_MEMBERNOTFOUND;
  return InvokeOnThread(proxy->state, proxy->cookie, nullptr, dispid, flags, params, result);
}

HRESULT CallProxyGetIDsOfNames(CVYRDispatchEx*, const char16_t*, DWORD, DISPID*) { return DISP_E_UNKNOWNNAME; }

HRESULT InvokeOnThread(const std::shared_ptr<ThreadState>& state, DWORD cookie, const std::u16string* name,
                       DISPID dispid, WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (!cookie) return DISP_E_MEMBERNOTFOUND;
  // A parked thread could not answer: the caller would wait for ever.
  if (Suspended(state.get())) return DISP_E_EXCEPTION;
  const UINT count = params ? params->cArgs : 0;
  std::vector<ScriptValue> arguments(count);
  for (UINT i = 0; i < count; ++i) {
    arguments[i].Init();
    arguments[i].Assign(params->rgvarg[i]);
  }
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  HRESULT hr = DISP_E_EXCEPTION;
  ScriptValue answer;
  answer.Init();
  DWORD answerObject = 0;
  const bool ran = BrowserContainer::CallOnThread(state->window, [&](BrowserContainer&) {
    IDispatch* target = GITGetDispatch(cookie);
    if (!target) return;
    DISPID id = dispid;
    hr = S_OK;
    if (name) {
      std::u16string text = *name;
      LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(text.data())};
      hr = target->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    }
    if (SUCCEEDED(hr)) {
      std::vector<VARIANT> values(count);
      for (UINT i = 0; i < count; ++i) {
        VariantInit(&values[i]);
        arguments[i].CopyTo(&values[i]);
      }
      DISPID named = DISPID_PROPERTYPUT;
      DISPPARAMS forwarded{values.empty() ? nullptr : values.data(), put ? &named : nullptr, count,
                           put && count > 0 ? 1u : 0u};
      VARIANT out;
      VariantInit(&out);
      hr = target->Invoke(id, IID_NULL, 0, flags, &forwarded, &out, nullptr, nullptr);
      if (out.vt == VT_DISPATCH && out.pdispVal) {
        answerObject = GITRegisterInterface(out.pdispVal);
      } else {
        answer.Assign(out);
      }
      VariantClear(&out);
      for (VARIANT& v : values) VariantClear(&v);
    }
    target->Release();
  });
  for (ScriptValue& v : arguments) v.Clear();
  if (ran && SUCCEEDED(hr) && result) {
    if (answerObject) {
      CVYRDispatchEx* proxy = CVYRDispatchEx::Create(u"VYRThreadObjectProxy", nullptr, CallProxyGetIDsOfNames,
                                                     CallProxyInvoke, DEXF_RAW);
      if (proxy) {
        proxy->payload = new CallProxy{state, answerObject};
        answerObject = 0;
        VariantFromDispatch(result, proxy);
        proxy->Release();
      }
    } else {
      answer.CopyTo(result);
    }
  }
  if (answerObject) GITRevokeInterface(answerObject);
  answer.Clear();
  return ran ? hr : DISP_E_EXCEPTION;
}

// A call of a member of the registered interface, by its forwarded id.
HRESULT Forward(const std::shared_ptr<ThreadState>& state, DISPID dispid, WORD flags, DISPPARAMS* params,
                VARIANT* result) {
  std::u16string name;
  DWORD cookie;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    const size_t index = static_cast<size_t>(dispid - VYRTHREAD_FORWARDED_BASE);
    if (index >= state->forwardedNames.size()) return DISP_E_MEMBERNOTFOUND;
    name = state->forwardedNames[index];
    cookie = state->interfaceCookie;
  }
  // A function the page registered by name runs in the page's script; any other name is a
  // member of the object the page registered.
  if (IsPageFunction(state.get(), name)) {
    // Only as a call: the function belongs to the other page's script.
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    cookie = PageScriptCookie(state.get());
  }
  return InvokeOnThread(state, cookie, &name, DISPID_UNKNOWN, flags, params, result);
}

// RegisterInterface(name, enable): a function of the thread's page becomes (or stops being) a
// member of the thread's objects. 0, or 2 for a name that is no text, a page without such a
// name, or (removing) a name that was not registered.
int RegisterPageFunction(ThreadState* state, const VARIANT& nameArgument, bool enable) {
  const VARIANT& value = vyr::script::Unwrapped(nameArgument);
  if (value.vt != VT_BSTR || !value.bstrVal || !*value.bstrVal) return 2;
  const std::u16string name(value.bstrVal);
  if (!enable) {
    std::lock_guard<std::mutex> guard(state->lock);
    auto it = std::find(state->pageFunctions.begin(), state->pageFunctions.end(), name);
    if (it == state->pageFunctions.end()) return 2;
    state->pageFunctions.erase(it);
    return 0;
  }
  const DWORD cookie = PageScriptCookie(state);
  if (!cookie || !InterfaceHasMember(state, cookie, name)) return 2;
  std::lock_guard<std::mutex> guard(state->lock);
  if (std::find(state->pageFunctions.begin(), state->pageFunctions.end(), name) == state->pageFunctions.end()) {
    state->pageFunctions.push_back(name);
  }
  return 0;
}

HRESULT RegisterInterface(ThreadState* state, DISPPARAMS* params, VARIANT* result) {
  if (ArgCount(params) == 2) {
    const int answer = RegisterPageFunction(state, Arg(params, 0), VariantToBool(Arg(params, 1)));
    if (result) VariantFromLong(result, answer);
    return S_OK;
  }
  // One argument: an object of the page whose members the creating page calls.
  if (ArgCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  const VARIANT& value = vyr::script::Unwrapped(Arg(params, 0));
  const DWORD cookie = value.vt == VT_DISPATCH && value.pdispVal ? GITRegisterInterface(value.pdispVal) : 0;
  DWORD old;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    old = state->interfaceCookie;
    state->interfaceCookie = cookie;
  }
  if (old) GITRevokeInterface(old);
  if (result) VariantFromBool(result, cookie != 0);
  return S_OK;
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
  VYRRegisterMember(object, VYRTHREAD_REGISTERINTERFACE, u"RegisterInterface", VYRMEMBER_METHOD, kMemberFlags);
}

// Own members first; then, once the thread's page registered an interface, its members.
HRESULT VYRThreadGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex, DISPID* dispid) {
  HRESULT hr = VYRFindMemberAdapter(object, name, grfdex, dispid);
  if (SUCCEEDED(hr) || !name || !dispid) return hr;
  ThreadState* state = StateOf(object);
  if (!state || Suspended(state)) return hr;
  const DWORD cookie = InterfaceCookie(state);
  if (!IsPageFunction(state, name) && (!cookie || !InterfaceHasMember(state, cookie, name))) return hr;
  std::lock_guard<std::mutex> guard(state->lock);
  auto& names = state->forwardedNames;
  auto it = std::find(names.begin(), names.end(), std::u16string(name));
  if (it == names.end()) it = names.insert(names.end(), name);
  *dispid = VYRTHREAD_FORWARDED_BASE + static_cast<DISPID>(it - names.begin());
  return S_OK;
}

// A new object on an existing state (one reference), or null.
CVYRDispatchEx* MakeObject(const std::u16string& name, HWND owner, std::shared_ptr<ThreadState> state) {
  CVYRDispatchEx* made =
      CVYRDispatchEx::Create(name.c_str(), owner, VYRThreadGetIDsOfNames, VYRThreadInvoke, DEXF_NAMED | DEXF_STATUS);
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

// The creation value becomes the arguments of the thread's container, written as the creating
// page (the caller) would write them.
void GiveArguments(const VYRContainerRef& container, const VARIANT& value, IServiceProvider* caller) {
  IDispatch* ibc = VYRCreateIBCObject(container);
  if (!ibc) return;
  IDispatchEx* ex = nullptr;
  if (SUCCEEDED(ibc->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&ex))) && ex) {
    VARIANT argument;
    VariantInit(&argument);
    VariantCopy(&argument, &value);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&argument, &named, 1, 1};
    if (FAILED(ex->InvokeEx(VYRIBC_ARGUMENTS, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, caller))) {
      VYRCCLogMessage("VYRThread: [FAILED] the thread's container did not take its arguments");
    }
    VariantClear(&argument);
    ex->Release();
  }
  ibc->Release();
}

// The thread's page as the creating page names it: an application file's local path opens its
// "vyr:" page, a relative path is taken from the creating page's folder.
std::string ThreadPageAddress(HWND owner, const std::string& page) {
  std::string base;
  if (owner && GetWindowThreadProcessId(owner, nullptr) == GetCurrentThreadId()) {
    if (VYRContainerRef creator = VYRScriptContainerFromWindow(owner)) {
      if (BrowserContainer* c = BrowserContainer::FromWindow(creator->window)) base = c->Browser().LocationURL();
    }
  }
  return vyr::host::ApplicationPageAddress(page, base);
}

HRESULT Construct(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result, IServiceProvider* caller) {
  const UINT count = ArgCount(params);
  if (count != 2 && count != 3) return DISP_E_BADPARAMCOUNT;
  if (!result) return E_POINTER;
  auto state = std::make_shared<ThreadState>();
  std::string page = vyr::script::VariantToExpandedPath(Arg(params, 0), false);
  state->page = ThreadPageAddress(object->owner, TrimString(page.data()));
  if (count == 3) state->creationValue.Assign(Arg(params, 1));
  state->number = VariantToInteger(Arg(params, count - 1));

  vyr::host::ContainerRequest request;
  request.windowFlags = VYRTHREAD_WINDOW_FLAGS;
  const vyr::host::ContainerRequestResult made = vyr::host::VYRRequestNewContainer(request);
  state->window = made.window;
  if (made.window) {
    if (VYRContainerRef container = VYRScriptContainerFromWindow(made.window)) {
      state->containerId = container->id;
      if (count == 3) GiveArguments(container, Arg(params, 1), caller);
    }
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
                        VARIANT* result, EXCEPINFO*, IServiceProvider* caller) {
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
    return Construct(object, params, result, caller);
  }
  ThreadState* state = StateOf(object);
  if (!state) return DISP_E_MEMBERNOTFOUND;
  const UINT count = ArgCount(params);
  const bool call = (flags & DISPATCH_METHOD) != 0;
  const bool get = (flags & DISPATCH_PROPERTYGET) != 0;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  if (dispid >= VYRTHREAD_FORWARDED_BASE) {
    return Forward(static_cast<Payload*>(object->payload)->state, dispid, flags, params, result);
  }
  switch (dispid) {
    case VYRTHREAD_REGISTERINTERFACE:
      if (!call) return DISP_E_MEMBERNOTFOUND;
      return RegisterInterface(state, params, result);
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
  VYRRegisterScriptClass({kNamespaceOrder, u"VYRThread", u"VYRThread", VYRThreadGetIDsOfNames, VYRThreadInvoke});
  VYRIBCSetThreadObjectLookup(ThreadObjectOf);
}

HRESULT VYRCCThreadMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle || dispid != VYRCC_GETTHREAD) return DISP_E_MEMBERNOTFOUND;
  BrowserContainer* own = vyr::services::VYRCCContainerOf(object);
  if (!own || !own->Attached()) return DISP_E_MEMBERNOTFOUND;
  // A property put reads the same as a call.
  if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYPUT))) return DISP_E_MEMBERNOTFOUND;
  const UINT count = vyr::services::ArgCount(params);
  if (count > 1) return DISP_E_BADPARAMCOUNT;
  HWND window = own->Window();
  if (count == 1) {
    if (const VARIANT* value = vyr::services::ScriptArg(params, 0)) {
      if (VYRContainerRef named = VYRIBCContainerFromVariant(*value)) window = named->window;
    }
  }
  // The outermost container above the window: a script thread's container is a top-level one.
  VYRContainerRef top;
  for (HWND w = window; w; w = GetParent(w)) {
    VYRContainerRef c = VYRScriptContainerFromWindow(w);
    if (c && c->window == w) top = c;
  }
  IDispatch* thread = top ? ThreadObjectOf(top->id) : nullptr;
  if (result) {
    VYRJSArray list;
    JSArrayAddInt(&list, thread ? 0 : 2);
    if (thread) JSArrayAddDispatch(&list, thread);
    JSArrayToVariant(&list, result);
  }
  if (thread) thread->Release();
  return S_OK;
}
