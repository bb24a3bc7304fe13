// Forwarded members of container objects (see forwarded_members.h). A forwarded call that has
// to cross threads travels as a record of its own: the arguments are copied into script values
// (objects through the Global Interface Table), the record is named by an id in a registry and
// shared between caller and target, so a target never reads the caller's stack and never
// runs on a record that is gone; a caller whose target window goes away stops waiting.
#include "host/forwarded_members.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/runtime/variants.h"
#include "platform/bstr.h"
#include "platform/html/document/host_site.h"
#include "platform/kernel.h"
#include "script/member_table.h"
#include "script/values.h"

namespace vyr::host {
namespace {

using platform::ComPtr;

constexpr LCID kScriptLocale = 1033;
// While waiting, the caller looks this often whether the target window is still there.
constexpr DWORD kWaitSliceMs = 50;

struct ForwardRequest {
  HANDLE done = nullptr;
  DISPID member = 0;
  WORD flags = 0;
  std::vector<ScriptValue*> arguments;  // positional, last argument first (DISPPARAMS order)
  HWND objectWindow = nullptr;
  HWND callerWindow = nullptr;
  HWND targetWindow = nullptr;
  HRESULT result = DISP_E_EXCEPTION;
  ScriptValue* resultValue = nullptr;
  ~ForwardRequest() {
    for (ScriptValue* v : arguments) ScriptValueFree(v);
    ScriptValueFree(resultValue);
    if (done) CloseHandle(done);
  }
};
using RequestRef = std::shared_ptr<ForwardRequest>;

std::mutex gRequestLock;
std::map<uint32_t, RequestRef>& Requests() {
  static auto* requests = new std::map<uint32_t, RequestRef>;
  return *requests;
}
uint32_t gNextRequest = 1;

uint32_t ListRequest(const RequestRef& request) {
  std::lock_guard<std::mutex> guard(gRequestLock);
  uint32_t id;
  do {
    id = gNextRequest++;
  } while (id == 0 || Requests().count(id));
  Requests()[id] = request;
  return id;
}

RequestRef TakeRequest(uint32_t id) {
  std::lock_guard<std::mutex> guard(gRequestLock);
  auto it = Requests().find(id);
  if (it == Requests().end()) return nullptr;
  RequestRef request = std::move(it->second);
  Requests().erase(it);
  return request;
}

// The script object (window object) of the page a container shows, usable on this thread
// when the page allows it; null without a page.
ComPtr<IDispatchEx> PageScriptOf(const VYRContainerRef& container) {
  ComPtr<IDispatchEx> script;
  if (!container || !container->browserAttached) return script;
  IUnknown* window = GITGetInterface(container->scriptCookie);
  if (window == nullptr) return script;
  window->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(script.Out()));
  window->Release();
  return script;
}

// Waits for the request while this thread's messages flow; stops waiting, with the request
// withdrawn, when its target window is gone (its queue and the message with it).
void AwaitRequest(uint32_t id, const RequestRef& request) {
  for (;;) {
    const DWORD rc = MsgWaitForMultipleObjects(1, &request->done, FALSE, kWaitSliceMs, QS_ALLINPUT);
    if (rc == WAIT_OBJECT_0) return;
    if (rc == WAIT_FAILED) return;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (WaitForSingleObject(request->done, 0) == WAIT_OBJECT_0) return;
    if (!IsWindow(request->targetWindow) && TakeRequest(id)) return;  // never to be answered
  }
}

// Whether the forwarded member is still registered on the object (a caller may hold its
// DISPID from before its removal).
bool IsRegisteredMember(CVYRDispatchEx* object, DISPID dispid) {
  MemberTable& table = *object->table;
  std::lock_guard<std::recursive_mutex> guard(table.lock);
  for (const MemberItem& item : table.items) {
    if (item.dispid == dispid && !(item.kind & VYRMEMBER_DELETED)) return true;
  }
  return false;
}

void ClearException(EXCEPINFO* error) {
  if (error == nullptr) return;
  SysFreeString(error->bstrSource);
  SysFreeString(error->bstrDescription);
  SysFreeString(error->bstrHelpFile);
  *error = EXCEPINFO{};
}

HRESULT Forward(DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result, CVYRDispatchEx* object,
                const VYRContainerRef& calling, const VYRContainerRef& container) {
  auto request = std::make_shared<ForwardRequest>();
  request->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (request->done == nullptr) return DISP_E_EXCEPTION;
  request->member = member;
  request->flags = flags;
  const UINT positional = params ? params->cArgs - params->cNamedArgs : 0;
  for (UINT i = 0; i < positional; ++i) {
    // Named arguments come first in the array; the positional ones follow.
    request->arguments.push_back(ScriptValueCreate(params->rgvarg[params->cNamedArgs + i]));
  }
  request->objectWindow = object->owner;
  request->callerWindow = calling->window;
  request->targetWindow = container->window;
  const uint32_t id = ListRequest(request);
  if (!PostMessageA(container->window, VYRInvokeExMessage(), 0, static_cast<LPARAM>(id))) {
    TakeRequest(id);
    return DISP_E_EXCEPTION;
  }
  AwaitRequest(id, request);
  if (WaitForSingleObject(request->done, 0) != WAIT_OBJECT_0) return DISP_E_EXCEPTION;
  if (result && request->resultValue) ScriptValueGetVariant(request->resultValue, result);
  return request->result;
}

}  // namespace

