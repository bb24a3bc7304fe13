// The container's wiring (see wiring.h): adapters from the container core's start-up hooks
// to the package library, and from the runtime's file routines to the virtual file system.
// It only translates calls; decisions stay in the libraries it joins.
#include "app/wiring/wiring.h"

#include "app/wiring/seams.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/error_box.h"
#include "core/globals.h"
#include "core/instance.h"
#include "core/macros.h"
#include "core/main_window.h"
#include "core/runtime/files.h"
#include "core/runtime/logging.h"
#include "core/runtime/texts.h"
#include "core/startup.h"
#include "host/document_host_site.h"
#include "host/hosting.h"
#include "host/page_preparation.h"
#include "media/audio_behaviors.h"
#include "media/container_voice_engine.h"
#include "media/media_bridge.h"
#include "media/radio_player.h"
#include "media/sound_methods.h"
#include "package/assemble.h"
#include "package/defs.h"
#include "package/extract.h"
#include "package/loader.h"
#include "package/package.h"
#include "package/paths.h"
#include "package/script/dictionary_object.h"
#include "package/script/drova_object.h"
#include "package/script/file_system.h"
#include "package/script/package_object.h"
#include "package/startup.h"
#include "package/vfs.h"
#include "platform/file.h"
#include "platform/html/script_engine.h"
#include "platform/kernel.h"
#include "platform/process.h"
#include "platform/env.h"
#include "platform/user/device_monitor.h"
#include "platform/user/user.h"
#include "script/core_classes.h"
#include "script/handles.h"
#include "script/objects/core_objects.h"
#include "script/objects/image_list_object.h"
#include "script/script_container.h"
#include "services/browser_methods.h"
#include "services/container_object.h"
#include "services/methods/own_methods.h"
#include "services/net/local_http_server.h"
#include "services/net/monitor_objects.h"
#include "services/object_scope.h"
#include "services/object_id_methods.h"
#include "services/net/cookie_methods.h"
#include "services/net/http_object.h"
#include "services/net/http_server_object.h"
#include "services/net/tcp_methods.h"
#include "services/radio_object.h"
#include "services/thread_object.h"
#include "services/udp_port_methods.h"
#include "services/vyrcc_object.h"
#include "sip/container/container_services.h"
#include "ui/behavior/element_behavior.h"
#include "ui/markup/script/markup_links.h"
#include "ui/msgbox/message_box_model.h"
#include "ui/msgbox/script/message_box_methods.h"
#include "ui/image/image.h"
#include "ui/skin/drova_skins.h"
#include "ui/skin/script/container_skin.h"
#include "ui/skin/script/image_methods.h"
#include "ui/skin/script/screenshot_method.h"
#include "ui/menu/menu_hooks.h"
#include "ui/menu/script/menu_object.h"
#include "ui/window/script/container_methods.h"
#include "ui/controls/control_painting.h"
#include "ui/controls/native_list_tree.h"
#include "ui/controls/tooltip_painting.h"
#include "ui/window/child_controls.h"
#include "ui/window/container_window.h"
#include "ui/window/text_hover.h"
#include "ui/window/window_closing.h"
#include "ui/window/script/container_input_methods.h"
#include "ui/window/script/container_windows.h"
#include "ui/window/script/tooltip_source.h"
#include "ui/window/script/window_methods.h"

namespace pkg = vyr::package;

