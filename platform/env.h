// Environment, command line, machine and user names, and the special folders. Special folders
// map to the XDG folders of the user; no folder is created unless asked.
#pragma once

#include <spawn.h>

#include <string>

#include "platform/error.h"
#include "platform/types.h"

// Names compare without case, as on Windows. The variables of every Windows session (TEMP,
// TMP, APPDATA, LOCALAPPDATA, PROGRAMDATA, ALLUSERSPROFILE, PROGRAMFILES, COMMONPROGRAMFILES,
// USERPROFILE, HOMEDRIVE, HOMEPATH, SYSTEMDRIVE, SYSTEMROOT, WINDIR, USERNAME, COMPUTERNAME)
// have values in Windows form when the environment does not set them.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);  // null value removes
// %NAME% is replaced by the variable's value; an unknown name stays as written. Gives the
// needed size including the terminator (a too small buffer gets nothing written).
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR dest, DWORD size);
LPSTR GetCommandLineA();
BOOL GetComputerNameA(LPSTR buffer, DWORD* size);
BOOL GetUserNameA(LPSTR buffer, DWORD* size);

// The reported OS version is 6.1 (font and naming rules elsewhere depend on it).
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
BOOL GetVersionExA(OSVERSIONINFOA* info);
DWORD GetVersion();

constexpr int CSIDL_PROGRAMS = 0x02;
constexpr int CSIDL_PERSONAL = 0x05;
constexpr int CSIDL_STARTMENU = 0x0B;
constexpr int CSIDL_MYMUSIC = 0x0D;
constexpr int CSIDL_MYVIDEO = 0x0E;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x10;
constexpr int CSIDL_COMMON_STARTMENU = 0x16;
constexpr int CSIDL_COMMON_PROGRAMS = 0x17;
constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x19;
constexpr int CSIDL_APPDATA = 0x1A;
constexpr int CSIDL_LOCAL_APPDATA = 0x1C;
constexpr int CSIDL_COMMON_APPDATA = 0x23;
constexpr int CSIDL_WINDOWS = 0x24;
constexpr int CSIDL_SYSTEM = 0x25;
constexpr int CSIDL_PROGRAM_FILES = 0x26;
constexpr int CSIDL_MYPICTURES = 0x27;
constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x2B;
constexpr int CSIDL_COMMON_DOCUMENTS = 0x2E;
constexpr int CSIDL_COMMON_MUSIC = 0x35;
constexpr int CSIDL_COMMON_PICTURES = 0x36;
constexpr int CSIDL_COMMON_VIDEO = 0x37;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// Windows path text of the folder ("C:\home\u\.config" ...). E_INVALIDARG for an unknown kind.
HRESULT SHGetFolderPathA(void* window, int csidl, HANDLE token, DWORD flags, LPSTR path);
BOOL SHGetSpecialFolderPathA(void* window, LPSTR path, int csidl, BOOL create);

namespace platform {
// Called by main with the process arguments; GetCommandLineA gives them joined, each argument
// with blanks or quotes quoted the way CommandLineToArgv reads them back.
void SetCommandLine(int argc, char** argv);
void SetCommandLine(const std::string& commandLine);
// The user's XDG folders (Linux paths): config, data, cache, runtime-independent.
std::string XdgConfigHome();
std::string XdgDataHome();
std::string XdgCacheHome();
std::string XdgStateHome();
// posix_spawn (or posix_spawnp with `searchPath`) of a program that gets this process's
// environment: the environment is not changed while it is copied (SetEnvironmentVariableA waits).
int SpawnWithEnvironment(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
                         bool searchPath = false);
}  // namespace platform
