// Loader selection and start page (see loader.h). Runs once during start-up on the main
// thread; every outside path it takes is normalised before use and nothing is executed.
#include "package/loader.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/runtime/scanner.h"
#include "package/drova.h"
#include "package/extract.h"
#include "package/package.h"
#include "package/paths.h"
#include "package/plog.h"
#include "package/signature.h"
#include "package/vfs.h"
#include "platform/file.h"
#include "platform/install_layout.h"

namespace vyr::package {

const char kLoaderDefsMissingText[] = "Arquivo de definições do Loader (.DEF) não encontrado!";

namespace {

// The path of a relative name in the current folder, when a file or folder of that name is
// there; empty for anything else (rooted, drive, web or "vyr:" names too).
std::string FromCurrentFolder(const std::string& name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/' || StartsWithNoCase(name, "vyr:") || IsLocalPath(name) ||
      IsWebAddress(name)) {
    return std::string();
  }
  char here[1024] = {0};
  const DWORD n = GetCurrentDirectoryA(sizeof here, here);
  if (n == 0 || n >= sizeof here) return std::string();
  const std::string candidate = NormalizePath(std::string(here) + "\\" + name);
  return HostFileExists(candidate) ? candidate : std::string();
}

LoaderState g_state;
std::mutex g_hooksLock;
LoaderHooks g_hooks;
std::atomic<uint32_t> g_tempCounter{0};

LoaderHooks Hooks() {
  std::lock_guard<std::mutex> lock(g_hooksLock);
  return g_hooks;
}

int Fatal(const char* description, uint32_t code, const char* url) {
  LoaderHooks h = Hooks();
  if (h.fatalError) return h.fatalError(description, code, url);
  Log("VYRCCError: Description: \"%s\", Code: %08X", description, code);
  return 0;
}

std::string MakeTempLoadUrl(const std::string& content, const char* extension) {
  LoaderHooks h = Hooks();
  if (h.makeTempLoadUrl) return h.makeTempLoadUrl(content, extension);
  char name[64];
  std::snprintf(name, sizeof name, "\\load\\mm\\%u.%s", ++g_tempCounter, extension);
  std::string path = NormalizePath(g_state.instanceRoot + name);
  VfsPut(path, Bytes(content.begin(), content.end()));
  return "vyr:" + path;
}

// Takes the first blank-separated token (a quoted token runs to its closing quote).
std::string TakeToken(std::string* text) {
  std::string t = Trim(*text);
  if (t.empty()) {
    text->clear();
    return {};
  }
  size_t end;
  if (t[0] == '"') {
    size_t q = t.find('"', 1);
    end = q == std::string::npos ? t.size() : q + 1;
  } else {
    end = t.find_first_of(" \t");
    if (end == std::string::npos) end = t.size();
  }
  std::string token = t.substr(0, end);
  *text = Trim(t.substr(end));
  return token;
}

// The first word of `text` that is no "/exit" switch, taken out of it: "vyrcc /exit=3" names
// no loader, and "vyrcc /exit=3 app.pkg" names app.pkg. The switches stay in the text.
std::string TakeLoaderToken(std::string* text) {
  std::string switches, rest = *text;
  for (;;) {
    std::string token = TakeToken(&rest);
    if (token.empty() || !IsExitSwitch(token)) {
      *text = Trim(switches + " " + rest);
      return token;
    }
    switches += (switches.empty() ? "" : " ") + token;
  }
}

std::string Utf8ToAnsi(const std::string& s) {
  // Code page 1252 holds U+0000..U+00FF where the container's texts live; others become '?'.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      uint32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      out += cp < 0x100 ? static_cast<char>(cp) : '?';
      i += 2;
    } else {
      size_t n = (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
      out += '?';
      i += n;
    }
  }
  return out;
}

std::string TextValue(const DefsRecord& d, const char* key, size_t max, const std::string& fallback) {
  auto v = DefsGetValue(d, key);
  if (!v) return fallback;
  return Utf8ToAnsi(*v).substr(0, max);
}

}  // namespace

LoaderState& VYRLoaderState() { return g_state; }

int VYRLoaderFatal(const char* description, uint32_t code, const char* url) { return Fatal(description, code, url); }

void VYRLoaderResetForTesting() {
  g_state = LoaderState();
  std::lock_guard<std::mutex> lock(g_hooksLock);
  g_hooks = LoaderHooks();
}

void VYRSetLoaderHooks(LoaderHooks hooks) {
  std::lock_guard<std::mutex> lock(g_hooksLock);
  g_hooks = std::move(hooks);
}

