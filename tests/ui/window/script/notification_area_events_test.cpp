// A notification-area icon clicked by the user: the shell's callback reaches the main window,
// goes on to the icon's container window and becomes a script event of the container's page
// with the icon's handle, the cursor position and the button.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/globals.h"
#include "core/main_window.h"
#include "core/notify_icons.h"
#include "core/window_classes.h"
#include "platform/html/script_engine.h"
#include "platform/user/input.h"
#include "platform/user/notify_icon.h"
#include "script/deliver.h"
#include "script/script_container.h"
#include "ui/window/child_controls.h"
#include "ui/window/script/window_event_delivery.h"
#include "ui/window/window_events.h"

namespace vyr::ui {
namespace {

// Plays the shell's part for an icon and checks what script hears of the click. A callback
// delivered to the main window is passed to the host window, whose procedure offers each message
// first to the invoke handler, then to the registered-message handler and last to the default
// procedure. The container and its script engine are put together by hand, with no page loaded,
// and the script functions log into `seen`, which Seen reads and empties after pumping.
LRESULT HostProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (VYRHandleInvokeInterfaceMessage(h, m, w, l)) return 0;
  LRESULT result = 0;
  if (HandleChildRegisteredMessage(h, m, w, l, &result)) return result;
  return DefWindowProcA(h, m, w, l);
}

class NotificationAreaEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // Icons and input state outlive a single test, so both start from nothing.
    platform::user::ForgetAllNotifyIcons();
    platform::user::ResetInput();
    VYRCCRegisterMainWindowClass(VYRCCMainWindowProc);
    main = CreateWindowExA(0, kVYRCCMainWindowClass, "", WS_POPUP, -1024, -1024, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = HostProc;
    wc.lpszClassName = "NotificationAreaHost";
    RegisterClassA(&wc);
    host = CreateWindowExA(0, "NotificationAreaHost", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    InstallWindowEventDelivery();
    engine = platform::html::ScriptEngine::Create();
    container = std::make_shared<VYRScriptContainer>();
    container->window = host;
    container->windowFlags = WB_ALLOWSVYR;
    // The container only borrows the engine, which the fixture owns; its fields are filled in
    // before it is registered and can be found.
    container->engine = engine.get();
    VYRRegisterScriptContainer(container);
    // The handle in a[0] differs from run to run, so only its presence is logged. A handle
    // followed by 30, 40 and 'left' gives "down:icon,30,40,left".
    Run(u"var seen = [];"
        u"function Log(name, a) { seen.push(name + ':' + (a[0] ? 'icon' : 'none') + ',' + a.slice(1).join(',')); }"
        u"function VYROnNAMouseDown(a) { Log('down', a); }"
        u"function VYROnNAMouseUp(a) { Log('up', a); }"
        u"function VYROnNAMouseMove(a) { Log('move', a); }"
        u"function VYROnNADoubleClick(a) { Log('dbl', a); }"
        u"function VYROnNAContextMenu(a) { Log('menu', a); }");
  }
  void TearDown() override {
    // May meet an id that a test has already deleted, as the second test does with `gone`.
    for (UINT id : ids) NotifyIconRecordDelete(id);
    VYRUnregisterScriptContainer(container);
    // Unregistered first, then parted from the engine, and only then is the engine destroyed, so
    // the container never points at a dead one.
    container->engine = nullptr;
    engine.reset();
    SetWindowEventSink(nullptr);
    SetNotificationAreaSink(nullptr);
    DestroyWindow(host);
    DestroyWindow(main);
    VYRGlobals().mainWindow = nullptr;
    Pump();
  }
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  // A result that is not a string gives empty text. Characters are cut to one byte, which is
  // enough for the ASCII in the log.
  std::string Run(const char16_t* code) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(engine->ExecScript(code, u"JScript", &r), S_OK);
    std::string out;
    if (r.vt == VT_BSTR && r.bstrVal) {
      for (const char16_t* p = reinterpret_cast<const char16_t*>(r.bstrVal); *p; ++p) out += static_cast<char>(*p);
    }
    VariantClear(&r);
    return out;
  }
  std::string Seen() {
    Pump();
    return Run(u"var out = seen.join(' '); seen = []; out");
  }
  // The window given here may differ from container->window; the second test uses that to make an
  // orphan.
  UINT ShowIcon(HWND containerWindow) {
    NotifyIconRef icon = NotifyIconRecordNew(containerWindow, container);
    EXPECT_TRUE(NotifyIconRecordShow(icon, NIM_ADD));
    ids.push_back(icon->data.uID);
    return icon->data.uID;
  }
  HWND main = nullptr, host = nullptr;
  std::unique_ptr<platform::html::ScriptEngine> engine;
  VYRContainerRef container;
  std::vector<UINT> ids;
};

TEST_F(NotificationAreaEvents, ClicksOnTheIconReachTheContainersPage) {
  const UINT id = ShowIcon(host);
  // The 30,40 in every expected entry comes from the cursor, as the delivery below passes no
  // position.
  SetCursorPos(30, 40);
  // The "undefined" expected here is text sent as the button: join would write nothing for a value
  // that is really undefined.
  struct Case {
    UINT message;
    const char* seen;
  } cases[] = {
      {WM_LBUTTONDOWN, "down:icon,30,40,left"}, {WM_LBUTTONUP, "up:icon,30,40,left"},
      {WM_RBUTTONDOWN, "down:icon,30,40,right"}, {WM_RBUTTONUP, "up:icon,30,40,right"},
      {WM_MOUSEMOVE, "move:icon,30,40,undefined"}, {WM_LBUTTONDBLCLK, "dbl:icon,30,40,any"},
      {WM_CONTEXTMENU, "menu:icon,30,40,undefined"}, {0x400, "menu:icon,30,40,undefined"},
      {WM_MBUTTONDOWN, ""},  // raises nothing
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::user::DeliverNotifyIconMouse(main, id, c.message)) << c.message;
    EXPECT_EQ(Seen(), c.seen) << c.message;
  }
}

TEST_F(NotificationAreaEvents, IconsWithoutALiveContainerRaiseNothing) {
  // An icon whose container has no page any more, and an icon that is gone.
  HWND other = CreateWindowExA(0, "NotificationAreaHost", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
  const UINT orphan = ShowIcon(other);
  const UINT gone = ShowIcon(host);
  NotifyIconRecordDelete(gone);
  // The same name yields the same message number to all who register it, so the test can send the
  // callback straight to the container windows, with the icon's id in wParam and the mouse message
  // in lParam.
  const UINT message = RegisterWindowMessageA("CMSG_NOTIFICATIONAREA");
  SendMessageA(other, message, orphan, WM_LBUTTONUP);
  SendMessageA(host, message, gone, WM_LBUTTONUP);
  // One check serves both messages, since either event would have left an entry. `other` runs the
  // same procedure as `host`, but no container is registered for it.
  EXPECT_EQ(Seen(), "");
  DestroyWindow(other);
}

}  // namespace
}  // namespace vyr::ui
