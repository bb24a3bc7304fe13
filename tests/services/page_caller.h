// A page's host site as the script bridge names it in every native call: it answers the
// container script-object service with a container object of the page's container, so that the
// objects the page calls find whose page it is.
#pragma once

#include <atomic>

#include "platform/dispatch.h"
#include "platform/html/document/host_site.h"
#include "platform/html/script_engine.h"
#include "script/script_container.h"
#include "script/values.h"
#include "services/container_object.h"

namespace vyr::services::testing {

class PageSite final : public IServiceProvider {
 public:
  explicit PageSite(VYRContainerRef container) : container_(std::move(container)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IServiceProvider) {
      *out = static_cast<IServiceProvider*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT QueryService(REFGUID service, REFIID iid, void** out) override {
    *out = nullptr;
    if (service != SID_VYRContainerScriptObject || iid != IID_IDispatchEx) return E_NOINTERFACE;
    IDispatch* object = VYRCreateIBCObject(container_);
    if (!object) return E_NOINTERFACE;
    HRESULT hr = object->QueryInterface(IID_IDispatchEx, out);
    object->Release();
    return hr;
  }

 private:
  VYRContainerRef container_;
  std::atomic<ULONG> refs_{1};
};

// Gives the engine of a page of `container` its host site, as the container does for each of its
// documents.
inline void GivePageSite(platform::html::ScriptEngine* engine, const VYRContainerRef& container) {
  VYRIBCInstall();
  auto* site = new PageSite(container);
  engine->SetCaller(site);
  site->Release();
}

}  // namespace vyr::services::testing