void VYRCCReadStartupSettings(const DefsHandle& defs) {
  if (!defs) return;
  LoaderState& s = g_state;
  if (auto v = DefsGetValue(*defs, "arguments")) s.argumentText = Trim(*v);
  if (DefsHasEntry(*defs, "log")) {
    if (auto v = DefsGetValue(*defs, "log.name")) s.logName = Unquote(Trim(*v));
    s.logEnable = DefsGetBoolean(*defs, "log.enable", s.logEnable);
    s.logDisabled = DefsGetValue(*defs, "log.enable").has_value() && !s.logEnable;
    s.logIgnoreErrors = DefsGetBoolean(*defs, "log.ignore errors", s.logIgnoreErrors);
  }
  if (DefsHasEntry(*defs, "vyrcc")) {
    auto resolve = [&](const char* key, std::string* out) {
      auto v = DefsGetValue(*defs, key);
      if (!v) return;
      std::string p = Unquote(Trim(*v));
      VYRResolvePath(&p, s.exeFolder.c_str());
      *out = NormalizePath(p);
    };
    resolve("vyrcc.core script", &s.coreScript);
    resolve("vyrcc.debug", &s.debugScript);
    resolve("vyrcc.release", &s.releaseScript);
  }
}

void VYRCCReadPackageSettings(const DefsHandle& defs) {
  if (!defs) return;
  if (auto v = DefsGetValue(*defs, "package.password")) VYRSetPackagePassword(Unquote(Trim(*v)));
  if (auto v = DefsGetValue(*defs, "package.builtin key")) VYRSetBuiltinPassword(Unquote(Trim(*v)));
  // How far packages may expand: MiB in all, and plain bytes per stored byte. Anything but a
  // positive whole number keeps the built-in limit.
  auto positive = [&](const char* key, uint64_t max) -> uint64_t {
    auto v = DefsGetValue(*defs, key);
    if (!v) return 0;
    const std::string text = Trim(*v);
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const uint64_t n = std::stoull(text);
    return n <= max ? n : 0;
  };
  PackageExpansionLimits limits = VYRPackageExpansionLimits();
  if (uint64_t mib = positive("package.max expansion", uint64_t{1} << 24)) limits.maxTotalBytes = mib << 20;
  if (uint64_t ratio = positive("package.max expansion ratio", UINT32_MAX)) limits.maxRatio = static_cast<uint32_t>(ratio);
  VYRPackageSetExpansionLimits(limits);
}

void VYRCCReadProtocolsSection(const DefsRecord* defs) {
  if (!defs) return;
  auto section = DefsGetSection(*defs, "", "protocols", nullptr, false);
  if (!section) return;
  for (auto& [key, entry] : *section) {
    if (!entry.value || entry.value->empty()) continue;
    std::string name = key.substr(std::strlen("protocols."));
    std::string value = Unquote(DefsExpandMacros(*entry.value, 8));
    VYRResolvePath(&value, nullptr);
    bool keepPrefix = StartsWithNoCase(value, "vyr:");
    value = IsWebAddress(value) ? value : (keepPrefix ? "vyr:" : "") + NormalizePath(value);
    if (EqualsNoCase(name, "vyrcc") || EqualsNoCase(name, "loader") || EqualsNoCase(name, "loader2")) {
      Log(">Definition of Protocol \"%s\" to \"%s\" ignored because \"%s\" is a system protocol and cannot be "
          "redefined.",
          name.c_str(), value.c_str(), name.c_str());
      continue;
    }
    VYRDefineProtocol(value, name, true);
  }
}

namespace {
// A whole number of the "script" section within [low, high]; 0 (the built-in value) when the
// key is absent, and with a log line when its value is refused.
uint32_t ScriptLimitValue(const DefsRecord& defs, const char* key, uint32_t low, uint32_t high) {
  auto v = DefsGetValue(defs, key);
  if (!v) return 0;
  const std::string text = Trim(*v);
  if (!text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos) {
    const uint32_t n = static_cast<uint32_t>(std::stoul(text));
    if (n >= low && n <= high) return n;
  }
  Log("!VYRCCReadApplicationSection: \"%s\" = \"%s\" ignored: a whole number from %u to %u is expected", key,
      text.c_str(), low, high);
  return 0;
}
}  // namespace

