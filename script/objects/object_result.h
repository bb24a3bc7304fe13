// How the core script objects hand a new object back to script.
#pragma once

#include "script/dispatch_ex.h"

// Gives `made` (with the reference its maker holds) to the caller as VT_DISPATCH; no object
// gives VT_NULL, and with no place for a result the object is released.
HRESULT VYRObjectResult(CVYRDispatchEx* made, VARIANT* result);
