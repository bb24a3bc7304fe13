// The arguments of a behavior member call as script gave them: arguments arrive last first,
// `i` counts from the first, references to variants are followed.
#pragma once

#include <cstdint>

#include "core/runtime/variants.h"
#include "platform/dispatch.h"

namespace vyr::ui {

inline const VARIANT* MemberArg(DISPPARAMS* params, UINT i) {
  if (params == nullptr || i >= params->cArgs) return nullptr;
  const VARIANT* v = &params->rgvarg[params->cArgs - 1 - i];
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
  return v;
}

inline int32_t MemberArgInt(DISPPARAMS* params, UINT i) {
  const VARIANT* v = MemberArg(params, i);
  return v == nullptr ? 0 : VariantToInteger(*v);
}

}  // namespace vyr::ui
