// Chains the own-method groups of "VYRCC" (see own_methods.h).
#include "services/methods/own_methods.h"

#include "services/methods/conversion_methods.h"
#include "services/methods/device_methods.h"
#include "services/methods/dialog_methods.h"
#include "services/methods/event_methods.h"
#include "services/methods/input_methods.h"
#include "services/methods/log_methods.h"
#include "services/methods/mail_method.h"
#include "services/methods/notify_icon_methods.h"
#include "services/methods/plugin_methods.h"
#include "services/methods/process_methods.h"
#include "services/methods/system_methods.h"
#include "services/methods/text_methods.h"
#include "services/methods/tip_methods.h"

HRESULT VYRCCOwnMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* error, IServiceProvider* caller) {
  static constexpr VYRMethodHandler kGroups[] = {VYRCCConversionMethodsInvoke, VYRCCTextMethodsInvoke,
                                                   VYRCCSplitInvoke, VYRCCEventMethodsInvoke, VYRCCMailMethodsInvoke,
                                                   VYRCCProcessMethodsInvoke, VYRCCLogMethodsInvoke,
                                                   VYRCCSystemMethodsInvoke, VYRCCDialogMethodsInvoke,
                                                   VYRCCPluginMethodsInvoke, VYRCCInputMethodsInvoke,
                                                   VYRCCNotifyIconMethodsInvoke, VYRCCDeviceMethodsInvoke,
                                                   VYRCCTipMethodsInvoke};
  for (VYRMethodHandler group : kGroups) {
    const HRESULT hr = group(object, dispid, lcid, flags, params, result, error, caller);
    if (hr != DISP_E_MEMBERNOTFOUND) return hr;
  }
  return DISP_E_MEMBERNOTFOUND;
}
