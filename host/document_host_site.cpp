// The container's host-site answers (see document_host_site.h).
#include "host/document_host_site.h"

#include "host/container.h"
#include "platform/html/document/dom.h"
#include "platform/variant.h"
#include "script/deliver.h"

namespace vyr::host {

IDispatch* GetExternal(BrowserContainer* container) {
  if (container == nullptr || !container->AllowsVyr() || container->ScriptObject() == nullptr) return nullptr;
  container->ScriptObject()->AddRef();
  return container->ScriptObject();
}

bool HostServiceAvailable(BrowserContainer* container, HostService service) {
  switch (service) {
    case HostService::kScriptObject: return container != nullptr && container->ScriptObject() != nullptr;
    case HostService::kSecurityManager:
    case HostService::kDownloadManager:
    case HostService::kNewWindowManager:
    case HostService::kBehaviorFactory:
    case HostService::kProtectFocus: return container != nullptr;
    case HostService::kAuthenticate:
      // Only when the page that hears the container's events can answer the question.
      return container != nullptr &&
             BrowserContainer::FireScriptEventAt(container->EventWindow(), "VYROnHTTPAuthenticate", {}, nullptr,
                                                 VYRDF_RESOLVE_ONLY) == VYRERROR_NOERROR;
    case HostService::kHostSecurityManager:
    case HostService::kOther: return false;
  }
  return false;
}

HRESULT GetOverrideKeyPath(const std::string& applicationKey, std::u16string* out) {
  if (out != nullptr) *out = platform::html::Utf8ToUtf16(applicationKey);
  return S_OK;
}

int TranslateBrowserAccelerator(BrowserContainer* container, UINT virtualKey, bool controlDown) {
  if (container == nullptr) return 1;
  bool app = container->AllowsVyr();
  if (virtualKey == VK_F5_KEY && app) return 1;  // the application decides when it reloads
  if (controlDown) {
    if (virtualKey == 0x4C) return 1;  // Ctrl+L: no address bar to open
    if (app && (virtualKey == 0x4E || virtualKey == 0x50 || virtualKey == 0x6B || virtualKey == 0x6D)) return 1;
  }
  return 0;
}

}  // namespace vyr::host
