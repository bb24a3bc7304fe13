/*
 * Turns a script call's raw DISPPARAMS into usable values and shapes the answers sent back. The
 * arguments are stored last to first, so Count and Arg turn the index round. The container helpers
 * build on these two, going from argument to script object, to live container window, to top-level
 * window, with null for a failure at any step. Arg checks no range: an index must be below Count.
 */
#include "ui/window/script/script_arguments.h"

#include "core/runtime/records.h"
#include "core/runtime/variants.h"
#include "script/values.h"
#include "ui/window/window_events.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui::script_args {

UINT Count(const DISPPARAMS* params) { return params ? params->cArgs - params->cNamedArgs : 0; }

// With three arguments, none of them named, script argument 0 is rgvarg[2].
const VARIANT& Arg(const DISPPARAMS* params, UINT i) {
  const VARIANT& v = params->rgvarg[Count(params) - 1 - i];
  return (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) ? *v.pvarVal : v;
}

std::string Text(const VARIANT& value) {
  char* text = VariantToString(value);
  std::string out = text ? text : "";
  MemFree(text);
  return out;
}

// True is stored as -1 and reads as true; the number 0x10000 reads as false, its low 16 bits being
// zero.
bool RawBool(const VARIANT& value) { return (value.vt == VT_BOOL ? value.boolVal : value.lVal) & 0xFFFF; }

bool CountIn(UINT count, UINT low, UINT high) { return count >= low && count <= high; }

HWND ContainerWindowFromObject(const VARIANT& value) {
  CVYRDispatchEx* named = VariantToVYRDispatchEx(value);
  if (!named) return nullptr;
  // Read before Release, since the object may not outlive this reference.
  HWND owner = named->owner;
  named->Release();
  VYRContainerRef container = owner ? VYRScriptContainerFromWindow(owner) : nullptr;
  return container && IsWindow(container->window) ? container->window : nullptr;
}

bool NamesOwnContainer(const VARIANT& v) {
  return v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR || (v.vt == VT_BSTR && Text(v).empty());
}

// An argument that names something dead gives null, with no fallback to the script's own
// container.
HWND ContainerHostOf(CVYRDispatchEx* object, const DISPPARAMS* params, UINT index) {
  if (index < Count(params) && !NamesOwnContainer(Arg(params, index))) return ContainerWindowFromObject(Arg(params, index));
  return IsWindow(object->owner) ? object->owner : nullptr;
}

HWND WindowOf(CVYRDispatchEx* object, const DISPPARAMS* params, UINT index) {
  HWND top = GetTopLevelAncestor(ContainerHostOf(object, params, index));
  return IsWindow(top) ? top : nullptr;
}

VYRContainerRef MainContainerOf(HWND top) {
  HWND host = FindBrowserHostChild(top);
  return host ? VYRScriptContainerFromWindow(host) : nullptr;
}

HRESULT Number(VARIANT* result, int32_t value) {
  if (result) VariantFromLong(result, value);
  return S_OK;
}

HRESULT List(VARIANT* result, std::initializer_list<int32_t> values) {
  VYRJSArray list;
  for (int32_t v : values) JSArrayAddInt(&list, v);
  if (result) JSArrayToVariant(&list, result);
  return S_OK;
}

HRESULT ContainerResult(VARIANT* result, const VYRContainerRef& container) {
  if (!container) return List(result, {2});
  VYRJSArray list;
  JSArrayAddInt(&list, 0);
  JSArrayAddIBC(&list, container);
  if (result) JSArrayToVariant(&list, result);
  return S_OK;
}

}  // namespace vyr::ui::script_args
