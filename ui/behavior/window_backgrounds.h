// The window-background list: the "VYRWindowBackground" elements of a child container's page
// are listed in the container whose window holds the child's window (the parent container),
// newest first; each entry holds a reference to its behavior until the element is detached.
#pragma once

#include <vector>

#include "platform/user/user.h"

namespace vyr::ui {

class ElementBehavior;

// The window of the nearest container above the container window `window` (its parent
// window's container, looking further up through plain windows); null when there is none.
HWND ParentContainerWindow(HWND window);
// Lists the behavior in the parent container of its own container; false when that has none.
bool AddWindowBackground(ElementBehavior* behavior);
// Takes the behavior out of whichever list holds it.
void RemoveWindowBackground(ElementBehavior* behavior);
// The behaviors listed in the container of `containerWindow`, newest first (not counted).
std::vector<ElementBehavior*> WindowBackgroundsOf(HWND containerWindow);

}  // namespace vyr::ui
