// "VYRMenu": script builds a popup menu with `new VYRMenu(...)`, fills it with command,
// script and separator items, shows it or tracks it and reads the chosen command back. The
// object holds its menu record and deletes it with itself; "Destroy" deletes it earlier, after
// which every member answers 2.
#pragma once

#include "platform/dispatch.h"
#include "script/dispatch_ex.h"

namespace vyr::ui {

struct VMENUWINDOW;

constexpr DISPID kMenuAppendString = 1;
constexpr DISPID kMenuAppendSeparator = 2;
constexpr DISPID kMenuAppendScript = 3;
constexpr DISPID kMenuInsertString = 4;
constexpr DISPID kMenuInsertSeparator = 5;
constexpr DISPID kMenuInsertScript = 6;
constexpr DISPID kMenuShow = 12;
constexpr DISPID kMenuTrack = 13;
constexpr DISPID kMenuReset = 15;
constexpr DISPID kMenuDestroy = 17;

HRESULT VYRMenuInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
// A "VYRMenu" object for a menu it does not hold (the menu goes with its own object, never with
// this one): the menu given to the page's menu events. Null for a menu that is gone.
CVYRDispatchEx* VYRMenuObjectFor(VMENUWINDOW* menu, HWND owner);
// Gives a menu's object its members (the table every menu object answers by).
void VYRMenuRegisterMembers(CVYRDispatchEx* object);
// Adds the class to the script namespace and lets pages hear the right button on their menus'
// items (call once at start-up).
void VYRMenuRegisterScriptClass();

}  // namespace vyr::ui
