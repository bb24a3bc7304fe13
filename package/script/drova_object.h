// The "VYRDrova" script object: a Drova class seen from script. It loads Drova files or text
// for its owner window, picks a class, reports the class's serial and merges another class's
// window parts into its own. It holds a class only by a shared handle, never an address.
#pragma once

#include <string>

#include "package/drova.h"
#include "script/dispatch_ex.h"

// DISPIDs of the members, registered in the order Id, LoadDVC, Merge.
constexpr DISPID VYRDROVA_ID = 1;
constexpr DISPID VYRDROVA_MERGE = 3;
constexpr DISPID VYRDROVA_LOADDVC = 4;

// Results of "LoadDVC" and "Merge".
constexpr LONG VYRDROVA_OK = 0;
constexpr LONG VYRDROVA_FAILED = 2;
constexpr LONG VYRDROVA_NO_CLASS = 309;

// A new object (one reference, the caller's) holding a copy of the class handle, owned by the
// class's painted window; null for an empty handle.
CVYRDispatchEx* VYRDrovaCreate(const vyr::package::DrovaHandle& drovaClass);
// The class an object holds (empty when none, or when `object` is no "VYRDrova" object).
vyr::package::DrovaHandle VYRDrovaClassOf(CVYRDispatchEx* object);

HRESULT VYRDrovaGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex,
                              DISPID* dispid);
HRESULT VYRDrovaInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                       IServiceProvider* caller);

// Puts the class "VYRDrova" into the script namespace of documents. Calling it again changes
// nothing.
void VYRDrovaRegisterScriptClass();

// After a merge, the painted window of the class is repainted whole (background included)
// through this handler; the window layer installs it. Without one nothing is repainted.
using VYRDrovaRepaintFn = void (*)(HWND window);
void VYRDrovaSetRepaintHandler(VYRDrovaRepaintFn handler);

// The skin system's side of a class, which the package layer cannot see: loading the images of
// the class's skin object (after "LoadDVC" picked the class) and copying the window parts of one
// class's skin into another's ("Merge"; 1 when copied). The skin layer installs them; without
// them only the package's own record of the window parts is loaded and copied.
struct VYRDrovaSkinHooks {
  void (*loadImages)(const vyr::package::DrovaClass& drovaClass) = nullptr;
  int (*copyWindowParts)(const vyr::package::DrovaClass& target, const vyr::package::DrovaClass& source) = nullptr;
};
void VYRDrovaSetSkinHooks(const VYRDrovaSkinHooks& hooks);
