// Container browser utilities (see browser_utilities.h).
#include "host/browser_utilities.h"

#include "host/container.h"
#include "package/vfs.h"
#include "platform/variant.h"

namespace vyr::host {

int ExecScriptText(const std::u16string& text, platform::html::WebBrowser* browser) {
  if (text.empty() || browser == nullptr) return 2;
  platform::html::Document* doc = browser->document();
  if (doc == nullptr || doc->Engine() == nullptr) return 2;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = doc->Engine()->ExecScript(text, u"JScript", &result);
  VariantClear(&result);
  return hr == S_OK ? 0 : 2;
}

platform::html::Document* GetContainerDocument(BrowserContainer* container) {
  if (container == nullptr || !container->Attached()) return nullptr;
  return container->CurrentDocument();
}

int GetContainerWindowName(BrowserContainer* container, std::string* name) {
  if (container == nullptr || !container->Attached()) return 0;
  *name = container->Name();
  platform::html::Document* doc = container->CurrentDocument();
  if (doc != nullptr && doc->Engine() != nullptr) {
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(doc->Engine()->GetGlobal(u"name", &v)) && v.vt == VT_BSTR) {
      std::string pageName = platform::html::VariantText(v);
      if (!pageName.empty()) *name = pageName;
    }
    VariantClear(&v);
  }
  return 1;
}

int ResolveVyrUrlInPlace(std::string* url, const char* baseFolder) {
  if (url == nullptr || url->empty()) return 0;
  std::string resolved = *url;
  if (!vyr::package::VYRResolvePath(&resolved, baseFolder)) return 0;
  *url = resolved;
  return 1;
}

}  // namespace vyr::host
