// What the container lets a page reach with its own requests and keep in its storage: the
// application's own pages read the application's content and any web server; a page that may
// have come from elsewhere reaches only its own origin, never "vyr:", "file:" or the
// container's local server. Items are kept per origin; the application's own content is one
// origin, whichever way it was shown.
#pragma once

#include <string>

#include "platform/html/document/page_reach.h"

namespace vyr::host {

// The rule for the page at `pageUrl`; `applicationPage` is the container's answer to whether
// the page is one of the application's own.
platform::html::PageReach HostPageReach(const std::string& pageUrl, bool applicationPage);
// Where the application keeps its data ($XDG_DATA_HOME/vyrcc/<application id>): empty before
// the application is known.
std::string HostApplicationDataFolder();
// Gives the pages their rule and their data folder (hosting start), or takes them away.
void HostInstallPageReach(bool install);

}  // namespace vyr::host