void VYRCCReadApplicationSection(const DefsRecord* defs) {
  LoaderState& s = g_state;
  if (defs) {
    s.loaderText = TextValue(*defs, "application.loader", 4096, "");
    s.name = TextValue(*defs, "application.name", 1024, s.exeBaseName);
    s.version = TextValue(*defs, "application.version", 512, "");
    s.id = static_cast<uint32_t>(DefsGetNumber(*defs, "application.id", 0));
    s.platformId = static_cast<uint32_t>(DefsGetNumber(*defs, "application.id.platform", 0));
    s.publisherId = static_cast<uint32_t>(DefsGetNumber(*defs, "application.publisher.id", 0));
    s.icon = TextValue(*defs, "application.icon", 1024, "");
    s.imageId = static_cast<uint32_t>(DefsGetNumber(*defs, "application.id.image", 0));
    s.publisherName = TextValue(*defs, "application.publisher.name", 1024, "");
    s.publisherAlias = TextValue(*defs, "application.publisher.alias", 512, "");
    s.publisherDescription = TextValue(*defs, "application.publisher.description", 8192, "");
    s.vfsRawAccess = DefsGetBoolean(*defs, "vfs.enable raw access", false);
    s.allowHttpScripts = DefsGetBoolean(*defs, "security.allow http scripts", false);
    if (DefsHasEntry(*defs, "memory")) {
      s.memoryManagement = DefsGetBoolean(*defs, "memory.enable management", false);
      s.maxPerContainerKb = static_cast<uint32_t>(DefsGetNumber(*defs, "memory.max per container usage", 32768));
      s.recycleInterval = static_cast<int32_t>(DefsGetNumber(*defs, "memory.recycle interval", -1));
    }
    s.scriptTimeLimitSeconds = ScriptLimitValue(*defs, "script.time limit", 1, 24 * 3600);
    s.scriptHeapLimitMiB = ScriptLimitValue(*defs, "script.heap limit", 16, 1 << 20);
    if (auto macros = DefsGetSection(*defs, "application", "macros", nullptr, false)) {
      LoaderHooks h = Hooks();
      for (auto& [key, entry] : *macros) {
        std::string name = "!%" + key.substr(std::strlen("application.macros.")) + "%";
        if (h.defineMacro) h.defineMacro(name, DefsExpandMacros(entry.value.value_or(""), 8));
      }
    }
  } else {
    s.name = s.exeBaseName;
    s.version = "0.0.0000.0000 en-US (DEBUG)";
  }
  // Texts of the application ("%applicationname%" in a box's caption) speak of it from now on.
  if (LoaderHooks h = Hooks(); h.defineApplicationMacros) h.defineApplicationMacros(s.name, s.version);
  VYRSetVfsRawAccess(s.vfsRawAccess);
  VYRCCReadProtocolsSection(defs);
}

std::string VYRDescribeApplicationAddress(std::string_view address) {
  const std::string& package = g_state.mountedPackagePath;
  std::string_view path = address;
  if (StartsWithNoCase(path, "vyr:")) path.remove_prefix(4);
  const std::string& root = VfsRoot();
  if (package.empty() || root.empty() || !PathIsInside(root, path)) return std::string(address);
  std::string inside = NormalizePath(path).substr(NormalizePath(root).size());
  while (!inside.empty() && (inside[0] == '\\' || inside[0] == '/')) inside.erase(0, 1);
  std::replace(inside.begin(), inside.end(), '\\', '/');
  const size_t slash = package.find_last_of("\\/");
  return package.substr(slash == std::string::npos ? 0 : slash + 1) + ":" + inside;
}

