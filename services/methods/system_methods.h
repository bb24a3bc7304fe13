// The "VYRCC" system information methods: the container's version numbers, the tick count,
// waits, name resolution and the HTTP proxy credentials.
#pragma once

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_GETVERSION = 1000;
constexpr DISPID VYRCC_GETTICKCOUNT = 1085;
constexpr DISPID VYRCC_SLEEP = 1086;
constexpr DISPID VYRCC_SETHTTPPROXYAUTHENTICATION = 1092;
constexpr DISPID VYRCC_DNSTOIP = 60200;
constexpr DISPID VYRCC_GETSYSTEMBOOTTIME = 1071;
constexpr DISPID VYRCC_GETENVIRONMENTDATA = 10000;
constexpr DISPID VYRCC_APPBARATTACH = 60306;

// VYRGetVersion () -> [0, 3, 1, 600, 2, 1, 0]; VYRGetTickCount () -> the tick count, unsigned;
// VYRSleep (ms) waits that long without handling messages; (ms, key, flags) waits at most that
// long, ending once the key (Escape with flags bit 0; 0 for none) is down; (ms, key) does not
// wait; each answers the tick count afterwards.
// VYRDNSToIP (host) -> [0, dotted address] or [2] (resolved names are kept in the host cache).
// VYRGetSystemBootTime () -> [0, "MM/DD/YYYY hh:mm:ss" local time the machine started] or [2].
// VYRGetEnvironmentData () -> [0, OS major, minor, build, platform id, service-pack text,
// 0, 3, 1, 600 (unsigned), executable path, loader path, definition file path, log file path,
// 2, 1, 0, user name, computer name, owner account, owner domain, administrator (boolean),
// processor architecture, processor count, physical memory in bytes, ANSI code page text,
// system language "primary, sub", user language "primary, sub"] (28 elements).
// VYRAppBarAttach (window, edge, size, attach) -> [0] docked (or undocked) / [2]: the window
// argument is a container ("VYRIBC"); its top window becomes an application bar on that edge
// (0 left, 1 top, 2 right, 3 bottom) through the docker the window layer installs.
// VYRSetHTTPProxyAuthentication (user, password) -> 0: the credentials "VYRHTTP" requests offer
// a proxy that asks for them.
// Docks (attach) or undocks the top window of a container's window; false when it cannot.
using VYRAppBarDocker = bool (*)(HWND window, int32_t edge, int32_t thickness, bool attach);
void VYRSetAppBarDocker(VYRAppBarDocker docker);
VYRAppBarDocker VYRGetAppBarDocker();

HRESULT VYRCCSystemMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
