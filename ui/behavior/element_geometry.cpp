// Element geometry and member helpers over the element's script object (IDispatchEx); they
// hold no reference after the call and treat any failure as "not there".
#include "ui/behavior/element_geometry.h"

#include <vector>

#include "core/runtime/variants.h"
#include "platform/bstr.h"
#include "platform/html/document/dom.h"
#include "platform/text.h"
#include "platform/unknown.h"

namespace vyr::ui {

using platform::ComPtr;

namespace {

// Reads, writes and calls members of script objects by name, and answers questions about elements
// on top of that: position, visibility, lookup by id and identity. Each member access ends in
// InvokeByName, which looks the name up case-sensitively through IDispatchEx and invokes the id it
// gets. A null object or failed lookup comes back as a failed HRESULT, which the helpers turn into
// false, a fallback, an empty string or null. Walks up the page follow offsetParent or
// parentElement through ObjectMember until it gives null, for at most 4096 steps.
HRESULT InvokeByName(IDispatch* object, const char16_t* name, WORD flags, DISPPARAMS* params, VARIANT* out) {
  if (object == nullptr) return E_POINTER;
  ComPtr<IDispatchEx> ex;
  if (FAILED(object->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()))) || !ex) return E_NOINTERFACE;
  BSTR n = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = ex->GetDispID(n, fdexNameCaseSensitive, &id);
  SysFreeString(n);
  if (FAILED(hr)) return hr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return ex->InvokeEx(id, LOCALE_USER_DEFAULT, flags, params != nullptr ? params : &none, out, nullptr, nullptr);
}

ComPtr<IDispatch> ObjectMember(IDispatch* object, const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  ComPtr<IDispatch> out;
  // Anything but a non-null object gives a null pointer, which is what ends the walks up the
  // parent chains.
  if (GetObjectMember(object, name, &v) && v.vt == VT_DISPATCH && v.pdispVal != nullptr) out = ComPtr<IDispatch>(v.pdispVal);
  VariantClear(&v);
  return out;
}

}  // namespace

bool GetObjectMember(IDispatch* object, const char16_t* name, VARIANT* out) {
  // Set to empty before the call, so callers can pass an uninitialised VARIANT and clear it even
  // after a failure.
  VariantInit(out);
  return SUCCEEDED(InvokeByName(object, name, DISPATCH_PROPERTYGET, nullptr, out));
}

bool PutObjectMember(IDispatch* object, const char16_t* name, const VARIANT& value) {
  VARIANT copy;
  VariantInit(&copy);
  VariantCopy(&copy, &value);
  // A property put must pass the new value as an argument named DISPID_PROPERTYPUT.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&copy, &named, 1, 1};
  const bool ok = SUCCEEDED(InvokeByName(object, name, DISPATCH_PROPERTYPUT, &params, nullptr));
  VariantClear(&copy);
  return ok;
}

bool PutObjectText(IDispatch* object, const char16_t* name, const std::string& text) {
  VARIANT v;
  VariantInit(&v);
  platform::html::SetVariantText(&v, text);
  const bool ok = PutObjectMember(object, name, v);
  VariantClear(&v);
  return ok;
}

