// The skin of a container's window as the container object ("VYRIBC") shows it: the name of its
// own state set, selecting a state set by name, and the Drova class behind the skin. The skin is
// the window's own when it has one, else the skin of its top-level window's record.
#pragma once

#include <string>

#include "platform/user/user.h"
#include "script/dispatch_ex.h"
#include "ui/skin/skin.h"

// The skin that a container window paints with; empty when none.
SkinHandle SKINContainerSkin(HWND window);
// False without a skin; otherwise `name` gets the skin's own state-set name ("" for none).
bool SKINContainerStateSet(HWND window, std::string* name);
// Selects the state set; when it changed, the skinned window is repainted. True when it changed.
bool SKINContainerSetStateSet(HWND window, const std::string& name);
// A new "VYRDrova" object over the class of the window's skin (one reference); null without one.
CVYRDispatchEx* SKINContainerDrovaClass(HWND window);

// A copy of the skin handle a script object keeps: the skin of the class a "VYRDrova" object
// holds; empty for any other object and for a class without a skin.
SkinHandle SKINGetObjectSkin(CVYRDispatchEx* object);

// The skin of a top-level window's record (what painting a child's share of its parent uses).
SkinHandle SKINTopWindowSkin(HWND window);

// Gives the container object the three above, painting the top-level windows' skins, and
// "VYRDrova" objects the skins of their classes (images loaded, window parts merged, the
// merged window repainted); start-up calls it once.
void SKINInstallWindowSkinHooks();
