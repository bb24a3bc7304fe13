// The "STATIC" control: a child that shows a text or nothing and takes no input. Its text is
// the window text; it paints nothing of its own (its owner or a subclass draws it).
#pragma once

#include "platform/user/controls.h"
#include "platform/user/user.h"

namespace platform::window {

// Registers "STATIC" once per process; later calls do nothing.
void RegisterStaticControlClass();

}  // namespace platform::window