bool CallObjectMethod(IDispatch* object, const char16_t* name, const std::u16string* args, int count, VARIANT* out) {
  std::vector<VARIANT> slots(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {  // last first
    // IDispatch takes arguments in reverse: with two, args[0] goes to slot 1 and args[1] to slot
    // 0.
    VARIANT& v = slots[static_cast<size_t>(count - 1 - i)];
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(args[i].data(), static_cast<UINT>(args[i].size()));
  }
  DISPPARAMS params{slots.data(), nullptr, static_cast<UINT>(count), 0};
  VARIANT ignored;
  VariantInit(&ignored);
  // A caller's `out` is not initialised here, so it must be a valid VARIANT already; without one
  // the result lands in `ignored` and is released.
  const bool ok = SUCCEEDED(InvokeByName(object, name, DISPATCH_METHOD, &params, out != nullptr ? out : &ignored));
  VariantClear(&ignored);
  for (VARIANT& v : slots) VariantClear(&v);
  return ok;
}

int32_t ObjectInt(IDispatch* object, const char16_t* name, int32_t fallback) {
  VARIANT v;
  int32_t out = fallback;
  // Undefined and null count as missing and give the fallback, not a converted 0.
  if (GetObjectMember(object, name, &v) && v.vt != VT_EMPTY && v.vt != VT_NULL) out = VariantToInteger(v);
  VariantClear(&v);
  return out;
}

std::string ObjectText(IDispatch* object, const char16_t* name) {
  VARIANT v;
  std::string out;
  // A missing member and an empty one both give an empty string, so callers cannot tell them
  // apart.
  if (GetObjectMember(object, name, &v) && v.vt != VT_EMPTY && v.vt != VT_NULL) out = platform::html::VariantText(v);
  VariantClear(&v);
  return out;
}

bool GetElementClientRect(IDispatch* element, ElementClientRect* out) {
  VARIANT probe;
  // Read once only to learn whether the member exists, since ObjectInt would hide a failure behind
  // its fallback. On false, `out` is left untouched.
  if (!GetObjectMember(element, u"clientWidth", &probe)) return false;
  VariantClear(&probe);
  ElementClientRect r;
  r.width = ObjectInt(element, u"clientWidth", 0);
  r.height = ObjectInt(element, u"clientHeight", 0);
  int32_t left = 0, top = 0;
  ComPtr<IDispatch> at(element);
  // A chain that loops is cut off: no page has offset parents this deep.
  for (int depth = 0; at && depth < 4096; ++depth) {
    r.scrollX += ObjectInt(at.Get(), u"scrollLeft", 0);
    r.scrollY += ObjectInt(at.Get(), u"scrollTop", 0);
    // An element at offset 10 with a 2 pixel edge, in a parent at offset 100 with a 1 pixel edge
    // and scrolled by 30, gets left 113 and x 83.
    left += ObjectInt(at.Get(), u"offsetLeft", 0) + ObjectInt(at.Get(), u"clientLeft", 0);
    top += ObjectInt(at.Get(), u"offsetTop", 0) + ObjectInt(at.Get(), u"clientTop", 0);
    at = ObjectMember(at.Get(), u"offsetParent");
  }
  r.x = left - r.scrollX;
  r.y = top - r.scrollY;
  *out = r;
  return true;
}

bool IsElementDisplayed(IDispatch* element) {
  ComPtr<IDispatch> style = ObjectMember(element, u"currentStyle");
  // An object without a current style counts as displayed, so it does not hide what lies below it
  // in a chain walk.
  if (!style) return true;
  const std::string visibility = platform::ToLowerAscii(ObjectText(style.Get(), u"visibility").substr(0, 128));
  const std::string display = platform::ToLowerAscii(ObjectText(style.Get(), u"display").substr(0, 128));
  return visibility != "hidden" && display != "none";
}

// One hidden ancestor is enough for false, even if the element's own visibility says otherwise. A
// null element gives true.
bool IsElementVisibleUpChain(IDispatch* element) {
  ComPtr<IDispatch> at(element);
  for (int depth = 0; at && depth < 4096; ++depth) {
    if (!IsElementDisplayed(at.Get())) return false;
    at = ObjectMember(at.Get(), u"parentElement");
  }
  return true;
}

IDispatch* FindElementById(IDispatch* anyElement, const std::string& id, IDispatch* within) {
  if (id.empty()) return nullptr;
  ComPtr<IDispatch> scope(within);
  if (!scope) {
    // The document's top element holds every element of the page.
    ComPtr<IDispatch> at(anyElement);
    for (int depth = 0; at && depth < 4096; ++depth) {
      // Keeps the last non-null element, so the scope is the topmost one when the walk ends.
      scope = at;
      at = ObjectMember(at.Get(), u"parentElement");
    }
    // The `all` collection holds an element's descendants but not the element itself, so the top
    // one is compared separately. An element given as `within` is not compared with the id.
    if (scope && platform::EqualsNoCase(ObjectText(scope.Get(), u"id"), id)) {
      scope->AddRef();
      return scope.Get();
    }
  }
  ComPtr<IDispatch> all = ObjectMember(scope.Get(), u"all");
  if (!all) return nullptr;
  const std::u16string key = platform::html::Utf8ToUtf16(id);
  VARIANT found;
  VariantInit(&found);
  IDispatch* out = nullptr;
  if (CallObjectMethod(all.Get(), u"item", &key, 1, &found) && found.vt == VT_DISPATCH && found.pdispVal != nullptr) {
    out = found.pdispVal;
    // Takes the caller's reference before VariantClear gives up the variant's own.
    out->AddRef();
  }
  VariantClear(&found);
  return out;
}

bool SameObject(IUnknown* a, IUnknown* b) {
  if (a == nullptr || b == nullptr) return false;
  // COM promises one fixed pointer per object only for IUnknown; other interface pointers of the
  // same object may differ.
  ComPtr<IUnknown> ua, ub;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ua.Out()));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ub.Out()));
  return ua && ua.Get() == ub.Get();
}

UINT PlacementFlags(const RECT& current, int32_t x, int32_t y, int32_t width, int32_t height) {
  const bool moved = current.left != x || current.top != y;
  const bool sized = current.right - current.left != width || current.bottom - current.top != height;
  // 0 tells the caller to skip the call; as real flags it would ask for a move, a resize and a new
  // z-order.
  if (!moved && !sized) return 0;
  UINT flags = kPlaceNoChange;
  if (sized) flags &= ~static_cast<UINT>(0x1);  // SWP_NOSIZE
  if (moved) flags &= ~static_cast<UINT>(0x2);  // SWP_NOMOVE
  return flags;
}

}  // namespace vyr::ui
