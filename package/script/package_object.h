// The "VYRPackage" script object: one package path per object, and methods that create, open,
// read, change, extract and close the package at that path. Every method answers a result
// object whose status members tell how it went; only a wrong argument count or a member used
// the wrong way reach script as errors.
#pragma once

#include "package/package.h"
#include "script/dispatch_ex.h"

// Error codes the object gives itself.
constexpr uint32_t VYRPACKAGE_ALREADY_OPEN = 105;
constexpr uint32_t VYRPACKAGE_OUT_OF_RANGE = 107;
constexpr uint32_t VYRPACKAGE_NOT_OPEN = 309;
constexpr uint32_t VYRPACKAGE_NOT_ACCEPTABLE = 501;
constexpr uint32_t VYRPACKAGE_WRONG_MODE = 502;

HRESULT VYRPackageGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex, DISPID* dispid);
// The method handler of the class object (construction) and of its instances.
HRESULT VYRPackageInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// The package an object holds open (empty when none, or when `object` is no "VYRPackage").
vyr::package::PackageHandle VYRPackageObjectPackage(CVYRDispatchEx* object);

// Puts the class "VYRPackage" into the script namespace of documents. Calling it again changes
// nothing.
void VYRPackageRegisterScriptClass();
