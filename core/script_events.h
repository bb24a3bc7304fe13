// Events that the container raises in its main container's script (exit, instance messages,
// broadcasts, power and device events). The script runtime installs the handler; until one is
// installed the container answers the few events it must answer itself, so that a start
// forwarded by a second copy and an exit request work without an application.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

// Script event answers.
constexpr LONG VYRACTION_CONTINUE = 8193;
constexpr LONG VYRACTION_CANCEL = 8194;
constexpr LONG VYRACTION_IGNORE = 8195;  // nobody was there to answer
constexpr LONG VYRACTION_NOFUNCTION = 104;

struct VYRScriptAnswer {
  enum Kind { None, Integer, Boolean, Text } kind = None;
  LONG value = VYRACTION_NOFUNCTION;
  std::string text;
};

using VYRMainContainerEventFn = bool (*)(const char* name, const std::vector<std::string>& args,
                                         DWORD flags, VYRScriptAnswer* answer);
// Installs the script runtime's handler (null restores the built-in answers). A handler that
// answers false (no main container, or its page has no such function) leaves the event to the
// built-in answers.
void VYRSetMainContainerEventHandler(VYRMainContainerEventFn handler);
bool VYRMainContainerEventHandlerInstalled();
// Raises the event in the main container and waits for the answer; false when there is no
// main container to receive it.
bool VYRRaiseMainContainerEvent(const char* name, const std::vector<std::string>& args,
                                DWORD flags, VYRScriptAnswer* answer);
