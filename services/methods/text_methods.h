// The "VYRCC" text methods: splitting into tokens or CSV rows, wildcard matching, accent folding, GUID texts, the application's
// macros, environment expansion, and the container's formats for durations, numbers and sizes.
#pragma once

#include <cstdint>
#include <string>

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_REMOVESTRINGACCENTS = 1033;
constexpr DISPID VYRCC_CREATEUUID = 1056;
constexpr DISPID VYRCC_MATCHWILDCARD = 1058;
constexpr DISPID VYRCC_GETFORMATEDTIME = 1300;
constexpr DISPID VYRCC_GETFORMATEDNUMBER = 1301;
constexpr DISPID VYRCC_GETFORMATEDFILESIZE = 1302;
constexpr DISPID VYRCC_REGISTERMACRO = 1303;
constexpr DISPID VYRCC_ADJUSTURLSTRING = 1304;
constexpr DISPID VYRCC_PROCESSMACRO = 1305;
constexpr DISPID VYRCC_PROCESSSYSTEMMACRO = 1306;
constexpr DISPID VYRCC_SPLIT = 15902;

HRESULT VYRCCTextMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// Flag of "VYRAdjustURLString": complete the address as if Ctrl were held.
constexpr uint32_t kAdjustURLComplete = 1;

// A typed address completed as an address bar does it when Ctrl is held (`complete`): the host
// gets the prefix "www." unless it starts with "www.", "ww1.", "ww2.", "ww3." or "web.", and the
// suffix ".com" when the rest of the host has no dot of its own. Scheme, user, port, path and
// query are kept. IP addresses and "localhost" are left as typed. Without `complete` the text is
// only trimmed. False for an empty text, one with blanks or control characters inside, one over
// 2048 characters, or an address without a host.
bool VYRAdjustTypedAddress(const std::string& text, bool complete, std::string* adjusted);

// "VYRAdjustURLString" (address, flags): [0, text] or [2]; completes the address when Ctrl is
// held or the flags ask for it (kAdjustURLComplete).

// "VYRSplit": [0, token...] or, with "ascsv" among the options, [0, row array...]; [2] for an
// empty separator text.
HRESULT VYRCCSplitInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
