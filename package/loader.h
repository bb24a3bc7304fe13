// Loader selection at start-up and the start page of container windows: which package and
// loader page the application comes from, the start-up and loader settings, and the pages
// generated around ".js"/".vyr" start scripts. A remote (http) loader is refused the native
// namespace: it never gets WB_ALLOWSVYR.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "package/defs.h"

namespace vyr::package {

constexpr uint32_t WB_VYRLOADERWINDOW = 0x80;
constexpr uint32_t WB_ROOTWINDOW = 0x800;
constexpr uint32_t WB_ALLOWSMINIMIZE = 0x1000;
constexpr uint32_t WB_ALLOWSMAXIMIZE = 0x2000;
constexpr uint32_t WB_ALLOWSFULLSCREEN = 0x8000;
constexpr uint32_t WB_ALLOWSRESIZEGRIP = 0x10000;
constexpr uint32_t WB_SEPARATEDTHREAD = 0x80000;
constexpr uint32_t WB_ALLOWSVYR = 0x100000;
constexpr uint32_t WB_SYSTEMAPPWINDOW = 0x2000000;
constexpr uint32_t WB_MAINWINDOW = 0x4000000;
constexpr uint32_t WB_USEADDRESSASCODE = 0x8000000;
constexpr uint32_t kLoaderWindowFlags = 0x611B880;

constexpr uint32_t VYRCC_ERROR_LOADER_POLICY = 0x80000001;
constexpr uint32_t VYRCC_ERROR_MAIN_WINDOW = 0x8000000C;
constexpr uint32_t VYRCC_ERROR_LOADER_WINDOW = 0x8000000D;
constexpr uint32_t VYRCC_ERROR_PACKAGE_MOUNT = 0x80000016;
constexpr uint32_t VYRCC_ERROR_LOADER_DEFS = 0x80000019;
extern const char kLoaderDefsMissingText[];  // "Arquivo de definições do Loader (.DEF) não encontrado!"

struct LoaderState {
  // Process facts, filled by start-up before the loader is chosen.
  std::string exePath;       // Windows form, e.g. C:\opt\app\vyrcc
  std::string exeFolder;
  std::string exeBaseName;
  uint32_t processId = 0;
  std::string argumentText;  // command line left after the options
  bool noLoader = false;     // opt(noloader)
  bool naked = false;        // opt(naked)
  DefsHandle startupDefs;    // the loader's keys are added to it

  // Chosen by VYRCCAdjustLoader.
  std::string instanceRoot;
  std::string packagePath;
  std::string mountedPackagePath;  // the application's package file once mounted (a branded executable's own path)
  std::string loaderPath, loaderFolder, loaderFileName, loaderBaseName;
  std::string compiledDefsPath, loaderDefsPath;
  bool haveLoaderDefs = false;
  std::string applicationId;

  // Start-up settings.
  std::string logName;
  bool logEnable = false;
  bool logDisabled = false;  // "enable" is given and false: no log at all
  bool logIgnoreErrors = false;
  std::string coreScript, debugScript, releaseScript;

  // Application settings.
  std::string loaderText, name, version, icon, publisherName, publisherAlias, publisherDescription;
  uint32_t id = 0, platformId = 0, imageId = 0, publisherId = 0;
  bool vfsRawAccess = false;
  // "security" section, "allow http scripts": the application's pages may include scripts
  // over plain http (they run with the application's rights).
  bool allowHttpScripts = false;
  bool memoryManagement = false;
  uint32_t maxPerContainerKb = 32768;
  // "script" section: how long a run of page script may go on before the slow-script prompt
  // (headless: before it is ended), in seconds, and the most one page's script heap may hold,
  // in MiB; 0 keeps the built-in budget.
  uint32_t scriptTimeLimitSeconds = 0;
  uint32_t scriptHeapLimitMiB = 0;
  int32_t recycleInterval = -1;

  std::string lastLoaderScript;
};

LoaderState& VYRLoaderState();

// Where a page or script of the application is, as its user knows it: a file of the mounted
// application package is named "<package file>:<path inside>" ("app.pkg:js/app.js") instead of
// its per-process mount path; any other address is given back as it is.
std::string VYRDescribeApplicationAddress(std::string_view address);
void VYRLoaderResetForTesting();

// What the loader needs from the rest of start-up; each has a working default.
struct LoaderHooks {
  // The fatal-error box; its result is what the failing step returns.
  std::function<int(const char* description, uint32_t code, const char* url)> fatalError;
  // Single-instance check with the application's id: false when the start was forwarded to
  // a running instance and this process should end.
  std::function<bool(const std::string& instanceId)> singleInstance;
  // Defines an application macro (name as "!%NAME%").
  std::function<void(const std::string& name, const std::string& value)> defineMacro;
  // Defines the built-in application macros (name, version, language) from the application's
  // name and version text.
  std::function<void(const std::string& name, const std::string& versionText)> defineApplicationMacros;
  // Registers an in-memory page and returns its address (default: a virtual file under the
  // instance root, addressed "vyr:<path>").
  std::function<std::string(const std::string& content, const char* extension)> makeTempLoadUrl;
  // Opens the first container window; true when it exists.
  std::function<bool(const std::string& name, const std::string& title, const std::string& address, uint32_t flags)>
      createLoaderWindow;
  // False when the main window went while the application still runs.
  std::function<bool()> mainWindowExists;
};
void VYRSetLoaderHooks(LoaderHooks hooks);
// Shows the fatal-error box through the hook (logs the line when none is installed).
int VYRLoaderFatal(const char* description, uint32_t code, const char* url);

// Start-up definitions: "arguments", "log" and "vyrcc" sections.
void VYRCCReadStartupSettings(const DefsHandle& startupDefs);
// Section "package" of the start-up file: "password" (the configured package password)
// and "builtin key" (the built-in value's setting). Never logs the values.
void VYRCCReadPackageSettings(const DefsHandle& startupDefs);
// 1 when start-up goes on, 2 when the start was forwarded and the process should end with
// exit code 0, else the fatal-error hook's result.
int VYRCCAdjustLoader();
void VYRCCReadApplicationSection(const DefsRecord* loaderDefs);
void VYRCCReadProtocolsSection(const DefsRecord* loaderDefs);
bool VYRCheckLoaderPolicy();
// The main window's command 1000: 0 when the loader window exists, else the fatal result.
int VYRCCOpenLoader();
// The address a container window navigates to, or empty.
std::string VYRPrepareStartURL(const char* address, uint32_t flags, uint32_t containerFlags);
// Window flags a loader address may have: any loader that is not read from the disk or the
// package (a web address of any spelling, another scheme) loses WB_ALLOWSVYR.
uint32_t VYRLoaderWindowFlags(std::string_view loaderAddress);

}  // namespace vyr::package
