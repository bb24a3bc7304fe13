// Tracking tooltips that scripts made hide when windows change: each tooltip carries option
// bits (0x4 on size or move, 0x8 when a window is shown or hidden, 0x10 on activation, 0x80 on
// a mouse button press) and every live one whose bits meet the change's mask is deactivated.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/user/user.h"

namespace vyr::ui {

struct TrackingTooltip {
  HWND tooltipWindow = nullptr;
  void* toolRecord = nullptr;  // the TOOLINFO the tooltip was made with
  uint32_t options = 0;
};
// Where the live tooltips come from (the script layer's tooltip handles); installed at start-up.
using TrackingTooltipSource = std::function<std::vector<TrackingTooltip>()>;
void SetTrackingTooltipSource(TrackingTooltipSource source);
// How the window's open popup menu is hidden (the menu layer's); installed at start-up.
using PopupMenuHider = bool (*)();
void SetPopupMenuHider(PopupMenuHider hider);
// Hides the open popup menu, if any; false when there was none or no hider is installed.
bool HideOpenPopupMenu();

// Sends TTM_TRACKACTIVATE (FALSE, the tool record) to every live tooltip whose options meet
// the mask; with mask bit 0x10 a handle without a tooltip window is passed over. 0 when the
// window belongs to no container window, else 1. Every tooltip of the process is considered.
int HideTrackingTooltips(HWND window, uint32_t mask);
// Every tracking tooltip, then the open popup menu when the window is visible. 0.
int HideWindowPopups(HWND window);

}  // namespace vyr::ui
