// The container members of the user-interface group. A container argument is the script
// object of a live container (missing or empty: the caller's own); the container window is
// that container's browser host window. Numbers answer 0 or 2, arrays [0, ...] or [2].
#include "ui/window/script/container_methods.h"

#include <string>

#include "core/runtime/variants.h"
#include "host/browser_utilities.h"
#include "host/container.h"
#include "host/container_friends.h"
#include "host/security.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "script/values.h"
#include "ui/window/container_window.h"
#include "ui/window/script/queued_calls.h"
#include "ui/window/script/script_arguments.h"
#include "ui/window/splash.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

using namespace script_args;

constexpr const char* kDisableInputProperty = "VYRDISABLEUSERINPUT";

// The container of a window itself (not of an ancestor), or null.
VYRContainerRef ContainerOfWindow(HWND window) {
  VYRContainerRef c = window ? VYRScriptContainerFromWindow(window) : nullptr;
  return c && c->window == window ? c : nullptr;
}

// The outermost container from the container window up through its parents.
VYRContainerRef TopContainerOf(HWND host) {
  VYRContainerRef top;
  for (HWND w = host; w != nullptr; w = GetParentNoDesktop(w)) {
    if (VYRContainerRef c = ContainerOfWindow(w)) top = c;
  }
  return top;
}

// The first container above the container window, the window itself left out.
VYRContainerRef ParentContainerOf(HWND host) {
  for (HWND w = GetParentNoDesktop(host); w != nullptr; w = GetParentNoDesktop(w)) {
    if (VYRContainerRef c = ContainerOfWindow(w)) return c;
  }
  return nullptr;
}

// The cursor words of a window, as the window members set them: 0 none, 1 hand, 2 wait,
// 3 arrow; other values change nothing.
void SetCursorProperties(HWND window, int32_t cursor) {
  static const char* const kProperties[] = {"HANDCURSOR", "WAITCURSOR", "ARROWCURSOR"};
  if (cursor == 0) {
    for (const char* p : kProperties) RemovePropA(window, p);
  } else if (cursor >= 1 && cursor <= 3) {
    SetPropA(window, kProperties[cursor - 1], reinterpret_cast<HANDLE>(1));
  }
}

// A new container of the parent container's page, standing outside any element until an
// element takes it, made on the parent's thread; it shows `address` with `argument` as its
// window argument. Null when none could be made.
VYRContainerRef CreateDetachedContainer(HWND own, HWND parent, const std::string& address,
                                        const std::shared_ptr<ScriptValue>& argument, DWORD windowFlags,
                                        DWORD friendFlags, const std::string& name, const std::string& css,
                                        const std::string& namespaces) {
  using vyr::host::BrowserContainer;
  // The application's own rights go only with the application's own content.
  if (!vyr::host::IsContainerOwnUrl(address)) windowFlags &= ~WB_ALLOWSVYR;
  VYRContainerRef made;
  BrowserContainer::CallOnThread(parent, [&](BrowserContainer& p) {
    // The caller is the opener when it lives on the parent's thread.
    BrowserContainer* opener =
        GetWindowThreadProcessId(own, nullptr) == GetCurrentThreadId() ? BrowserContainer::FromWindow(own) : nullptr;
    BrowserContainer* child = BrowserContainer::Create(name, windowFlags, &p, opener);
    if (child == nullptr) return;
    if (child->Window() == nullptr || !child->ScriptRecord()) {
      child->Destroy();
      return;
    }
    child->SetDetached(true);
    child->loaderCss = css;
    child->loaderNs = namespaces;
    child->friendFlags = friendFlags;
    VYRSetContainerWindowArgument(child->ScriptRecord(), argument);
    vyr::host::AddCreationFriends(child->Window(), (friendFlags & FRIEND_CALLER) != 0, own,
                                  (friendFlags & FRIEND_PARENT) != 0, parent);
    // Its events go to the parent's page.
    if (friendFlags & FRIEND_NOTIFYPARENT) child->SetEventWindow(p.Window());
    made = child->ScriptRecord();
    if (!address.empty()) child->Navigate(address);
  });
  return made;
}

