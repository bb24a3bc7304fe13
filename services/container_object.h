// "VYRIBC": the script object that stands for a container. It holds the container's registry id,
// never a reference: every call looks the container up, and an object that outlives its container
// answers DISP_E_EXCEPTION. All objects of one container share one member table. Access tokens are
// ids in a table of live tokens, so a number that script makes up is never taken for one.
// Built here: identity, arguments, the start texts, document completion, the stored settings,
// the shared store, access tokens, and the scope and event members. The window, document, audio and screenshot members answer
// DISP_E_MEMBERNOTFOUND.
#pragma once

#include <cstdint>
#include <string>

#include "script/dispatch_ex.h"
#include "script/script_container.h"

constexpr DISPID VYRIBC_ID = 1;
constexpr DISPID VYRIBC_MSHTMLCOMMAND = 2;
constexpr DISPID VYRIBC_CREATEACCESSTOKEN = 3;
constexpr DISPID VYRIBC_SETACCESSTOKEN = 4;
constexpr DISPID VYRIBC_NAME = 100;
constexpr DISPID VYRIBC_ARGUMENTS = 103;
constexpr DISPID VYRIBC_STARTARGUMENTS = 104;
constexpr DISPID VYRIBC_CLOSEARGUMENTS = 105;
constexpr DISPID VYRIBC_LOADERCSS = 106;
constexpr DISPID VYRIBC_STARTLOCATIONURL = 107;
constexpr DISPID VYRIBC_ISDOCUMENTCOMPLETE = 125;
constexpr DISPID VYRIBC_MAXMEMORYUSAGE = 306;
constexpr DISPID VYRIBC_POPUPBLOCKER = 307;
constexpr DISPID VYRIBC_VYRGLOBAL = 308;

HRESULT VYRIBCInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                     VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// The live container of a "VYRIBC" object value, or null.
VYRContainerRef VYRIBCContainerFromVariant(const VARIANT& value);

// True when `token` is a live access token.
bool IsIBCAccessToken(uint32_t token);

// The maker of "VYRGlobal" stores, installed by the library that owns them.
using VYRGlobalMaker = CVYRDispatchEx* (*)(const char16_t* name, HWND owner);
void VYRIBCSetGlobalMaker(VYRGlobalMaker maker);

// Installs the factory behind the runtime's VYRCreateIBCObject (one new object per call, null
// without a live container) and the token check of calls between containers.
void VYRIBCInstall();
