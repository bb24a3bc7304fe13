// "VYRDictionary": a script view of a definitions table, opened from a file of the application
// or bound to one of the process-wide tables ("@system.language", "@system.vyrcc",
// "@system.loader"). Keys are dotted and compared exactly.
#pragma once

#include "package/defs.h"
#include "script/dispatch_ex.h"

constexpr DISPID VYRDICTIONARY_LOAD = 1;
constexpr DISPID VYRDICTIONARY_GET = 2;
constexpr DISPID VYRDICTIONARY_GETNUMBER = 3;
constexpr DISPID VYRDICTIONARY_GETBOOLEAN = 4;
constexpr DISPID VYRDICTIONARY_SET = 20;
constexpr DISPID VYRDICTIONARY_ENUM = 30;
constexpr DISPID VYRDICTIONARY_DELETE = 40;

HRESULT VYRDictionaryGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex, DISPID* dispid);
HRESULT VYRDictionaryInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// The container's and the loader's definitions, which "@system.vyrcc" and "@system.loader"
// name; set at start-up. Null tables make those names open files of that name instead.
void VYRDictionarySetSystemTables(vyr::package::DefsHandle container, vyr::package::DefsHandle loader);

// The value conversions of "GetNumber" and "GetBoolean".
void VYRDictionaryNumberFromText(const std::string& text, VARIANT* out);
bool VYRDictionaryBooleanFromText(const std::string& text);

void VYRDictionaryRegisterScriptClass();
