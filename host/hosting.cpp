// Hosting set-up and the loader's container (see hosting.h). A failed loader page is logged
// and reported as failure; it never leaves a half-made container behind.
#include "host/hosting.h"

#include "core/runtime/logging.h"
#include "core/startup.h"
#include "host/container.h"
#include "host/page_preparation.h"
#include "host/vyr_protocol.h"
#include "package/loader.h"
#include "package/vfs.h"

namespace vyr::host {

namespace {
BrowserContainer* g_loader = nullptr;
}

int VYRHostInitializeHosting() {
  VyrRegisterProtocol();
  std::string loaderRoot;
  bool keep = true;
  if (vyr::package::VYRLookupProtocol("loader", &loaderRoot, &keep)) HostAddApplicationRoot(loaderRoot);
  const auto& state = vyr::package::VYRLoaderState();
  if (!state.loaderFolder.empty()) HostAddApplicationRoot(state.loaderFolder);
  if (!state.instanceRoot.empty()) HostSetInstanceRoot(state.instanceRoot);
  VyrSetImportErrorHandler([](HWND window, const std::string& url, HRESULT code) {
    BrowserContainer* c = BrowserContainer::FromWindow(window);
    VYRCCLogMessage("VYROnImportFileError - URL: \"%s\", Code: %08X", url.c_str(), static_cast<unsigned>(code));
    if (c == nullptr || !c->AllowsVyr()) return;
    std::vector<VARIANT> args{TextArg(url), UIntArg(static_cast<uint32_t>(code))};
    c->FireScriptEvent("VYROnImportFileError", args);
    ClearArgs(&args);
  });
  return 1;
}

void VYRHostUninitializeHosting() {
  // Top-level containers take their children with them; the list is read anew each time.
  for (;;) {
    BrowserContainer* top = nullptr;
    for (BrowserContainer* c : BrowserContainer::All()) {
      if (c->Parent() == nullptr) { top = c; break; }
    }
    if (top == nullptr) break;
    top->Destroy();
  }
  g_loader = nullptr;
  VyrSetImportErrorHandler(nullptr);
  VyrUnregisterProtocol();
}

bool VYRHostCreateLoaderWindow(const std::string& name, const std::string&, const std::string& address,
                               uint32_t flags) {
  std::string url = vyr::package::VYRPrepareStartURL(address.c_str(), 0, flags);
  if (url.empty()) url = address;
  if (url.rfind("vyr:", 0) != 0 && url.find("://") == std::string::npos) url = "vyr:" + url;
  BrowserContainer* c = BrowserContainer::Create(name, flags | WB_ALLOWSVYR);
  VYRCCLogMessage("VYRHostCreateLoaderWindow: loading \"%s\"", url.c_str());
  HRESULT hr = c->Navigate(url);
  if (FAILED(hr) || c->CurrentDocument() == nullptr) {
    VYRCCLogMessage("VYRHostCreateLoaderWindow: [FAILED] \"%s\" (%08X)", url.c_str(), static_cast<unsigned>(hr));
    c->Destroy();
    return false;
  }
  VYRCCLogMessage("VYRHostCreateLoaderWindow: [OK] \"%s\" served, title \"%s\"", url.c_str(), c->Title().c_str());
  g_loader = c;
  return true;
}

std::string VYRHostMakeTempLoadUrl(const std::string& content, const char* extension) {
  return MakeTempLoadURL(content, extension != nullptr ? extension : "html");
}

int VYRHostOpenLoader() {
  int rc = vyr::package::VYRCCOpenLoader();
  // ">" also shows the line on the console: a watcher learns that start-up is complete.
  VYRCCLogMessage(">VYRCCOpenLoader: %s", rc == 0 && g_loader != nullptr ? "loader window opened" : "[FAILED]");
  return rc;
}

BrowserContainer* VYRHostLoaderContainer() { return g_loader; }

void VYRHostFillLoaderHooks(vyr::package::LoaderHooks* hooks) {
  hooks->createLoaderWindow = &VYRHostCreateLoaderWindow;
  hooks->makeTempLoadUrl = [](const std::string& content, const char* extension) {
    return VYRHostMakeTempLoadUrl(content, extension);
  };
}

void VYRHostInstallStartupHooks() {
  VYRCCHooks().initializeHosting = [] { return VYRHostInitializeHosting(); };
  VYRCCHooks().uninitializeHosting = [] { VYRHostUninitializeHosting(); };
  VYRCCHooks().openLoader = [] { VYRHostOpenLoader(); };
}

}  // namespace vyr::host
