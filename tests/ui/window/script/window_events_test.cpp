// The move and size events of a container window and of its browser host child, as the
// page's script receives them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/runtime/variants.h"
#include "platform/html/script_engine.h"
#include "script/deliver.h"
#include "script/script_container.h"
#include "ui/window/script/window_event_delivery.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

LRESULT TopProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  FireWindowMoveSizeEvents(h, m, w, l);
  if (m == WM_NCDESTROY) RemoveWindowParam(h);
  return DefWindowProcA(h, m, w, l);
}

LRESULT HostProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (VYRHandleInvokeInterfaceMessage(h, m, w, l)) return 0;
  FireContainerMoveSizeEvents(h, m, w, l);
  return DefWindowProcA(h, m, w, l);
}

class WindowEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = TopProc;
    wc.lpszClassName = "WindowEventsTop";
    RegisterClassA(&wc);
    wc.lpfnWndProc = HostProc;
    wc.lpszClassName = "WindowEventsHost";
    RegisterClassA(&wc);
    InstallWindowEventDelivery();
    top = CreateWindowExA(0, "WindowEventsTop", "", WS_POPUP, 100, 100, 400, 300, nullptr, nullptr, nullptr,
                          nullptr);
    host = CreateWindowExA(0, "WindowEventsHost", "", WS_CHILD, 0, 0, 400, 300, top,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(kBrowserHostControlId)), nullptr, nullptr);
    CreateWindowAliveEvent(top, SkinHandle(), "Main", 0);
    engine = platform::html::ScriptEngine::Create();
    container = std::make_shared<VYRScriptContainer>();
    container->window = host;
    container->windowFlags = WB_ALLOWSVYR;
    container->engine = engine.get();
    VYRRegisterScriptContainer(container);
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(engine->ExecScript(u"var seen = [];"
                                 u"function Log(name, args) { seen.push(name + ':' + args.join(',')); }"
                                 u"function VYROnWindowMoved(a) { Log('moved', a); }"
                                 u"function VYROnWindowSized(a) { Log('sized', a); }"
                                 u"function VYROnContainerMoved(a) { Log('cmoved', a); }"
                                 u"function VYROnContainerSized(a) { Log('csized', a); }",
                                 u"JScript", &r),
              S_OK);
    VariantClear(&r);
    Pump();
    Seen();
  }
  void TearDown() override {
    VYRUnregisterScriptContainer(container);
    container->engine = nullptr;
    engine.reset();
    if (IsWindow(top)) DestroyWindow(top);
    SetWindowEventSink(nullptr);
  }
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  // What the page saw since the last call, in order.
  std::string Seen() {
    Pump();
    VARIANT r;
    VariantInit(&r);
    engine->ExecScript(u"var out = seen.join(' '); seen = []; out", u"JScript", &r);
    std::string out;
    if (r.vt == VT_BSTR && r.bstrVal) {
      for (const char16_t* p = reinterpret_cast<const char16_t*>(r.bstrVal); *p; ++p) out += static_cast<char>(*p);
    }
    VariantClear(&r);
    return out;
  }
  HWND top = nullptr, host = nullptr;
  std::unique_ptr<platform::html::ScriptEngine> engine;
  VYRContainerRef container;
};

TEST_F(WindowEvents, ScriptSeesTheWindowMoveAndResize) {
  struct Case {
    int x, y, cx, cy;
    const char* seen;
  } cases[] = {
      {10, 20, 400, 300, "moved:10,20"},
      {10, 20, 500, 350, "sized:500,350,0"},
      // Left of and above the primary monitor the place is negative.
      {-30, -1, 500, 350, "moved:-30,-1"},
      {0, 0, 70000, 2, "moved:0,0 sized:4464,2,0"},  // the width's low 16 bits
  };
  for (const Case& c : cases) {
    MoveWindow(top, c.x, c.y, c.cx, c.cy, FALSE);
    EXPECT_EQ(Seen(), c.seen) << c.x << "," << c.y << " " << c.cx << "x" << c.cy;
  }
}

TEST_F(WindowEvents, QueuedEventsReachThePageInOrderWithoutWaiting) {
  // The procedure never waits for the page: nothing runs before the queue is pumped.
  MoveWindow(top, 1, 2, 400, 300, FALSE);
  MoveWindow(top, 3, 4, 400, 300, FALSE);
  MoveWindow(top, 5, 6, 410, 300, FALSE);
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(engine->ExecScript(u"seen.length", u"JScript", &r), S_OK);
  EXPECT_EQ(VariantToInteger(r), 0);
  VariantClear(&r);
  EXPECT_EQ(Seen(), "moved:1,2 moved:3,4 moved:5,6 sized:410,300,0");
}

TEST_F(WindowEvents, HostChildMovesAndSizesAreContainerEvents) {
  MoveWindow(host, 5, -6, 200, 100, FALSE);
  EXPECT_EQ(Seen(), "cmoved:5,-6,0 csized:200,100,0");
  // A move of the top window is no move of the child inside it.
  MoveWindow(top, 50, 60, 400, 300, FALSE);
  EXPECT_EQ(Seen(), "moved:50,60");
}

TEST_F(WindowEvents, WindowsWithoutRecordOrHostRaiseNothing) {
  // Another child of the container window is neither the window nor its host.
  HWND other = CreateWindowExA(0, "WindowEventsHost", "", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
  MoveWindow(other, 3, 3, 20, 20, FALSE);
  EXPECT_FALSE(FireWindowMoveSizeEvents(other, WM_MOVE, 0, 0));
  EXPECT_EQ(Seen(), "");
  // A window without a record.
  HWND plain = CreateWindowExA(0, "WindowEventsTop", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  MoveWindow(plain, 7, 7, 30, 30, FALSE);
  EXPECT_EQ(Seen(), "");
  DestroyWindow(plain);
  // Once the host child is gone the container window has nobody to tell.
  DestroyWindow(host);
  MoveWindow(top, 9, 9, 400, 300, FALSE);
  EXPECT_FALSE(FireWindowMoveSizeEvents(top, WM_MOVE, 0, 0));
  EXPECT_EQ(Seen(), "");
  // Other messages are not move or size events.
  EXPECT_FALSE(FireWindowMoveSizeEvents(top, WM_PAINT, 0, 0));
}

}  // namespace
}  // namespace vyr::ui