namespace {

std::string ExecutablePath() {
  char module[MAX_PATH + 1] = {0};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  return module;
}

int LoadStartupDefinitions(const char* defOption, VYRCCStartupSettings* settings) {
  pkg::PackageStartupInput input;
  input.exeHostPath = ExecutablePath();
  input.argumentText = settings->argumentText;
  input.defOption = defOption != nullptr ? defOption : "";
  input.processId = GetCurrentProcessId();
  pkg::DefsHandle defs = pkg::VYRCCLoadStartupDefinitions(input);
  // The loader's keys are added to the container's table, so both system names reach it.
  VYRDictionarySetSystemTables(defs, defs);
  const pkg::LoaderState& s = pkg::VYRLoaderState();
  settings->argumentText = s.argumentText;
  settings->logName = s.logName;
  settings->logEnable = s.logEnable;
  settings->logDisable = s.logDisabled;
  settings->logIgnoreErrors = s.logIgnoreErrors;
  settings->coreScriptPath = s.coreScript;
  settings->packagePassword = pkg::VYRGetPackagePassword(false);
  const std::string& file = VYRCCProcessPaths().startupDefinitionFile;
  return defs && GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

// Ends the start with a line in English on standard error and in the log (exit code 1).
[[noreturn]] void RefuseStart(const std::string& reason) {
  VYRCCLogMessage("!VYRCCStartup: [FAILED] %s", reason.c_str());
  std::fprintf(stderr, "vyrcc: %s\n", reason.c_str());
  std::fflush(stderr);
  VYRCCSetExitCode(1);
  VYRCCImmediateExit();
  std::abort();  // not reached: the immediate exit ends the process
}

// A page or package the user named on the command line must be there, and a package must be
// readable, before anything else starts: otherwise the start would end in the loader's
// definition box about a path the user never gave. Names are looked up as the loader looks
// them up (a relative name in the current folder when it is there, else beside the executable).
void CheckNamedLoader(bool noLoader) {
  const pkg::LoaderState& s = pkg::VYRLoaderState();
  if (noLoader) return;
  std::string rest = s.argumentText;
  size_t begin = rest.find_first_not_of(" \t");
  if (begin == std::string::npos) return;
  std::string token;
  if (rest[begin] == '"') {
    size_t end = rest.find('"', begin + 1);
    token = rest.substr(begin + 1, end == std::string::npos ? std::string::npos : end - begin - 1);
  } else {
    token = rest.substr(begin, rest.find_first_of(" \t", begin) - begin);
  }
  token = pkg::ExpandEnvironment(token);
  const size_t dot = token.find_last_of('.');
  if (dot == std::string::npos || pkg::IsWebAddress(token)) return;
  std::string ext = token.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool package = ext == "pkg";
  if (!package && ext != "html" && ext != "htm" && ext != "vyr" && ext != "js") return;
  std::string path = token[0] == '/' ? pkg::FromHostPath(token) : token;
  if (!pkg::IsLocalPath(path)) {
    // A relative name is the current folder's when it is there, else the executable's.
    char here[1024] = {0};
    const DWORD n = path[0] != '\\' ? GetCurrentDirectoryA(sizeof here, here) : 0;
    const std::string inHere = n > 0 && n < sizeof here ? pkg::NormalizePath(std::string(here) + "\\" + path) : "";
    path = !inHere.empty() && pkg::HostFileExists(inHere) ? inHere : s.exeFolder + "\\" + path;
  }
  const std::string shown = pkg::ToHostPath(path);
  if (!pkg::HostFileExists(path)) {
    RefuseStart(std::string(package ? "the package \"" : "the page \"") + shown + "\" does not exist");
  }
  if (package && !pkg::VYRPackageOpen(path, "", nullptr, 0)) {
    RefuseStart("the package \"" + shown + "\" cannot be read: it is damaged or not a package");
  }
}

int PackageStartup(bool naked, bool noLoader) {
  CheckNamedLoader(noLoader);
  return pkg::VYRCCPackageStartup(naked, noLoader);
}

void ClosePackages() {
  pkg::VYRPackageSetShuttingDown(true);
  pkg::PackageHandle app = pkg::VYRApplicationPackage();
  if (app) pkg::VYRPackageClose(app.get(), nullptr, 0);
}

// Programs run from packages: the argument vector goes to the system as it is, argv[0]
// turned from the container's path form into the host's.
bool RunProgram(const std::vector<std::string>& argv, bool wait) {
  if (argv.empty()) return false;
  std::vector<std::string> args = argv;
  args[0] = pkg::ToHostPath(args[0]);
  return platform::SpawnProgram(args, wait);
}

std::string ExpandLanguageText(std::string_view text) { return ExpandLanguageStrings(std::string(text), false); }
std::string ExpandMacroText(std::string_view text, int mode) {
  return ExpandMacros(std::string(text), static_cast<DWORD>(mode));
}

// The runtime's file routines reach mounted package files through these.
HANDLE VfsOpen(const char* path) { return path != nullptr ? pkg::VfsCreateFile(path) : nullptr; }
bool VfsIsHandle(HANDLE h) { return pkg::IsVFSHandle(h); }
DWORD VfsSize(HANDLE h) { return pkg::GetFileSizeExt(h); }
BOOL VfsRead(HANDLE h, void* buffer, DWORD count, DWORD* read) { return pkg::ReadFileExt(h, buffer, count, read); }
BOOL VfsClose(HANDLE* h) { return pkg::CloseHandleExt(h); }
const VYRVirtualFileOps kVirtualFileOps = {VfsOpen, VfsIsHandle, VfsSize, VfsRead, VfsClose};

// ---- page preparation inside assembly ----
// Assembly hands every pre-parsed text it finishes to page preparation. The document host
// prepares a served file itself right after assembling it, so only nested assemblies (inline
// imports, the core script, style sheets) are prepared here; they skip the final encoding.
int PrepareAssembledContent(std::string_view path, std::string* text, uint32_t encoding, uint32_t flags) {
  if ((flags & pkg::ASSEMBLE_NESTED) == 0) return 1;
  return vyr::host::PrepareContentMacros(std::string(path), text, encoding, flags);
}
// ---- end of page preparation inside assembly ----

// ---- Process shell: settings of the loaded application that the container core applies ----

// The main window starts memory recycling as the loader's definitions say.
void LoaderMemoryRecycling(bool* enabled, int64_t* perContainerKilobytes, int32_t* intervalMs) {
  const pkg::LoaderState& s = pkg::VYRLoaderState();
  *enabled = s.memoryManagement;
  *perContainerKilobytes = static_cast<int64_t>(s.maxPerContainerKb);
  *intervalMs = s.recycleInterval;
}

// Objects the core offers to script under a name (the start-up profiler) become named
// handles of the script runtime. The object stays the core's: the handle only names it.
void RegisterNamedObject(const char* name, int32_t kind, void* object) {
  auto handle = std::make_shared<VYRHANDLE>();
  handle->typeCode = kind;
  handle->kind = kind;
  handle->object = reinterpret_cast<uintptr_t>(object);
  handle->identity = reinterpret_cast<uintptr_t>(object);
  handle->creatingThread = GetCurrentThreadId();
  VYRHandleSetName(name, handle);
}

// The error box on the screen: the container's own message box, which the user sees and
// answers, whenever a display shows (or can show) windows; 0 leaves the box to the headless
// answer policy.
bool CanShowBoxesOnScreen() {
  char display[256] = {0};
  char headless[8] = {0};
  const bool canShow = platform::user::PresenterActive() ||
                       (GetEnvironmentVariableA("DISPLAY", display, sizeof display) > 0 &&
                        GetEnvironmentVariableA("VYRCC_HEADLESS", headless, sizeof headless) == 0);
  return canShow && VYRScriptMessageBoxHandlerInstalled();
}

int ShowErrorBoxOnScreen(const char* text, const char* caption, bool fatal) {
  if (!CanShowBoxesOnScreen()) return 0;
  // The box's markup breaks lines with "[br]"; the text's own markup characters (the
  // backslashes of a script's path, brackets of a message) are shown as they are.
  const std::string body = vyr::ui::AlertTextToMarkup(text != nullptr ? text : "");
  // OK, or OK and Cancel with OK as the button that Enter presses; above other windows.
  constexpr uint32_t kOk = 0, kOkCancel = 0x101, kTopmost = 0x40000;
  std::string unused;
  const int button = VYRShowScriptMessageBox(nullptr, body, caption != nullptr ? caption : "", (fatal ? kOk : kOkCancel) | kTopmost,
                                             0, "", &unused);
  return button == IDOK ? IDOK : IDCANCEL;
}

// The slow-script prompt, on a thread of its own while the page's thread runs the script: Yes
// ends the script, No lets it run for another while.
bool AskToStopSlowScript() {
  constexpr uint32_t kYesNo = 0x4, kTopmost = 0x40000;
  std::string unused;
  const std::string caption = pkg::VYRLoaderState().name;
  const int button = VYRShowScriptMessageBox(
      nullptr,
      "Stop running this script?[br][br]A script on this page is making it run slowly. If it goes on "
      "running, the application may stop responding.",
      caption, kYesNo | kTopmost, 0, "", &unused);
  VYRCCLogMessage("!Slow script: the user chose to %s", button == IDNO ? "let it run on" : "stop it");
  return button != IDNO;
}

// Page script's budget from the loader's definitions; with the desktop on screen the user is
// asked before a long run is ended, headless it is ended at once.
void InstallScriptBudget() {
  const pkg::LoaderState& state = pkg::VYRLoaderState();
  platform::html::ScriptLimits limits;
  if (state.scriptTimeLimitSeconds > 0) limits.timeMs = state.scriptTimeLimitSeconds * 1000;
  if (state.scriptHeapLimitMiB > 0) limits.heapBytes = uint64_t{state.scriptHeapLimitMiB} << 20;
  platform::html::SetScriptLimits(limits);
  platform::html::SetSlowScriptPrompt(CanShowBoxesOnScreen() ? platform::html::SlowScriptPrompt(AskToStopSlowScript)
                                                            : platform::html::SlowScriptPrompt());
  VYRCCLogMessage("Script budget: %u s of script per run, %u MiB per page heap%s", limits.timeMs / 1000,
                  static_cast<unsigned>(limits.heapBytes >> 20), CanShowBoxesOnScreen() ? ", asked on screen" : "");
}

void InstallShellHooks(VYRCCStartupHooks& hooks) {
  hooks.memoryRecycling = LoaderMemoryRecycling;
  hooks.registerNamedObject = RegisterNamedObject;
}

// ---- end of the process shell block ----


// The user-interface group of "VYRCC": the thread members first, then the window library's.
HRESULT UserInterfaceGroupInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* exception, IServiceProvider* caller) {
  const HRESULT hr = VYRCCThreadMethodsInvoke(object, dispid, lcid, flags, params, result, exception, caller);
  if (hr != DISP_E_MEMBERNOTFOUND) return hr;
  return vyr::ui::VYRCCUserInterfaceInvoke(object, dispid, lcid, flags, params, result, exception, caller);
}

}  // namespace

