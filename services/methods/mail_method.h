// "VYRSendEMail" of the "VYRCC" object: one plain-text message through an SMTP server.
#pragma once

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_SENDEMAIL = 35500;

// (server, user, password, from, to, subject, body) -> status 0 sent, 2 not sent; any other
// number of arguments is DISP_E_BADPARAMCOUNT.
HRESULT VYRCCMailMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
