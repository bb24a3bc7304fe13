#include "ui/window/script/window_event_delivery.h"

#include "script/deliver.h"
#include "script/values.h"
#include "ui/window/window_events.h"

namespace vyr::ui {

void InstallWindowEventDelivery() {
  SetWindowEventSink([](HWND host, const char* event, const std::vector<int32_t>& args, DWORD flags) {
    VYRJSArray list;
    for (int32_t value : args) JSArrayAddInt(&list, value);
    VYRFireScriptEvent(host, event, &list, nullptr, flags);
  });
}

}  // namespace vyr::ui
