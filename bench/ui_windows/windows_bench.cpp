// Window creation and close through the script member (a modeless message box opened with
// VYRMessageBox and destroyed), against a bare window of the same size as the baseline; and
// a popup menu of 20 items from tracking to its first painted frame, against measuring alone.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "script/handles.h"
#include "ui/menu/menu_window.h"
#include "ui/msgbox/message_box.h"
#include "ui/msgbox/script/message_box_methods.h"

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
