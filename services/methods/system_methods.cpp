// System information methods of the "VYRCC" object (see system_methods.h).
#include "services/methods/system_methods.h"

#include <string>

#include "core/runtime/files.h"
#include "core/runtime/variants.h"
#include "core/system_integration.h"
#include "platform/time.h"
#include "script/arguments.h"
#include "script/values.h"
#include "services/net/http_object.h"
#include "services/sockets/socket_routines.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

HRESULT VYRCCSystemMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  switch (dispid) {
    case VYRCC_GETVERSION: {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      if (!result) return S_OK;
      VYRJSArray list;
      for (int32_t n : {0, 3, 1, 600, 2, 1, 0}) JSArrayAddInt(&list, n);
      JSArrayToVariant(&list, result);
      return S_OK;
    }
    case VYRCC_GETTICKCOUNT:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      return VariantSetULong(result, GetTickCount());
    case VYRCC_SLEEP: {
      if (count < 1 || count > 3) return DISP_E_BADPARAMCOUNT;
      const DWORD ms = static_cast<DWORD>(VariantToInteger(Unwrapped(ArgumentAt(params, 0))));
      if (count == 1) {
        SleepExt(ms);
      } else if (count == 3) {
        int key = static_cast<int>(VariantToInteger(Unwrapped(ArgumentAt(params, 1))));
        if (VariantToInteger(Unwrapped(ArgumentAt(params, 2))) & 1) key = 27;
        WaitForKeyDown(static_cast<BYTE>(key), ms);
      }
      return VariantSetULong(result, GetTickCount());
    }
    case VYRCC_SETHTTPPROXYAUTHENTICATION:
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      VYRSetHTTPProxyCredentials(AnsiArgument(ArgumentAt(params, 0)), AnsiArgument(ArgumentAt(params, 1)));
      return VariantSetLong(result, 0);
    case VYRCC_DNSTOIP: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string host = AnsiArgument(ArgumentAt(params, 0));
      int32_t port = 0;
      const uint32_t address = host.empty() ? kInaddrNone : GetHostIP(&port, host.c_str(), true);
      if (!result) return S_OK;
      VYRJSArray list;
      JSArrayAddInt(&list, address == kInaddrNone ? 2 : 0);
      if (address != kInaddrNone) JSArrayAddString(&list, FormatDottedQuad(address).c_str());
      JSArrayToVariant(&list, result);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
