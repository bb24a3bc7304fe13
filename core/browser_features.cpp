// Feature controls and option keys of the browser engine, written to the registry at hosting
// start, and the engine version read from it.
#include "core/browser_features.h"

#include <cstdio>
#include <cstring>

#include "core/globals.h"
#include "core/startup.h"
#include "platform/env.h"
#include "platform/registry.h"

namespace {

// Writes the browser engine's per-user settings and works out which engine version is installed.
// ApplyBrowserFeatureControls drives the writing: it puts one value per feature under the
// executable's name, then fills two option trees whose paths come from GetOverrideKeyPath, so the
// application id and the software rendering flag must be final before it runs. Version queries go
// the other way, from the registry text through MSHTMLVersionFromText, with a default by Windows
// version when the text doesn't settle it. The window searches at the end are independent of both
// and share one enumeration callback.
constexpr const char* kIEKey = "Software\\Microsoft\\Internet Explorer";

// An empty result stands for every failure: missing key, missing value or a value that isn't
// REG_SZ. MSHTMLVersionFromText turns it into the Windows default.
std::string ReadIEVersion() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kIEKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  char data[66] = {0};
  // One byte less than the buffer, which keeps room for the terminator added below.
  DWORD size = 65;
  DWORD type = 0;
  LONG r = RegQueryValueExA(key, "Version", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ) return "";
  // Registry text may be stored without a terminating zero, so one is set at the returned length.
  // The cap keeps the index within the 66 bytes.
  data[std::min<DWORD>(size, 65)] = 0;
  return data;
}

// Opens the key if it exists already. The caller owns the handle and must close it; null means the
// key could not be opened or created.
HKEY CreateKey(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

void PutDword(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Text values are written without their terminating zero.
void PutText(HKEY key, const char* name, const char* value) {
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                 static_cast<DWORD>(std::strlen(value)));
}

// Fills one option tree, creating its Main and Settings keys independently, so a failure of one
// doesn't stop the other. The flag selects the variant: its visible effect is the default text
// color, white for the VYR tree and black for the WebBrowser tree.
void WriteOptionRoot(const std::string& root, bool vyr) {
  int sw = VYRGlobals().softwareRendering;
  if (HKEY main = CreateKey(HKEY_CURRENT_USER, root + "\\Main")) {
    PutDword(main, "SmoothScroll", 1);
    PutDword(main, "XMLHTTP", 1);
    PutDword(main, "UseThemes", 1);
    if (vyr) PutDword(main, "SuppressScriptDebuggerDialog", 1);
    // Any nonzero setting is stored as 1. FEATURE_GPU_RENDERING is derived from the same setting
    // with the opposite sense, so the two must change together.
    PutDword(main, "UseSWRender", sw != 0 ? 1 : 0);
    PutText(main, "Disable Script Debugger", "yes");
    PutDword(main, "SuppressScriptDebuggerDialog", 1);
    static const char* const kTexts[][2] = {
        {"DisableScriptDebuggerIE", "no"},        {"Display Inline Images", "yes"},
        {"Enable AutoImageResize", "yes"},        {"Error Dlg Details Pane Open", "yes"},
        {"Error Dlg Displayed On Every Error", "no"}, {"Friendly http errors", "yes"},
        {"Save_Session_History_On_Exit", "no"},   {"Delete_Temp_Files_On_Exit", "yes"},
        {"Use FormSuggest", "no"},                {"UseClearType", "no"},
        {"UseThemes", "yes"},                     {"Use_Async_DNS", "yes"},
        {"Enable_Disk_Cache", "no"},              {"Use_DlgBox_Colors", "no"}};
    for (const auto& t : kTexts) PutText(main, t[0], t[1]);
    RegCloseKey(main);
  }
  if (HKEY settings = CreateKey(HKEY_CURRENT_USER, root + "\\Settings")) {
    PutText(settings, "Anchor Color", "0,0,255");
    PutText(settings, "Anchor Color Hover", "255,0,0");
    PutText(settings, "Anchor Color Visited", "128,128,128");
    PutText(settings, "Background Color", "255,255,255");
    PutText(settings, "Text Color", vyr ? "255,255,255" : "0,0,0");
    PutText(settings, "Use Anchor Hover Color", "no");
    RegCloseKey(settings);
  }
}

// Maps the Windows version to an engine version: 6.1 gives 7, 5.1 gives 6 and 5.0 gives 5.
int WindowsDefaultVersion() {
  OSVERSIONINFOA v{};
  // The size must be set before the call, which uses it to recognise the structure. The rest
  // starts at zero, so a failed call ends in the last case, 5.
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExA(&v);
  if (v.dwMajorVersion >= 6) return 7;
  if (v.dwMajorVersion == 5 && v.dwMinorVersion >= 1) return 6;
  return 5;
}

}  // namespace

