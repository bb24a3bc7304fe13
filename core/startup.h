// The process shell: the entry into the container, the ordered start-up steps that turn a
// command line and a start-up definition file into a running container, the hand-over to the
// main loop, the ordered shut-down and the fatal-error box with its codes. A fatal error ends
// the process at once with the script-set exit code; no destructor runs after it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/time.h"
#include "platform/types.h"

// Fatal-error codes (the box shows the low 16 bits).
constexpr DWORD VYRCCERR_LOADER_MISSING = 0x80000001;
constexpr DWORD VYRCCERR_COMMON_CONTROLS = 0x80000002;
constexpr DWORD VYRCCERR_RUNTIME_BINDING = 0x80000004;
constexpr DWORD VYRCCERR_BROWSER_VERSION = 0x80000005;
constexpr DWORD VYRCCERR_LOG_FILE = 0x80000006;
constexpr DWORD VYRCCERR_WINSOCK = 0x80000007;
constexpr DWORD VYRCCERR_MAIN_CLASS = 0x80000008;
constexpr DWORD VYRCCERR_MAIN_WINDOW = 0x80000009;
constexpr DWORD VYRCCERR_DEVICE_NOTIFICATION = 0x8000000A;
constexpr DWORD VYRCCERR_LOADER_WINDOW_GONE = 0x8000000C;
constexpr DWORD VYRCCERR_LOADER_WINDOW = 0x8000000D;
constexpr DWORD VYRCCERR_CONTAINER_CLASS = 0x8000000E;
constexpr DWORD VYRCCERR_HOSTING = 0x8000000F;
constexpr DWORD VYRCCERR_SIGNATURE = 0x80000012;
constexpr DWORD VYRCCERR_CODE_PAGE = 0x80000014;
constexpr DWORD VYRCCERR_TIMER_RESOLUTION = 0x80000015;
constexpr DWORD VYRCCERR_PACKAGE_MOUNT = 0x80000016;
constexpr DWORD VYRCCERR_SCRIPT_ERROR = 0x80000017;
constexpr DWORD VYRCCERR_LOADER_DEFINITIONS = 0x80000019;

// Process paths, formed once by start-up (ANSI, Windows form, lower case).
struct VYRCCPaths {
  std::string executablePath;
  std::string executableName;
  std::string executableBaseName;
  std::string executableFolder;
  std::string fullExecutablePath;
  std::string temporaryFolder;
  std::string startupDefinitionFile;
  std::string logFilePath;
};
VYRCCPaths& VYRCCProcessPaths();

// Start-up switches and buffers (set only by start-up and the start-up settings reader).
struct VYRCCStartupSwitches {
  bool logEnabled = false;
  bool ignoreLogErrors = false;
  bool naked = false;
  bool loaderTokenEnabled = true;
  std::string packagePassword;  // at most 64 characters
  std::string coreScriptPath;
  std::string commandLine;      // the process command line (trimmed)
  std::string logFileOption;
  std::string optOption;
  std::string loaderPart;       // what remains after the options
  bool startupDefinitionsLoaded = false;
  // The run names no log: it goes to the user's state folder, opened once the loader has
  // chosen the application that names it.
  bool defaultLog = false;
};
VYRCCStartupSwitches& VYRCCSwitches();

// The entry points that other subsystems provide to start-up. Each is optional: while one is
// not installed, its step does what its subsystem does when it has nothing to do, and the log
// names the step as not run. This is the one place where those subsystems plug in.
// What the start-up definition file set for start-up itself.
struct VYRCCStartupSettings {
  std::string argumentText;     // in: the command line after log() and def(); out: as the file left it
  std::string logName;          // "log.name", empty when not set
  bool logEnable = false;
  bool logDisable = false;      // "log.enable" given as false: the run keeps no log at all
  bool logIgnoreErrors = false;
  std::string coreScriptPath;
  std::string packagePassword;  // the configured package password (never logged)
};

