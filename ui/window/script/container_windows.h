// Start-up of the container windows: one call installs the "VYRCC Window" procedure, the
// browser containers its windows host, and the delivery of the window and closing events to
// the pages.
#pragma once

#include <cstdint>
#include <string>

namespace vyr::ui {

void InstallContainerWindows();

// Opens the loader's container window (the package loader's window hook): the address prepared
// as the loader's start address, the window on a UI thread of its own. False, with its log
// line, when no page could be shown.
bool CreateLoaderContainerWindow(const std::string& name, const std::string& title, const std::string& address,
                                 uint32_t flags);

}  // namespace vyr::ui