// Returns a reference the loader can assign through. The string is never destroyed, so it stays
// usable during static destruction. Changing it after the option keys are written makes
// GetOverrideKeyPath name a different tree from the one filled.
std::string& VYRCCApplicationIdText() {
  static auto* id = new std::string(".VYR{0000.0000.0000.0000}");
  return *id;
}

std::string GetOverrideKeyPath(bool allowsVYR) {
  std::string path = "SOFTWARE\\Talnex\\" + VYRCCApplicationIdText() +
                     (allowsVYR ? "\\MSHTML\\VYR" : "\\MSHTML\\WebBrowser");
  if (path.size() > 2048) path.resize(2048);
  return path;
}

// Everything goes to HKEY_CURRENT_USER, so no administrator rights are needed. The paths and
// globals are read once at the start, and later changes to them don't reach the registry until
// this runs again.
int ApplyBrowserFeatureControls() {
  const std::string exe = VYRCCProcessPaths().executableName;
  const int sw = VYRGlobals().softwareRendering;
  const struct {
    const char* feature;
    DWORD value;
  } kFeatures[] = {{"FEATURE_BROWSER_EMULATION", 9000},
                   {"FEATURE_MAXCONNECTIONSPER1_0SERVER", 64},
                   {"FEATURE_MAXCONNECTIONSPERSERVER", 64},
                   {"FEATURE_SCRIPTURL_MITIGATION", 1},
                   {"FEATURE_LOCALMACHINE_LOCKDOWN", 1},
                   {"FEATURE_OBJECT_CACHING", 1},
                   {"FEATURE_MANAGE_SCRIPT_CIRCULAR_REFS", 1},
                   {"FEATURE_GPU_RENDERING", sw == 0 ? 1u : 0u},
                   {"FEATURE_WEBOC_DOCUMENT_ZOOM", 0},
                   {"FEATURE_IVIEWOBJECTDRAW_DMLT9_WITH_GDI", 0},
                   {"FEATURE_BLOCK_LMZ_IMG", 1},
                   {"FEATURE_BLOCK_LMZ_OBJECT", 1},
                   {"FEATURE_BLOCK_LMZ_SCRIPT", 1},
                   {"FEATURE_MIME_SNIFFING", 1},
                   {"FEATURE_MIME_HANDLING", 1},
                   {"FEATURE_STATUS_BAR_THROTTLING", 1},
                   {"FEATURE_VALIDATE_NAVIGATE_URL", 1},
                   {"FEATURE_XDOMAINREQUEST", 1},
                   {"FEATURE_XMLHTTP", 1},
                   {"FEATURE_ZONE_ELEVATION", 1}};
  for (const auto& f : kFeatures) {
    HKEY key = CreateKey(HKEY_CURRENT_USER,
                         std::string("SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\") + f.feature);
    if (key == nullptr) continue;
    // Each feature is a key of its own, and the value name is the executable's file name, which is
    // how the engine matches a setting to a process. Other programs' values in the same key stay
    // untouched.
    PutDword(key, exe.c_str(), f.value);
    RegCloseKey(key);
  }
  // These keys have no executable name in them, so they apply to the user's Internet Explorer
  // settings as a whole, unlike the feature values above. They are written only for a signed
  // executable.
  if (VYRGlobals().signedExecutable) {
    if (HKEY key = CreateKey(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Internet Explorer\\Main")) {
      PutDword(key, "SuppressScriptDebuggerDialog", 1);
      PutText(key, "Disable Script Debugger", "yes");
      RegCloseKey(key);
    }
    if (HKEY key = CreateKey(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Internet Explorer\\BrowserEmulation")) {
      PutDword(key, "IntranetCompatibilityMode", 0);
      PutDword(key, "MSCompatibilityMode", 0);
      PutDword(key, "AllSitesCompatibilityMode", 0);
      RegCloseKey(key);
    }
  }
  WriteOptionRoot(GetOverrideKeyPath(true), true);
  WriteOptionRoot(GetOverrideKeyPath(false), false);
  // The per-process feature switches of the engine live with the document host, which reads
  // them when it starts; nothing further to set here.
  return 1;
}

int VYRCCWriteBrowserFeatureControls() { return ApplyBrowserFeatureControls(); }

// Versions below 9 are the first number: "8.0.6001" gives 8. From 9 on the second number decides:
// "9.0.8112" gives 9, "9.10.9200" gives 10 and "9.11.9600" gives 11. A lone "9" or another second
// number such as "9.5" gives the Windows default.
int MSHTMLVersionFromText(const std::string& version, int windowsDefault) {
  int n[4] = {0, 0, 0, 0};
  int read = version.empty() ? 0 : std::sscanf(version.c_str(), "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]);
  // Covers empty text as well as text that doesn't start with a number, for which sscanf returns 0
  // or EOF.
  if (read < 1) return windowsDefault;
  if (n[0] < 9) return n[0];
  if (read >= 2 && n[1] == 0) return 9;
  if (read >= 2 && (n[1] == 10 || n[1] == 11)) return n[1];
  return windowsDefault;
}

// Nothing is cached: each call, including those through IsMSHTMLVersionAtLeast, reads the registry
// again.
int GetMSHTMLVersion() { return MSHTMLVersionFromText(ReadIEVersion(), WindowsDefaultVersion()); }

int VYRCCDetectMSHTMLVersion() { return GetMSHTMLVersion(); }

bool IsMSHTMLVersionAtLeast(int version) { return GetMSHTMLVersion() >= version; }

// Passes the raw text on, so an unreadable version arrives as "" and the Windows default plays no
// part here.
bool VYRCCBrowserVersionTest() { return VYRCCBrowserVersionAcceptable(ReadIEVersion()); }

namespace {

// Carries the wanted class into the enumeration callback and the match back out.
struct ClassSearch {
  const char* className;
  HWND found;
};

// Returning TRUE continues the enumeration and FALSE ends it, so the first match is the one kept.
// The comparison is exact, including case.
BOOL MatchClass(HWND hwnd, LPARAM lParam) {
  auto* search = reinterpret_cast<ClassSearch*>(lParam);
  // Zero-filled, so a failed GetClassNameA leaves an empty name that matches neither class
  // searched for. Names are cut at 63 characters.
  char name[64] = {0};
  GetClassNameA(hwnd, name, sizeof name);
  if (std::strcmp(name, search->className) != 0) return TRUE;
  search->found = hwnd;
  return FALSE;
}

HWND FindDescendantOfClass(HWND window, const char* className) {
  // A null window would enumerate every top-level window instead of the children.
  if (window == nullptr || !IsWindow(window)) return nullptr;
  ClassSearch search{className, nullptr};
  // The enumeration finishes before the call returns, so passing the address of a local is valid.
  // The result is taken from the structure, not from the return value.
  EnumChildWindows(window, MatchClass, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

// Only descendants are compared; a window that has this class itself is not returned.
HWND FindBrowserServerWindow(HWND window) { return FindDescendantOfClass(window, "Internet Explorer_Server"); }
HWND FindShellEmbeddingWindow(HWND window) { return FindDescendantOfClass(window, "Shell Embedding"); }
