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

// Prepares a top-level window that has a window record as a skinned window with the title:
// caption off and the system menu on, the frame, minimise and maximise boxes and the task-bar
// presence its window flags ask for, the class's full redraws off, the children subclassed,
// the frame redrawn, a tooltip control when a layer of the skin has a tip; a window flagged
// "close disabled" has its close disabled once more. 0 without a valid record, else 1.
int InitializeSkinnedWindow(HWND window, const std::string& title, SkinHandle skin);

// Applies the skin class path in the element's property `name` to the top-level window of the
// behavior's container window. 0 when the property is empty, the class has no skin or the
// window no record; 1 when applied.
int ApplyWindowClassStyle(ElementBehavior& behavior, const char16_t* name);

}  // namespace vyr::ui
