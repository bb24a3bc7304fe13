// The container's wiring: installs the package library (start-up definitions, the loader
// choice, the virtual file system, programs run from packages) into the container's start-up
// hooks and the runtime. The executable calls it once before start-up; nothing else runs here.
#pragma once

#include <string>

// Installs every hook. Calling it again changes nothing.
void VYRInstallContainerWiring();

// The loader's container window, provided by the document host when it is part of the
// container: true when the window exists. While none is set, opening the loader only logs
// that hosting is not there and keeps the process answering as the application's instance.
using VYRLoaderWindowCreator = bool (*)(const std::string& name, const std::string& title,
                                        const std::string& address, unsigned flags);
void VYRSetLoaderWindowCreator(VYRLoaderWindowCreator creator);
