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
