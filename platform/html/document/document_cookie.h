// document.cookie: the cookies of the page's origin (as the container's rule names it,
// page_reach.h), kept in memory for the process's life. Pages of one origin share them; the
// application's own pages ("vyr:") share one jar.
#pragma once

#include <string>

namespace platform::html {

class Document;

// The cookies the page sees, as "a=1; b=2": those whose path holds the page's path and that
// have not expired, in the order they were first set. Empty for a page whose origin is unknown.
std::string DocumentCookie(const Document& page);

// One cookie as a page writes it: "name=value" and then, each after a ';', "expires=<date>",
// "path=<path>", "domain=...", "secure". A cookie of the same name and path is replaced; an
// expiry that is past removes it. A text that names no cookie, or a cookie of more than 4096
// characters, changes nothing; an origin keeps its last 50 cookies.
void SetDocumentCookie(const Document& page, const std::string& text);

}  // namespace platform::html
