// The container's wiring: installs the package library (start-up definitions, the loader
// choice, the virtual file system, programs run from packages) and the document host (hosting,
// the loader's container, the "VYRCC" object) into the container's start-up
// hooks and the runtime. The executable calls it once before start-up; nothing else runs here.
#pragma once

#include <string>

// Installs every hook. Calling it again changes nothing.
void VYRInstallContainerWiring();
