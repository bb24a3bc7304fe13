// Calling a page's compare function for the list and tree sorts.
#include "ui/behavior/script_sort.h"

#include "core/runtime/variants.h"
#include "ui/behavior/element_behavior.h"

namespace vyr::ui {

int32_t ScriptCompare(ElementBehavior& behavior, const std::string& function, const VARIANT& a, const VARIANT& b) {
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  // Automation calls take their arguments in reverse order, so slot 1 becomes the function's first
  // parameter (a) and slot 0 its second (b). Exchanging them would turn the sort order round.
  VariantCopy(&args[0], &b);  // last first
  VariantCopy(&args[1], &a);
  DISPPARAMS params{args, nullptr, 2, 0};
  VARIANT answer;
  VariantInit(&answer);
  int32_t order = 0;
  // An empty or null answer leaves order at 0, like a failed call.
  if (behavior.CallPageFunction(function, &params, &answer) && answer.vt != VT_EMPTY && answer.vt != VT_NULL) {
    order = VariantToInteger(answer);
    if (order == 104) order = 0;
  }
  VariantClear(&answer);
  VariantClear(&args[0]);
  VariantClear(&args[1]);
  return order;
}

}  // namespace vyr::ui
