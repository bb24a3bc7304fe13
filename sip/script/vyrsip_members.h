// The members of the "VYRSIP" object: their fixed DISPIDs, the registration table and the
// dispatch of one call to its member. Script arguments arrive in DISPPARAMS order (last
// first); every member checks its argument count and access kind before it acts.
#pragma once

#include "platform/dispatch.h"
#include "script/dispatch_ex.h"
#include "sip/sip_services.h"

// Registers the 80 members in their fixed order.
int VYRSIPRegisterMembers(CVYRDispatchEx* object);
// Runs member `id` for the transaction `t`. DISP_E_MEMBERNOTFOUND for an unknown DISPID.
HRESULT VYRSIPInvokeMember(CVYRDispatchEx* object, const SIPTransactionHandle& t, DISPID id, WORD flags,
                           DISPPARAMS* params, VARIANT* result);
// The script's `new VYRSIP(...)`: no argument makes an account, one (an account or a call)
// makes a transaction based on it.
// The account belongs to the page that makes it (`caller`'s, else the page its container
// shows): its events go to that page alone and it ends when the page goes.
HRESULT VYRSIPConstruct(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result, IServiceProvider* caller);
// Puts "VYRSIP" in the script namespace and the agent's services in the stack.
void VYRSIPRegisterScriptClass();
