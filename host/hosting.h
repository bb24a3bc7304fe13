// Hosting set-up for start-up: registers the "vyr:" protocol and the application's roots,
// opens the loader's container and tears it all down at exit. Start-up calls these through
// its hooks; nothing here runs before VYRHostInitializeHosting.
#pragma once

#include <cstdint>
#include <string>

#include "platform/user/user.h"

namespace vyr::package {
struct LoaderHooks;
}

namespace vyr::host {

class BrowserContainer;

// 1 on success. Registers "vyr:", the loader folder, the VFS root and the instance root.
int VYRHostInitializeHosting();
void VYRHostUninitializeHosting();
// The loader hook: a container with the given name and flags navigated to `address`
// (prepared as the loader's start address); false when the page could not be opened.
bool VYRHostCreateLoaderWindow(const std::string& name, const std::string& title, const std::string& address,
                               uint32_t flags);
// The loader hook for in-memory pages.
std::string VYRHostMakeTempLoadUrl(const std::string& content, const char* extension);
// The main window's WM_COMMAND 1000: opens the loader through the package loader.
int VYRHostOpenLoader();
// Fills the loader's window and in-memory page hooks of `hooks` (the other hooks are kept).
void VYRHostFillLoaderHooks(vyr::package::LoaderHooks* hooks);
// Installs hosting set-up, tear-down and the loader command into start-up's hooks.
void VYRHostInstallStartupHooks();
// The window of the loader's container (on its own UI thread), or null.
HWND VYRHostLoaderWindow();
// Records the loader's window when another loader hook opened it (null forgets it).
void VYRHostSetLoaderWindow(HWND window);
// Tells the application page that a page or script could not be loaded (and its parent when
// the page has no handler); an answer of VYRACTION_CANCEL ends the process at once.
void HostImportErrorHandler(HWND window, const std::string& url, HRESULT code);

}  // namespace vyr::host
