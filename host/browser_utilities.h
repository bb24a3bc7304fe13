// Small routines over a container's browser that other parts of the container share: the
// helper script of plain web pages, inserting SCRIPT elements, running a script text in the
// page, the page's document, the container's window name and resolving a "vyr:" address
// against a base folder. None of them keeps a reference past its return.
#pragma once

#include <string>
#include <vector>

#include "platform/html/document/browser.h"

namespace vyr::host {

class BrowserContainer;

// The helper script every plain web page gets after each document.
extern const char kBrowserHelperScript[];  // "vyr:system.extension:\BHOScript.js"
// Inserts the helper script before the page's last SCRIPT element and calls its "TNBHO_Start"
// with the container's start address; 1 when both happened, 0 without the file or the anchor.
int StartBrowserHelperScript(BrowserContainer* container);

// InjectScriptElement modes.
constexpr int kInjectInlineText = 0x1;
constexpr int kInjectSourceUrl = 0x2;
constexpr int kInjectWindowErrorHandler = 0x4;
// A new SCRIPT element with the text (mode 1) or the source address (mode 2) inserted before
// `anchor` in its parent, and run as a browser runs an inserted script; 1 when inserted, 0 when
// the language is not the page's script language or the anchor has no parent.
int InjectScriptElement(platform::html::Document* document, platform::html::DomNode* anchor, const std::string& text,
                        const std::string& language, bool defer, int mode);
int InjectScriptSource(platform::html::Document* document, platform::html::DomNode* anchor, const std::string& url,
                       const std::string& language, bool defer);

// The browser's history list for script, from any thread (the work runs on the container's):
// 0 lists the entries that `flags` selects as "\"title\", \"url\"" texts into `list` (1 when
// the list is then not empty); 1 adds an entry with `url` and `title` in front of the entry at
// `offset` from the current one (behind it when `flags` is not 0); 2 removes the entry at
// `offset`; 3 counts the entries that `flags` selects. 0 without a container or for another
// operation.
int VYRWBHistoryListOperation(int operation, int offset, const std::string& title, const std::string& url,
                              std::vector<std::string>* list, DWORD flags, HWND containerWindow);

// 0 when the text ran in the browser's page; 2 when it is empty, there is no page or it failed.
int ExecScriptText(const std::u16string& text, platform::html::WebBrowser* browser);
// The page document of an attached container, or null.
platform::html::Document* GetContainerDocument(BrowserContainer* container);
// 1 with the container's name (the page's window name when it has one); 0 when detached.
int GetContainerWindowName(BrowserContainer* container, std::string* name);
// 1 when `url` was resolved (environment, protocol roots, relative to `baseFolder`); 0 otherwise.
int ResolveVyrUrlInPlace(std::string* url, const char* baseFolder);
// The address that opens a page the application's script names: an address with a scheme as it
// is; a local file path ("C:\dir\page.html", "\\server\share\page.html") as the
// application's "vyr:" page, as the loader opens its own; a relative path against the folder of
// `base`, the asking page's address. Rights stay with who navigates: a remote page may still
// open none of these (the browser refuses the application's addresses to it).
std::string ApplicationPageAddress(const std::string& address, const std::string& base);

// The innermost element under a view point, followed into the document of a FRAME or IFRAME
// element when the point lies strictly inside the frame's client area; null outside every
// element (browser_render.cpp).
platform::html::DomNode* ElementFromPointThroughFrames(platform::html::Document* document, int x, int y);
// Largest side of a bitmap a page is rendered into.
constexpr int kMaxRenderSide = 16384;
// A bitmap of `width` x `height` (compatible with the container window's DC) with the page of
// the container on `containerWindow` drawn into the rectangle from (x, y) to (width, height),
// the page's view scaled to it; the caller deletes it. Null for a size outside 1 to
// kMaxRenderSide, or a window without an attached container.
void* RenderContainerToBitmap(int x, int y, int width, int height, HWND containerWindow);

}  // namespace vyr::host
