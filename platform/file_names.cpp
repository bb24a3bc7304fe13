// Folder and file names: temp folder and unique temp names, the module's own path, the
// current directory, full and short path names. Names come back in Windows form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_internal.h"
#include "platform/path.h"
#include "platform/random.h"
#include "platform/text.h"

namespace platform {
namespace {

// Produces folder and file names in Windows form from environment variables, the process's own
// state or the caller's path, and copies them into caller buffers. The module name functions cut
// the text to fit, while the other name queries use CopyPathOut, which reports the needed size
// instead. The module path is the state kept here: it is worked out on first use unless
// SetModuleFileName has set it. GetTempFileNameA can also create a file, to reserve a name.
std::mutex g_moduleLock;
// Guarded by g_moduleLock; empty means not yet worked out.
std::string g_moduleFileName;

std::string ModulePath() {
  std::lock_guard<std::mutex> guard(g_moduleLock);
  if (g_moduleFileName.empty()) {
    char buf[4096];
    // readlink writes no terminator, so one byte is held back for the zero stored below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
      buf[n] = 0;
      g_moduleFileName = LinuxToWindowsPath(buf);
    } else {
      g_moduleFileName = "C:\\vyrcc";
    }
  }
  return g_moduleFileName;
}

// Win32 rule for names copied into fixed buffers: a too small buffer receives the text cut
// to fit and terminated, the size is returned, and the last error is set.
DWORD CopyTruncated(const std::string& text, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // With size 5, "C:\ab" needs 6 bytes, so the buffer gets "C:\a" and a zero, and 5 is returned. A
  // complete copy returns less than size, which is how a caller tells the two apart.
  if (text.size() + 1 > size) {
    std::memcpy(buffer, text.data(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

}  // namespace

void SetModuleFileName(const std::string& windowsPath) {
  std::lock_guard<std::mutex> guard(g_moduleLock);
  g_moduleFileName = windowsPath;
}

}  // namespace platform

using namespace platform;

DWORD GetTempPathA(DWORD bufferSize, LPSTR buffer) {
  std::string folder;
  for (const char* name : {"TMP", "TEMP"}) {
    const char* v = getenv(name);
    // An unset, empty or unusable variable leads to the next one; the clear below matters because
    // an empty folder selects the TMPDIR step.
    if (v && *v && NormalizeWindowsPath(v, &folder)) break;
    folder.clear();
  }
  if (folder.empty()) {
    const char* tmpdir = getenv("TMPDIR");
    folder = LinuxToWindowsPath(tmpdir && *tmpdir == '/' ? tmpdir : "/tmp");
  }
  if (folder.back() != '\\') folder += '\\';
  return CopyPathOut(folder, buffer, bufferSize);
}

UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  if (!folder || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string base(folder);
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  std::string pre = prefix ? std::string(prefix).substr(0, 3) : "";
  // Counts four hexadecimal digits, ".tmp" and the terminator. The copies below are given no
  // buffer size, so this check holds them to the MAX_PATH characters the caller must supply.
  if (base.size() + pre.size() + 4 + 4 + 1 > MAX_PATH) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  // Prefix "report" with number 0x1A gives "rep1A.tmp".
  auto nameFor = [&](UINT n) {
    char hex[16];
    snprintf(hex, sizeof hex, "%X", n & 0xFFFF);
    return base + pre + hex + ".tmp";
  };
  // A number chosen by the caller is only formatted: nothing is created or looked up on disk.
  if (unique != 0) {
    std::string name = nameFor(unique);
    std::memcpy(tempFileName, name.c_str(), name.size() + 1);
    return unique & 0xFFFF;
  }
  // Start at a random number so that concurrent processes rarely collide; the file is
  // created to reserve the name.
  UINT start = (SecureRandomUInt32() % 0xFFFF) + 1;
  for (UINT k = 0; k < 0xFFFF; ++k) {
    // Visits 1 to 0xFFFF once each and skips 0, which the caller would read as failure: after
    // 0xFFFF comes 0xFFFF % 0xFFFF + 1 = 1.
    UINT n = (start + k - 1) % 0xFFFF + 1;
    std::string name = nameFor(n);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      std::memcpy(tempFileName, name.c_str(), name.size() + 1);
      SetLastError(ERROR_SUCCESS);
      return n;
    }
    // Only a taken name is worth another number; any other error ends the search and is left for
    // the caller.
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD GetModuleFileNameA(HANDLE module, LPSTR buffer, DWORD size) {
  if (module) {
    SetLastError(ERROR_INVALID_HANDLE);  // only the main module is known here
    return 0;
  }
  return CopyTruncated(ModulePath(), buffer, size);
}

DWORD GetModuleFileNameW(HANDLE module, LPWSTR buffer, DWORD size) {
  if (module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::u16string wide = AnsiToWide(ModulePath());
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (wide.size() + 1 > size) {
    std::memcpy(buffer, wide.data(), (size - 1) * sizeof(char16_t));
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  return CopyPathOut(CurrentDirectory(), buffer, size);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SetCurrentDirectoryPath(path) ? TRUE : FALSE;
}

DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* filePart) {
  std::string full;
  if (!path || !NormalizeWindowsPath(path, &full)) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  // A trailing separator stays, as the caller named a folder.
  size_t len = std::strlen(path);
  if (len && (path[len - 1] == '\\' || path[len - 1] == '/') && full.back() != '\\') full += '\\';
  DWORD r = CopyPathOut(full, buffer, size);
  // When the text did not fit, r is the needed size and *filePart stays untouched. For
  // "C:\a\b.txt" it points at "b.txt"; a result ending in a separator gives null.
  if (filePart && buffer && r < size) {
    size_t cut = full.find_last_of('\\');
    *filePart = (cut == std::string::npos || cut + 1 == full.size()) ? nullptr : buffer + cut + 1;
  }
  return r;
}

DWORD GetShortPathNameA(LPCSTR path, LPSTR buffer, DWORD size) {
  std::string linux;
  if (!MapPathArgument(path, &linux)) return 0;
  struct stat st;
  // The path must exist, yet the caller's own text is returned, not the mapped one.
  if (stat(linux.c_str(), &st) != 0) {
    SetLastError(MissingPathError(linux));
    return 0;
  }
  return CopyPathOut(path, buffer, size);
}

DWORD GetLongPathNameA(LPCSTR path, LPSTR buffer, DWORD size) {
  return GetShortPathNameA(path, buffer, size);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  return CopyPathOut("C:\\Windows", buffer, size);
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
  return CopyPathOut("C:\\Windows\\System32", buffer, size);
}
