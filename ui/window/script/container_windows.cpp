// The hosting layer's browser containers become the host children of container windows. A
// container is made, navigated and closed on its window's thread; a parent or opener on
// another thread is not linked to it (hosting keeps a parent's children on its own thread).
#include "ui/window/script/container_windows.h"

#include <algorithm>

#include "core/globals.h"
#include "core/runtime/logging.h"
#include "host/container.h"
#include "host/container_friends.h"
#include "host/hosting.h"
#include "package/loader.h"
#include "platform/kernel.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/container_window.h"
#include "ui/window/skin_frame.h"
#include "ui/window/window_record.h"
#include "ui/window/window_events.h"
#include "ui/window/window_flags.h"
#include "ui/window/script/window_event_delivery.h"
#include "ui/window/script/window_methods.h"
#include "ui/window/window_closing.h"

namespace vyr::ui {
namespace {

using vyr::host::BrowserContainer;

BrowserContainer* OnThisThread(HWND host) {
  if (host == nullptr || GetWindowThreadProcessId(host, nullptr) != GetCurrentThreadId()) return nullptr;
  return BrowserContainer::FromWindow(host);
}

}  // namespace

void InstallContainerWindows() {
  InstallWindowEventDelivery();
  BrowserContainerHooks hooks;
  hooks.create = [](const VYRIBCCreateParams& params) -> HWND {
    BrowserContainer* c = BrowserContainer::Create(params.windowName, params.flags, OnThisThread(params.parentHost),
                                                   OnThisThread(params.openerHost));
    if (c == nullptr) return nullptr;
    if (c->Window() == nullptr) {
      c->Destroy();
      return nullptr;
    }
    // Given before the first page loads: its first script and its onload read it.
    VYRSetContainerWindowArgument(c->ScriptRecord(), params.argument);
    vyr::host::AddCreationFriends(c->Window(), (params.friendFlags & FRIEND_CALLER) != 0, params.openerHost,
                                  (params.friendFlags & FRIEND_PARENT) != 0, params.parentHost);
    if (params.friendFlags & FRIEND_NOTIFYPARENT) {
      // The container's events go to its parent's page, so a parent is needed.
      if (c->Parent() == nullptr) {
        VYRCCLogMessage("ContainerWindow: [FAILED] \"notifyparent\" without a parent for \"%s\"",
                        params.windowName.c_str());
        c->Destroy();
        return nullptr;
      }
      c->SetEventWindow(c->Parent()->Window());
    }
    return c->Window();
  };
  hooks.navigate = [](HWND host, const std::string& address) {
    BrowserContainer* c = OnThisThread(host);
    return c != nullptr && SUCCEEDED(c->Navigate(address));
  };
  hooks.destroy = [](HWND host) {
    if (BrowserContainer* c = OnThisThread(host)) c->Destroy();
  };
  SetBrowserContainerHooks(std::move(hooks));
  // A container showing a window that a page opened moves, sizes and closes the application
  // window around it as the page asks.
  vyr::host::BrowserWindowHooks windowHooks;
  windowHooks.topWindow = [](HWND containerWindow) -> HWND {
    BaseWindowHandle record = GetTopBaseWindow(containerWindow);
    return IsBaseWindowHandleValid(record) && IsWindow(record->window) ? record->window : nullptr;
  };
  windowHooks.frameMargins = [](HWND top) {
    RECT outer{}, content{};
    if (!GetWindowRect(top, &outer) || !GetSkinClientRect(top, &content)) return RECT{};
    const LONG width = outer.right - outer.left, height = outer.bottom - outer.top;
    auto atLeast0 = [](LONG v) { return std::max<LONG>(0, v); };
    return RECT{atLeast0(content.left), atLeast0(content.top), atLeast0(width - content.right),
                atLeast0(height - content.bottom)};
  };
  windowHooks.requestClose = [](HWND top) { PostCloseRequest(0, top, 0); };
  vyr::host::HostSetBrowserWindowHooks(std::move(windowHooks));
  // The value a window was closed with reaches the callers waiting for it.
  SetCloseArgumentsSource(&CopyWindowReturnValue);
  InstallContainerWindowProcedures();
}

}  // namespace vyr::ui

namespace vyr::ui {

bool CreateLoaderContainerWindow(const std::string& name, const std::string& title, const std::string& address,
                                 uint32_t flags) {
  std::string url = vyr::package::VYRPrepareStartURL(address.c_str(), 0, flags);
  if (url.empty()) url = address;
  if (url.rfind("vyr:", 0) != 0 && url.find("://") == std::string::npos) url = "vyr:" + url;
  VYRCCLogMessage("CreateLoaderContainerWindow: loading \"%s\"", url.c_str());
  VYRIBCCreateParams params;
  params.windowName = name;
  params.title = title;
  params.containerText = url;
  // The loader's page and script live on a UI thread of their own.
  params.flags = (flags & ~WB_VYRLOADERWINDOW) | WB_SEPARATEDTHREAD;
  HWND window = nullptr;
  bool closedWhileLoading = false;
  CreateContainerWindow(params, &window, &closedWhileLoading);
  HWND host = window != nullptr ? FindBrowserHostChild(window) : nullptr;
  bool shown = false, closing = false, reached = false;
  std::string pageTitle;
  if (host != nullptr) {
    reached = BrowserContainer::CallOnThread(host, [&](BrowserContainer& c) {
      shown = c.CurrentDocument() != nullptr;
      closing = c.CloseRequested();
      pageTitle = c.Title();
    });
  }
  // A loader page may close its own window as soon as it has run (window.close() in its onload):
  // its window's thread can take the container, then the window, down before this thread looks
  // at them. A window is never made without its container, so one that has lost it is closing.
  // The page was served and the application ends with its window: no failure to open the loader.
  const bool closedByPage = closedWhileLoading || closing ||
                            (window != nullptr && (!IsWindow(window) || host == nullptr || !reached));
  if (!shown && (closedByPage || VYRGlobals().applicationState.load() != VYRCC_STATE_RUNNING)) {
    // The application is ending while its first page loads (the page asked for it, or the
    // container was told to end): the exit sequence takes the page and its window down, or
    // already has. Nothing is shown to the user of an application that is ending; a window
    // still there goes all the same.
    VYRCCLogMessage("CreateLoaderContainerWindow: [OK] \"%s\" served, closed by the application's exit", url.c_str());
    if (window != nullptr && IsWindow(window)) PostMessageA(window, DestroyWindowMessage(), 0, 0);
    if (window != nullptr) vyr::host::VYRHostSetLoaderWindow(window);
    return true;
  }
  if (!shown) {
    VYRCCLogMessage("CreateLoaderContainerWindow: [FAILED] \"%s\"", url.c_str());
    if (window != nullptr) PostMessageA(window, DestroyWindowMessage(), 0, 0);
    return false;
  }
  VYRCCLogMessage("CreateLoaderContainerWindow: [OK] \"%s\" served, title \"%s\"", url.c_str(), pageTitle.c_str());
  vyr::host::VYRHostSetLoaderWindow(window);
  return true;
}

}  // namespace vyr::ui
