// The hosting layer's browser containers become the host children of container windows. A
// container is made, navigated and closed on its window's thread; a parent or opener on
// another thread is not linked to it (hosting keeps a parent's children on its own thread).
#include "ui/window/script/container_windows.h"

#include "host/container.h"
#include "platform/kernel.h"
#include "ui/window/container_window.h"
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
  // The value a window was closed with reaches the callers waiting for it.
  SetCloseArgumentsSource(&CopyWindowReturnValue);
  InstallContainerWindowProcedures();
}

}  // namespace vyr::ui
