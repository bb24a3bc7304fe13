#include "ui/window/script/window_event_delivery.h"

#include <cstring>

#include "core/notify_icons.h"
#include "core/runtime/logging.h"
#include "core/runtime/variants.h"
#include "host/browser_utilities.h"
#include "host/container.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/page_window.h"
#include "platform/unknown.h"
#include "platform/user/cursor.h"
#include "platform/user/input.h"
#include "platform/variant.h"
#include "script/deliver.h"
#include "script/handles.h"
#include "script/page_caller.h"
#include "script/script_container.h"
#include "script/values.h"
#include "ui/window/child_controls.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

// The page element under the cursor when the cursor is over the window and the window shows a
// page (the container's own window); null otherwise.
platform::ComPtr<IDispatchEx> ElementUnderCursor(HWND window) {
  platform::ComPtr<IDispatchEx> element;
  POINT cursor{};
  if (!GetCursorPos(&cursor) || WindowFromCursor() != window) return element;
  host::BrowserContainer::CallOnThread(window, [&](host::BrowserContainer& container) {
    if (container.Window() != window) return;
    platform::html::Document* document = container.CurrentDocument();
    if (document == nullptr) return;
    POINT at = cursor;
    ScreenToClient(window, &at);
    platform::html::DomNode* node = host::ElementFromPointThroughFrames(document, at.x, at.y);
    // A node inside a frame belongs to the frame's own document.
    if (node != nullptr && node->owner != nullptr) element = platform::ComPtr<IDispatchEx>::Adopt(node->owner->ElementObject(node));
  });
  return element;
}

}  // namespace

void InstallWindowEventDelivery() {
  // A skinned window paints its whole skin while its page is still loading.
  SetDocumentCompleteQuery([](HWND hostChild) {
    host::BrowserContainer* container = host::BrowserContainer::FromWindow(hostChild);
    return container == nullptr || (container->State() & host::kStateCompleteSeen) != 0;
  });
  // The state sets the page named for its window's looks.
  SetStateSetNameQuery([](HWND hostChild, std::string* normal, std::string* maximized) {
    VYRContainerRef container = VYRScriptContainerFromWindow(hostChild);
    if (!container || container->window != hostChild) return false;
    std::lock_guard<std::mutex> guard(container->stateSetLock);
    *normal = container->defaultStateSet;
    *maximized = container->maximizedStateSet;
    return true;
  });
  SetCursorElementEventSink([](HWND window, const char* event, DWORD flags) {
    platform::ComPtr<IDispatchEx> element = ElementUnderCursor(window);
    if (!element) return kActionNoHandler;
    VYRJSArray list;
    JSArrayAddDispatch(&list, element.Get());
    const int answer = VYRFireScriptEvent(window, event, &list, nullptr, flags);
    // What the page's answer changed shows now, not with the next input it lets through.
    host::BrowserContainer::CallOnThread(window, [window](host::BrowserContainer& container) {
      if (platform::html::Document* document = container.CurrentDocument()) {
        platform::html::RefreshPageWindow(document, window);
      }
    });
    return answer;
  });
  SetWindowEventSink([](HWND host, const char* event, const std::vector<WindowEventArg>& args, DWORD flags) {
    if (args.empty()) return VYRFireScriptEventNoArgs(host, event, flags);
    if (args.size() == 1 && std::holds_alternative<bool>(args[0])) {
      return VYRFireScriptEventWithBool(host, event, std::get<bool>(args[0]) ? 1 : 0, flags);
    }
    VYRJSArray list;
    for (const WindowEventArg& arg : args) {
      if (const int32_t* number = std::get_if<int32_t>(&arg)) {
        JSArrayAddInt(&list, *number);
      } else if (const bool* flag = std::get_if<bool>(&arg)) {
        VARIANT v;
        VariantFromBool(&v, *flag);
        JSArrayAddVariant(&list, &v);
      } else {
        JSArrayAddString(&list, std::get<std::string>(arg).c_str());
      }
    }
    return VYRFireScriptEvent(host, event, &list, nullptr, flags);
  });
  SetClosingEventSink([](HWND host, const char* event, bool closeFlag, DWORD flags, HWND closing) {
    if (host == nullptr) return kActionNoHandler;
    // Whether a window closes is the application's to say, never a web page's it shows: such a
    // page could keep the user from closing the window at all.
    if (!VYRIsPageShown(VYRScriptContainerFromWindow(host), 0)) return kActionNoHandler;
    HWND closingHost = FindBrowserHostChild(closing);
    VYRContainerRef source = closingHost != nullptr ? VYRScriptContainerFromWindow(closingHost) : nullptr;
    return VYRFireScriptEventWithBool(host, event, closeFlag ? 1 : 0, flags, source);
  });
  // A notification-area icon's mouse events reach the page of the container that owns the
  // icon: the icon's handle, the cursor position and the button.
  SetNotificationAreaSink([](HWND, UINT iconId, const char* event, const char* button, POINT cursor) {
    NotifyIconRef icon = NotifyIconFind(iconId);
    if (!icon || VYRScriptContainerFromWindow(icon->containerWindow) == nullptr) return;
    // The user's clicks on an icon are in the log (its moves would only fill it).
    if (std::strcmp(event, "VYROnNAMouseMove") != 0)
      VYRCCLogMessage("NotificationArea: icon %u, \"%s\" (%s) at %ld,%ld", iconId, event, button,
                      static_cast<long>(cursor.x), static_cast<long>(cursor.y));
    VYRJSArray list;
    JSArrayAddNotifyIconHandle(reinterpret_cast<void*>(static_cast<uintptr_t>(icon->data.uID)), icon->containerWindow,
                               &list);
    JSArrayInsertUInt(&list, static_cast<uint32_t>(cursor.x), kJSArrayAppend);
    JSArrayInsertUInt(&list, static_cast<uint32_t>(cursor.y), kJSArrayAppend);
    JSArrayAddString(&list, button);
    VYRFireScriptEvent(icon->containerWindow, event, &list, nullptr, VYRDF_COALESCE);
  });
}

}  // namespace vyr::ui
