// Start-up and shut-down of the container, in their fixed order, and the fatal-error box.
// Every failing step from the code-page test on shows the box with its own code and ends the
// process; a step whose subsystem is not installed does what that subsystem does when it has
// nothing to do, and says so in the log.
#include "core/startup.h"
#include "core/error_box.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/browser_features.h"
#include "core/debug_window.h"
#include "core/globals.h"
#include "core/instance.h"
#include "core/log.h"
#include "core/macros.h"
#include "core/main_window.h"
#include "core/runtime/logging.h"
#include "core/runtime/scanner.h"
#include "core/runtime/system_helpers.h"
#include "core/system_integration.h"
#include "core/timers.h"
#include "core/waits.h"
#include "core/window_classes.h"
#include "platform/com.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/file.h"
#ifdef VYR_HAVE_COM
#include "platform/git.h"
#endif
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/user/channel.h"
#ifdef VYR_HAVE_WINSOCK
#include "platform/net/winsock.h"
#endif

namespace {

std::atomic<int> g_exitCode{0};
std::atomic<bool> g_exitCodeSet{false};
std::atomic<VYRCCExitProcessFn> g_exitProcess{nullptr};
std::atomic<VYRCCErrorBoxHook> g_errorBoxHook{nullptr};
SYSTEMTIME g_startupTime{};
VYRProfiler* g_startupProfiler = nullptr;

// OLE is started when the platform's COM layer is part of the build.
void InitializeOle() {
#ifdef VYR_HAVE_COM
  OleInitialize(nullptr);
#endif
}
void UninitializeOle() {
#ifdef VYR_HAVE_COM
  OleUninitialize();
#endif
}

std::string TrimSpaces(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool IsRooted(const std::string& path) {
  return (!path.empty() && (path[0] == '\\' || path[0] == '/')) ||
         (path.size() >= 2 && path[1] == ':');
}

// A relative name is taken from the executable's folder.
std::string ResolveAgainstExecutableFolder(const std::string& name) {
  if (name.empty() || IsRooted(name)) return name;
  return VYRCCProcessPaths().executableFolder + "\\" + name;
}

void StepNotRun(int step, const char* what) {
  VYRCCLogMessage("VYRCCInitialize: step %d (%s) not run: its subsystem is not installed", step, what);
}

void FormProcessPaths() {
  VYRCCPaths& p = VYRCCProcessPaths();
  char module[MAX_PATH + 1] = {0};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string path = platform::ToLowerAscii(module);
  std::replace(path.begin(), path.end(), '/', '\\');
  p.executablePath = path;
  size_t slash = path.find_last_of('\\');
  p.executableName = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = p.executableName.find_last_of('.');
  p.executableBaseName = dot == std::string::npos ? p.executableName : p.executableName.substr(0, dot);
  p.executableFolder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  p.fullExecutablePath = p.executableFolder + "\\" + p.executableName;
  char temp[MAX_PATH + 1] = {0};
  if (GetTempPathA(MAX_PATH, temp) == 0) {
    VYRCCLogMessage("GetWindowsTempPath: [FAILED] - ErrorCode: %d", static_cast<int>(GetLastError()));
  } else {
    std::string t = temp;
    while (!t.empty() && t.back() == '\\') t.pop_back();
    p.temporaryFolder = t;
    CreateDirectoryA(t.c_str(), nullptr);
  }
}

void DefineBuiltInMacros() {
  const VYRCCPaths& p = VYRCCProcessPaths();
  DefineMacro("!%vyrccversion%", "3.1.600");
  DefineMacro("!%vyrccversionname%", "RELEASE");
  DefineMacro("!%vyrccclassid%", "59877CC3-064B-4bf9-BCFB-725899B35512");
  DefineMacro("!%vyrversion%", "2.1.0");
  DefineMacro("!%vyrversionname%", "RELEASE");
  DefineMacro("!%vyrccpath%", p.executableFolder.c_str());
  DefineMacro("!%vyrccname%", p.executableName.c_str());
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExA(&v);
  bool xp = v.dwMajorVersion == 5;
  bool vistaTo8 = v.dwMajorVersion == 6;
  DefineMacro("!%vyrsystemfontname%", xp ? "Tahoma" : vistaTo8 ? "Segoe UI" : "Arial");
  DefineMacro("!%vyrsystemfontsize%", xp ? "11" : "12");
}

// Bytes per character of an ANSI code page: the East Asian double-byte pages use two, the
// Unicode pages up to four, every other page one.
UINT MaxCharSizeOfCodePage(UINT cp) {
  switch (cp) {
    case 932: case 936: case 949: case 950: case 1361: return 2;
    case 65000: return 5;
    case 65001: return 4;
    default: return 1;
  }
}

void OpenLoaderFromMainWindow(HWND) {
  if (VYRCCHooks().openLoader != nullptr) {
    VYRCCHooks().openLoader();
    return;
  }
  // ">" also shows the line on the console: it tells a watcher that start-up is complete.
  VYRCCLogMessage(">VYRCCOpenLoader: not run: the loader window is not installed");
  // Without a loader the process still answers as a running copy: it takes the default
  // instance name of an application without definitions.
  VYRCCCreateInstanceID(".VYR{0000.0000.0000.0000}");
}

}  // namespace

VYRProfiler* VYRCCStartupProfiler() { return g_startupProfiler; }

VYRProfiler* VYRCCCreateStartupProfiler() {
  if (g_startupProfiler != nullptr) return g_startupProfiler;
  g_startupProfiler = new VYRProfiler("VYRCC");
  // Scripts reach it by its process-wide name.
  if (VYRCCHooks().registerNamedObject != nullptr) {
    std::string name = VYRCCNamedObjectName("VYRCC", "PROFILER", false);
    VYRCCHooks().registerNamedObject(name.c_str(), kVYRHandleKindProfiler, g_startupProfiler);
  }
  return g_startupProfiler;
}
SYSTEMTIME VYRCCStartupTime() { return g_startupTime; }

VYRCCPaths& VYRCCProcessPaths() {
  static auto* paths = new VYRCCPaths();
  return *paths;
}

VYRCCStartupSwitches& VYRCCSwitches() {
  static auto* switches = new VYRCCStartupSwitches();
  return *switches;
}

VYRCCStartupHooks& VYRCCHooks() {
  static auto* hooks = new VYRCCStartupHooks();
  return *hooks;
}

void VYRCCSetExitCode(int code) {
  g_exitCode = code;
  g_exitCodeSet = true;
}
int VYRCCGetExitCode() { return g_exitCode; }
void VYRCCResetExitCode() {
  g_exitCode = 0;
  g_exitCodeSet = false;
}
void VYRCCSetExitProcess(VYRCCExitProcessFn fn) { g_exitProcess = fn; }

void VYRCCImmediateExit() {
  VYRCCCloseInstanceID();
  VYRGlobals().applicationState = VYRCC_STATE_IMMEDIATE_EXIT;
  int code = g_exitCode;
  if (VYRCCExitProcessFn fn = g_exitProcess.load()) fn(code);
  std::fflush(stdout);
  std::_Exit(code);
}

std::string VYRCCExtractOption(std::string* line, const char* name) {
  if (line == nullptr || name == nullptr) return "";
  std::vector<char> buffer(line->begin(), line->end());
  buffer.push_back(0);
  char value[261] = {0};
  ReadCommandLineOption(buffer.data(), name, value, sizeof value);
  *line = TrimSpaces(buffer.data());
  return value;
}

bool VYRCCBrowserVersionAcceptable(const std::string& version) {
  int n[4] = {0, 0, 0, 0};
  int read = std::sscanf(version.c_str(), "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]);
  if (read < 1) return true;
  if (n[0] < 5) return false;
  if (n[0] == 5 && n[1] != 50) return false;
  return true;
}

std::string VYRCCErrorCaption() {
  return ExpandMacros("%applicationname% - Erro durante execu\xE7\xE3o...");
}

std::string VYRCCErrorText(const char* description, DWORD code, const char* url) {
  char head[64];
  std::snprintf(head, sizeof head, "C\xF3" "digo: VYRCC.%04X\r\n", static_cast<unsigned>(code & 0xFFFF));
  std::string text = head;
  if (description != nullptr) text += std::string("\r\nDescri\xE7\xE3o: ") + description;
  if (url != nullptr) text += std::string("\r\nURL: ") + url;
  text += "\r\nSe este erro persistir, consulte seu servi\xE7o de suporte t\xE9" "cnico ou tente reinstalar a aplica\xE7\xE3o.";
  return ExpandMacros(text);
}

void VYRCCSetErrorBoxHook(VYRCCErrorBoxHook hook) { g_errorBoxHook.store(hook); }

int VYRCCError(const char* description, DWORD code, const char* url, bool fatal) {
  VYRCCLogMessage("VYRCCError: Description: \"%s\", Code: %08X", description != nullptr ? description : "",
                  static_cast<unsigned>(code));
  std::string caption = VYRCCErrorCaption();
  std::string text = VYRCCErrorText(description, code, url);
  // On a display the box opens on the screen; without one the plain box answers by its policy.
  int answer = 0;
  if (VYRCCErrorBoxHook hook = g_errorBoxHook.load()) answer = hook(text.c_str(), caption.c_str(), fatal);
  if (answer == 0) {
    answer = MessageBoxA(nullptr, text.c_str(), caption.c_str(),
                         MB_SYSTEMMODAL | MB_ICONHAND | (fatal ? MB_OK : MB_OKCANCEL));
  }
  if (fatal || answer != IDOK) {
    // The process ends on an error: unless the script chose the code, the caller sees failure.
    if (!g_exitCodeSet) g_exitCode = kVYRCCFatalExitCode;
    VYRCCImmediateExit();
  }
  return 1;
}

int VYRCCInitialize(const char* commandLine) {
  VYRCCBuildGlobals();
  // Until an application names itself, boxes and texts carry the container's own name.
  DefineMacro("!applicationname", kVYRCCOwnName);
  VYRCCStartupSwitches& sw = VYRCCSwitches();
  VYRCCPaths& paths = VYRCCProcessPaths();
  // 1-2: OLE; the process command line.
  InitializeOle();
  sw.commandLine = TrimSpaces(commandLine != nullptr ? commandLine : "");
  std::string line = sw.commandLine;
  // 3-4: priorities and heap protection are the system's defaults here; graphics start with
  // the first surface.
  // 5: the ANSI code page must use at most two bytes per character.
  if (MaxCharSizeOfCodePage(GetACP()) > 2) VYRCCError(nullptr, VYRCCERR_CODE_PAGE, nullptr, true);
  // 6-7: timer resolution; start-up time.
  if (timeBeginPeriod(1) != TIMERR_NOERROR) VYRCCError(nullptr, VYRCCERR_TIMER_RESOLUTION, nullptr, true);
  GetLocalTime(&g_startupTime);
  VYRCCSetStartupTime(g_startupTime);
  // 8-9: process paths; the application record.
  FormProcessPaths();
  VYRCCApplicationInfo() = VYRCCAppInfo{};
  // 10: the start-up profiler.
  VYRCCCreateStartupProfiler();
  // 11: built-in macros.
  DefineBuiltInMacros();
  // 12: log(...)
  sw.logFileOption = VYRCCExtractOption(&line, "log");
  if (!sw.logFileOption.empty()) sw.logEnabled = true;
  // 13: def(...) and the start-up definition file; the file may replace the arguments.
  std::string def = VYRCCExtractOption(&line, "def");
  {
    std::string defName = def.empty() ? paths.executableBaseName + ".def" : def;
    paths.startupDefinitionFile = ResolveAgainstExecutableFolder(defName);
  }
  if (VYRCCHooks().loadStartupDefinitions != nullptr) {
    VYRCCStartupSettings settings;
    settings.argumentText = line;
    sw.startupDefinitionsLoaded = VYRCCHooks().loadStartupDefinitions(def.c_str(), &settings) != 0;
    line = TrimSpaces(settings.argumentText);
    if (settings.logEnable) sw.logEnabled = true;
    if (sw.logFileOption.empty() && !settings.logName.empty()) sw.logFileOption = settings.logName;
    if (settings.logIgnoreErrors) sw.ignoreLogErrors = true;
    if (!settings.coreScriptPath.empty()) sw.coreScriptPath = settings.coreScriptPath;
    if (!settings.packagePassword.empty()) {
      sw.packagePassword = settings.packagePassword.substr(0, 64);
      VYRCCSetLogSecretKey(sw.packagePassword);
    }
  } else if (GetFileAttributesA(paths.startupDefinitionFile.c_str()) != INVALID_FILE_ATTRIBUTES) {
    StepNotRun(13, "start-up definition file");
  }
  // 14: opt(...)
  sw.optOption = VYRCCExtractOption(&line, "opt");
  if (platform::FindNoCase(sw.optOption, "naked") != std::string_view::npos) sw.naked = true;
  if (platform::FindNoCase(sw.optOption, "noloader") != std::string_view::npos) sw.loaderTokenEnabled = false;
  sw.loaderPart = line;
  // 15: the voice-engine holder.
  if (VYRCCHooks().createVoiceEngineHolder != nullptr) {
    VYRCCHooks().createVoiceEngineHolder();
  } else {
    StepNotRun(15, "voice-engine holder");
  }
  // 16-17: the banner and the log file.
  std::string banner = "VYRCC Location: \"" + paths.executablePath + "\"\r\n" + VYRCCVersionBanner() + "\r\n";
  VYRCCDefaultLogTarget().SetStartBanner(banner);
  if (sw.logEnabled) {
    std::string log = sw.logFileOption.empty() ? paths.executableBaseName + ".log" : sw.logFileOption;
    paths.logFilePath = ResolveAgainstExecutableFolder(log);
    VYRGlobals().logFilePath = paths.logFilePath;
    if (!VYRCCDefaultLogTarget().Open(paths.logFilePath.c_str(), 1)) {
      if (!sw.ignoreLogErrors) VYRCCError(nullptr, VYRCCERR_LOG_FILE, paths.logFilePath.c_str(), true);
    } else {
      VYRCCDefaultLogTarget().FlushPending();
    }
  }
  // 18-20: the virtual-file-system root, the signature check and the loader choice. Running
  // copies find each other through the user's channel, in the runtime folder.
  std::string runtime;
  const bool haveRuntime = !platform::RuntimeFolder(&runtime).empty();
  VYRCCLogMessage("%sVYRCCInitialize: %s", haveRuntime ? "" : "!", runtime.c_str());
  platform::user::StartProcessChannel();
  if (VYRCCHooks().packageStartup != nullptr) {
    int result = VYRCCHooks().packageStartup(sw.naked, !sw.loaderTokenEnabled);
    if (result == 2) {
      // The start went to a running copy: this process has nothing more to do.
      VYRCCSetExitCode(0);
      VYRCCImmediateExit();
    }
    if (result != 1) return 0;
  } else {
    StepNotRun(20, "loader choice");
    // What the loader choice does for an application without definitions: forward the start
    // to a running copy of the default instance.
    VYRCCCheckSingleInstance(".VYR{0000.0000.0000.0000}");
  }
  // 21: the container's pseudo-random generator is seeded from the process seed text.
  MakeProcessSeedNumber();
  // 22: the timer thread.
  if (VYRStartTimerThread() == 0) return 0;
  // 23-25: common controls, run-time binding, the browser version test.
  if (!VYRCCBindRuntimeFunctions()) VYRCCError(nullptr, VYRCCERR_RUNTIME_BINDING, nullptr, true);
  if (!VYRCCBrowserVersionTest()) VYRCCError(nullptr, VYRCCERR_BROWSER_VERSION, nullptr, true);
  // 26-28: window classes and the main window.
  if (!VYRCCRegisterContainerClasses()) VYRCCError(nullptr, VYRCCERR_CONTAINER_CLASS, nullptr, true);
  if (!VYRCCRegisterMainWindowClass(VYRCCMainWindowProc)) VYRCCError(nullptr, VYRCCERR_MAIN_CLASS, nullptr, true);
  VYRCCSetOpenLoader(OpenLoaderFromMainWindow);
  HWND main = CreateWindowExA(0, kVYRCCMainWindowClass, "", WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                              -1024, -1024, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (main == nullptr) VYRCCError(nullptr, VYRCCERR_MAIN_WINDOW, nullptr, true);
  // 29: Winsock 2.2.
#ifdef VYR_HAVE_WINSOCK
  if (platform::net::WSAStartup(0x0202) != 0) VYRCCError(nullptr, VYRCCERR_WINSOCK, nullptr, true);
#endif
  // 30: HID arrivals and removals reach the main window.
  if (VYRCCRegisterDeviceNotification(main) == nullptr) {
    VYRCCError(nullptr, VYRCCERR_DEVICE_NOTIFICATION, nullptr, true);
  }
  // 31: the process's Global Interface Table.
#ifdef VYR_HAVE_COM
  if (platform::GlobalInterfaceTable() == nullptr) VYRCCError(nullptr, VYRCCERR_CONTAINER_CLASS, nullptr, true);
#endif
  return 1;
}

void VYRCCApplicationReady(const char* applicationName) {
  double seconds = g_startupProfiler != nullptr ? g_startupProfiler->Elapsed(false) : 0.0;
  VYRCCLogMessage("*** %s initialized in %.03f seconds", applicationName != nullptr ? applicationName : "",
                  seconds);
  size_t containers = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(VYRGlobals().windowListLock);
    containers = VYRGlobals().windowList.size();
  }
  RecycleProcessMemory(static_cast<int32_t>(containers));
}

int VYRCCInitializeHosting() {
  InitializeOle();
  VYRCCLogMessage("MSHTML Version Detected: %d", VYRCCDetectMSHTMLVersion());
  if (VYRCCHooks().initializeHosting != nullptr) return VYRCCHooks().initializeHosting();
  VYRCCLogMessage("VYRCCInitializeHosting: not run: the document host is not installed");
  VYRCCWriteBrowserFeatureControls();
  return 1;
}

int VYRCCUninitializeHosting() {
  if (VYRCCHooks().uninitializeHosting != nullptr) VYRCCHooks().uninitializeHosting();
  UninitializeOle();
  return 1;
}

void VYRCCShutdown() {
  VYRCCGlobals& g = VYRGlobals();
  g.applicationState = VYRCC_STATE_SHUTDOWN;
  HWND debug = g.debugWindow;
  if (debug != nullptr && IsWindow(debug)) {
    DWORD pid = 0;
    if (GetWindowThreadProcessId(debug, &pid) == GetCurrentThreadId()) {
      DestroyWindow(debug);
    } else {
      PostMessageA(debug, CMSG_DESTROYWND, 0, 0);
    }
  }
  VYRCCUnregisterWindowClasses();
  if (VYRCCHooks().closePackages != nullptr) VYRCCHooks().closePackages();
#ifdef VYR_HAVE_WINSOCK
  platform::net::WSACleanup();
#endif
  if (DWORD tid = g.timerThreadId) PostThreadMessageA(tid, CMSG_VYRDESTROYTIMER, 0, 0);
  timeEndPeriod(1);
  UninitializeOle();
}

int VYRCCMain(const char* commandLine) {
  if (VYRCCInitialize(commandLine)) {
    if (!VYRCCInitializeHosting()) VYRCCError(nullptr, VYRCCERR_HOSTING, nullptr, true);
    HWND main = VYRGlobals().mainWindow;
    PostMessageA(main, WM_COMMAND, 1000, reinterpret_cast<LPARAM>(GetFocus()));
    RunMessageLoop(main, nullptr);
    VYRCCUninitializeHosting();
  }
  VYRCCShutdown();
  return g_exitCode;
}
