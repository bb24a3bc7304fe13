// Skin objects for the classes of the Drova class table: once installed, every class read
// and every copy made for a window carries its own VYRBASESKIN (a window's copy starts from
// its class's skin and keeps its run-time state apart).
#pragma once

#include "package/drova.h"
#include "ui/skin/skin.h"

// Installs the skin maker in the class table; start-up calls it once, before definitions load.
void SKINInstallDrovaSkins();
// The skin of a class, or an empty handle when the class has none.
SkinHandle SKINFromDrovaClass(const vyr::package::DrovaClass& cls);
// A window's own skin: the skin of a copy of the class `name` made for the window, bound to it.
// The window keeps the copy (one at a time) until it is destroyed, so the class stays reachable
// from the skin (SKINDrovaClassOfSkin). Empty when the class does not exist for the window.
SkinHandle SKINWindowSkinFromClass(HWND window, std::string_view name);
// The class a skin belongs to: a window's copy made above, else the class of the table whose
// skin it is; null for any other skin.
vyr::package::DrovaHandle SKINDrovaClassOfSkin(const SkinHandle& skin);
// Loads the images of a class's skin that are not loaded yet (a class picked by script).
void SKINLoadDrovaClassImages(const vyr::package::DrovaClass& cls);
// Copies the window parts of the source class's skin into the target class's skin
// (SKINCopyWindowParts); 1 when copied, 0 when either class has no skin.
int SKINCopyDrovaWindowParts(const vyr::package::DrovaClass& target, const vyr::package::DrovaClass& source);
