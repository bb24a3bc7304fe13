// Page preparation for "vyr:" requests (see page_preparation.h). The trusted zone gets only
// what the application shipped: package entries and files under its own roots. Web addresses
// and arbitrary local paths are refused here, before any byte is read.
#include "host/page_preparation.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "core/macros.h"
#include "core/runtime/files.h"
#include "core/runtime/logging.h"
#include "host/container.h"
#include "package/assemble.h"
#include "package/loader.h"
#include "package/package.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "platform/file.h"
#include "platform/html/document/dom.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace vyr::host {

using platform::StartsWithNoCase;

const char kRtInfoOpen[] = "<59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>";
const char kRtInfoClose[] = "</59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>";
const char kSystemFontFace[] = "Segoe UI";
const char kCoreScriptUrl[] = "vyr:/VYRCCCore.js";

namespace {

constexpr size_t kMaxFileBytes = 64u << 20;

std::mutex& StateLock() {
  static std::mutex lock;
  return lock;
}
struct State {
  std::vector<std::string> roots;
  std::string instanceRoot;
  std::map<uint32_t, std::string> tempTexts;
  uint32_t nextTemp = 1;
  std::string loaderBlockUrl;
  bool coreBuilt = false;
  std::string coreScript;
};
State& S() {
  static State state;
  return state;
}

std::string Backslashes(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

bool ReadLocalFile(const std::string& path, std::string* out) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  out->clear();
  char chunk[16384];
  DWORD got = 0;
  bool ok = true;
  for (;;) {
    // A failed read is a failed file, never a shorter one.
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) { ok = false; break; }
    if (got == 0) break;
    if (out->size() + got > kMaxFileBytes) { ok = false; break; }
    out->append(chunk, got);
  }
  CloseHandle(file);
  return ok;
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text->find(from, pos)) != std::string::npos) {
    text->replace(pos, from.size(), to);
    pos += to.size();  // go on after the inserted text
  }
}

}  // namespace

bool HostReadWholeFile(const std::string& path, std::string* out) { return ReadLocalFile(path, out); }

void HostAddApplicationRoot(const std::string& folder) {
  if (folder.empty()) return;
  std::string root = Backslashes(vyr::package::NormalizePath(folder));
  if (root.back() != '\\') root += '\\';
  std::lock_guard<std::mutex> guard(StateLock());
  for (const auto& r : S().roots) if (platform::ToLowerAscii(r) == platform::ToLowerAscii(root)) return;
  S().roots.push_back(root);
}

void HostClearApplicationRootsForTesting() {
  std::lock_guard<std::mutex> guard(StateLock());
  S().roots.clear();
  S().tempTexts.clear();
  S().loaderBlockUrl.clear();
  S().coreScript.clear();
  S().coreBuilt = false;
}

std::vector<std::string> HostApplicationRoots() {
  std::lock_guard<std::mutex> guard(StateLock());
  return S().roots;
}

bool HostPathInsideRoots(const std::string& pathIn) {
  std::string path = Backslashes(pathIn);
  // A control character (a NUL above all) would make the name checked here differ from the
  // name the file system opens.
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  // Only drive paths: UNC shares, device names and anything relative are never served.
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return false;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    if (part == ".." || part == ".") return false;
    pos = end + 1;
  }
  std::vector<std::string> roots = HostApplicationRoots();
  std::string vfs = vyr::package::VfsRoot();
  if (!vfs.empty()) roots.push_back(Backslashes(vfs.back() == '\\' ? vfs : vfs + "\\"));
  std::string lower = platform::ToLowerAscii(path);
  for (const auto& r : roots) {
    if (lower.size() > r.size() && lower.compare(0, r.size(), platform::ToLowerAscii(r)) == 0) return true;
  }
  return false;
}

std::string HostResolveVyrPath(const std::string& url) {
  std::string path = url;
  if (StartsWithNoCase(path, "vyr:")) path.erase(0, 4);
  path = path.substr(0, path.find_first_of("?#"));
  // A lone leading slash is rooted at the loader's folder; "//" stays as written (and is
  // refused later as a network path).
  std::string resolved = "vyr:" + path;
  vyr::package::VYRResolvePath(&resolved, nullptr);
  if (StartsWithNoCase(resolved, "vyr:")) resolved.erase(0, 4);
  if (StartsWithNoCase(resolved, "file:")) {
    resolved.erase(0, 5);
    while (!resolved.empty() && (resolved[0] == '/' || resolved[0] == '\\')) resolved.erase(0, 1);
  }
  return Backslashes(resolved);
}

int IsPreParsedFileType(const std::string& path) {
  std::string ext;
  if (!GetFileExtension(path, &ext)) return 0;
  ext = platform::ToLowerAscii(ext);
  return ext == "js" || ext == "vyr" || ext == "htm" || ext == "html" || ext == "htc" || ext == "css" || ext == "json";
}

