// Environment variables, command line, computer and user names, OS version, special folders.
// Special folders are the user's XDG folders in Windows form; "common" folders (all users)
// map to the same user folders, since nothing here is installed system-wide.
#include "platform/env.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <mutex>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"

namespace platform {
namespace {

std::mutex g_envLock;  // setenv/getenv are not safe against each other
std::mutex g_commandLineLock;
std::string g_commandLine;
// The strdup copy that GetCommandLineA hands out, null until SetCommandLine or GetCommandLineA
// first fills it. Guarded, like g_commandLine, by g_commandLineLock.
char* g_commandLineBuffer = nullptr;

// Takes no lock itself, because XdgFolder calls it with g_envLock held and a std::mutex must not
// be locked twice by one thread. A HOME that is not an absolute path is passed over for the user
// database, and /tmp is the last resort.
std::string HomeFolder() {
  const char* home = getenv("HOME");
  if (home && *home == '/') return home;
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "/tmp";
}

std::string XdgFolder(const char* variable, const char* fallback) {
  std::lock_guard<std::mutex> guard(g_envLock);
  const char* v = getenv(variable);
  // A relative or empty value counts as unset, so the result is an absolute path whenever the home
  // folder is one.
  if (v && *v == '/') return v;
  return HomeFolder() + "/" + fallback;
}

std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
      slashes = 0;
    } else {
      out.append(slashes, '\\');
      slashes = 0;
    }
    if (c != '\\') out += c;
  }
  out.append(slashes * 2, '\\');
  out += '"';
  return out;
}

std::string FolderFor(int csidl);

// The value of a variable as Windows programs see it: names compare without case, and the
// variables every Windows session has (TEMP, APPDATA, USERPROFILE ...) have values here too,
// in Windows form, unless the environment sets them.
bool LookupVariable(const std::string& name, std::string* value) {
  {
    // The exact name is tried first and the scan without case second, so when both Path and PATH
    // are set each name finds its own value. The lock ends with this block because the folder
    // values below go through XdgFolder, which takes g_envLock again and would deadlock.
    std::lock_guard<std::mutex> guard(g_envLock);
    if (const char* v = getenv(name.c_str())) {
      *value = v;
      return true;
    }
    for (char** e = environ; *e; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq && EqualsNoCase(std::string_view(*e, static_cast<size_t>(eq - *e)), name)) {
        *value = eq + 1;
        return true;
      }
    }
  }
  std::string upper = ToUpperAscii(name);
  auto folder = [&](int csidl) { return LinuxToWindowsPath(FolderFor(csidl)); };
  if (upper == "TEMP" || upper == "TMP") {
    char temp[MAX_PATH];
    DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n >= sizeof temp) return false;
    *value = std::string(temp, n > 3 ? n - 1 : n);  // without the closing backslash
  } else if (upper == "APPDATA") {
    *value = folder(CSIDL_APPDATA);
  } else if (upper == "LOCALAPPDATA") {
    *value = folder(CSIDL_LOCAL_APPDATA);
  } else if (upper == "PROGRAMDATA" || upper == "ALLUSERSPROFILE") {
    *value = folder(CSIDL_COMMON_APPDATA);
  } else if (upper == "PROGRAMFILES" || upper == "PROGRAMFILES(X86)") {
    *value = folder(CSIDL_PROGRAM_FILES);
  } else if (upper == "COMMONPROGRAMFILES") {
    *value = folder(CSIDL_PROGRAM_FILES_COMMON);
  } else if (upper == "USERPROFILE") {
    *value = LinuxToWindowsPath(HomeFolder());
  } else if (upper == "HOMEDRIVE" || upper == "SYSTEMDRIVE") {
    *value = "C:";
  } else if (upper == "HOMEPATH") {
    *value = LinuxToWindowsPath(HomeFolder()).substr(2);
  } else if (upper == "SYSTEMROOT" || upper == "WINDIR") {
    *value = "C:\\Windows";
  } else if (upper == "USERNAME") {
    char user[256];
    DWORD size = sizeof user;
    if (!GetUserNameA(user, &size)) return false;
    *value = user;
  } else if (upper == "COMPUTERNAME") {
    char host[64];
    DWORD size = sizeof host;
    if (!GetComputerNameA(host, &size)) return false;
    *value = host;
  } else {
    return false;
  }
  return true;
}

