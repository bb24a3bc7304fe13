// The "VYRCC" plug-in methods: native libraries of the application that script loads, calls by
// function name with script values, and unloads. Only a library inside one of the
// application's own folders (the executable's, the loader's, the instance root), after its
// links are resolved, is ever loaded; it is opened by its full path, never found along a
// search path.
//
// The contract a plug-in library exports (C linkage):
//   int VYRPlugInInitialize(HWND container, uint32_t plugin)  non-zero accepts
//   HRESULT VYRInterfaceGetIDsOfNames(const GUID* iid, const char16_t** names, UINT count,
//                                     LCID lcid, DISPID* dispid)
//   HRESULT VYRInterfaceInvoke(DISPID dispid, const GUID* iid, LCID lcid, WORD flags,
//                              DISPPARAMS* params, VARIANT* result, EXCEPINFO* error, UINT* argument)
//   void VYRPlugInUninitialize(uint32_t plugin)                optional
// `plugin` is the plug-in's id, the same number every call passes as its first parameter
// (VT_UI4); the library may keep it, never an address.
#pragma once

#include <string>
#include <vector>

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_LOADPLUGIN = 60000;
constexpr DISPID VYRCC_UNLOADPLUGIN = 60001;
constexpr DISPID VYRCC_CALLFUNCTIONFROMPLUGIN = 60002;

// The folders a plug-in may come from (Windows form); default: the application's folders.
// Tests give their own; an empty list restores the default.
void VYRSetPluginFolders(std::vector<std::string> folders);
// Whether a plug-in may be loaded from this path: it names a file (links resolved) inside one of
// the plug-in folders.
bool VYRPluginPathAllowed(const std::string& path);
// Plug-ins loaded and not yet unloaded.
size_t VYRLoadedPluginCount();

// VYRLoadPlugin (path, any) -> [0, plug-in handle] or [2]. VYRUnloadPlugin (handle, any) ->
// 0 when the handle went, else 2. VYRCallFunctionFromPlugin (handle, name, arguments ...) ->
// [0, the function's result] or [2] (fewer than two arguments, no plug-in, unknown name).
HRESULT VYRCCPluginMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