struct VYRCCStartupHooks {
  // Loads the start-up definition file named by def(...) (empty: "<executable>.def") when it
  // exists and applies its settings; 1 when a file was loaded.
  int (*loadStartupDefinitions)(const char* defOption, VYRCCStartupSettings* settings) = nullptr;
  // Creates the voice-engine holder.
  void (*createVoiceEngineHolder)() = nullptr;
  // The virtual-file-system root, the signature check and the loader choice: 1 go on, 2 the
  // start was forwarded to a running copy (end with exit code 0), anything else ends start-up
  // (the hook has shown the fatal box).
  int (*packageStartup)(bool naked, bool noLoader) = nullptr;
  // Hosting set-up and tear-down.
  int (*initializeHosting)() = nullptr;
  void (*uninitializeHosting)() = nullptr;
  // Opens the loader's container window (WM_COMMAND 1000 of the main window).
  void (*openLoader)() = nullptr;
  // Closes the application package at shut-down.
  void (*closePackages)() = nullptr;
  // The id of the application chosen by the loader (after packageStartup), which names its
  // default log; empty before.
  std::string (*applicationId)() = nullptr;
  // The loaded application's memory recycling: on or off, the limit per container in KB and
  // the interval in ms (-1: no timer). Read when the main window is created.
  void (*memoryRecycling)(bool* enabled, int64_t* perContainerKilobytes, int32_t* intervalMs) = nullptr;
  // Registers a script-reachable object under a name (the named handles of the script
  // runtime): the start-up profiler is one. The object stays the caller's.
  void (*registerNamedObject)(const char* name, int32_t kind, void* object) = nullptr;
};
VYRCCStartupHooks& VYRCCHooks();

// Extracts every "name(value)" from the line (exact case; a ")" inside double quotes does not
// end a value), removes them and returns the values joined by one space (at most 260).
std::string VYRCCExtractOption(std::string* line, const char* name);

int VYRCCMain(const char* commandLine);
int VYRCCInitialize(const char* commandLine);
int VYRCCInitializeHosting();
int VYRCCUninitializeHosting();
void VYRCCShutdown();
// Shows the error box; returns 1 when a non-fatal box is accepted, otherwise ends the process.
int VYRCCError(const char* description, DWORD code, const char* url, bool fatal);
// The text and caption of the error box, macros expanded (ANSI).
std::string VYRCCErrorText(const char* description, DWORD code, const char* url);
std::string VYRCCErrorCaption();
// Ends the process at once with the process exit code.
[[noreturn]] void VYRCCImmediateExit();
void VYRCCSetExitCode(int code);
int VYRCCGetExitCode();
// Back to "no exit code set" (0), as at process start.
void VYRCCResetExitCode();
// The exit code of a fatal error box when the script set none: the calling shell sees a failure.
constexpr int kVYRCCFatalExitCode = 1;
// What "%applicationname%" expands to until an application names itself.
constexpr char kVYRCCOwnName[] = "VYRCC";
// How the process ends at once; tests replace it (the replacement must not return).
using VYRCCExitProcessFn = void (*)(int code);
void VYRCCSetExitProcess(VYRCCExitProcessFn fn);
// The application declared itself ready: logs the start-up time and recycles memory once.
void VYRCCApplicationReady(const char* applicationName);
// The start-up profiler "VYRCC" (null before start-up made it).
class VYRProfiler;
VYRProfiler* VYRCCStartupProfiler();
// Makes it once (start-up step 10) and registers it as the named handle
// "VYRCC.PROFILER.<pid>.VYRCC" of the profiler kind; later calls give the same profiler.
VYRProfiler* VYRCCCreateStartupProfiler();
// The kind of named handle under which profilers are reachable from script.
constexpr int32_t kVYRHandleKindProfiler = 19;
// The start-up time (local) read right after the timer resolution was set.
SYSTEMTIME VYRCCStartupTime();
// The Internet Explorer version test over a "Version" text (empty: no key or value).
bool VYRCCBrowserVersionAcceptable(const std::string& version);
