// Start-up of the container windows: one call installs the "VYRCC Window" procedure, the
// browser containers its windows host, and the delivery of the window and closing events to
// the pages.
#pragma once

namespace vyr::ui {

void InstallContainerWindows();

}  // namespace vyr::ui
