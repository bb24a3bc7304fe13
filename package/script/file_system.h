// The file-system method group of the container's "VYRCC" object: text files, file streams,
// copies, moves and deletes, attributes, folder listings, enciphered and base64 files. Paths
// come from page script and are expanded and resolved; every method answers an array whose
// first element is 0 (success) or 2 (failure, mostly followed by the last error), or a plain
// status number. Nothing here runs a program or reaches the network.
#pragma once

#include "script/dispatch_ex.h"

// The group's method handler: answers its own DISPIDs when called as methods and
// DISP_E_MEMBERNOTFOUND for everything else, so that the next group is tried.
HRESULT VYRCCFileSystemInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags,
                              DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                              IServiceProvider* caller);

// Makes stream handle objects close their file when their last reference goes. Called once
// before the group is used; calling it again changes nothing.
void VYRCCFileSystemInstall();