int VYRCCAdjustLoader() {
  LoaderState& s = g_state;
  char buf[600];
  std::snprintf(buf, sizeof buf, "%s\\appid.%d.ic", s.exeFolder.c_str(), static_cast<int>(s.processId));
  s.instanceRoot = NormalizePath(buf);
  const SignatureState& sig = VYRCCSignatureState();
  PackageHandle package;
  std::string loader;
  if (sig.signedContainer) {
    loader = sig.loaderText.substr(0, 260);
    package = VYRApplicationPackage();
  } else {
    s.argumentText = Trim(s.argumentText);
    if (!s.noLoader) loader = TakeLoaderToken(&s.argumentText);
  }
  if (EqualsNoCase(loader, "%1")) loader = TakeToken(&s.argumentText);
  loader = ExpandEnvironment(Unquote(loader)).substr(0, 260);
  if (!loader.empty() && loader[0] == '/') loader = FromHostPath(loader);  // a Linux path from the shell
  // A relative name typed in a shell ("vyrcc Loader.html") is a file of the current folder
  // when one is there; otherwise it is looked for beside the executable.
  if (!sig.signedContainer) {
    const std::string here = FromCurrentFolder(loader);
    if (!here.empty()) {
      Log("VYRCCAdjustLoader: \"%s\" taken from the current folder", loader.c_str());
      loader = here;
    }
  }
  if (!package) {
    if (EndsWithNoCase(loader, ".pkg")) {
      s.packagePath = loader;
      loader.clear();
      std::string p = s.packagePath;
      if (!IsLocalPath(p)) p = NormalizePath(s.exeFolder + "\\" + p);
      s.packagePath = p;
    } else {
      s.packagePath = NormalizePath(s.exeFolder + "\\" + s.exeBaseName + ".pkg");
      // An installed executable keeps its package in the installation's data folder
      // (share/vyrcc) rather than beside itself in bin/.
      if (!HostFileExists(s.packagePath)) {
        const std::string installed = platform::InstalledDataFile(s.exeBaseName + ".pkg");
        if (!installed.empty()) s.packagePath = FromUtf8HostPath(installed);
      }
    }
    // Opened with its body as stored: mounting inflates it entry by entry, so the whole plain
    // body is never held at once.
    if (HostFileExists(s.packagePath)) package = VYRPackageOpenDeferred(s.packagePath, "", nullptr, 0);
  }
  // A package without an id text is known by the id its definitions give: the check waits
  // for them (an empty id would match no running copy, so every start would run anew).
  bool checkAfterDefinitions = !package || package->customText.empty();
  if (package) {
    LoaderHooks h = Hooks();
    if (!checkAfterDefinitions && h.singleInstance && !h.singleInstance(package->customText)) return 2;
    if (!VYRPackageMountVFS(package, nullptr, 0)) return Fatal("Package mount failed", VYRCC_ERROR_PACKAGE_MOUNT, s.packagePath.c_str());
    s.mountedPackagePath = package->path;
    if (loader.empty()) loader = VfsRoot() + "\\Loader.html";
  } else if (loader.empty()) {
    loader = s.exeFolder + "\\Loader.html";
  }
  std::string_view bare = loader;
  if (StartsWithNoCase(bare, "vyr:")) bare.remove_prefix(4);
  if (!IsLocalPath(bare) && !IsWebAddress(bare) && !PathIsInside(s.instanceRoot, bare) && !IsVirtualFile(loader)) {
    std::string root = VfsCount() ? VfsRoot() : s.exeFolder;
    bool single = !bare.empty() && (bare[0] == '\\' || bare[0] == '/') && !IsUncPath(bare);
    loader = root + (single ? "" : "\\") + std::string(bare);
    bare = loader;  // the old text is gone
  }
  if (IsWebAddress(bare)) {
    s.loaderPath = loader;
    std::string l = loader;
    size_t slash = l.find_last_of('/');
    s.loaderFolder = slash == std::string::npos ? l : l.substr(0, slash);
    s.loaderFileName = slash == std::string::npos ? l : l.substr(slash + 1);
  } else {
    s.loaderPath = NormalizePath(loader);
    s.loaderFolder = PathFolder(s.loaderPath);
    s.loaderFileName = PathFileName(s.loaderPath);
  }
  s.loaderBaseName = FileBaseName(s.loaderFileName);
  Log("VYRCCAdjustLoader: Adjusted to \"%s\"", s.loaderPath.c_str());
  s.compiledDefsPath = s.loaderFolder + "\\" + s.loaderBaseName + ".dvc";
  VYRDefineProtocol(s.loaderFolder, "loader", true);
  VYRDefineProtocol(s.loaderFolder + "\\system", "system", true);
  s.loaderDefsPath = s.loaderFolder + "\\" + s.loaderBaseName + ".def";
  DefsHandle loaderDefs;
  if (!IsWebAddress(bare) && FileOrVirtualExists(s.loaderDefsPath)) {
    if (!s.startupDefs) s.startupDefs = DefsCreate();
    loaderDefs = DefsLoadFile(s.loaderDefsPath, s.startupDefs, true);
    if (!loaderDefs) Log("VYRCCAdjustLoader: [FAILED] Unable to load \"%s\"", s.loaderDefsPath.c_str());
    s.haveLoaderDefs = loaderDefs != nullptr;
  } else if (!EqualsNoCase(FileExtension(s.loaderPath), "vyr")) {
    return Fatal(kLoaderDefsMissingText, VYRCC_ERROR_LOADER_DEFS, s.loaderPath.c_str());
  }
  VYRCCReadApplicationSection(loaderDefs.get());
  s.applicationId = VfsCount() ? VYRMountedApplicationId() : std::string();
  if (s.applicationId.empty()) {
    std::snprintf(buf, sizeof buf, ".VYR{%04X.%04X.%04X.%04X}", s.publisherId, 0u, s.id, s.platformId);
    s.applicationId = buf;
  }
  Log("VYRCCAdjustLoader: Loader \"%s\", definitions \"%s\"%s", s.loaderPath.c_str(), s.loaderDefsPath.c_str(),
      s.haveLoaderDefs ? "" : " (none)");
  if (VfsCount() == 0 || checkAfterDefinitions) {
    LoaderHooks h = Hooks();
    if (h.singleInstance && !h.singleInstance(s.applicationId)) return 2;
  }
  return 1;
}

