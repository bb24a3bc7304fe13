// The move and size events of container windows and of their browser host child, raised on
// the window's container from the window procedures.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/user/user.h"

namespace vyr::ui {

// Raises one window event with integer arguments at a browser host child with the given
// delivery flags (1: queued to the container's thread, a pending call of the same event only
// has its arguments replaced, nobody waits).
using WindowEventSink =
    std::function<void(HWND hostChild, const char* event, const std::vector<int32_t>& args, DWORD deliveryFlags)>;
void SetWindowEventSink(WindowEventSink sink);

// From a container window's procedure: WM_MOVE raises "VYROnWindowMoved" (x, y as signed
// 16-bit values) and WM_SIZE "VYROnWindowSized" (width, height as unsigned 16-bit values and
// the size type), at the window's browser host child. Only the window that carries the
// record raises them, and only while it has a host child. True when an event was raised.
bool FireWindowMoveSizeEvents(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// From the browser host child's procedure: WM_MOVE raises "VYROnContainerMoved" (x, y signed,
// wParam) and WM_SIZE "VYROnContainerSized" (width, height unsigned, size type), at that
// child, when its top-level window carries a record. True when an event was raised.
bool FireContainerMoveSizeEvents(HWND hostChild, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace vyr::ui
