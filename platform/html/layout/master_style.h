// The style sheet every page starts from: the default display, margins and fonts of the HTML
// elements, written for this system so pages look as the container's users expect.
#pragma once

namespace platform::html::layout {

extern const char kMasterStyle[];

}  // namespace platform::html::layout
