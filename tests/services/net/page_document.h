// A page document for the network object tests: like the package tests' document, but its
// window runs the script calls that other threads post to it (ready states, handlers).
#pragma once

#include "script/deliver.h"
#include "script_test_util.h"

namespace vyr::services::net_test {

inline LRESULT PageWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (VYRHandleInvokeInterfaceMessage(hwnd, msg, wParam, lParam)) return 0;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

inline HWND MakePageWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PageWindowProc;
    wc.lpszClassName = "VYRNetTestPage";
    RegisterClassA(&wc);
    registered = true;
  }
  return CreateWindowExA(0, "VYRNetTestPage", "page", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

class PageDocument {
 public:
  PageDocument() {
    window = MakePageWindow();
    engine = platform::html::ScriptEngine::Create();
    container = std::make_shared<VYRScriptContainer>();
    container->window = window;
    container->windowFlags = WB_ALLOWSVYR;
    container->engine = engine.get();
    VYRRegisterScriptContainer(container);
    RegisterScriptNamespace(container);
  }
  ~PageDocument() {
    VYRUnregisterScriptContainer(container);
    container->engine = nullptr;
    engine.reset();
    DestroyWindow(window);
  }
  std::u16string Run(const std::u16string& code) {
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = engine->ExecScript(code.c_str(), u"JScript", &r);
    EXPECT_EQ(hr, S_OK) << engine->LastError();
    std::u16string text = r.vt == VT_BSTR && r.bstrVal ? std::u16string(r.bstrVal) : u"<not a text>";
    VariantClear(&r);
    return text;
  }
  HWND window = nullptr;
  std::unique_ptr<platform::html::ScriptEngine> engine;
  VYRContainerRef container;
};

}  // namespace vyr::services::net_test
