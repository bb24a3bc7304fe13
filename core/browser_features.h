// The browser engine's settings in the registry: the per-process feature controls, the
// per-application option keys that the document host names to the engine, and the detection
// of the engine's version. Registry failures are silent; a failed key is skipped.
#pragma once

#include <string>

#include "platform/types.h"
#include "platform/user/user.h"

// Writes the feature controls and option keys; always 1.
int VYRCCWriteBrowserFeatureControls();
int ApplyBrowserFeatureControls();
// The engine's major version from a "Version" text ("" when the key or value is missing) and
// the system's default.
int MSHTMLVersionFromText(const std::string& version, int windowsDefault);
int GetMSHTMLVersion();
int VYRCCDetectMSHTMLVersion();
bool IsMSHTMLVersionAtLeast(int version);
// The start-up test of the installed browser (at least 5.5).
bool VYRCCBrowserVersionTest();
// The application id used in the option keys (".VYR{...}" by default; set by the loader).
std::string& VYRCCApplicationIdText();
// "SOFTWARE\Talnex\%s\MSHTML\VYR" or "...\WebBrowser".
std::string GetOverrideKeyPath(bool allowsVYR);
// The window's first descendant of class "Internet Explorer_Server" / "Shell Embedding"
// (depth first, as the system enumerates children); null when there is none or the argument
// is not a window.
HWND FindBrowserServerWindow(HWND window);
HWND FindShellEmbeddingWindow(HWND window);
