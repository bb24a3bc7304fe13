// The "VYRCC" notification-area methods: an icon of a container with its tip and balloon,
// changed and removed by script through its handle. The icon image comes from the loader the
// skin layer installs at start-up; without one an icon keeps no image.
#pragma once

#include <string>

#include "platform/user/user.h"
#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_NACREATE = 4100;
constexpr DISPID VYRCC_NAMODIFY = 4101;
constexpr DISPID VYRCC_NADESTROY = 4102;

constexpr size_t kNotifyTipMax = 127;
constexpr size_t kNotifyBalloonTitleMax = 63;
constexpr size_t kNotifyBalloonTextMax = 255;

// Loads the icon of a path (null when it cannot); the icon list destroys it with `destroy`.
struct NotifyIconLoader {
  HICON (*load)(const std::string& path) = nullptr;
  void (*destroy)(HICON icon) = nullptr;
};
void VYRSetNotifyIconLoader(NotifyIconLoader loader);
bool VYRNotifyIconLoaderInstalled();

// VYRNACreate (container, icon path, tip, balloon, balloon time-out, balloon flags) -> [0, icon
// handle] or [2]; the container falls back to the caller's own when the value names none.
// VYRNAModify (icon handle, icon path, tip, balloon, time-out, flags) -> [0, icon handle] or [2];
// what earlier calls set stays set. VYRNADestroy (icon handle) -> 0 when the icon went, else 2.
// From the icon path on, every argument may be left out; an empty one changes nothing. A
// balloon text "title, text" (the first unquoted comma) gives the balloon's title and text.
HRESULT VYRCCNotifyIconMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
