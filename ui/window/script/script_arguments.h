// How the window and user-interface members of the "VYRCC" object read their arguments and
// shape their answers: arguments in script order, container arguments resolved to the window
// of a live container (the script's own for a missing or empty one), numbers 0 or 2 and
// arrays [0, ...] or [2].
#pragma once

#include <initializer_list>
#include <string>

#include "platform/dispatch.h"
#include "script/dispatch_ex.h"
#include "script/script_container.h"

namespace vyr::ui::script_args {

// Positional arguments (named ones are not counted).
UINT Count(const DISPPARAMS* params);
// Argument `i` in script order, a by-reference VARIANT followed.
const VARIANT& Arg(const DISPPARAMS* params, UINT i);
std::string Text(const VARIANT& value);
// A raw boolean: the low 16 bits of the VARIANT's data.
bool RawBool(const VARIANT& value);
bool CountIn(UINT count, UINT low, UINT high);

// The window of a live container named by a script object ("VYRCC" or "VYRIBC"), or null.
HWND ContainerWindowFromObject(const VARIANT& value);
// A missing, empty or null argument names the script's own container.
bool NamesOwnContainer(const VARIANT& value);
// The container window (browser host) of the container argument `index` (own container when
// absent or empty); null when the argument names no live container.
HWND ContainerHostOf(CVYRDispatchEx* object, const DISPPARAMS* params, UINT index);
// The top-level window of the container argument `index`.
HWND WindowOf(CVYRDispatchEx* object, const DISPPARAMS* params, UINT index);
// The container shown by a top-level window: the one of its browser host child.
VYRContainerRef MainContainerOf(HWND top);

HRESULT Number(VARIANT* result, int32_t value);
HRESULT List(VARIANT* result, std::initializer_list<int32_t> values);
// [0, the container's object] or [2] without one.
HRESULT ContainerResult(VARIANT* result, const VYRContainerRef& container);

}  // namespace vyr::ui::script_args
