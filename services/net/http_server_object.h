// "VYRHTTPServer" and "VYRGlobal": a TCP listener that a page opens on a port of this machine
// (loopback only) and answers through its "OnRequest" and "OnEventListener" handlers, with the
// events script pushes for "/Events" long polls; and the store of named values that all pages
// under one top-level container window share, with a lock that script may hold.
// A connection thread never runs script itself: it hands the request to the page's thread and
// waits for the answer (a page that goes away releases it). Nothing here releases a lock that
// its thread did not take.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "script/dispatch_ex.h"
#include "script/values.h"

constexpr DISPID VYRHTTPSERVER_STARTLISTENER = 1;
constexpr DISPID VYRHTTPSERVER_STOPLISTENER = 2;
constexpr DISPID VYRHTTPSERVER_PUSHEVENT = 3;
constexpr DISPID VYRGLOBAL_LOCK = 1;
constexpr DISPID VYRGLOBAL_TRYLOCK = 2;
constexpr DISPID VYRGLOBAL_RELEASE = 3;

// The port a server made without an argument listens on.
constexpr int32_t kHTTPServerDefaultPort = 7080;
// Pushed events older than this are stale; a container keeps at most kMaxPushedEvents.
constexpr uint32_t kPushedEventLifetimeMs = 10000;
constexpr size_t kMaxPushedEvents = 1024;
// Longest request line a connection accepts.
constexpr size_t kMaxRequestLine = 2048;
// Connections one server serves at a time (more are closed at once), the time a client has to
// send its request head, and the longest a connection may stay silent while its request is read
// or its answer sent.
constexpr int kHTTPServerMaxConnections = 256;
constexpr uint32_t kHTTPServerHeaderTimeoutMs = 10000;
constexpr uint32_t kHTTPServerIdleTimeoutMs = 60000;

HRESULT VYRHTTPServerInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
HRESULT VYRGlobalInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// A new "VYRGlobal" object named `name`, owned by `owner`, over the store of the top-level
// container of `owner` (one reference for the caller); null when there is no such container.
CVYRDispatchEx* VYRGlobalCreate(const char16_t* name, HWND owner);

// 1 for GET, 2 for POST, 3 for PUT, 0 otherwise; only a head whose first line ends in HTTP/1.1.
int HTTPRequestKind(const std::string& head);
// The response the connection sends for a handler's answer (head and body).
std::string HTTPServerResponse(const std::string& body, const std::string& extraHeaders);
std::string HTTPServerNotFound();
// The answer to a request that was refused before its handler saw it: 400, 413 or 431.
std::string HTTPServerRefusal(int status);

// How long a "/Events" long poll waits for its event before it answers 404 (tests shorten it).
void VYRHTTPServerSetEventWaitLimit(uint32_t milliseconds);
// The cap and time-outs of servers started from now on (tests shrink them); the loop that
// serves them reads its clock from VYRScriptServerLoop().
void VYRHTTPServerSetLimits(int maxConnections, uint32_t headerTimeoutMs, uint32_t idleTimeoutMs);
// The clock (milliseconds) that dates pushed events; null restores the tick count.
void VYRHTTPServerSetEventClock(std::function<uint64_t()> clock);
// Number of events pushed and not yet taken for the container of `window`.
size_t VYRHTTPServerPushedEventCount(HWND window);

// Calls the handler that script stored in the named property of `object` (a function put into
// an expando property), on the thread of `window`, with the elements of `args` as its
// arguments: 2 when the property holds no handler, else the delivery's answer. The handler
// stays registered for the next call.
int FireHandlerListEvent(CVYRDispatchEx* object, HWND window, const char16_t* property, VYRJSArray* args,
                         VARIANT* result, DWORD flags);

void VYRHTTPServerRegisterScriptClasses();
