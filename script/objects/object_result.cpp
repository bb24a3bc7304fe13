// See object_result.h.
#include "script/objects/object_result.h"

#include "core/runtime/variants.h"

// Passes a new object to script by moving the maker's reference into the result, with no further
// AddRef.
HRESULT VYRObjectResult(CVYRDispatchEx* made, VARIANT* result) {
  if (!result) {
    if (made) made->Release();
    return S_OK;
  }
  VariantInit(result);
  if (!made) {
    VariantSetNull(result);
    return S_OK;
  }
  result->vt = VT_DISPATCH;
  result->pdispVal = made;
  return S_OK;
}
