// Page preparation: the one place that turns an application's file into the bytes a page load
// receives. It finds the content (temporary in-memory page, mounted package file, or a file
// under an application root), assembles "@import" lines, applies the run-time information
// block and the system-font macros, and gives prepared text its final encoding (UTF-8 or
// UTF-16 behind a byte-order mark). It never serves a web address or a path outside the roots.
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
// Prepared types come out behind EF BB BF, or as UTF-16LE behind FF FE when the file was UTF-16;
// "vyr:/VYRCCCore.js" without such a file is the core script text.
int VYRCCPreParseData(const std::string& url, std::string* content, HWND window = nullptr);
// Reads a whole local file (at most 64 MB); false when it cannot be read.
bool HostReadWholeFile(const std::string& path, std::string* out);
// Inserts the loader style block after the '>' that closes the first "<head" tag; false
// without such a tag.
bool InsertLoaderStyle(std::string* page, const std::string& css);

// Encoding kinds of loaded text, as the text decoder reports them: the byte-order mark a file
// began with decides; 0x80000000 marks a kind that was recorded.
constexpr DWORD CONTENT_KIND_UTF8_BOM = 0x80000002;
constexpr DWORD CONTENT_KIND_UTF16 = 0x4;
constexpr DWORD CONTENT_KIND_UTF16LE_BOM = 0x80000004;
constexpr DWORD CONTENT_KIND_MARKER = 0x80000000;
DWORD ContentEncodingKind(const std::string& raw);
// Gives UTF-8 text its final bytes: UTF-16 little-endian behind FF FE for a UTF-16 kind, else
// behind EF BB BF when the marker bit is set, else unchanged. Always 1.
int ConvertContentEncoding(std::string* text, DWORD encodingKind);
// Appends the run-time information block when the text holds a font placeholder; then, unless
// `assemblyFlags` has 0x8 (nested assembly), the final encoding for `encodingKind` with the
// marker bit set.
int PrepareContentMacros(const std::string& path, std::string* text, DWORD encodingKind, uint32_t assemblyFlags);

// The core script text: the "@cc_on" prologue with the application's type, language and
// compiler directives, in front of the configured core script file (empty without one).
// Built once per process; 1 when ready, 0 when the configured file cannot be assembled.
int BuildCoreScriptPrologue();
std::string CoreScriptText();
void HostFreeCoreScript();
// The prologue alone, for the given language id (1033, or 1046 for pt-BR) and directives.
std::string CoreScriptPrologue(DWORD languageId, const std::string& ccDirectives, const std::string& varDirectives);
// The address under which pages load the core script text.
extern const char kCoreScriptUrl[];  // "vyr:/VYRCCCore.js"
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
