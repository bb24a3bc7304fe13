// The page's XMLHttpRequest: requests to the application's own content ("vyr:") and to web
// servers (http, https) as the container's rule for the page allows (page_reach.h), synchronous
// or asynchronous. A web request runs on a transfer thread (transfer_pool.h, in the share of the
// page's origin); its completion goes back to the page's thread as a posted timer message and
// its handlers run there, never on a transfer thread.
#pragma once

namespace platform::html {

class Document;

// Gives the document's script its XMLHttpRequest constructor; before the page's scripts run.
void InstallXmlHttpRequest(Document* document);

}  // namespace platform::html