void VYRInstallContainerWiring() {
  VYRCCStartupHooks& hooks = VYRCCHooks();
  InstallShellHooks(hooks);
  VYRCCSetErrorBoxHook(ShowErrorBoxOnScreen);
  hooks.loadStartupDefinitions = LoadStartupDefinitions;
  hooks.packageStartup = PackageStartup;
  hooks.closePackages = ClosePackages;
  hooks.applicationId = [] { return pkg::VYRLoaderState().applicationId; };

  pkg::LoaderHooks loader;
  loader.fatalError = [](const char* description, uint32_t code, const char* url) {
    // The package library's texts are UTF-8; the box takes the system's ANSI text.
    std::string text = description != nullptr ? VYRCCTranslate(Utf8ToAnsi(description)) : std::string();
    return VYRCCError(description != nullptr ? text.c_str() : nullptr, code, url, true);
  };
  loader.singleInstance = [](const std::string& instanceId) {
    // Ends this process when a running copy took the start.
    VYRCCCheckSingleInstance(instanceId);
    return true;
  };
  loader.defineMacro = [](const std::string& name, const std::string& value) {
    DefineMacro(name.c_str(), value.c_str());
  };
  loader.mainWindowExists = [] {
    HWND main = VYRGlobals().mainWindow;
    // Gone because the application is ending (its exit sequence closed it while the loader's
    // page loaded) is no failure of the start.
    return (main != nullptr && IsWindow(main) != FALSE) ||
           VYRGlobals().applicationState.load() != VYRCC_STATE_RUNNING;
  };
  vyr::host::VYRHostFillLoaderHooks(&loader);
  // The loader's page opens in a container window on a UI thread of its own.
  loader.createLoaderWindow = &vyr::ui::CreateLoaderContainerWindow;
  pkg::VYRSetLoaderHooks(std::move(loader));

  pkg::DefsTextHooks text;
  text.expandLanguage = ExpandLanguageText;
  text.expandMacros = ExpandMacroText;
  pkg::DefsSetTextHooks(text);
  pkg::VYRSetPrepareContentHook(PrepareAssembledContent);

  pkg::VYRPackageSetProgramRunner(RunProgram);
  // Script pages from packages need the script runtime, which this container does not hold
  // yet: without a runner such an entry fails with its own extraction error.

  VYRSetVirtualFileOps(&kVirtualFileOps);

  // The document host opens the loader's container, serves "vyr:" and gives the pages their
  // "VYRCC" object.
  vyr::host::VYRHostInstallStartupHooks();
  // Hosting closes every container on its own thread, taking its container window along;
  // the windows' UI threads have ended when the tear-down returns. Set before the local
  // server wraps the tear-down, so that its own stop still runs.
  hooks.uninitializeHosting = [] {
    vyr::host::VYRHostUninitializeHosting();
    vyr::ui::JoinContainerWindowThreads(true);
  };
  // The local server for the browser wraps the document host's start-up and shut-down.
  VYRInstallLocalHTTPServerHooks();
  // Pages get their element behaviors from the host's factory.
  vyr::ui::InstallElementBehaviors();
  // Sound meters and scopes are behaviors of their own on the same host.
  media::InstallAudioBehaviors();
  vyr::services::VYRCCInstallScriptObject();
  // Pages see their container as a "VYRIBC" object; its access tokens open calls between containers.
  VYRIBCInstall();
  // The container object reaches its window's skin; clicked markup links run in their page.
  SKINInstallWindowSkinHooks();
  // "VYRTakeScreenshot" captures from the shown windows' surfaces.
  SKINInstallScreenshotMethod();
  // "VYRCalculateTextExtents" and "VYRResizeImage" through the text renderer and image code.
  SKINInstallImageMethods();
  VYRInstallMarkupLinkHandlers();
  VYRCCObjectScopeRegisterScriptClass();
  // The element of a context menu reaches the page behind a scope of its container.
  vyr::host::SetContextMenuElementWrapper([](IDispatch* element, HWND window) -> IDispatch* {
    return VYRCCObjectScopeWrap(element, window);
  });
  // Package script classes ("VYRDrova", "VYRPackage", "VYRDictionary" over definitions
  // tables) and the file-system methods of "VYRCC".
  VYRDrovaRegisterScriptClass();
  VYRPackageRegisterScriptClass();
  VYRDictionaryRegisterScriptClass();
  // Lists, INI files, SQLite databases and registry keys.
  VYRRegisterCoreScriptObjects();
  // Every Drova class carries a skin object made from its definitions.
  SKINInstallDrovaSkins();
  // HTTP requests from script; the page's own HTTP server and the top window's shared store.
  VYRHTTPRegisterScriptClass();
  VYRHTTPServerRegisterScriptClasses();
  // Network and host monitors with their events to the page.
  VYRNetMonitorsRegisterScriptClasses();
  VYRThreadRegisterScriptClass();
  // Plays through the player the media library installs (VYRRadioSetPlayerHooks).
  VYRRadioRegisterScriptClass();
  media::InstallRadioPlayer();
  // Image lists take their strips from the image pipeline.
  VYRImageListSetLoader([](const std::string& path, int size, VYRImageListImage* out) {
    BitmapHandle image = SKINLoadImage(path, size, nullptr);
    if (!image || !image->handle) return false;
    out->width = image->width;
    out->height = image->height;
    out->image = std::make_shared<BitmapHandle>(image);
    return true;
  });
  VYRCCFileSystemInstall();
  vyr::services::VYRCCRegisterGroup(vyr::services::kGroupFiles, VYRCCFileSystemInvoke);
  vyr::services::VYRCCRegisterGroup(vyr::services::kGroupObjectIds, VYRCCObjectIdMethodsInvoke);
  // The browser group: refresh, navigation and the travel log, then the cookie members (script
  // reads no HttpOnly cookie).
  VYRCCBrowserSetOtherMembers(VYRCCCookieMethodsInvoke);
  vyr::services::VYRCCRegisterGroup(vyr::services::kGroupBrowser, VYRCCBrowserMethodsInvoke);
  vyr::services::VYRCCRegisterGroup(vyr::services::kGroupUdpPort, VYRCCUDPPortMethodsInvoke);
  VYRTCPInstall();
  vyr::services::VYRCCRegisterOwnMethods(VYRCCOwnMethodsInvoke);
  vyr::services::VYRCCRegisterGroup(vyr::services::kGroupTcp, VYRCCTCPMethodsInvoke);
  vyr::services::VYRCCRegisterGroup(vyr::services::kGroupSound, media::VYRCCSoundMethodsInvoke);
  // The container's own message boxes.
  vyr::services::VYRCCRegisterGroup(vyr::services::kGroupUserInterface, UserInterfaceGroupInvoke);
  // Moving, sizing, showing and closing the container's own window.
  vyr::services::VYRCCRegisterGroup(vyr::services::kGroupWindows, vyr::ui::VYRCCWindowsInvoke);
  vyr::ui::InstallContainerWindows();
  // The exit sequence closes the container windows without asking their pages; from then on
  // the container is shutting down and no call reaches script any more.
  VYRCCSetCloseContainerWindows([] {
    int closed = vyr::ui::CloseAllContainerWindows();
    VYRSetScriptShutdown(true);
    return closed;
  });
  vyr::ui::InstallTooltipPainting();
  // Window changes hide the open popup menu; edit controls get their context menu; popup menu
  // windows keep their own override cursor.
  vyr::ui::InstallMenuWindowHooks();
  // Native controls paint through the drawing layer; tree keys pass items that may not hold the
  // caret; tracking tooltips come from the skin layer under the pointer.
  vyr::ui::InstallControlPainting();
  vyr::ui::SetTreeItemSelectableTest(&vyr::ui::TreeItemMayHoldCaret);
  vyr::ui::InstallTrackingTooltipSource();
  // VYRForceInterfaceUpdate brings a container's element behaviors up to date.
  vyr::ui::SetInterfaceUpdater(&vyr::ui::RefreshContainerBehaviors);
  // Links in windows' markup text follow the pointer.
  vyr::ui::InstallTextOutHover();
  // Script posted to a container's host window (menu item scripts among it) runs in its page.
  vyr::ui::InstallDeferredScripts();
  // "VYRMenu" popup menus with their tracking, context and callback events.
  vyr::ui::VYRMenuRegisterScriptClass();
  hooks.openLoader = [] {
    VYRApplyLoaderSeams();
    InstallScriptBudget();
    vyr::host::VYRHostOpenLoader();
    // Until the application names its instance through the "VYRCC" object, the process
    // answers as the running copy of the application it loaded, so a second start is
    // forwarded to it.
    VYRCCCreateInstanceID(pkg::VYRLoaderState().applicationId);
    // Disks, USB and HID devices coming and going reach the main window, which raises
    // "VYROnDeviceInsert" and "VYROnDeviceRemove" in the page.
    platform::user::StartDeviceMonitor();
  };

  // The hooks the core, script runtime, package and window libraries leave to the container.
  VYRInstallContainerSeams();

  // ---- SIP stack: its timers run on the main window and its script events reach the
  // account's document, each transaction as its "VYRSIP" object ----
  SIPInstallContainerServices();
  // ---- end of the SIP stack block ----

  // ---- Call media: start-up makes the voice-engine holder, and the SIP stack's calls get
  // their media sessions, codecs, devices and volumes from it ----
  hooks.createVoiceEngineHolder = [] {
    media::InstallMediaBridge();
    VYRApplyEngineTraceLevel();
  };
  VYRIBCSetAudioDeviceHooks({media::OpenContainerVoiceEngine, media::CloseContainerVoiceEngine, media::ContainerMicrophoneVolume, media::SetContainerMicrophoneVolume, media::ContainerSpeakerVolume, media::SetContainerSpeakerVolume});
  // ---- end of the call media block ----
}
