// The container's answers to its browser's host questions: host flags, the host style sheet
// and namespaces, context menus, printing, find and script errors (each decided by the page
// through its "VYROn..." events), window.external, the service objects the page's browser may
// have, the settings key, and which keys the container keeps from the page (F5, Ctrl+L, and in
// application containers Ctrl+N/P and zoom keys). The site never keeps a container alive: it
// finds it again by its window on every call.
#pragma once

#include <functional>
#include <string>

#include "platform/dispatch.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/host_site.h"

namespace vyr::host {

class BrowserContainer;

// The host flags of a container with these window flags.
DWORD HostUIFlags(DWORD windowFlags);
constexpr DWORD WB_ALLOWSSCROLLBAR = 0x400;
// The FORM rule every page gets, before the container's loader style.
extern const char kHostFormCss[];  // "FORM{ behavior: url( #default#VYRForm ); }\r\n"
extern const char kHostNamespaces[];  // "VYRCC;VYRCCX;VYR;"

// The site object of a container's browser (UI handler, command target, service provider),
// one reference for the caller; the container's browser gets it at creation.
IUnknown* CreateDocumentHostSite(BrowserContainer* container);

// window.external: the container's script object in an application container, else none.
IDispatch* GetExternal(BrowserContainer* container);  // AddRef'd or null

enum class HostService {
  kScriptObject, kSecurityManager, kHostSecurityManager, kAuthenticate, kDownloadManager,
  kNewWindowManager, kBehaviorFactory, kProtectFocus, kOther,
};
// Whether the page's browser gets the service object (the authenticator only when the page
// that hears the container's events handles "VYROnHTTPAuthenticate"; the behavior factory
// once the element behaviors have installed their maker).
bool HostServiceAvailable(BrowserContainer* container, HostService service);

// Makes the element behavior factory for a container's page (one reference for the caller),
// or null. The element behaviors install it once at start; an empty maker takes it away.
using BehaviorFactoryMaker = std::function<IElementBehaviorFactory*(BrowserContainer* container)>;
void SetBehaviorFactoryMaker(BehaviorFactoryMaker maker);

// Wraps the element a context menu is asked for before the page's "VYROnContextMenu" gets it:
// given the element and the container's window, one reference for the caller, or null to hand
// the element on as it is. Installed once at start; empty: the element as it is.
using ContextMenuElementWrapper = std::function<IDispatch*(IDispatch* element, HWND containerWindow)>;
void SetContextMenuElementWrapper(ContextMenuElementWrapper wrapper);

// The per-application browser settings key; a null output is allowed and left alone.
HRESULT GetOverrideKeyPath(const std::string& applicationKey, std::u16string* out);

// Tells the page that one of its scripts failed ("VYROnScriptError"); an application page
// without the handler gets the non-fatal error box.
void DeliverPageScriptError(BrowserContainer* container, const platform::html::ScriptErrorInfo& error);

constexpr UINT VK_F5_KEY = 0x74;
// 1 when the container keeps the key from the browser, 0 when the browser may have it.
int TranslateBrowserAccelerator(BrowserContainer* container, UINT virtualKey, bool controlDown);
// The message loops' half for a keyboard message of the browser's window: 0 when the browser
// translated it, non-zero when it must be dispatched normally (also for every key the
// container keeps, which never reaches the browser's accelerators).
int TranslateBrowserAccelerator(BrowserContainer* container, MSG* message);

}  // namespace vyr::host
