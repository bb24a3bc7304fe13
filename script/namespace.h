// The script namespace of a document: the container's script classes (constructed with `new`)
// and its integer and text constants, put on the document's script objects only for a
// container created with WB_ALLOWSVYR. Classes owned by other subsystems join the table with
// VYRRegisterScriptClass before any document asks for the namespace.
#pragma once

#include <cstdint>

#include "script/dispatch_ex.h"
#include "script/script_container.h"

struct VYRScriptClass {
  int order;                 // registration position (1-24)
  const char16_t* scriptName;
  const char16_t* objectName;
  VYRPropertyHandler property;
  VYRMethodHandler method;
};

// Adds or replaces a class of the namespace (by order).
void VYRRegisterScriptClass(const VYRScriptClass& scriptClass);

struct VYRScriptConstant {
  const char16_t* name;
  uint32_t value;
  const char* text;  // non-null for the text constants
};
// The constants in registration order (null name ends the table).
const VYRScriptConstant* VYRScriptConstants();

// 1 when the container's browser is attached (whatever was registered), 0 otherwise.
int RegisterScriptNamespace(const VYRContainerRef& container);
