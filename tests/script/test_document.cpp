/*
 * Builds and takes down the small document in which the runtime tests run script, and publishes a
 * native class that such script can create. The constructor makes the window and the engine,
 * stores both in the container record and only then registers it; Close unregisters it first, so
 * it is not found while its engine goes. Script calls posted from other threads reach DocumentProc
 * when this thread dispatches messages. Creating an object of the class goes through
 * ThingClassInvoke, and calls on that object go through ThingInvoke.
 */
#include "test_document.h"

#include <gtest/gtest.h>

#include "script/deliver.h"
#include "script/namespace.h"
#include "script/values.h"

namespace {

LRESULT DocumentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (VYRHandleInvokeInterfaceMessage(hwnd, msg, wParam, lParam)) return 0;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

struct ThingPayload {
  VARIANT name;
};

HRESULT ThingInvoke(CVYRDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  // Setup and teardown are told apart by lifecycle, not by id, so they are handled before the
  // switch. The payload allocated here is freed in the destroying branch, and the ids 1 to 3 must
  // match the cases below.
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    auto* payload = new ThingPayload;
    VariantInit(&payload->name);
    object->payload = payload;
    VYRRegisterMember(object, 1, u"Add", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, 2, u"Name", VYRMEMBER_VALUE, 1);
    VYRRegisterMember(object, 3, u"Throw", VYRMEMBER_METHOD, 1);
    return S_OK;
  }
  auto* payload = static_cast<ThingPayload*>(object->payload);
  if (object->lifecycle & DEXS_DESTROYING) {
    VariantClear(&payload->name);
    delete payload;
    return S_OK;
  }
  switch (id) {
    case 1:
      if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
      if (!params || params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
      // Arguments arrive last first: Add(2, 3) has 3 in rgvarg[0] and 2 in rgvarg[1].
      VariantFromLong(result, VariantToInteger(params->rgvarg[1]) + VariantToInteger(params->rgvarg[0]));
      return S_OK;
    case 2:
      if (flags & DISPATCH_PROPERTYPUT) return VariantCopy(&payload->name, &params->rgvarg[0]);
      if (flags & DISPATCH_PROPERTYGET) {
        // VariantCopy clears its target first, so an uninitialised result could make it release
        // garbage.
        VariantInit(result);
        return VariantCopy(result, &payload->name);
      }
      return DISP_E_MEMBERNOTFOUND;
    case 3:
      throw std::runtime_error("handler fault");
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

HRESULT ThingClassInvoke(CVYRDispatchEx* object, DISPID, LCID, WORD flags, DISPPARAMS*,
                         VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->lifecycle) return S_OK;
  if (!(flags & DISPATCH_CONSTRUCT)) return DISP_E_MEMBERNOTFOUND;
  CVYRDispatchEx* made = CVYRDispatchEx::Create(u"VYRTestThing", object->owner,
                                                VYRFindMemberAdapter, ThingInvoke,
                                                DEXF_NAMED | DEXF_STATUS);
  VariantInit(result);
  result->vt = VT_DISPATCH;
  // The reference from Create passes to the result, so no AddRef is needed.
  result->pdispVal = made;
  return S_OK;
}

void RegisterWindowClass() {
  static bool done = false;
  if (done) return;
  WNDCLASSA wc{};
  wc.lpfnWndProc = DocumentProc;
  wc.lpszClassName = "VYRTestDocument";
  RegisterClassA(&wc);
  VYRRegisterScriptClass({30, u"VYRTestThing", u"VYRTestThing", VYRFindMemberAdapter,
                          ThingClassInvoke});
  done = true;
}

}  // namespace

TestDocument::TestDocument(DWORD windowFlags, bool registerNamespace) {
  RegisterWindowClass();
  window = CreateWindowExA(0, "VYRTestDocument", "doc", 0, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr);
  engine = platform::html::ScriptEngine::Create();
  container = std::make_shared<VYRScriptContainer>();
  container->window = window;
  container->windowFlags = windowFlags;
  container->engine = engine.get();
  VYRRegisterScriptContainer(container);
  if (registerNamespace) RegisterScriptNamespace(container);
}

void TestDocument::Close() {
  // Lets the destructor follow an explicit Close; the container serves as the marker because it is
  // reset last.
  if (!container) return;
  VYRUnregisterScriptContainer(container);
  // The record is shared and may outlive this document, so its raw engine pointer is cleared
  // before the engine is freed.
  container->engine = nullptr;
  engine.reset();
  DestroyWindow(window);
  container.reset();
}

TestDocument::~TestDocument() { Close(); }

HRESULT TestDocument::Run(const char16_t* code, VARIANT* result) {
  VARIANT local;
  HRESULT hr = engine->ExecScript(code, u"JScript", result ? result : &local);
  if (!result) VariantClear(&local);
  return hr;
}

std::u16string TestDocument::RunText(const char16_t* code) {
  VARIANT r;
  HRESULT hr = Run(code, &r);
  EXPECT_EQ(hr, S_OK) << engine->LastError();
  std::u16string text = r.vt == VT_BSTR && r.bstrVal ? std::u16string(r.bstrVal) : u"<not a text>";
  VariantClear(&r);
  return text;
}

int TestDocument::RunInt(const char16_t* code) {
  VARIANT r;
  HRESULT hr = Run(code, &r);
  EXPECT_EQ(hr, S_OK) << engine->LastError();
  int value = VariantToInteger(r);
  VariantClear(&r);
  return value;
}

void PumpUntil(const std::atomic<bool>& done) {
  MSG msg;
  while (!done.load()) {
    // GetMessageA blocks, and it returns 0 for WM_QUIT, so the loop can end while done is still
    // false.
    if (!GetMessageA(&msg, nullptr, 0, 0)) break;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}
