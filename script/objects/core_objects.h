// The core script classes of this library, put into the document namespace at start-up.
#pragma once

void VYRRegisterCoreScriptObjects();
