// The "VYRCC" methods for named synchronisation objects: event objects that scripts of any
// container of the process create, open, signal, reset and wait for, and exclusive sections
// (named regions that one holder at a time enters). Both reach script as "VYRHandle" objects;
// every handle made for one name shares one record.
#pragma once

#include <string>

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_ENTEREXCLUSIVESECTION = 1520;
constexpr DISPID VYRCC_LEAVEEXCLUSIVESECTION = 1521;
constexpr DISPID VYRCC_RESETEXCLUSIVESECTION = 1522;
constexpr DISPID VYRCC_WAITFOROBJECT = 1530;
constexpr DISPID VYRCC_CREATEEVENTOBJECT = 1600;
constexpr DISPID VYRCC_OPENEVENTOBJECT = 1601;
constexpr DISPID VYRCC_WAITEVENTOBJECT = 1602;
constexpr DISPID VYRCC_SIGNALEVENTOBJECT = 1603;
constexpr DISPID VYRCC_RESETEVENTOBJECT = 1604;
constexpr DISPID VYRCC_DESTROYEVENTOBJECT = 1605;

HRESULT VYRCCEventMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// "VYRCC.<kind>.<process id as 8 hex digits>.<name>", every backslash turned into "-".
std::string MakeKernelObjectName(const std::string& kind, uint32_t processId, const std::string& name);
