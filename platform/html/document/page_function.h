// A function the container gives a page's script (getComputedStyle, the window's listeners, the
// ranges' support, the XML parser and serialiser, toStaticHTML): it has no members of its own
// and answers only a call. One made for a page refuses once that page went; one made for no
// page answers whatever page calls it.
#ifndef PLATFORM_HTML_DOCUMENT_PAGE_FUNCTION_H_
#define PLATFORM_HTML_DOCUMENT_PAGE_FUNCTION_H_

#include <initializer_list>
#include <memory>
#include <utility>

#include "platform/html/document/automation_object.h"
#include "platform/html/document/dom.h"

namespace platform::html {

class PageFunction : public AutomationObject {
 public:
  explicit PageFunction(std::shared_ptr<DocumentLink> link = nullptr)
      : AutomationObject(1), link_(std::move(link)) {}
  HRESULT GetDispID(BSTR, DWORD, DISPID* id) override {
    if (id != nullptr) *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                   IServiceProvider*) final {
    if (result != nullptr) VariantInit(result);
    Document* doc = link_ ? link_->Here() : nullptr;
    if (link_ && doc == nullptr) return E_ACCESSDENIED;
    if (id != DISPID_VALUE || (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    return Call(doc, params, result, error);
  }

 protected:
  // The call, with the function's page (null for a function made for no page).
  virtual HRESULT Call(Document* doc, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) = 0;

 private:
  std::shared_ptr<DocumentLink> link_;
};

// Hands each function to the page's script as a global of its name, then runs `script`, which
// builds the page's members around them.
inline void InstallPageFunctions(ScriptEngine* engine,
                                 std::initializer_list<std::pair<const char16_t*, ComPtr<IDispatch>>> functions,
                                 const char16_t* script) {
  if (engine == nullptr) return;
  for (const auto& [name, function] : functions) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = function.Get();
    engine->SetGlobal(name, v);  // borrowed: the engine takes its own reference
  }
  VARIANT ignored;
  VariantInit(&ignored);
  engine->ExecScript(script, u"", &ignored);
  VariantClear(&ignored);
}

}  // namespace platform::html

#endif  // PLATFORM_HTML_DOCUMENT_PAGE_FUNCTION_H_
