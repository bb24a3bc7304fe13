// The rights a page runs with. The browser gives every page its rights before the page's first
// script runs: a page the application opens itself runs as the application's; a page from the
// web, and every page a web page leads to (link, script, form, a window it opens, a reload),
// runs as a remote page whatever its address. A remote page reaches none of the container's
// native objects and loads nothing of the application's or of the local disk.
//
// The one question other parts ask: is the page that calls me remote? CallingPageIsRemote()
// answers it for the script running now; IsRemoteDocument() for a page that is shown.
#pragma once

#include <functional>
#include <string>

namespace platform::html {

class Document;

enum class PageRights {
  kApplication,  // the application's own page: native objects, local files, its own addresses
  kRemote,       // a page from the web or led to by one
};

// True while a remote page's script runs on the calling thread (also when it called into a page
// of the application's own). The answer for native objects that ask who calls them.
bool CallingPageIsRemote();
// True for a document shown with a remote page's rights; false for none.
bool IsRemoteDocument(const Document* document);

// True for an address that holds a NUL, raw or escaped ("%00"): such an address names something
// else to each part that reads it, so it is never loaded.
bool AddressHasNul(const std::string& url);

// The host's answers about addresses (installed once by the host; tests may replace them).
struct AddressRules {
  // The address, opened by the application itself, is a page from the web.
  std::function<bool(const std::string& url)> isRemote;
  // The address is the application's own or the local disk's ("vyr:", the application's other
  // schemes, "file:", the container's local server, an address without a scheme): only the
  // application's pages may load it or navigate to it.
  std::function<bool(const std::string& url)> isApplicationAddress;
};
void SetAddressRules(AddressRules rules);
// The installed rules, with safe answers while none are: "file:", the schemes registered with
// protocol handlers other than http(s), and addresses without a scheme are the application's;
// every other address but "about:" is remote.
bool IsRemoteAddress(const std::string& url);
bool IsApplicationAddress(const std::string& url);

// Whether the application's pages may run scripts included over plain http (the definition
// file's "security" section, "allow http scripts"; off unless it says so).
void SetAllowHttpScripts(bool allow);
bool AllowHttpScripts();

// The rights of a page at `url` whose load was asked for by a page with `requester` rights
// (kApplication also for the host and the application's own objects).
PageRights RightsForNavigation(const std::string& url, PageRights requester);
// A server redirects the page being loaded to `next`: false when a page with `rights` may not go
// there (a remote page to the application's addresses or the local disk); else true, and a
// remote address on the way makes `rights` a remote page's.
bool FollowRedirect(PageRights* rights, const std::string& next);
// Whether a page with `rights` may load `url` as part of itself (script, style sheet, image,
// frame, element behavior, request); `script` for a script include.
bool MayLoadResource(PageRights rights, const std::string& url, bool script);

}  // namespace platform::html