// Linux folder for a CSIDL value, or empty for an unknown one.
std::string FolderFor(int csidl) {
  std::string home = HomeFolder();
  // Only the low byte names the folder; the flags lie above it. CSIDL_APPDATA with
  // CSIDL_FLAG_CREATE is 0x801A, and masking gives 0x1A again.
  switch (csidl & 0xFF) {
    case CSIDL_APPDATA:
    case CSIDL_COMMON_APPDATA: return XdgConfigHome();
    case CSIDL_LOCAL_APPDATA: return XdgDataHome();
    case CSIDL_PERSONAL:
    case CSIDL_COMMON_DOCUMENTS: return home + "/Documents";
    case CSIDL_DESKTOPDIRECTORY:
    case CSIDL_COMMON_DESKTOPDIRECTORY: return home + "/Desktop";
    case CSIDL_MYMUSIC:
    case CSIDL_COMMON_MUSIC: return home + "/Music";
    case CSIDL_MYVIDEO:
    case CSIDL_COMMON_VIDEO: return home + "/Videos";
    case CSIDL_MYPICTURES:
    case CSIDL_COMMON_PICTURES: return home + "/Pictures";
    case CSIDL_STARTMENU:
    case CSIDL_COMMON_STARTMENU:
    case CSIDL_PROGRAMS:
    case CSIDL_COMMON_PROGRAMS: return XdgDataHome() + "/applications";
    case CSIDL_PROGRAM_FILES:
    case CSIDL_PROGRAM_FILES_COMMON: return XdgDataHome() + "/vyrcc/programs";
    case CSIDL_WINDOWS: return "/";
    case CSIDL_SYSTEM: return "/usr/lib";
    default: return {};
  }
}

}  // namespace

void SetCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line += ' ';
    // A null entry is written as an empty quoted argument, which keeps the positions of the
    // arguments after it.
    line += QuoteArgument(argv[i] ? argv[i] : "");
  }
  SetCommandLine(line);
}

void SetCommandLine(const std::string& commandLine) {
  std::lock_guard<std::mutex> guard(g_commandLineLock);
  g_commandLine = commandLine;
  // The returned pointer stays valid for the process (callers keep it); older buffers leak
  // on purpose, since a caller may still hold one.
  g_commandLineBuffer = strdup(g_commandLine.c_str());
}

std::string XdgConfigHome() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }
std::string XdgDataHome() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }
std::string XdgCacheHome() { return XdgFolder("XDG_CACHE_HOME", ".cache"); }
std::string XdgStateHome() { return XdgFolder("XDG_STATE_HOME", ".local/state"); }

int SpawnWithEnvironment(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
                         bool searchPath) {
  // Held until the spawn call returns, since the call reads environ while it starts the child; a
  // setenv in between could move or free the strings being copied.
  std::lock_guard<std::mutex> guard(g_envLock);
  return searchPath ? posix_spawnp(pid, path, actions, nullptr, argv, environ)
                    : posix_spawn(pid, path, actions, nullptr, argv, environ);
}

}  // namespace platform

using namespace platform;

// The two results count differently: a copied value gives its length without the terminator, a
// missing or too small buffer gives the size with it and is left untouched. For "C:" that is 2 on
// success and 3 as the needed size, so a result of at least `size` tells the caller to grow the
// buffer.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string value;
  if (!LookupVariable(name, &value)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  if (!buffer || size < value.size() + 1) return static_cast<DWORD>(value.size() + 1);
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return static_cast<DWORD>(value.size());
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  // An '=' in the name is refused because it separates name and value in the environment block.
  if (!name || !*name || std::strchr(name, '=')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(g_envLock);
  int r = value ? setenv(name, value, 1) : unsetenv(name);
  if (r != 0) return FailFromErrno(errno);
  return TRUE;
}

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR dest, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out;
  const char* p = source;
  while (*p) {
    if (*p == '%') {
      const char* end = std::strchr(p + 1, '%');
      // "%%" encloses no name and fails this test: the first '%' is copied as text, and the second
      // may then open a name of its own.
      if (end && end > p + 1) {
        std::string name(p + 1, end);
        std::string v;
        if (LookupVariable(name, &v)) {
          out += v;
          p = end + 1;
          continue;
        }
        // Unknown: the text stays, and the closing '%' may open the next name.
        out.append(p, end);
        // With NOPE unknown, "%NOPE%TEMP%" first copies "%NOPE" and goes on at the second '%', so
        // that %TEMP% is still expanded.
        p = end;
        continue;
      }
    }
    out += *p++;
  }
  DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (dest && size >= needed) std::memcpy(dest, out.c_str(), needed);
  return needed;
}

