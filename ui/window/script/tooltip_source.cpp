/*
 * Gives the window layer a callback that walks the tooltip handles afresh at each call and returns
 * owner, native object and options of those still typed as tooltips.
 */
#include "ui/window/script/tooltip_source.h"

#include "script/handles.h"
#include "ui/window/tracking_tooltips.h"

namespace vyr::ui {

void InstallTrackingTooltipSource() {
  SetTrackingTooltipSource([] {
    std::vector<TrackingTooltip> out;
    for (const VYRHandleRef& handle : VYRTooltipHandles()) {
      // Only tooltips whose native side is still there.
      if (!handle || handle->typeCode.load() != VYRHANDLE_TOOLTIP) continue;
      out.push_back(TrackingTooltip{handle->owner, reinterpret_cast<void*>(handle->object), handle->options});
    }
    return out;
  });
}

}  // namespace vyr::ui
