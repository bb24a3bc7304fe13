// Start-up: the window layer hides the tracking tooltips that scripts made (their handles of
// type 21) when windows change.
#pragma once

namespace vyr::ui {

void InstallTrackingTooltipSource();

}  // namespace vyr::ui
