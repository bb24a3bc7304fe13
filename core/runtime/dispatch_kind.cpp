// Classification of script objects by the interfaces they answer. Only QueryInterface is
// called, under a guard; an object that throws is "other", and references are always released.
#include "core/runtime/dispatch_kind.h"

#include "platform/dispatch.h"

namespace {

bool Answers(IUnknown* object, REFIID iid) {
  void* found = nullptr;
  HRESULT hr = E_NOINTERFACE;
  try {
    hr = object->QueryInterface(iid, &found);
  } catch (...) {
    return false;
  }
  if (found) static_cast<IUnknown*>(found)->Release();
  return SUCCEEDED(hr) && found;
}

}  // namespace

const GUID& ContainerScriptClassId() {
  static const GUID id = [] {
    GUID made = GUID_NULL;
    if (FAILED(CoCreateGuid(&made))) made = GUID_NULL;
    return made;
  }();
  return id;
}

int ClassifyDispatchVariant(VARIANT v) {
  if (v.vt != VT_DISPATCH || !v.pdispVal) return kDispatchOther;
  IUnknown* object = v.pdispVal;
  if (Answers(object, IID_IHTMLElement)) return kDispatchHtmlElement;
  const GUID& container = ContainerScriptClassId();
  if (container != GUID_NULL && Answers(object, container)) return kDispatchContainerObject;
  return kDispatchOther;
}
