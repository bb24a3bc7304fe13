// Window creation and close through the script members (a modeless message box opened with
// VYRMessageBox and destroyed; a container window opened with VYRNewWindow around a stand-in
// container and closed with VYRCloseWindow), against a bare window of the same size as the
// baseline; and a popup menu of 20 items from tracking to its first painted frame, against
// measuring alone.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "script/handles.h"
#include "ui/menu/menu_window.h"
#include "ui/msgbox/message_box.h"
#include "ui/msgbox/script/message_box_methods.h"
#include "script/script_container.h"
#include "ui/window/container_window.h"
#include "ui/window/script/window_methods.h"
#include "ui/window/window_events.h"

namespace {

// Boxes and menus here are answered by the program itself; a display must not take them over.
const bool kHeadless = [] { return setenv("VYRCC_HEADLESS", "1", 1) == 0; }();

using namespace vyr::ui;

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

HWND OwnerWindow() {
  static HWND window = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = "BenchOwner";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "BenchOwner", "", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
  }();
  return window;
}

void BM_BareWindowCreateClose(benchmark::State& state) {
  HWND owner = OwnerWindow();
  for (auto _ : state) {
    HWND w = CreateWindowExA(0, "BenchOwner", "", WS_POPUP, 0, 0, 200, 90, owner, nullptr, nullptr, nullptr);
    DestroyWindow(w);
  }
}
BENCHMARK(BM_BareWindowCreateClose);

void BM_ScriptMessageBoxOpenClose(benchmark::State& state) {
  HWND owner = OwnerWindow();
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", owner, VYRFindMemberAdapter, VYRCCUserInterfaceInvoke, 0);
  HWND shown = nullptr;
  SetMessageBoxShownHook([&](HWND box) { shown = box; });
  for (auto _ : state) {
    std::vector<VARIANT> args(14);
    for (VARIANT& v : args) VariantFromWideString(&v, u"");
    VariantClear(&args[13 - 1]);
    VariantFromWideString(&args[13 - 1], u"Aguarde o fim da chamada");
    VariantClear(&args[13 - 4]);
    VariantFromLong(&args[13 - 4], 0x2000);
    DISPPARAMS params{args.data(), nullptr, 14, 0};
    VARIANT result;
    VariantInit(&result);
    object->InvokeEx(kDispidMessageBox, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    DestroyWindow(shown);
    VariantClear(&result);
    for (VARIANT& v : args) VariantClear(&v);
  }
  SetMessageBoxShownHook(nullptr);
  object->Release();
}
BENCHMARK(BM_ScriptMessageBoxOpenClose);

// A container that is only a window and its script record: the cost measured is the window
// layer's and the script members', not a page's.
void InstallStandInContainers() {
  BrowserContainerHooks hooks;
  hooks.create = [](const VYRIBCCreateParams&) -> HWND {
    HWND host = CreateWindowExA(0, "BenchOwner", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    auto container = std::make_shared<VYRScriptContainer>();
    container->window = host;
    VYRRegisterScriptContainer(container);
    return host;
  };
  hooks.destroy = [](HWND host) {
    if (VYRContainerRef c = VYRScriptContainerFromWindow(host)) VYRUnregisterScriptContainer(c);
    DestroyWindow(host);
  };
  SetBrowserContainerHooks(hooks);
  InstallContainerWindowProcedures();
}

void BM_ScriptContainerWindowOpenClose(benchmark::State& state) {
  InstallStandInContainers();
  HWND owner = OwnerWindow();
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", owner, VYRFindMemberAdapter, VYRCCWindowsInvoke, 0);
  for (auto _ : state) {
    // (parent, url, title, left, top, width, height, unused, argument, name, window name, flags, friends)
    std::vector<VARIANT> args(13);
    const char16_t* texts[13] = {u"", u"", u"Bench", nullptr, nullptr, nullptr, nullptr, nullptr, u"", u"bench", u"", nullptr, u""};
    const LONG numbers[13] = {0, 0, 0, 10, 10, 200, 90, 0, 0, 0, 0, 0x2, 0};
    for (int i = 0; i < 13; ++i) {
      VARIANT& v = args[12 - i];  // reversed, as script passes them
      if (texts[i]) VariantFromWideString(&v, texts[i]);
      else VariantFromLong(&v, numbers[i]);
    }
    DISPPARAMS params{args.data(), nullptr, 13, 0};
    VARIANT result;
    VariantInit(&result);
    object->InvokeEx(kDispidNewWindow, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VariantClear(&result);
    for (VARIANT& v : args) VariantClear(&v);
    // Closed through its own container's object, as its page would.
    HWND window = FindWindowA("VYRCC Window", "Bench");
    CVYRDispatchEx* own = CVYRDispatchEx::Create(u"VYRCC", FindBrowserHostChild(window), VYRFindMemberAdapter,
                                                 VYRCCWindowsInvoke, 0);
    VARIANT close[3];
    VariantFromLong(&close[0], 0);  // flags
    VariantFromLong(&close[1], 0);  // value
    VariantFromWideString(&close[2], u"");  // own container
    DISPPARAMS closeParams{close, nullptr, 3, 0};
    own->InvokeEx(kDispidCloseWindow, 0, DISPATCH_METHOD, &closeParams, &result, nullptr, nullptr);
    VariantClear(&result);
    for (VARIANT& v : close) VariantClear(&v);
    own->Release();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    if (IsWindow(window)) state.SkipWithError("the window did not close");
  }
  object->Release();
  SetBrowserContainerHooks({});
}
BENCHMARK(BM_ScriptContainerWindowOpenClose);

VMENUWINDOW* TwentyItems() {
  VMENUWINDOW* menu = CreateVMenuWindowRecord("bench", nullptr, nullptr, -1, -1);
  for (int i = 0; i < 20; ++i) {
    const std::string text = "Contato n\xFAmero " + std::to_string(i);
    if (i % 7 == 6)
      AddMenuSeparator(-1, menu, nullptr);
    else
      AppendMenuCommandItem(text.c_str(), menu, i + 1);
  }
  return menu;
}

void BM_MenuMeasureOnly(benchmark::State& state) {
  VMENUWINDOW* menu = TwentyItems();
  auto measure = [](const std::string& text, bool) { return SIZE{static_cast<LONG>(text.size() * 7), 14}; };
  for (auto _ : state) benchmark::DoNotOptimize(MeasurePopupMenu(menu, measure));
  VMENUWINDOW_Delete(menu);
}
BENCHMARK(BM_MenuMeasureOnly);

void BM_MenuOpenToFirstPaint(benchmark::State& state) {
  VMENUWINDOW* menu = TwentyItems();
  // The hook runs once the menu is placed and painted; it closes the menu at once.
  SetMenuShownHook([](HWND window, VMENUWINDOW*) { ShowWindow(window, SW_HIDE); });
  for (auto _ : state) benchmark::DoNotOptimize(TrackPopupMenuLoop(menu, 100, 100, 0, MTF_VISIBLE));
  SetMenuShownHook(nullptr);
  VMENUWINDOW_Delete(menu);
}
BENCHMARK(BM_MenuOpenToFirstPaint);

}  // namespace
