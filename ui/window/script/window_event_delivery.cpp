#include "ui/window/script/window_event_delivery.h"

#include "core/notify_icons.h"
#include "core/runtime/variants.h"
#include "platform/variant.h"
#include "script/deliver.h"
#include "script/handles.h"
#include "script/script_container.h"
#include "script/values.h"
#include "ui/window/child_controls.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"

namespace vyr::ui {

void InstallWindowEventDelivery() {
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
    HWND closingHost = FindBrowserHostChild(closing);
    VYRContainerRef source = closingHost != nullptr ? VYRScriptContainerFromWindow(closingHost) : nullptr;
    return VYRFireScriptEventWithBool(host, event, closeFlag ? 1 : 0, flags, source);
  });
  // A notification-area icon's mouse events reach the page of the container that owns the
  // icon: the icon's handle, the cursor position and the button.
  SetNotificationAreaSink([](HWND, UINT iconId, const char* event, const char* button, POINT cursor) {
    NotifyIconRef icon = NotifyIconFind(iconId);
    if (!icon || VYRScriptContainerFromWindow(icon->containerWindow) == nullptr) return;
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
