// The browser group of the "VYRCC" object: refresh, navigation and the browser's travel log of
// the page's own container or of a container given as a "VYRIBC" object. The cookie and cache
// members of the same group live with the network objects and are handed the calls this group
// does not own.
#pragma once

#include <cstdint>
#include <string>

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_WBREFRESH = 15005;
constexpr DISPID VYRCC_WBNAVIGATEBACK = 15400;
constexpr DISPID VYRCC_WBNAVIGATEFORWARD = 15401;
constexpr DISPID VYRCC_WBNAVIGATESTOP = 15402;
constexpr DISPID VYRCC_WBNAVIGATETOURL = 15403;
constexpr DISPID VYRCC_WBGETHISTORYLIST = 15404;
constexpr DISPID VYRCC_WBADDTOHISTORYLIST = 15405;
constexpr DISPID VYRCC_WBREMOVEFROMHISTORYLIST = 15406;
constexpr DISPID VYRCC_WBGETCOUNTFROMHISTORYLIST = 15407;

// Status of "VYRWBGetHistoryList" when the travel log selects no entry.
constexpr int32_t VYRWB_NOHISTORY = 701;

HRESULT VYRCCBrowserMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
// Navigates the target container's browser (subject to its renavigation rule); for the page of
// `own`, whose script is running, after that script returned. `headers` and `postData` go with
// the request (a body makes it a POST to a web server). 0 when done or on its way, else 2.
int32_t VYRNavigateContainerWindow(HWND own, HWND target, const std::string& url, DWORD flags,
                                   const std::string& headers, const std::string& postData);

// Runs script text in the page of the container of `window` (or of the nearest ancestor that is
// a container), on the container's thread: the ANSI text when given, else the wide one. 0 when it
// ran, 2 when there is no container with an attached browser, no text, or the script failed.
int VYRContainerExecScript(HWND window, const char* text, const char16_t* wideText);

// The handler of the group's other members (cookies and the URL cache); null for none.
void VYRCCBrowserSetOtherMembers(VYRMethodHandler handler);
