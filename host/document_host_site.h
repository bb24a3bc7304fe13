// The container's answers to its browser's host questions: what window.external is, which
// service objects the page's browser may have, the settings key, and which keys the container
// keeps from the page (F5, Ctrl+L, and in application containers Ctrl+N/P and zoom keys).
#pragma once

#include <string>

#include "platform/dispatch.h"

namespace vyr::host {

class BrowserContainer;

// window.external: the container's script object in an application container, else none.
IDispatch* GetExternal(BrowserContainer* container);  // AddRef'd or null

enum class HostService {
  kScriptObject, kSecurityManager, kHostSecurityManager, kAuthenticate, kDownloadManager,
  kNewWindowManager, kBehaviorFactory, kProtectFocus, kOther,
};
// Whether the page's browser gets the service object (the authenticator only when the page
// that hears the container's events handles "VYROnHTTPAuthenticate").
bool HostServiceAvailable(BrowserContainer* container, HostService service);

// The per-application browser settings key; a null output is allowed and left alone.
HRESULT GetOverrideKeyPath(const std::string& applicationKey, std::u16string* out);

constexpr UINT VK_F5_KEY = 0x74;
// 1 when the container keeps the key from the browser, 0 when the browser may have it.
int TranslateBrowserAccelerator(BrowserContainer* container, UINT virtualKey, bool controlDown);

}  // namespace vyr::host
