// "VYRSendEMail" (see mail_method.h).
#include "services/methods/mail_method.h"

#include "core/runtime/variants.h"
#include "script/arguments.h"
#include "services/net/smtp_sender.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;

// Gathers one mail message from seven script arguments, hands it to the SMTP sender and reduces
// the outcome to status 0 or 2. A null object or one with a nonzero lifecycle gets S_OK before the
// DISPID is looked at, with the result untouched.
HRESULT VYRCCMailMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  if (dispid != VYRCC_SENDEMAIL || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (PositionalCount(params) != 7) return DISP_E_BADPARAMCOUNT;
  vyr::services::net::MailMessage message;
  // The order of this table is the script's argument order: index 0 is the server, index 6 the
  // body.
  std::string* fields[] = {&message.server, &message.user, &message.password, &message.from,
                           &message.to,     &message.subject, &message.body};
  for (UINT i = 0; i < 7; ++i) *fields[i] = AnsiArgument(ArgumentAt(params, i));
  const bool sent = vyr::services::net::SendMail(message) == vyr::services::net::MailOutcome::kSent;
  return VariantSetLong(result, sent ? 0 : 2);
}
