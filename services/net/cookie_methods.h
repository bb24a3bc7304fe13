// The cookie members of the "VYRCC" browser group: read and set the cookies of a URL, delete or
// expire those of matching domains, clear them with the cache, and end the session. They work on
// the process-wide cookie store that the container's HTTP requests share. Script never reads an
// HttpOnly cookie: those belong to the server's session, not to the page.
#pragma once

#include <string>

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_WBGETCOOKIE = 1036;
constexpr DISPID VYRCC_WBSETCOOKIE = 1037;
constexpr DISPID VYRCC_WBDELETECOOKIE = 1038;
constexpr DISPID VYRCC_WBEXPIRECOOKIE = 1039;
constexpr DISPID VYRCC_WBCLEARCACHE = 1040;
constexpr DISPID VYRCC_WBENDSESSIONS = 1041;

// The method group (unknown DISPIDs, and every DISPID for a page without an attached browser,
// answer DISP_E_MEMBERNOTFOUND so the chain goes on).
HRESULT VYRCCCookieMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// "name=value" pairs joined by "; " of the cookies the URL would send, only `name`'s when given;
// HttpOnly cookies and (outside https) secure cookies are left out. False when the URL cannot be read.
bool ReadScriptCookies(const std::string& url, const std::string& name, std::string* out);
// Stores the cookie "name" with `data` ("value[; expires=...][; path=...][; domain=...][; secure]")
// for the URL's host; false for a bad URL or a domain the URL's host does not belong to.
bool StoreScriptCookie(const std::string& url, const std::string& name, const std::string& data);