bool VYRCheckLoaderPolicy() {
  const LoaderState& s = g_state;
  if (s.loaderPath.empty() || PathIsInside(s.instanceRoot, s.loaderPath)) return true;
  // A remote loader is never admitted under a configured password: its bytes are not ours.
  if (IsWebAddress(s.loaderPath)) return !VYRHasPackagePassword();
  if (!FileOrVirtualExists(s.loaderPath)) return false;
  Bytes head;
  if (!VfsReadVirtualFile(s.loaderPath, &head, 624)) {
    if (!ReadWholeFile(s.loaderPath, &head)) return false;
    if (head.size() > 624) head.resize(624);
  }
  return VYRCheckPackagePolicy(s.loaderPath, head.data(), head.size());
}

uint32_t VYRLoaderWindowFlags(std::string_view loaderAddress) {
  std::string_view a = loaderAddress;
  if (StartsWithNoCase(a, "vyr:")) a.remove_prefix(4);
  // Script of a remote page must not reach the registry, services or process start. Closed on
  // doubt: only a loader read from the disk or the package (a drive, UNC, "file:" or rooted
  // path) gets the application's rights; a web address in any spelling, or another scheme's
  // address, gets none.
  const bool local = IsLocalPath(a) || (!a.empty() && (a[0] == '\\' || a[0] == '/'));
  return local ? kLoaderWindowFlags : (kLoaderWindowFlags & ~WB_ALLOWSVYR);
}

int VYRCCOpenLoader() {
  const LoaderState& s = g_state;
  if (!VYRCheckLoaderPolicy()) return Fatal("Loader policy", VYRCC_ERROR_LOADER_POLICY, s.loaderPath.c_str());
  if (FileOrVirtualExists(s.compiledDefsPath)) DrovaLoadDefinitions(0, s.compiledDefsPath, nullptr);
  LoaderHooks h = Hooks();
  if (!h.createLoaderWindow ||
      !h.createLoaderWindow("#vyrcc.loader", s.name, s.loaderPath, VYRLoaderWindowFlags(s.loaderPath)))
    return Fatal("Loader window", VYRCC_ERROR_LOADER_WINDOW, s.loaderPath.c_str());
  if (h.mainWindowExists && !h.mainWindowExists())
    return Fatal("Main window", VYRCC_ERROR_MAIN_WINDOW, s.loaderPath.c_str());
  return 0;
}

std::string VYRPrepareStartURL(const char* address, uint32_t flags, uint32_t containerFlags) {
  if (!address) return {};
  std::string result;
  if (flags & WB_USEADDRESSASCODE) {
    result = MakeTempLoadUrl(address, "html");
  } else {
    std::string ext = FileExtension(address);
    if (!EqualsNoCase(ext, "js") && !EqualsNoCase(ext, "vyr")) {
      result = std::string(address).substr(0, 260);
    } else {
      Bytes bytes;
      if (!ReadWholeFile(address, &bytes)) return {};
      std::string script = DecodeTextToUtf8(bytes);
      std::string page =
          "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<html><VYR:Initialize />\r\n<head>\r\n"
          "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">\r\n<title>";
      page += address;
      page += "</title>\r\n</head><body onload=\"window.external.VYRCCExit( 0 );\">\r\n";
      page += "<script language=\"javascript\" type=\"text/javascript\" defer=\"false\">\r\n";
      page += "\nVYRLOADER: {\r\n";
      page += script;
      page += "\r\n}";
      page += "\r\n</script>\r\n";
      page += "</body></html>";
      g_state.lastLoaderScript = address;
      result = MakeTempLoadUrl(page, "html");
    }
  }
  if ((containerFlags & WB_VYRLOADERWINDOW) && !StartsWithNoCase(result, "vyr:")) result = "vyr:" + result;
  return result;
}

}  // namespace vyr::package
