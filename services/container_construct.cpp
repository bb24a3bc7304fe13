// Instances of a prototype built on the thread of the container window that owns it, for a
// caller on another thread. The request travels as an ordinary posted call into the owner's
// container: a small native object that refuses to run anywhere but on the owner's thread, so
// that the delivery posts it there and the caller waits while pumping its own messages (calls
// back into the caller's thread still run). The request keeps copies of the arguments, so a
// caller that stops waiting (shut-down) leaves nothing that points into its stack.
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/runtime/variants.h"
#include "platform/html/document/automation_object.h"
#include "platform/kernel.h"
#include "script/deliver.h"
#include "services/container_object.h"

namespace {

class ConstructRequest final : public platform::html::AutomationObject {
 public:
  ConstructRequest(DWORD ownerThread, DWORD prototype, const DISPPARAMS* params)
      : AutomationObject(1), ownerThread_(ownerThread), prototype_(prototype) {
    const UINT count = params ? params->cArgs : 0;
    for (UINT i = 0; i < count; ++i) {
      VARIANT copy;
      VariantInit(&copy);
      VariantCopy(&copy, &params->rgvarg[i]);
      arguments_.push_back(copy);
    }
  }

  HRESULT GetDispID(BSTR, DWORD, DISPID* id) override {
    if (id) *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT GetMemberName(DISPID, BSTR* name) override {
    if (name) *name = nullptr;
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT GetNextDispID(DWORD, DISPID, DISPID* next) override {
    if (next) *next = DISPID_UNKNOWN;
    return S_FALSE;
  }
  HRESULT InvokeEx(DISPID id, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    if (result) VariantInit(result);
    if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    // Anywhere else the delivery takes this as its cue to post the call to the owner's thread.
    if (GetCurrentThreadId() != ownerThread_) return E_ACCESSDENIED;
    std::lock_guard<std::mutex> guard(lock_);
    if (ran_) return S_OK;
    ran_ = true;
    answer_ = DISP_E_EXCEPTION;
    IUnknown* unknown = GITGetInterface(prototype_);
    IDispatchEx* prototype = nullptr;
    if (unknown) {
      unknown->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&prototype));
      unknown->Release();
    }
    if (!prototype) return S_OK;
    DISPPARAMS params{arguments_.empty() ? nullptr : arguments_.data(), nullptr, static_cast<UINT>(arguments_.size()),
                      0};
    VARIANT made;
    VariantInit(&made);
    answer_ = prototype->InvokeEx(DISPID_VALUE, 1033, DISPATCH_CONSTRUCT, &params, &made, nullptr, nullptr);
    prototype->Release();
    if (IDispatch* instance = SUCCEEDED(answer_) ? VariantGetDispatch(made) : nullptr) {
      instance_ = GITRegisterObject(instance);
      instance->Release();
    }
    VariantClear(&made);
    return S_OK;
  }

  // The construction's answer and the instance (a new reference, or null); DISP_E_EXCEPTION when
  // it never ran.
  HRESULT Take(IDispatch** instance) {
    std::lock_guard<std::mutex> guard(lock_);
    *instance = nullptr;
    if (!ran_) return DISP_E_EXCEPTION;
    if (instance_) {
      if (IUnknown* unknown = GITGetInterface(instance_)) {
        unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(instance));
        unknown->Release();
      }
      GITRevokeInterface(instance_);
      instance_ = 0;
    }
    return answer_;
  }

 private:
  ~ConstructRequest() override {
    for (VARIANT& v : arguments_) VariantClear(&v);
    if (instance_) GITRevokeInterface(instance_);
  }

  const DWORD ownerThread_;
  const DWORD prototype_;
  std::vector<VARIANT> arguments_;
  std::mutex lock_;
  bool ran_ = false;
  HRESULT answer_ = DISP_E_EXCEPTION;
  DWORD instance_ = 0;
};

}  // namespace

HRESULT VYRConstructOnOwnerThread(HWND owner, DWORD prototype, const DISPPARAMS* params, IDispatch** instance) {
  if (!instance) return E_POINTER;
  *instance = nullptr;
  const DWORD ownerThread = IsWindow(owner) ? GetWindowThreadProcessId(owner, nullptr) : 0;
  if (!ownerThread || !prototype) return DISP_E_EXCEPTION;
  auto* request = new ConstructRequest(ownerThread, prototype, params);
  const DWORD cookie = GITRegisterObject(static_cast<IDispatchEx*>(request));
  char callName[16];
  std::snprintf(callName, sizeof callName, "%u", static_cast<unsigned>(cookie));
  VYRDeliverAPC(owner, callName, nullptr, nullptr, nullptr, nullptr, VYRDF_NO_CALLER | VYRDF_KEEP_CALL_COOKIE);
  GITRevokeInterface(cookie);
  const HRESULT answer = request->Take(instance);
  request->Release();
  return answer;
}
