// The hooks of the lower libraries that the container answers itself (see seams.cpp).
#pragma once

// Installs them all; part of the container's wiring.
void VYRInstallContainerSeams();
// What start-up learnt of the loader ("VYRCCGlobal.LoaderPath"); once the loader is chosen.
void VYRApplyLoaderSeams();
// The engine's trace level from the start-up definitions; once the voice engine exists.
void VYRApplyEngineTraceLevel();
