// The classes of the script namespace as a list, for tools that describe what pages meet.
#pragma once

#include <vector>

#include "script/namespace.h"

// Every class a page's namespace publishes (the built-in ones with those registered), in
// registration order.
std::vector<VYRScriptClass> VYRScriptClasses();
