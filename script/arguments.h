// Reading script call arguments for every native script object: the positional count (a
// `this` passed as a named argument is not one), argument N in script order, texts, and paths.
// Nothing here trusts a count or a type the caller did not check.
#pragma once

#include <string>

#include "platform/dispatch.h"

namespace vyr::script {

UINT PositionalCount(const DISPPARAMS* params);
// Argument `index` (0 = first in script order); the caller checked the count.
const VARIANT& ArgumentAt(const DISPPARAMS* params, UINT index);
// A by-reference variant seen through to its value.
const VARIANT& Unwrapped(const VARIANT& value);
// A string argument in UTF-8; empty for anything that is no string.
std::string Utf8Argument(const VARIANT& value);
// A text argument (null too) as ANSI text; empty for a value that is not text.
std::string AnsiArgument(const VARIANT& value);
// A path from script: macros expanded, then resolved by the resolver the package layer
// registered at start-up (environment variables, protocol prefixes, rooted paths); with
// `canonical` also normalised ("." and ".." parts, separators). An empty text, or a value that
// is not text, comes back empty. A path is only expanded and resolved here; what may be opened
// with it is the caller's decision.
std::string VariantToExpandedPath(const VARIANT& value, bool canonical);

}  // namespace vyr::script
