// Hosting set-up and the loader's container (see hosting.h). A failed loader page is logged
// and reported as failure; it never leaves a half-made container behind.
#include "host/hosting.h"

#include <atomic>
#include <cstdio>

#include "core/macros.h"
#include "core/runtime/logging.h"
#include "core/startup.h"
#include "host/container.h"
#include "host/page_preparation.h"
#include "host/page_requests.h"
#include "host/security.h"
#include "host/vyr_protocol.h"
#include "package/loader.h"
#include "package/vfs.h"
#include "platform/html/document/dom.h"
#include "platform/kernel.h"
#include "script/deliver.h"

namespace vyr::host {

namespace {
std::atomic<HWND> g_loader{nullptr};
}

void HostImportErrorHandler(HWND window, const std::string& url, HRESULT code) {
  // The handler runs on the loading browser's thread: the container is that thread's.
  BrowserContainer* c = BrowserContainer::FromWindow(window);
  VYRCCLogMessage("VYROnImportFileError - URL: \"%s\", Code: %08X", url.c_str(), static_cast<unsigned>(code));
  if (c == nullptr || !c->AllowsVyr()) return;
  std::vector<VARIANT> args{TextArg(url), UIntArg(static_cast<uint32_t>(code))};
  int answer = c->FireScriptEvent("VYROnImportFileError", args, nullptr, VYRDF_ACTION_ANSWER);
  if (answer == VYRERROR_NOTFOUND && c->Parent() != nullptr) {
    answer = BrowserContainer::FireScriptEventAt(c->Parent()->EventWindow(), "VYROnImportFileError", args, nullptr,
                                                 VYRDF_ACTION_ANSWER);
  }
  ClearArgs(&args);
  if (answer == VYRACTION_CANCEL) {
    VYRCCLogMessage("VYROnImportFileError: the application ends at once");
    VYRCCImmediateExit();
  }
}

int VYRHostInitializeHosting() {
  VyrRegisterProtocol();
  std::string loaderRoot;
  bool keep = true;
  if (vyr::package::VYRLookupProtocol("loader", &loaderRoot, &keep)) HostAddApplicationRoot(loaderRoot);
  const auto& state = vyr::package::VYRLoaderState();
  if (!state.loaderFolder.empty()) HostAddApplicationRoot(state.loaderFolder);
  if (!state.instanceRoot.empty()) HostSetInstanceRoot(state.instanceRoot);
  VyrSetImportErrorHandler(&HostImportErrorHandler);
  HostInstallAuthentication(true);
  HostInstallPageReach(true);
  HostInstallPageRights();
  return 1;
}

void VYRHostUninitializeHosting() {
  // Every container closes on its own thread, children with their parents; the UI threads
  // have ended when this returns.
  HostCloseAllContainers();
  HostWaitForDownloads();  // no download thread outlives hosting
  g_loader = nullptr;
  VyrSetImportErrorHandler(nullptr);
  HostInstallAuthentication(false);
  HostInstallPageReach(false);
  VyrUnregisterProtocol();
}

bool VYRHostCreateLoaderWindow(const std::string& name, const std::string&, const std::string& address,
                               uint32_t flags) {
  std::string url = vyr::package::VYRPrepareStartURL(address.c_str(), 0, flags);
  if (url.empty()) url = address;
  if (url.rfind("vyr:", 0) != 0 && url.find("://") == std::string::npos) url = "vyr:" + url;
  VYRCCLogMessage("VYRHostCreateLoaderWindow: loading \"%s\"", url.c_str());
  // No owner: the loader gets a UI thread of its own, where its page and script live.
  ContainerRequest request;
  request.name = name;
  request.url = url;
  request.windowFlags = flags | WB_ALLOWSVYR;
  ContainerRequestResult made = VYRRequestNewContainer(request);
  if (made.window == nullptr || FAILED(made.navigation) || !made.documentShown) {
    VYRCCLogMessage("VYRHostCreateLoaderWindow: [FAILED] \"%s\" (%08X)", url.c_str(),
                    static_cast<unsigned>(made.navigation));
    if (made.window != nullptr) BrowserContainer::DestroyWindowContainer(made.window);
    return false;
  }
  VYRCCLogMessage("VYRHostCreateLoaderWindow: [OK] \"%s\" served, title \"%s\"", url.c_str(), made.title.c_str());
  g_loader = made.window;
  return true;
}

std::string VYRHostMakeTempLoadUrl(const std::string& content, const char* extension) {
  return MakeTempLoadURL(content, extension != nullptr ? extension : "html");
}

namespace {

// A loader page stays hidden until its script shows its window. Some seconds after it opened,
// an application with no window on the screen is told how it shows one: its author would
// otherwise see nothing at all.
constexpr UINT kShownCheckDelayMs = 5000;

BOOL FindShownWindow(HWND window, LPARAM found) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId() && IsWindowVisible(window)) {
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
  }
  return TRUE;
}

void CheckLoaderShown(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (g_loader == nullptr) return;
  bool shown = false;
  EnumWindows(&FindShownWindow, reinterpret_cast<LPARAM>(&shown));
  if (shown) return;
  char hint[256];
  std::snprintf(hint, sizeof hint,
                "VYRCCOpenLoader: no window of the application was shown %u seconds after the loader opened: the "
                "loader page shows its window with VYRCC.VYRShowWindow(true)",
                kShownCheckDelayMs / 1000);
  VYRCCLogMessage("%s", hint);
  std::fprintf(stderr, "vyrcc: %s\n", hint);
  std::fflush(stderr);
}

}  // namespace

int VYRHostOpenLoader() {
  int rc = vyr::package::VYRCCOpenLoader();
  // ">" also shows the line on the console: a watcher learns that start-up is complete.
  // A loader whose window went already served an application that is ending.
  VYRCCLogMessage(">VYRCCOpenLoader: %s", rc != 0              ? "[FAILED]"
                                          : g_loader != nullptr ? "loader window opened"
                                                                : "loader window closed by the application's exit");
  if (rc == 0 && g_loader != nullptr) SetTimer(nullptr, 0, kShownCheckDelayMs, &CheckLoaderShown);
  return rc;
}

HWND VYRHostLoaderWindow() { return g_loader; }

void VYRHostSetLoaderWindow(HWND window) { g_loader = window; }

void VYRHostFillLoaderHooks(vyr::package::LoaderHooks* hooks) {
  hooks->createLoaderWindow = &VYRHostCreateLoaderWindow;
  hooks->defineApplicationMacros = [](const std::string& name, const std::string& versionText) {
    DefineApplicationMacros(name, versionText);
  };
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
