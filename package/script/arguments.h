// Reading script call arguments for the package library's script objects: the positional
// count (a `this` passed as a named argument is not one), argument N in script order, and
// texts. Nothing here trusts a count or a type the caller did not check.
#pragma once

#include <string>

#include "platform/dispatch.h"

namespace vyr::package::script {

UINT PositionalCount(const DISPPARAMS* params);
// Argument `index` (0 = first in script order); the caller checked the count.
const VARIANT& ArgumentAt(const DISPPARAMS* params, UINT index);
// A by-reference variant seen through to its value.
const VARIANT& Unwrapped(const VARIANT& value);
// A string argument in UTF-8; empty for anything that is no string.
std::string Utf8Argument(const VARIANT& value);
// Any argument as ANSI text (numbers formatted); empty when it has no text form.
std::string AnsiArgument(const VARIANT& value);
// A path from script: macros expanded, then environment variables, protocol prefixes and
// rooted paths resolved; with `canonical` also normalised ("." and ".." parts, separators).
// An empty text, or a value that is not text, comes back empty. A path is only expanded and
// resolved here; what may be opened with it is the caller's decision.
std::string VariantToExpandedPath(const VARIANT& value, bool canonical);

}  // namespace vyr::package::script

// The script objects above both libraries call it beside the runtime's own value helpers,
// which live in the global namespace.
using vyr::package::script::VariantToExpandedPath;
