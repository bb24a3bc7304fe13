// Hands the window layer's move and size events to the page's script.
#pragma once

namespace vyr::ui {

// Makes the window events (window_events.h) script events of the host child's page, each
// call carrying its integer arguments in a list.
void InstallWindowEventDelivery();

}  // namespace vyr::ui
