// Page preparation: the one place that turns an application's file into the bytes a page load
// receives. It finds the content (temporary in-memory page, mounted package file, or a file
// under an application root), assembles "@import" lines, and applies the run-time information
// block and the system-font macros. It never serves a web address or a path outside the roots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/user/user.h"

namespace vyr::host {

// Text of the run-time information markers.
extern const char kRtInfoOpen[];   // "<59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>"
extern const char kRtInfoClose[];  // "</59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>"

// Folders whose files "vyr:" may serve besides the mounted package (the loader's folder and the
// instance root are added by hosting start-up). Kept in normalised Windows form.
void HostAddApplicationRoot(const std::string& folder);
void HostClearApplicationRootsForTesting();
std::vector<std::string> HostApplicationRoots();
// True when `path` (a full Windows path) lies inside one of the roots or the VFS root; paths
// with ".." components, web addresses and device names never do.
bool HostPathInsideRoots(const std::string& path);

// The address with "vyr:" removed, environment and protocol roots expanded and a rooted path
// placed under the loader root: the key under which the content is looked up.
std::string HostResolveVyrPath(const std::string& url);

// 1 with the prepared content, 0 when there is none or it may not be served. `window` is the
// window of the requesting browser: its container's loader style sheet goes into its first page.
int VYRCCPreParseData(const std::string& url, std::string* content, HWND window = nullptr);
// Inserts the loader style block after the '>' that closes the first "<head" tag; false
// without such a tag.
bool InsertLoaderStyle(std::string* page, const std::string& css);

// Appends the run-time information block when the text holds a font placeholder.
int PrepareContentMacros(const std::string& path, std::string* text);
// Puts "VYRLOADER: {" CR LF in front and CR LF "}" behind (17 bytes more).
void WrapLoaderBlock(std::string* text);
int IsPreParsedFileType(const std::string& path);
// Offset of the '<' opening the first `name` tag (any case, blanks allowed after '<'), or npos.
size_t FindTagStart(const std::string& text, const std::string& name);
int GetFileExtension(const std::string& path, std::string* extension);

// Temporary in-memory pages: "vyr:<instance root>\load\mm\<n>.<ext>".
void HostSetInstanceRoot(const std::string& root);
const std::string& HostInstanceRoot();
std::string MakeTempLoadURL(const std::string& text, const std::string& extension);
// The address that the loader marked for wrapping as a loader block.
void HostMarkLoaderBlock(const std::string& url);

// The system font macros' values (Windows 7 rules: "Segoe UI", 12).
extern const char kSystemFontFace[];
constexpr int kSystemFontSize = 12;

}  // namespace vyr::host
