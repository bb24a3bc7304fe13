// Hands the window layer's events to the page's script.
#pragma once

namespace vyr::ui {

// Makes the window events (window_events.h) and the closing events (window_closing.h) script
// events of the host child's page: a lone boolean goes as it is, the closing events with the
// closing window's container object first; other arguments in one list. The mouse events of a
// notification-area icon go to the page of the icon's container.
void InstallWindowEventDelivery();

}  // namespace vyr::ui
