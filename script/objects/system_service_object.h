// "VYRSystemService": a page's request to run an executable as a system service. This system has
// no service manager that a page could hand a program to, so construction answers as a system
// without one does: a result object with "Success" false and code 503. No script-supplied
// program is ever registered to start by itself. The names a service would get and the answer
// format of a service's command pipe are kept here for the service routines that read them.
#pragma once

#include <string>

#include "script/dispatch_ex.h"

// The code of a system that has no service manager.
constexpr int32_t kSystemServiceUnsupported = 503;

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

void VYRSystemServiceRegisterScriptClass();
