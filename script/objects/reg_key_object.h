// "VYRRegKey": one open registry key for page script. It reads, writes, lists and deletes
// values and subkeys and opens child keys as further "VYRRegKey" objects. Results are status
// objects carrying the registry's error code; nothing is raised for a registry failure.
#pragma once

#include "script/dispatch_ex.h"

constexpr DISPID VYRREGKEY_CREATEKEY = 1;
constexpr DISPID VYRREGKEY_OPENKEY = 2;
constexpr DISPID VYRREGKEY_GETINFO = 3;
constexpr DISPID VYRREGKEY_FLUSH = 4;
constexpr DISPID VYRREGKEY_ENUMSUBKEYS = 5;
constexpr DISPID VYRREGKEY_DELETE = 6;
constexpr DISPID VYRREGKEY_GETVALUE = 7;
constexpr DISPID VYRREGKEY_SETVALUE = 8;
constexpr DISPID VYRREGKEY_ENUMVALUES = 9;
constexpr DISPID VYRREGKEY_DELETEVALUE = 10;

constexpr uint32_t VYRREGKEY_CREATE = 0x1;
constexpr uint32_t VYRREGKEY_FULL_ACCESS = 0x80000000u;
constexpr uint32_t VYRREGKEY_READ = 0x10000000u;
constexpr uint32_t VYRREGKEY_WRITE = 0x20000000u;

HRESULT VYRRegKeyGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex, DISPID* dispid);
HRESULT VYRRegKeyInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// Gives an opened key's object its members (the table every key object answers by).
void VYRRegKeyRegisterMembers(CVYRDispatchEx* object);

void VYRRegKeyRegisterScriptClass();