LPSTR GetCommandLineA() {
  std::lock_guard<std::mutex> guard(g_commandLineLock);
  // Only reached without a buffer when SetCommandLine has not run: the line is then the quoted
  // path of the executable alone, or "" in quotes when the link cannot be read. Later calls return
  // the same pointer.
  if (!g_commandLineBuffer) {
    std::string exe;
    char buf[4096];
    // readlink writes no terminator, hence the byte kept free for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
      buf[n] = 0;
      exe = LinuxToWindowsPath(buf);
    }
    g_commandLine = QuoteArgument(exe);
    g_commandLineBuffer = strdup(g_commandLine.c_str());
  }
  return g_commandLineBuffer;
}

BOOL GetComputerNameA(LPSTR buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The zeroed array and the byte held back keep the text terminated even if gethostname cuts a
  // long name without ending it.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
  // Windows reports the NetBIOS form: the first label, upper case, at most 15 characters.
  std::string name = ToUpperAscii(std::string(host).substr(0, std::string(host).find('.')));
  // For the host my-workstation-01.lan the first label has 17 characters and becomes
  // MY-WORKSTATION-. On success *size excludes the terminator, unlike in GetUserNameA; on failure
  // it is the size needed, terminator included.
  if (name.size() > 15) name.resize(15);
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

BOOL GetUserNameA(LPSTR buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name;
  struct passwd* pw = getpwuid(getuid());
  if (pw && pw->pw_name) name = pw->pw_name;
  else name = std::to_string(getuid());
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size() + 1);  // GetUserName counts the terminator
  return TRUE;
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::strcpy(info->szCSDVersion, "Service Pack 1");
  return TRUE;
}

// Packs the numbers GetVersionExA reports: major in the low byte, minor in the next, build in the
// high word, together 0x1DB10106. The two functions must be changed together.
DWORD GetVersion() { return (7601u << 16) | (1u << 8) | 6u; }

HRESULT SHGetFolderPathA(void*, int csidl, HANDLE, DWORD, LPSTR path) {
  if (!path) return E_INVALIDARG;
  std::string folder = FolderFor(csidl);
  if (folder.empty()) {
    path[0] = 0;
    return E_INVALIDARG;
  }
  if (csidl & CSIDL_FLAG_CREATE) {
    std::string partial;
    // Makes each parent in turn, since mkdir creates one level only: for /home/u/.config it tries
    // /home, /home/u and the whole path. Starting at 1 skips the empty prefix before the first
    // slash. Levels that exist make mkdir fail, which is ignored; new ones are open to the user
    // alone.
    for (size_t i = 1; i <= folder.size(); ++i) {
      if (i == folder.size() || folder[i] == '/') mkdir(folder.substr(0, i).c_str(), 0700);
    }
  }
  std::string windows = LinuxToWindowsPath(folder);
  // The caller's buffer is taken to hold MAX_PATH characters with the terminator, so a text of
  // exactly MAX_PATH is already too long.
  if (windows.size() >= MAX_PATH) {
    path[0] = 0;
    return E_FAIL;
  }
  std::memcpy(path, windows.c_str(), windows.size() + 1);
  return S_OK;
}

BOOL SHGetSpecialFolderPathA(void* window, LPSTR path, int csidl, BOOL create) {
  return SUCCEEDED(SHGetFolderPathA(window, csidl | (create ? CSIDL_FLAG_CREATE : 0), nullptr,
                                    SHGFP_TYPE_CURRENT, path))
             ? TRUE
             : FALSE;
}
