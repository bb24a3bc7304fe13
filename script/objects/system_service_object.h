// "VYRSystemService": one service of the machine's service manager, named after an executable.
// The object starts, stops and queries it, and talks to its command pipe. Where no service
// manager runs, construction answers as such a system does: a result object with "Success"
// false and code 503. Installing and uninstalling go through the service routines, whose
// manager never registers a script-supplied program to start by itself.
#pragma once

#include <string>

#include "script/dispatch_ex.h"

// The code of a system that has no service manager.
constexpr int32_t kSystemServiceUnsupported = 503;
// "Invoke" codes: no pipe to the service; a failed exchange.
constexpr int32_t kSystemServiceNoPipe = 104;
constexpr int32_t kSystemServiceExchangeFailed = 309;

// The member DISPIDs.
constexpr DISPID VYRSYSTEMSERVICE_INSTALL = 1;
constexpr DISPID VYRSYSTEMSERVICE_START = 2;
constexpr DISPID VYRSYSTEMSERVICE_INVOKE = 3;
constexpr DISPID VYRSYSTEMSERVICE_STOP = 4;
constexpr DISPID VYRSYSTEMSERVICE_UNINSTALL = 5;
constexpr DISPID VYRSYSTEMSERVICE_QUERYINFO = 6;

HRESULT VYRSystemServiceInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// The executable's file name without folder and extension: with every blank made "_" for the
// service name, as it is for the display name.
std::string SystemServiceName(const std::string& executablePath);
std::string SystemServiceDisplayName(const std::string& executablePath);

// A service's pipe answer ("code,data", the data may be empty): the code before the first comma
// and the data after it. No comma: code 309 (nothing usable came back).
struct SystemServiceAnswer {
  int32_t code = 309;
  std::string data;
  // For a code other than 0: the number in the data, or -1 when the data is empty.
  int32_t systemErrorCode = -1;
};
SystemServiceAnswer ParseSystemServiceAnswer(const std::string& answer);

// Gives a service's object its members (the table every service object answers by).
void VYRSystemServiceRegisterMembers(CVYRDispatchEx* object);

void VYRSystemServiceRegisterScriptClass();
