// The event tests' document: window procedure, engine and container registration.
#include "event_document.h"

#include "platform/kernel.h"
#include "script/deliver.h"
#include "script/dispatch_ex.h"
#include "script/member_table.h"
#include "script/namespace.h"

namespace {

// Builds a small script host for a test thread: a window, an engine, and a registered container
// that ties them together. Messages the thread dispatches reach this procedure, which offers each
// one to VYRHandleInvokeInterfaceMessage first and gives the rest to the default handling. Tests
// run script text through Run or RunText, then pump until another thread sets a flag and posts a
// wake-up.
LRESULT DocumentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (VYRHandleInvokeInterfaceMessage(hwnd, msg, wParam, lParam)) return 0;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

EventDocument::EventDocument() {
  // A window class name can be registered only once per process, while tests build many documents.
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DocumentProc;
    wc.lpszClassName = "VYRSIPEventDocument";
    RegisterClassA(&wc);
    registered = true;
  }
  window = CreateWindowExA(0, "VYRSIPEventDocument", "doc", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  engine = platform::html::ScriptEngine::Create();
  container = std::make_shared<VYRScriptContainer>();
  container->window = window;
  container->windowFlags = WB_ALLOWSVYR;
  // A raw pointer: the document keeps ownership of the engine, so the destructor has to clear this
  // before the engine goes.
  container->engine = engine.get();
  VYRRegisterScriptContainer(container);
}

EventDocument::~EventDocument() {
  // Unregistering comes first, and the engine pointer is cleared before the reset, because another
  // holder of the shared container may outlive this document.
  VYRUnregisterScriptContainer(container);
  container->engine = nullptr;
  engine.reset();
  DestroyWindow(window);
}

HRESULT EventDocument::Run(const char16_t* code) {
  VARIANT r;
  HRESULT hr = engine->ExecScript(code, u"JScript", &r);
  VariantClear(&r);
  return hr;
}

std::u16string EventDocument::RunText(const char16_t* code) {
  VARIANT r;
  HRESULT hr = engine->ExecScript(code, u"JScript", &r);
  // Only a non-null BSTR counts as text. A script ending in a number or boolean yields the marker,
  // hence the join(',') or String(...) at the end of test scripts.
  std::u16string text = hr == S_OK && r.vt == VT_BSTR && r.bstrVal ? std::u16string(r.bstrVal) : u"<not a text>";
  VariantClear(&r);
  return text;
}

void PumpMessagesUntil(const std::atomic<bool>& done) {
  MSG msg;
  while (!done.load()) {
    // GetMessageA returns 0 on WM_QUIT, which ends the loop even though `done` is still false.
    if (!GetMessageA(&msg, nullptr, 0, 0)) break;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void WakeThread(DWORD threadId) { PostThreadMessageA(threadId, WM_APP, 0, 0); }
DWORD CurrentThread() { return GetCurrentThreadId(); }

IDispatch* MakeScriptObject() {
  return CVYRDispatchEx::Create(
      u"VYRSIP", nullptr, VYRFindMemberAdapter,
      [](CVYRDispatchEx* o, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) -> HRESULT {
        return o->lifecycle ? S_OK : DISP_E_MEMBERNOTFOUND;
      },
      DEXF_NAMED | DEXF_STATUS);
}

std::u16string ReadTextMember(IDispatch* object, const char16_t* name) {
  // The cast is unchecked, so `object` must be a CVYRDispatchEx, such as MakeScriptObject returns.
  auto* ex = static_cast<CVYRDispatchEx*>(object);
  std::u16string text;
  BSTR n = SysAllocString(name);
  DISPID id;
  if (SUCCEEDED(ex->GetDispID(n, 0, &id))) {
    DISPPARAMS none{};
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(ex->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)) && v.vt == VT_BSTR &&
        v.bstrVal) {
      text = v.bstrVal;
    }
    VariantClear(&v);
  }
  SysFreeString(n);
  return text;
}

PageDocument::PageDocument() { RegisterScriptNamespace(container); }