VYRContainerRef GetContainerFromSite(IServiceProvider* site) {
  if (site == nullptr) return nullptr;
  IDispatchEx* answer = nullptr;
  if (FAILED(site->QueryService(SID_VYRContainerScriptObject, IID_IDispatchEx, reinterpret_cast<void**>(&answer))) ||
      answer == nullptr) {
    return nullptr;
  }
  CVYRDispatchEx* object = QueryVYRDispatchEx(answer);
  answer->Release();
  if (object == nullptr) return nullptr;
  HWND owner = object->owner;
  object->Release();
  return owner ? VYRScriptContainerFromWindow(owner) : nullptr;
}

UINT VYRInvokeExMessage() {
  static const UINT message = RegisterWindowMessageA("CMSG_VYRINVOKEEX");
  return message;
}

int RegisterForwardedMember(CVYRDispatchEx* object, const char16_t* name, bool enable) {
  if (object == nullptr || name == nullptr || *name == 0) return 2;
  if (!enable) {
    MemberTable& table = *object->table;
    std::lock_guard<std::recursive_mutex> guard(table.lock);
    const int at = table.Find(name);
    if (at < 0) return 2;
    MemberItem& item = table.items[static_cast<size_t>(at)];
    // Only a forwarded member goes: the object's own members stay whatever the name.
    if ((item.kind & VYRMEMBER_DELETED) || item.dispid < kForwardedMemberBase) return 2;
    table.MarkDeleted(static_cast<size_t>(at));
    return 0;
  }
  ComPtr<IDispatchEx> script = PageScriptOf(VYRScriptContainerFromWindow(object->owner));
  if (!script) return 2;
  DISPID found = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(name))};
  if (FAILED(script->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &found)) || found < 0 ||
      found > 0x7FFFFFFF - kForwardedMemberBase) {
    return 2;
  }
  return VYRRegisterMember(object, found + kForwardedMemberBase, name, VYRMEMBER_METHOD, 13) ? 0 : 2;
}

HRESULT VYRInvokeRegisteredInterface(IServiceProvider* caller, CVYRDispatchEx* object, DISPID dispid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                                     const VYRContainerRef& container) {
  VYRContainerRef calling = GetContainerFromSite(caller);
  if (!calling || !calling->browserAttached || object == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (dispid == kRegisterInterfaceDispid) {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
    if (params == nullptr || params->cArgs - params->cNamedArgs != 2) return DISP_E_BADPARAMCOUNT;
    IDispatchEx* service = nullptr;
    if (FAILED(caller->QueryService(SID_VYRContainerScriptObject, IID_IDispatchEx,
                                    reinterpret_cast<void**>(&service))) ||
        service == nullptr) {
      return DISP_E_EXCEPTION;
    }
    service->Release();
    const VARIANT& nameArg = params->rgvarg[params->cArgs - 1];
    const VARIANT& name = nameArg.vt == (VT_BYREF | VT_VARIANT) && nameArg.pvarVal ? *nameArg.pvarVal : nameArg;
    int answer = 2;
    if (name.vt == VT_BSTR && name.bstrVal != nullptr) {
      answer = RegisterForwardedMember(object, name.bstrVal, VariantToBool(params->rgvarg[params->cArgs - 2]));
    }
    if (result) VariantFromLong(result, answer);
    return S_OK;
  }
  // A forwarded member is a method: read as a property it is none (its function belongs to the
  // other page's script and could not be called from here).
  if (dispid < kForwardedMemberBase || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!IsRegisteredMember(object, dispid)) return DISP_E_MEMBERNOTFOUND;  // removed meanwhile
  ComPtr<IDispatchEx> script = PageScriptOf(container);
  if (!script) return DISP_E_MEMBERNOTFOUND;
  const DISPID member = dispid - kForwardedMemberBase;
  HRESULT hr = script->InvokeEx(member, kScriptLocale, flags, params, result, error, nullptr);
  if (hr == E_ACCESSDENIED) {
    // The refusal is no error of the call: what it wrote into the exception record goes.
    ClearException(error);
    hr = Forward(member, flags, params, result, object, calling, container);
  }
  return hr;
}

bool VYRHandleInvokeExMessage(HWND window, UINT message, WPARAM, LPARAM lParam) {
  if (message != VYRInvokeExMessage()) return false;
  RequestRef request = TakeRequest(static_cast<uint32_t>(lParam));
  if (!request) return true;  // its caller stopped waiting
  ComPtr<IDispatchEx> script = PageScriptOf(VYRScriptContainerFromWindow(window));
  if (script) {
    std::vector<VARIANT> arguments(request->arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i) {
      VariantInit(&arguments[i]);
      ScriptValueGetVariant(request->arguments[i], &arguments[i]);
    }
    DISPPARAMS params{arguments.empty() ? nullptr : arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
    VARIANT answer;
    VariantInit(&answer);
    request->result = script->InvokeEx(request->member, kScriptLocale, request->flags, &params, &answer, nullptr, nullptr);
    request->resultValue = ScriptValueCreate(answer);
    VariantClear(&answer);
    for (VARIANT& v : arguments) VariantClear(&v);
  }
  // Set also when nothing could run: the caller is released with DISP_E_EXCEPTION.
  SetEvent(request->done);
  return true;
}

}  // namespace vyr::host
