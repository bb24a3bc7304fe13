// The container-coupling members of the user-interface group. Browser properties are set on
// the target container's own thread; a container argument that names no live container answers
// 2 and changes nothing.
#include "ui/window/script/container_input_methods.h"

#include <atomic>

#include "host/container.h"
#include "ui/window/input_attach.h"
#include "ui/window/script/script_arguments.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

using namespace script_args;
using vyr::host::BrowserContainer;

std::atomic<InterfaceUpdater> gUpdater{nullptr};

// The container argument `index` resolved to a browser-attached container's window, or null.
HWND AttachedHostOf(CVYRDispatchEx* object, const DISPPARAMS* params, UINT index) {
  HWND host = ContainerHostOf(object, params, index);
  VYRContainerRef c = host ? VYRScriptContainerFromWindow(host) : nullptr;
  return c && c->window == host && c->browserAttached ? host : nullptr;
}

bool Range(DISPID dispid, UINT* low, UINT* high) {
  switch (dispid) {
    case kDispidSetContainerEventHandler: case kDispidRegisterContainerAsBrowser: *low = *high = 1; return true;
    case kDispidRegisterContainerAsDropTarget: *low = 1, *high = 2; return true;
    case kDispidForceInterfaceUpdate: *low = 0, *high = 1; return true;
    case kDispidAttachInput: *low = 2, *high = 3; return true;
    default: return false;
  }
}

}  // namespace

void SetInterfaceUpdater(InterfaceUpdater updater) { gUpdater = updater; }

HRESULT VYRCCUIContainerInputInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                    VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  UINT low = 0, high = 0;
  if (!Range(dispid, &low, &high) || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!CountIn(Count(params), low, high)) return DISP_E_BADPARAMCOUNT;

  switch (dispid) {
    case kDispidSetContainerEventHandler: {
      HWND handler = AttachedHostOf(object, params, 0);
      if (!handler) return Number(result, 2);
      const bool set = BrowserContainer::CallOnThread(object->owner, [&](BrowserContainer& own) {
        own.SetEventWindow(handler);
      });
      return Number(result, set ? 0 : 2);
    }
    case kDispidRegisterContainerAsBrowser: {
      HWND host = AttachedHostOf(object, params, 0);
      bool registered = false;
      if (host) {
        BrowserContainer::CallOnThread(host, [&](BrowserContainer& c) {
          // Only a plain web container may stand as a browser window of the system.
          if (c.AllowsVyr()) return;
          c.Browser().put_RegisterAsBrowser(true);
          registered = c.Browser().RegisterAsBrowser();
        });
      }
      return Number(result, registered ? 0 : 2);
    }
    case kDispidRegisterContainerAsDropTarget: {
      HWND host = AttachedHostOf(object, params, 1);
      const bool take = RawBool(Arg(params, 0));
      bool accepted = false;
      if (host) {
        BrowserContainer::CallOnThread(host, [&](BrowserContainer& c) {
          c.Browser().put_RegisterAsDropTarget(take);
          accepted = c.Browser().RegisterAsDropTarget() == take;
        });
      }
      return Number(result, accepted ? 0 : 2);
    }
    case kDispidForceInterfaceUpdate: {
      // A container that does not resolve falls back to the caller's own.
      HWND host = AttachedHostOf(object, params, 0);
      if (!host) host = IsWindow(object->owner) ? object->owner : nullptr;
      if (InterfaceUpdater updater = gUpdater.load(); updater && host) updater(host);
      return Number(result, 0);
    }
    case kDispidAttachInput: {
      const bool three = Count(params) == 3;
      // Two arguments: the first container is the caller's own.
      HWND first = three ? AttachedHostOf(object, params, 0) : AttachedHostOf(object, nullptr, 0);
      HWND other = AttachedHostOf(object, params, three ? 1 : 0);
      if (!first || !other) return Number(result, 2);
      const bool attach = RawBool(Arg(params, three ? 2 : 1));
      return Number(result, AttachWindowInput(GetTopLevelAncestor(first), GetTopLevelAncestor(other), attach) ? 0 : 2);
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace vyr::ui