bool Range(DISPID dispid, UINT* low, UINT* high) {
  switch (dispid) {
    case kDispidGetContainer: case kDispidGetMainContainer: case kDispidEnumTopLevelContainers:
    case kDispidEnumContainers: *low = *high = 0; return true;
    case kDispidGetTopContainer: case kDispidGetBaseContainer: case kDispidGetParentContainer:
    case kDispidGetContainerRect: *low = 0, *high = 1; return true;
    case kDispidValidateContainer: *low = *high = 1; return true;
    case kDispidShowContainer: case kDispidEnableContainer: case kDispidSetContainerCursor:
    case kDispidExecScript: *low = 1, *high = 2; return true;
    case kDispidShowSplash: case kDispidEnableUserInput: *low = *high = 2; return true;
    default: return false;
  }
}

}  // namespace

void InstallDeferredScripts() {
  SetDeferredScriptRunner([](HWND host, const std::u16string& code) {
    if (vyr::host::BrowserContainer* c = vyr::host::BrowserContainer::FromWindow(host)) {
      vyr::host::ExecScriptText(code, &c->Browser());
    }
  });
}

HRESULT VYRCCUIContainerMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                      VARIANT* result, EXCEPINFO* error, IServiceProvider* caller) {
  if (!object || object->lifecycle) return DISP_E_MEMBERNOTFOUND;
  UINT low = 0, high = 0;
  VYRContainerRef own = ContainerOfWindow(IsWindow(object->owner) ? object->owner : nullptr);
  if (!own || !own->browserAttached) return DISP_E_MEMBERNOTFOUND;
  if (dispid == kDispidCreateDetachedContainer) {
    // Answers every call kind.
    if (Count(params) != 8) return DISP_E_BADPARAMCOUNT;
    // (parent, address, argument, window words, friend words, container name, style sheet,
    //  namespaces)
    HWND parent = NamesOwnContainer(Arg(params, 0)) ? nullptr : ContainerWindowFromObject(Arg(params, 0));
    if (!parent) parent = own->window;
    vyr::host::BrowserContainer* page = vyr::host::BrowserContainer::FromWindow(own->window);
    const std::string address = vyr::host::ApplicationPageAddress(
        Text(Arg(params, 1)), page ? page->Browser().LocationURL() : std::string());
    const std::string words = Text(Arg(params, 3)), friends = Text(Arg(params, 4));
    VYRContainerRef made = CreateDetachedContainer(
        own->window, parent, address, VYRMakeWindowArgument(Arg(params, 2)),
        words.empty() ? 0 : ParseWindowFlags(words.c_str()), friends.empty() ? 0 : ParseWindowFriendFlags(friends.c_str()),
        Text(Arg(params, 5)), Text(Arg(params, 6)), Text(Arg(params, 7)));
    return ContainerResult(result, made);
  }
  if (!Range(dispid, &low, &high)) {
    return VYRCCUIQueuedCallsInvoke(object, dispid, lcid, flags, params, result, error, caller);
  }
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!CountIn(Count(params), low, high)) return DISP_E_BADPARAMCOUNT;

  switch (dispid) {
    case kDispidGetContainer:
      return ContainerResult(result, own);
    case kDispidGetMainContainer:
      for (const BaseWindowHandle& record : WindowRecordsSnapshot()) {
        if (IsBaseWindowHandleValid(record) && (record->creationFlags & WB_MAINWINDOW)) {
          return ContainerResult(result, MainContainerOf(record->window));
        }
      }
      return List(result, {2});
    case kDispidGetTopContainer: {
      HWND host = ContainerHostOf(object, params, 0);
      return ContainerResult(result, host ? TopContainerOf(host) : nullptr);
    }
    case kDispidGetBaseContainer: {
      HWND host = ContainerHostOf(object, params, 0);
      return ContainerResult(result, host ? MainContainerOf(GetTopLevelAncestor(host)) : nullptr);
    }
    case kDispidGetParentContainer: {
      HWND host = ContainerHostOf(object, params, 0);
      return ContainerResult(result, host ? ParentContainerOf(host) : nullptr);
    }
    case kDispidValidateContainer:
      return Number(result, ContainerHostOf(object, params, 0) ? 0 : 2);
    case kDispidShowContainer: {
      HWND host = ContainerHostOf(object, params, 1);
      if (!host) return Number(result, 2);
      // Without SWP_NOZORDER the container also comes to the top of its siblings.
      const UINT how = RawBool(Arg(params, 0)) ? (SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE)
                                               : (SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE);
      SetWindowPosExt(how, host, HWND_TOP, 0, 0, 0, 0);
      return Number(result, 0);
    }
    case kDispidEnableContainer: {
      HWND host = ContainerHostOf(object, params, 1);
      if (!host) return Number(result, 2);
      EnableWindow(host, RawBool(Arg(params, 0)) ? TRUE : FALSE);
      return Number(result, 0);
    }
    case kDispidGetContainerRect: {
      HWND host = ContainerHostOf(object, params, 0);
      RECT r{};
      if (!host || !GetWindowRect(host, &r)) return List(result, {2});
      return List(result, {0, r.left, r.top, r.right - r.left, r.bottom - r.top});
    }
    case kDispidSetContainerCursor: {
      HWND host = ContainerHostOf(object, params, 1);
      if (!host || !IsBaseWindowHandleValid(GetTopBaseWindow(host))) return Number(result, 2);
      // The page's own window takes the cursor; a container without one keeps it itself.
      HWND browser = FindChildWindowByClassAndText(host, "Internet Explorer_Server", "");
      SetCursorProperties(browser ? browser : host, static_cast<int32_t>(VariantToInteger(Arg(params, 0))));
      return Number(result, 0);
    }
    case kDispidEnumTopLevelContainers: {
      VYRJSArray list;
      JSArrayAddInt(&list, 0);
      for (const BaseWindowHandle& record : WindowRecordsSnapshot()) {
        if (!IsBaseWindowHandleValid(record)) continue;
        if (VYRContainerRef main = MainContainerOf(record->window)) JSArrayAddIBC(&list, main);
      }
      if (result) JSArrayToVariant(&list, result);
      return S_OK;
    }
    case kDispidEnumContainers: {
      VYRJSArray list;
      JSArrayAddInt(&list, 0);
      for (const BaseWindowHandle& record : WindowRecordsSnapshot()) {
        if (IsBaseWindowHandleValid(record)) JSArrayAddIBC(&list, MainContainerOf(record->window));
      }
      if (result) JSArrayToVariant(&list, result);
      return S_OK;
    }
    case kDispidExecScript: {
      HWND host = ContainerHostOf(object, params, 1);
      const VARIANT& code = Arg(params, 0);
      if (!host || code.vt != VT_BSTR) return Number(result, 2);
      const std::u16string text = code.bstrVal ? std::u16string(code.bstrVal) : std::u16string();
      int ran = 2;
      vyr::host::BrowserContainer::CallOnThread(
          host, [&](vyr::host::BrowserContainer& c) { ran = vyr::host::ExecScriptText(text, &c.Browser()); });
      return Number(result, ran);
    }
    case kDispidShowSplash: {
      HWND host = ContainerHostOf(object, params, 0);
      if (!host) return Number(result, 2);
      if (VariantToBool(Arg(params, 1))) {
        StartSplashWindow(host);
      } else {
        EndSplashWindow(host);
      }
      return Number(result, 0);
    }
    case kDispidEnableUserInput: {
      HWND host = ContainerHostOf(object, params, 0);
      if (!host) return Number(result, 2);
      if (VariantToBool(Arg(params, 1))) {
        RemovePropA(host, kDisableInputProperty);
      } else {
        SetPropA(host, kDisableInputProperty, reinterpret_cast<HANDLE>(1));
      }
      return Number(result, 0);
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace vyr::ui
