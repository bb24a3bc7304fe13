// The UDP port reservation group (see udp_port_methods.h). The token is the reservation
// table's opaque id, never an address; the port number itself is not reported to script.
#include "services/udp_port_methods.h"

#include "script/arguments.h"
#include "script/values.h"
#include "services/sockets/udp_port_group.h"

using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

HRESULT VYRCCUDPPortMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;  // the object registers the group's names
  if (dispid != VYRCC_GETVALIDUDPPORT || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (PositionalCount(params) != 4) return DISP_E_BADPARAMCOUNT;
  const VYRGetValidUDPPortResult reserved =
      VYRGetValidUDPPort(VariantToInteger(Unwrapped(ArgumentAt(params, 0))),
                         VariantToInteger(Unwrapped(ArgumentAt(params, 1))),
                         VariantToBool(Unwrapped(ArgumentAt(params, 2))),
                         VariantToBool(Unwrapped(ArgumentAt(params, 3))));
  if (!result) return S_OK;
  VYRJSArray answer;
  JSArrayAddInt(&answer, reserved.Status);
  if (reserved.Status == 0) JSArrayInsertUInt(&answer, reserved.Token, kJSArrayAppend);
  JSArrayToVariant(&answer, result);
  return S_OK;
}
