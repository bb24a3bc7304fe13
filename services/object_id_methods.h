// The object-id group of the "VYRCC" object: an object id names a script object for any thread
// or page of the process ("VYRObjectToId", "VYRIdToObject", "VYRCloseId"), plus the handle
// information and object type of a value. An id is a number from a table of live ids, never an
// address: a closed id is refused for the rest of the run, whatever the memory holds.
#pragma once

#include <cstdint>

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_INCLUDE = 1003;
constexpr DISPID VYRCC_OBJECTTOID = 4000;
constexpr DISPID VYRCC_IDTOOBJECT = 4001;
constexpr DISPID VYRCC_GETIDINFO = 4002;
constexpr DISPID VYRCC_CLOSEID = 4003;
constexpr DISPID VYRCC_GETOBJECTTYPE = 60202;

// The method group (unknown DISPIDs, and every DISPID for a page without an attached browser,
// answer DISP_E_MEMBERNOTFOUND so the chain goes on).
HRESULT VYRCCObjectIdMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
// Number of ids open now.
size_t VYRObjectIdCount();