int GetFileExtension(const std::string& path, std::string* extension) {
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return 0;
  *extension = path.substr(dot + 1, 259);
  return 1;
}

size_t FindTagStart(const std::string& text, const std::string& name) {
  std::string lower = platform::ToLowerAscii(text);
  std::string want = platform::ToLowerAscii(name);
  size_t pos = 0;
  while ((pos = lower.find(want, pos)) != std::string::npos) {
    size_t p = pos;
    while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t')) --p;
    if (p > 0 && text[p - 1] == '<') return p - 1;
    ++pos;
  }
  return std::string::npos;
}

DWORD ContentEncodingKind(const std::string& raw) {
  auto at = [&](size_t i) { return static_cast<uint8_t>(raw[i]); };
  if (raw.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return CONTENT_KIND_UTF8_BOM;
  if (raw.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) return CONTENT_KIND_UTF16LE_BOM;
  // A big-endian mark or no mark at all: the text went on as UTF-8.
  return 0;
}

int ConvertContentEncoding(std::string* text, DWORD encodingKind) {
  if (encodingKind & CONTENT_KIND_UTF16) {
    std::u16string wide = platform::html::Utf8ToUtf16(*text);
    std::string out("\xFF\xFE", 2);
    out.reserve(2 + wide.size() * 2);
    for (char16_t c : wide) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
    *text = std::move(out);
  } else if (encodingKind & CONTENT_KIND_MARKER) {
    text->insert(0, "\xEF\xBB\xBF");
  }
  return 1;
}

int PrepareContentMacros(const std::string& path, std::string* text, DWORD encodingKind, uint32_t assemblyFlags) {
  bool name = text->find("%vyrsystemfontname%") != std::string::npos;
  bool size = text->find("%vyrsystemfontsize%") != std::string::npos;
  if (name || size) {
    std::string ext;
    GetFileExtension(path, &ext);
    ext = platform::ToLowerAscii(ext);
    std::string digits = std::string(name ? "1" : "0") + (size ? "1" : "0");
    bool markup = ext == "htm" || ext == "html" || ext == "htc";
    *text += "\r\n";
    *text += markup ? "<!--" : "/**";
    *text += kRtInfoOpen + digits + kRtInfoClose;
    *text += markup ? "-->" : "**/";
    *text += "\r\n";
  }
  if ((assemblyFlags & vyr::package::ASSEMBLE_NESTED) == 0) ConvertContentEncoding(text, encodingKind | CONTENT_KIND_MARKER);
  return 1;
}

std::string CoreScriptPrologue(DWORD languageId, const std::string& ccDirectives, const std::string& varDirectives) {
  char head[512];
  std::snprintf(head, sizeof head,
                "@cc_on;@set @vyrcctype=%d;@set @vyrcclang=%u;@set @vyrccwin32pe=0;@set @vyrccwin32activex=1;"
                "@set @vyrccwin32npapi=2;@set @vyrccmode=%d;@set @vyrccrelease=0;@set @vyrccdebug=1;"
                "@set @vyrccsigned=%s;",
                0, static_cast<unsigned>(languageId), 0, "false");
  std::string out = std::string(head) + "\r\n";
  out += ccDirectives.empty() ? std::string() : ccDirectives + ";";
  out += "\r\n";
  out += varDirectives + "\r\n";
  return out;
}

int BuildCoreScriptPrologue() {
  {
    std::lock_guard<std::mutex> guard(StateLock());
    if (S().coreBuilt && !S().coreScript.empty()) return 1;
  }
  const auto& loader = vyr::package::VYRLoaderState();
  std::string text;
  std::string path = loader.coreScript;
  if (!path.empty()) {
    if (IsRelativePath(path.c_str())) {
      bool rooted = path[0] == '\\' && (path.size() < 2 || path[1] != '\\');
      std::string base;
      if (vyr::package::VfsCount() > 0) base = vyr::package::VfsRoot();
      else base = rooted ? loader.exeFolder : loader.loaderFolder;
      while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
      path = base + (rooted ? "" : "\\") + path;
    }
    if (!vyr::package::VYRAssembleContent(path, &text, vyr::package::ASSEMBLE_NESTED)) {
      VYRCCLogMessage("BuildCoreScriptPrologue: [FAILED] core script \"%s\"", path.c_str());
      return 0;
    }
  }
  // Without a configured file the container ships no script library of its own: the text is
  // the prologue alone.
  DWORD language = platform::ToLowerAscii(ApplicationLanguage()) == "pt-br" ? 1046 : 1033;
  std::string cc, vars;
  if (loader.startupDefs) {
    cc = vyr::package::VYRBuildCCDirectives(*loader.startupDefs);
    vars = vyr::package::VYRBuildVarDirectives(*loader.startupDefs);
  }
  std::lock_guard<std::mutex> guard(StateLock());
  S().coreScript = CoreScriptPrologue(language, cc, vars) + text;
  S().coreBuilt = true;
  return 1;
}

std::string CoreScriptText() {
  std::lock_guard<std::mutex> guard(StateLock());
  return S().coreScript;
}

void HostFreeCoreScript() {
  std::lock_guard<std::mutex> guard(StateLock());
  S().coreScript.clear();
  S().coreScript.shrink_to_fit();
  S().coreBuilt = false;
}

void WrapLoaderBlock(std::string* text) { *text = "VYRLOADER: {\r\n" + *text + "\r\n}"; }

void HostSetInstanceRoot(const std::string& root) {
  std::string r = Backslashes(root);
  {
    std::lock_guard<std::mutex> guard(StateLock());
    S().instanceRoot = r;
  }
  HostAddApplicationRoot(r);
}

const std::string& HostInstanceRoot() { return S().instanceRoot; }

std::string MakeTempLoadURL(const std::string& text, const std::string& extension) {
  std::lock_guard<std::mutex> guard(StateLock());
  uint32_t n = S().nextTemp++;
  S().tempTexts[n] = text;
  std::string url = "vyr:" + S().instanceRoot + "\\load\\mm\\" + std::to_string(n) + "." + extension;
  ReplaceAll(&url, " ", "%20");
  return url;
}

void HostMarkLoaderBlock(const std::string& url) {
  std::lock_guard<std::mutex> guard(StateLock());
  S().loaderBlockUrl = url;
}

bool InsertLoaderStyle(std::string* page, const std::string& css) {
  size_t tag = FindTagStart(*page, "head");
  if (tag == std::string::npos) return false;
  char quote = 0;
  for (size_t i = tag + 1; i < page->size(); ++i) {
    char c = (*page)[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      page->insert(i + 1, "\r\n<STYLE id=\"VYRLoaderCSS\">\r\n" + css + "\r\n</STYLE>\r\n");
      return true;
    }
  }
  return false;
}

namespace {

bool IsPlainFile(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Content beginning with the package mark (in any case) is opened with the container's package
// password; false when its header is refused or its body does not open.
bool OpenPackagedContent(const std::string& url, std::string* content) {
  using namespace vyr::package;
  if (content->size() < 10 || !StartsWithNoCase(content->substr(0, 10), kPackageMagic)) return true;
  std::string key = VYRGetPackagePassword(false);
  PackageHandle package = PackageObjectNew(PKG_MODE_SINGLE, 0);
  package->path = url;
  bool accepted = content->size() >= kPackageHeaderSize;
  if (accepted) {
    package->header.Parse(reinterpret_cast<const uint8_t*>(content->data()));
    accepted = VYRPackageCheckHeader(key, package.get());
  }
  if (!accepted) {
    VYRCCLogMessage("VYRCCPreParseData - VYRPackageCheckHeader has FAILED - File: \"%s\"", url.c_str());
    return false;
  }
  Bytes body(content->begin() + kPackageHeaderSize, content->end());
  if (!VYRPackagePrepareInputData(&body, key, package.get(), package->header.flags)) {
    VYRCCLogMessage("VYRCCPreParseData - Contents is empty - File: \"%s\"", url.c_str());
    return false;
  }
  content->assign(body.begin(), body.end());
  return true;
}

bool IsCoreScriptAddress(const std::string& url) {
  std::string bare = platform::ToLowerAscii(url.substr(0, url.find_first_of("?#")));
  return bare == platform::ToLowerAscii(kCoreScriptUrl) || bare == "vyr:\\vyrcccore.js";
}

}  // namespace

int VYRCCPreParseData(const std::string& url, std::string* content, HWND window) {
  // A NUL ends the name for the file system but not for the type and policy checks.
  if (url.find('\0') != std::string::npos) return 0;
  std::string path = url;
  if (StartsWithNoCase(path, "vyr:")) path.erase(0, 4);
  ReplaceAll(&path, "%20", " ");
  std::string instance = HostInstanceRoot();
  DWORD encoding = 0;
  bool preParsed = false;
  // 1. temporary in-memory pages
  if (!instance.empty() && StartsWithNoCase(Backslashes(path), instance + "\\load\\mm\\")) {
    std::string number = Backslashes(path).substr(instance.size() + 9);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.size() > 9 || !std::all_of(number.begin(), number.end(), ::isdigit)) return 0;
    {
      std::lock_guard<std::mutex> guard(StateLock());
      auto it = S().tempTexts.find(static_cast<uint32_t>(std::stoul(number)));
      if (it == S().tempTexts.end()) return 0;
      *content = it->second;
    }
    BuildCoreScriptPrologue();
    encoding = ContentEncodingKind(*content);
    if (!vyr::package::VYRAssembleContent(path, content,
                                          vyr::package::ASSEMBLE_LOADER_WORDS | vyr::package::ASSEMBLE_IN_BUFFER)) {
      return 0;
    }
    preParsed = IsPreParsedFileType(path) != 0;
    if (preParsed) PrepareContentMacros(path, content, encoding, vyr::package::ASSEMBLE_NESTED);
  } else {
    // 2. a package entry, else a file under the application's roots
    // The address as the page wrote it escapes the spaces of a file's name: the file has them.
    std::string written = url;
    ReplaceAll(&written, "%20", " ");
    std::string key = HostResolveVyrPath(written);
    if (vyr::package::IsWebAddress(key)) return 0;
    std::vector<uint8_t> bytes;
    bool core = false;
    if (vyr::package::VfsReadVirtualFile(key, &bytes, kMaxFileBytes + 1)) {
      if (bytes.size() > kMaxFileBytes) return 0;  // too large to serve, never served cut short
      content->assign(bytes.begin(), bytes.end());
    } else if (HostPathInsideRoots(key) && IsPlainFile(key)) {
      if (!ReadLocalFile(key, content)) return 0;
    } else if (IsCoreScriptAddress(url) && BuildCoreScriptPrologue()) {
      // No file of that name: the page tag of assembled pages gets the core script text.
      *content = CoreScriptText();
      core = true;
    } else {
      return 0;
    }
    path = key;
    preParsed = IsPreParsedFileType(path) != 0;
    // With a package password configured, loose script and page files on disk must be
    // registered as safe (or be encrypted packages themselves): the policy decides.
    if (preParsed && !core &&
        !vyr::package::VYRCheckPackagePolicy(key, reinterpret_cast<const uint8_t*>(content->data()), content->size())) {
      return 0;
    }
    // 4. content that is itself a package (typically a single blob) is served as its body
    if (!core && !OpenPackagedContent(url, content)) return 0;
    if (preParsed && !core) {
      encoding = ContentEncodingKind(*content);
      if (!vyr::package::VYRAssembleContent(path, content, vyr::package::ASSEMBLE_IN_BUFFER)) return 0;
      PrepareContentMacros(path, content, encoding, vyr::package::ASSEMBLE_NESTED);
    }
  }
  // 5. a container's loader style sheet, once per top-level navigation, into its first page
  std::string bare = platform::ToLowerAscii(url.substr(0, url.find_first_of("?#")));
  bool isPage = bare.size() > 4 && (bare.compare(bare.size() - 4, 4, ".htm") == 0 ||
                                    (bare.size() > 5 && bare.compare(bare.size() - 5, 5, ".html") == 0));
  if (isPage && window != nullptr) {
    BrowserContainer* container = BrowserContainer::FromWindow(window);
    if (container != nullptr && !container->loaderCss.empty() && (container->State() & kStateLoaderCss) == 0) {
      container->SetStateBits(kStateLoaderCss);
      std::string css;
      if (vyr::package::VYRAssembleContent(container->loaderCss, &css, vyr::package::ASSEMBLE_NESTED)) {
        InsertLoaderStyle(content, css);
      }
    }
  }
  // 6. the loader's marked script becomes a labelled block it can leave
  {
    std::lock_guard<std::mutex> guard(StateLock());
    if (!S().loaderBlockUrl.empty() && platform::ToLowerAscii(S().loaderBlockUrl) == platform::ToLowerAscii(url)) {
      WrapLoaderBlock(content);
      S().loaderBlockUrl.clear();
    }
  }
  // 7. font macros, as recorded by the run-time information block at the very end
  // Layout of the block's end: two flag digits, the closing tag, then "-->\r\n" or "**/\r\n".
  const size_t closeLength = sizeof(kRtInfoClose) - 1;
  if (preParsed && content->size() >= 2 + closeLength + 5 &&
      content->compare(content->size() - 5 - closeLength, closeLength, kRtInfoClose) == 0) {
    size_t digitsAt = content->size() - 5 - closeLength - 2;
    bool name = (*content)[digitsAt] != '0';
    bool size = (*content)[digitsAt + 1] != '0';
    if (name) ReplaceAll(content, "%vyrsystemfontname%", kSystemFontFace);
    if (size) ReplaceAll(content, "%vyrsystemfontsize%", std::to_string(kSystemFontSize));
  }
  // 8. the final encoding comes last, so that the style block, the loader block and the font
  // values above are written into UTF-8 text and never in front of the byte-order mark.
  if (preParsed) ConvertContentEncoding(content, encoding | CONTENT_KIND_MARKER);
  return 1;
}

}  // namespace vyr::host
