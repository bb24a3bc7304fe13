// The skin class of a page's top-level window, named by the page: the "vyrWindowClass" style
// of its initialisation element (read when the document is ready and again when it changes)
// gives a window without a skin of its own that skin, prepared as a skinned top-level window,
// and gives a window that has one the new class's window parts.
#pragma once

#include <string>

#include "platform/user/user.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

class ElementBehavior;

// Applies the skin class path in the element's property `name` to the top-level window of the
// behavior's container window. 0 when the property is empty, the class has no skin or the
// window no record; 1 when applied.
int ApplyWindowClassStyle(ElementBehavior& behavior, const char16_t* name);

}  // namespace vyr::ui
