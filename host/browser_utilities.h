// Small routines over a container's browser that other parts of the container share: running a
// script text in the page, the page's document, the container's window name and resolving a
// "vyr:" address against a base folder. None of them keeps a reference past its return.
#pragma once

#include <string>

#include "platform/html/document/browser.h"

namespace vyr::host {

class BrowserContainer;

// 0 when the text ran in the browser's page; 2 when it is empty, there is no page or it failed.
int ExecScriptText(const std::u16string& text, platform::html::WebBrowser* browser);
// The page document of an attached container, or null.
platform::html::Document* GetContainerDocument(BrowserContainer* container);
// 1 with the container's name (the page's window name when it has one); 0 when detached.
int GetContainerWindowName(BrowserContainer* container, std::string* name);
// 1 when `url` was resolved (environment, protocol roots, relative to `baseFolder`); 0 otherwise.
int ResolveVyrUrlInPlace(std::string* url, const char* baseFolder);

}  // namespace vyr::host
